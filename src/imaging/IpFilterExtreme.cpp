/*
 * Computes a windowed minimum or maximum by picking the fastest kernel that accepts the image and
 * falling back step by step. Dispatch resolves the pixel type to a template argument, and
 * RunByMode then chooses a row pass, a column pass or the square window. The square window first
 * tries a kernel that does both directions, then block passes through m_oRows, and finally the
 * separate passes one after the other. A helper that returns false may already have created the
 * output, so its caller has to go on to a route that fills it.
 */
#include "imaging/IpFilterExtreme.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"
#include "imaging/ExtremeBlocks.h"
#include "imaging/ExtremeTyped.h"
#include "imaging/TpIpFilterSeparable.h"
#include "imaging/WindowLines.h"

#include <cstdint>
#include <type_traits>

void ClIpFilterExtreme::DeclareParameters(ClParameterList& list)
{
    list.DeclareObject(&m_pInImage, "InImage", "In: Original Image", ClParameterInterface::eUsageInput, 1.0, 3.0);
    list.DeclareObject(&m_pOutImage, "OutImage", "Out: Rescaled Image", ClParameterInterface::eUsageOutput, 1.0, 1.0);
    list.DeclareInteger(&m_nFilterWidth, "FilterWidth", "In: Filter Width", ClParameterInterface::eUsageInput, 3.0,
                        127.0);
}

int ClIpFilterExtreme::Dispatch()
{
    // An odd width has a centre sample: width 5 gives radius 2 and a window from x - 2 to x + 2.
    // An even width has no such radius.
    if (m_nFilterWidth % 2 == 0)
        throw ClException("Filter width has to be odd.", QRK_ERROR_INVALID_PARAMETER, true);
    if (m_pInImage == nullptr)
        throw ClExZelmorix(QRK_ERROR_BITMAP_PTR);
    // The type is resolved here rather than by the base's signed and unsigned passes, because the
    // comparison depends on the full sample type.
    return zx::imaging::WithSampleType(
        m_pInImage->GetDataType(), [this](auto sample) { return DispatchTyped<decltype(sample)>(); },
        [this] { return RefuseDataType(); });
}

template <typename T>
int ClIpFilterExtreme::DispatchTyped()
{
    // The square attempt answers 0 when a kernel did the work and -1 when none applied; RunByMode
    // takes the negative value as the signal to run the row and the column pass.
    return RunByMode([this] { return Pass<T>(true); }, [this] { return Pass<T>(false); },
                     [this] {
                         if constexpr (std::is_same_v<T, std::uint8_t>)
                             return BothPassesAtOnce() || BlockPasses<T>() ? 0 : -1;
                         else
                             return VectorPasses<T>(m_nFilterWidth, m_nFilterWidth) || BlockPasses<T>() ? 0 : -1;
                     });
}

bool ClIpFilterExtreme::BothPassesAtOnce()
{
    const ClImage& in = *m_pInImage;
    // The window has to fit in both directions for this kernel. Width 7 on a 5 x 100 image is left
    // to the other routes, and so is an empty image.
    if (!zx::imaging::HasSamples(in) || m_nFilterWidth > in.GetWidth() || m_nFilterWidth > in.GetHeight())
        return false;
    ClImage source;
    source.Share(in);
    m_pOutImage->CreateLike(source);
    return zx::imaging::ExtremeBothPasses(zx::imaging::ViewOf(source), zx::imaging::TargetOf(*m_pOutImage),
                                          m_nFilterWidth, m_nFilterWidth, m_bMaximum, zx::imaging::KernelPath::Vector);
}

template <typename T>
bool ClIpFilterExtreme::VectorPasses(std::int32_t widthX, std::int32_t widthY)
{
    // These checks come before the first dereference, since Pass calls this for non-byte types.
    if (m_pInImage == nullptr)
        throw ClException("m_pInImage is not set", QRK_ERROR_BAD_POINTER, true);
    if (m_pOutImage == nullptr)
        throw ClException("m_pOutImage is not set", QRK_ERROR_BAD_POINTER, true);
    ClImage source;
    source.Share(*m_pInImage);
    if (!zx::imaging::HasSamples(source))
        return false;
    m_pOutImage->CreateLike(source);
    return zx::imaging::TypedExtremeBoth<T>(zx::imaging::TypedViewOf<T>(source),
                                            zx::imaging::TypedTargetOf<T>(*m_pOutImage), widthX, widthY, m_bMaximum,
                                            zx::imaging::KernelPath::Vector);
}

