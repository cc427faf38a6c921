/*
 * Enlarges images of one-byte samples by repeating each source pixel across and down. Process
 * checks the arguments, then sends several planes through ProcessPlanes and a single plane to
 * ResizePlane, which settles the destination size, creates the output and builds its rows with
 * ReplicateRow. A given destination size crops the enlarged picture or leaves a margin: on the
 * right the last written pixel is repeated, below the rows are 0.
 */
#include "imaging/IpResize.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"
#include "imaging/PlaneByPlane.h"
#include "imaging/ProcessorNew.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

[[noreturn]] void ThrowResizeError(const char* text, std::int32_t code)
{
    throw ClException(text, code, true);
}

// One output row: each source pixel `factor` times while the block still ends at or before
// `filled`, the rest of the row up to `width` repeating the last value written (source pixel 0
// when not even one block fits).
void ReplicateRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t factor, std::int32_t filled,
                  std::int32_t width)
{
    // Only whole blocks are written: with factor 3 and filled 8 there are 2 blocks covering
    // columns 0 to 5, and the columns from 6 up to width repeat src[1].
    const std::int32_t blocks = filled / factor;
    switch (factor) {
        case 1:
            std::memcpy(dst, src, static_cast<std::size_t>(blocks));
            break;
        case 2:
            for (std::int32_t x = 0; x < blocks; ++x) {
                dst[2 * x] = src[x];
                dst[2 * x + 1] = src[x];
            }
            break;
        case 4:
            for (std::int32_t x = 0; x < blocks; ++x) {
                // The multiplication puts the sample into all four bytes, 0x2A becoming
                // 0x2A2A2A2A, so byte order does not matter; memcpy frees the write from alignment
                // demands.
                const std::uint32_t quad = src[x] * 0x01010101u;
                std::memcpy(dst + 4 * x, &quad, 4);
            }
            break;
        default:
            for (std::int32_t x = 0; x < blocks; ++x)
                std::memset(dst + static_cast<std::ptrdiff_t>(x) * factor, src[x], static_cast<std::size_t>(factor));
            break;
    }
    const std::int32_t written = blocks * factor;
    // src[0] is read even when no block fits, so the row needs at least one source pixel;
    // ResizePlane returns earlier for width 0.
    const std::uint8_t last = blocks > 0 ? src[blocks - 1] : src[0];
    if (written < width)
        std::memset(dst + written, last, static_cast<std::size_t>(width - written));
}

} // namespace

int ClIpResize::Execute(ClImage* pIn, int nScaleFactor, ClImage* pOut, int nDestWidth, int nDestHeight)
{
    m_pInImage = pIn;
    m_nScaleFactor = nScaleFactor;
    m_pOutImage = pOut;
    m_nDestWidth = nDestWidth;
    m_nDestHeight = nDestHeight;
    return ClProcessorBase::Execute();
}

void ClIpResize::DeclareParameters(ClParameterList& list)
{
    using ClParameterInterface::eUsageInput;
    list.DeclareObject(&m_pInImage, "InImage", "In: Original Image", eUsageInput, 1.0, 1.0);
    list.DeclareObject(&m_pOutImage, "OutImage", "Out: Rescaled Image", ClParameterInterface::eUsageOutput, 1.0, 1.0);
    list.DeclareInteger(&m_nScaleFactor, "nScaleFactor", "", eUsageInput, 1.0, -1.0);
    list.DeclareInteger(&m_nDestWidth, "nDestWidth", "", eUsageInput, 1.0, -1.0);
    list.DeclareInteger(&m_nDestHeight, "nDestHeight", "", eUsageInput, 1.0, -1.0);
}

void ClIpResize::SetDefaults()
{
    m_pInImage = nullptr;
    m_pOutImage = nullptr;
    m_nScaleFactor = 2;
    m_nDestWidth = 0;
    m_nDestHeight = 0;
}

void ClIpResize::BindParameters(ClParameterContainer& container)
{
    container.Bind("pInImage", &m_pInImage)->SetFlags(1);
    container.Bind("pOutImage", &m_pOutImage)->SetFlags(2);
    container.Bind("nScaleFactor", &m_nScaleFactor);
    container.Bind("nDestWidth", &m_nDestWidth);
    container.Bind("nDestHeight", &m_nDestHeight);
}

