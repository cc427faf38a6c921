/*
 * Averages samples over a window, with separate routes for uint8 and for the other pixel types.
 * Dispatch sends uint8 through the base's choice of virtual passes, which also offers the directed
 * modes, and other types through typed row and column passes. Prepare has to make the width odd
 * before any pass runs. The line passes share m_nFilterWidth and may lower it, so a Y pass that
 * follows an X pass works with the lowered value.
 */
#include "imaging/IpFilterMid.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "imaging/BoxMean.h"
#include "imaging/MeanLine.h"
#include "imaging/TpIpFilterSeparable.h"
#include "imaging/WindowKernels.h"
#include "imaging/WindowLines.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace {

using zx::imaging::Axis;

} // namespace

int ClIpFilterMid::Execute(ClImage* pIn, ClImage* pOut, std::int32_t nFilterWidth)
{
    m_pInImage = pIn;
    m_pOutImage = pOut;
    m_nFilterWidth = nFilterWidth;
    return ClProcessorBase::Execute();
}

std::unique_ptr<ClProcessorBase> ClIpFilterMid::New() const
{
    return std::make_unique<ClIpFilterMid>();
}

int ClIpFilterMid::Prepare()
{
    // Setting the lowest bit raises an even width by one: 4 becomes 5, 5 stays, and 0 becomes 1,
    // which Process answers with a plain copy.
    m_nFilterWidth |= 1;
    return 0;
}

int ClIpFilterMid::Dispatch()
{
    if (m_pInImage == nullptr)
        throw ClExZelmorix(QRK_ERROR_BITMAP_PTR);
    return zx::imaging::WithSampleType(
        m_pInImage->GetDataType(),
        [this](auto sample) {
            using T = decltype(sample);
            // uint8 is unsigned, so the base's choice ends in FilterX, FilterY, FilterXY or
            // FilterDirected of this class.
            if constexpr (std::is_same_v<T, std::uint8_t>)
                return ClIpFilterBase::Dispatch();
            else
                return DispatchTyped<T>();
        },
        []() -> int { throw ClExZelmorix(QRK_ERROR_PARAM_OUT_OF_RANGE); });
}

template <typename T>
int ClIpFilterMid::DispatchTyped()
{
    // There is no one-step square window for these types, so -1 makes RunByMode average the rows
    // first and then the columns of that stored result.
    return RunByMode([this] { return Pass<T>(true); }, [this] { return Pass<T>(false); }, [] { return -1; });
}

template <typename T>
int ClIpFilterMid::Pass(bool rows)
{
    ClImage& in = *m_pInImage;
    m_pOutImage->CreateLike(in);
    if (!zx::imaging::HasSamples(in))
        return 0;
    const std::int32_t n = rows ? in.GetWidth() : in.GetHeight();
    // Keeps the width below the line length. A line of 5 samples turns width 9 into 4, whose half
    // is 2.
    if (m_nFilterWidth >= n)
        m_nFilterWidth = n - 1;
    // Reached for a line of one sample, where n - 1 is 0; the output has been created but not
    // filled.
    if (m_nFilterWidth == 0)
        return QRK_ERROR_INTERNAL;
    const std::int32_t half = m_nFilterWidth / 2;
    zx::imaging::ForEachLine<T>(
        zx::imaging::TypedViewOf<T>(in), zx::imaging::TypedTargetOf<T>(*m_pOutImage), rows ? Axis::Rows : Axis::Columns,
        [half](const T* src, T* dst, std::int32_t count) { zx::imaging::MeanLine<T>(src, dst, count, half); });
    return 0;
}

int ClIpFilterMid::Uint8Pass(bool rows)
{
    ClImage& in = *m_pInImage;
    if (!zx::imaging::HasSamples(in)) {
        m_pOutImage->CreateLike(in);
        return 0;
    }
    const std::int32_t n = rows ? in.GetWidth() : in.GetHeight();
    // Takes the largest odd number below n: n = 8 gives 7 and n = 9 gives 7 as well. For n = 1 the
    // result is -1, which the next test turns into a copy.
    if (m_nFilterWidth >= n)
        m_nFilterWidth = (n - 1) % 2 == 1 ? n - 1 : n - 2;
    if (m_nFilterWidth <= 1) {
        m_pOutImage->Copy(in);
        return 0;
    }
    m_pOutImage->CreateLike(in);
    zx::imaging::MeanPass(zx::imaging::ViewOf(in), zx::imaging::TargetOf(*m_pOutImage),
                          rows ? Axis::Rows : Axis::Columns, m_nFilterWidth, zx::imaging::KernelPath::Vector);
    return 0;
}