template <typename T>
bool ClIpFilterExtreme::BlockPasses()
{
    // Filters the rows into m_oRows and then the columns of m_oRows into the output. The order of
    // the two directions does not matter for an extreme, but the second pass must read the
    // finished first one.
    ClImage source;
    source.Share(*m_pInImage);
    const auto view = zx::imaging::TypedViewOf<T>(source);
    if (!zx::imaging::HasSamples(source) || !zx::imaging::PlainExtremes(view))
        return false;
    m_oRows.CreateLike(source);
    m_pOutImage->CreateLike(source);
    const std::int32_t radius = m_nFilterWidth / 2;
    const auto rows = zx::imaging::TypedTargetOf<T>(m_oRows);
    const auto target = zx::imaging::TypedTargetOf<T>(*m_pOutImage);
    // A read-only view of the same m_oRows memory that the row pass writes, so the row pass has to
    // be complete before this view is read.
    const zx::imaging::TypedPlane<const T> rowView{rows.data, rows.stride, rows.width, rows.height};
    if (m_bMaximum) {
        zx::imaging::BlockExtremePass<T, true>(view, rows, zx::imaging::Axis::Rows, radius);
        zx::imaging::BlockExtremePass<T, true>(rowView, target, zx::imaging::Axis::Columns, radius);
    } else {
        zx::imaging::BlockExtremePass<T, false>(view, rows, zx::imaging::Axis::Rows, radius);
        zx::imaging::BlockExtremePass<T, false>(rowView, target, zx::imaging::Axis::Columns, radius);
    }
    return true;
}

// Runs one direction over the image. Other types than uint8 try the vector kernel first, with
// width 1 in the direction that is not filtered.
template <typename T>
int ClIpFilterExtreme::Pass(bool rows)
{
    if (m_pInImage == nullptr)
        throw ClException("m_pInImage is not set", QRK_ERROR_BAD_POINTER, true);
    if (m_pOutImage == nullptr)
        throw ClException("m_pOutImage is not set", QRK_ERROR_BAD_POINTER, true);
    if constexpr (!std::is_same_v<T, std::uint8_t>)
        if (VectorPasses<T>(rows ? m_nFilterWidth : 1, rows ? 1 : m_nFilterWidth))
            return 0;
    // The shared source keeps the input's pixels alive whatever the output's buffer becomes.
    ClImage source;
    source.Share(*m_pInImage);
    m_pOutImage->CreateLike(source);
    // An empty image counts as success, with an output created like the input.
    if (!zx::imaging::HasSamples(source))
        return 0;
    const std::int32_t radius = m_nFilterWidth / 2;
    // The number of samples along the filtered direction, which decides whether the window fits a
    // line.
    const std::int32_t n = rows ? source.GetWidth() : source.GetHeight();
    const auto axis = rows ? zx::imaging::Axis::Rows : zx::imaging::Axis::Columns;
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        // A byte line shorter than the window goes on to the typed pass below, which takes the
        // radius instead of the full width: for width 7 the radius is 3.
        if (m_nFilterWidth <= n) {
            zx::imaging::ExtremePass(zx::imaging::ViewOf(source), zx::imaging::TargetOf(*m_pOutImage), axis,
                                     m_nFilterWidth, m_bMaximum, zx::imaging::KernelPath::Vector);
            return 0;
        }
    }
    const auto view = zx::imaging::TypedViewOf<T>(source);
    const auto target = zx::imaging::TypedTargetOf<T>(*m_pOutImage);
    if (m_bMaximum)
        zx::imaging::TypedExtremePass<T, true>(view, target, axis, radius);
    else
        zx::imaging::TypedExtremePass<T, false>(view, target, axis, radius);
    return 0;
}