std::unique_ptr<ClProcessorBase> ClIpResize::New() const
{
    return zx::imaging::NewProcessor<ClIpResize>();
}

int ClIpResize::Process()
{
    if (m_pInImage == nullptr)
        ThrowResizeError("m_pInImage is not set", QRK_ERROR_BAD_POINTER);
    if (m_pOutImage == nullptr)
        ThrowResizeError("m_pOutImage is not set", QRK_ERROR_BAD_POINTER);
    // The output is created before the source rows are read, so sharing one image would lose the
    // source.
    if (m_pInImage == m_pOutImage)
        ThrowResizeError("Resize image with im self is senseless.", QRK_ERROR_INVALID_PARAMETER);
    if (m_nScaleFactor < 1)
        ThrowResizeError("rate parameter out of range (1..n)", QRK_ERROR_INVALID_PARAMETER);
    if (zx::imaging::IsRefusedPlaneLayout(*m_pInImage, false))
        ThrowResizeError("Images of two planes are not supported.", QRK_ERROR_BITMAP_PLANE);
    if (m_pInImage->GetPlanes() >= 2)
        return ProcessPlanes();
    if (m_pInImage->GetBytesPerSample() != 1)
        ThrowResizeError("unsupported image type", QRK_ERROR_UNSUPPORTED_FEATURE);
    ResizePlane(*m_pInImage, *m_pOutImage);
    return 0;
}

int ClIpResize::ProcessPlanes()
{
    zx::imaging::PlaneRunSettings settings;
    settings.logging = IsLoggingEnabled();
    zx::imaging::ProcessEachPlane(*this, m_pInImage, m_pOutImage, settings);
    return 0;
}

void ClIpResize::ResizePlane(const ClImage& in, ClImage& out)
{
    const std::int64_t factor = m_nScaleFactor;
    // Both must be 0 for the size to be derived; if only one is 0, the pair is used as given. The
    // derived size stays in the members and counts as given in the next run unless it is set
    // again.
    if (m_nDestWidth == 0 && m_nDestHeight == 0) {
        constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
        // The products are formed in 64 bits and tested before narrowing: factor 50000 on width
        // 50000 gives 2500000000, beyond the limit of 2147483647.
        if (factor * in.GetWidth() > kMax || factor * in.GetHeight() > kMax)
            ThrowResizeError("rate parameter out of range (1..n)", QRK_ERROR_INVALID_PARAMETER);
        m_nDestWidth = static_cast<std::int32_t>(factor * in.GetWidth());
        m_nDestHeight = static_cast<std::int32_t>(factor * in.GetHeight());
    }
    const auto scaled = [&](std::int32_t resolution) {
        // Resolution follows the factor, not the destination size: 300 at factor 2 becomes 600. A
        // product too large for 32 bits keeps its low 32 bits.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(factor * resolution));
    };
    out.Create(ClImage::eUInt8, m_nDestWidth, m_nDestHeight, 1, scaled(in.GetXResolution()),
               scaled(in.GetYResolution()), true);

    // Source width 5 at factor 2 gives 10 columns; a destination of 13 leaves 3 for the repeated
    // last pixel.
    const auto filled = static_cast<std::int32_t>(std::min<std::int64_t>(factor * in.GetWidth(), m_nDestWidth));
    std::int32_t rows = m_nDestHeight;
    // Height 10 at factor 3 fills 30 rows; in a destination of 40 the last 10 keep the 0 set here,
    // as the loop below stops at rows.
    if (factor * in.GetHeight() < m_nDestHeight) {
        out.Fill(0);
        rows = static_cast<std::int32_t>(factor * in.GetHeight());
    }
    if (in.GetWidth() == 0) { // no source pixel to repeat
        out.Fill(0);
        return;
    }
    // Output rows from one source row are equal: the first is built, the others copied from it.
    const auto rowBytes = static_cast<std::size_t>(m_nDestWidth);
    for (std::int32_t r = 0; r < rows; ++r) {
        // With factor 3, rows 0, 3 and 6 are built from source rows 0, 1 and 2. The copy reads row
        // r - 1, so rows must be made in ascending order.
        if (r % factor == 0)
            ReplicateRow(in.Row(static_cast<std::int32_t>(r / factor)), out.Row(r), m_nScaleFactor, filled,
                         m_nDestWidth);
        else
            std::memcpy(out.Row(r), out.Row(r - 1), rowBytes);
    }
}