int ClIpFilterMid::FilterX()
{
    return Uint8Pass(true);
}

int ClIpFilterMid::FilterY()
{
    return Uint8Pass(false);
}

int ClIpFilterMid::FilterXY()
{
    ClImage& in = *m_pInImage;
    const std::int32_t width = m_nFilterWidth;
    // Unlike the line passes, the square window is not narrowed: width 5 on a 4 x 100 image
    // returns the input unchanged. Empty images end here too.
    if (in.GetWidth() < width || in.GetHeight() < width) {
        m_pOutImage->Copy(in);
        return 0;
    }
    m_pOutImage->CreateLike(in);
    if (width == 3) {
        zx::imaging::Mean3x3(zx::imaging::ViewOf(in), zx::imaging::TargetOf(*m_pOutImage));
        return 0;
    }
    // The largest possible window sum, computed in double so that the check itself cannot
    // overflow. Width 4103 gives 4292825295, which fits 32 bits; width 4105 gives 4297011375,
    // which does not.
    const double largest = static_cast<double>(width) * width * 255.0;
    if (largest > static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        // Window sums that could pass 32 bits are taken in 64.
        zx::imaging::ClippedBoxMean<std::uint8_t, std::uint64_t>(zx::imaging::TypedViewOf<std::uint8_t>(in),
                                                                 zx::imaging::TypedTargetOf<std::uint8_t>(*m_pOutImage),
                                                                 width, width);
    else
        zx::imaging::CombinedMean(zx::imaging::ViewOf(in), zx::imaging::TargetOf(*m_pOutImage), width, width,
                                  zx::imaging::KernelPath::Vector);
    return 0;
}

int ClIpFilterMid::FilterDirected(bool orthogonal)
{
    if (m_pInDxImage == nullptr)
        throw ClException("m_pInDxImage is not set", QRK_ERROR_BAD_POINTER, true);
    if (m_pInDyImage == nullptr)
        throw ClException("m_pInDyImage is not set", QRK_ERROR_BAD_POINTER, true);
    const ClImage& in = *m_pInImage;
    // The kernel gets the direction data as bare pointers with a stride, so size, sample width and
    // plane count have to be settled here.
    for (const ClImage* direction : {m_pInDxImage, m_pInDyImage})
        if (direction->GetWidth() != in.GetWidth() || direction->GetHeight() != in.GetHeight() ||
            direction->GetBytesPerSample() != 1 || direction->GetPlanes() != 1 ||
            (zx::imaging::HasSamples(in) && direction->Data() == nullptr))
            throw ClException("The direction images must match the input image.", QRK_ERROR_INVALID_PARAMETER, true);
    // The window's two halves must span less than the image width: width 9 gives 8, so an image 8
    // wide is refused and one 9 wide is filtered. A refused run still hands back a copy along with
    // the error code.
    if (2 * (m_nFilterWidth / 2) >= in.GetWidth()) {
        m_pOutImage->Copy(in);
        return QRK_ERROR_BITMAP_DIMENSION;
    }
    m_pOutImage->CreateLike(in);
    auto direction = [](const ClImage& image) {
        // The bytes are read as signed, so 0xFF is a direction component of -1.
        return zx::imaging::DirectionPlane{reinterpret_cast<const std::int8_t*>(image.Data()),
                                           static_cast<std::ptrdiff_t>(image.GetLineBytes())};
    };
    zx::imaging::DirectedMean(zx::imaging::ViewOf(in), zx::imaging::TargetOf(*m_pOutImage), direction(*m_pInDxImage),
                              direction(*m_pInDyImage), m_nFilterWidth, orthogonal);
    return 0;
}
