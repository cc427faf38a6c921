/*
 * Fills regions of equal bytes with an explicit stack of seeds instead of recursion. Process works
 * on the output after copying the input into it, or on the input itself when no separate output is
 * set, then either fills one region from the start coordinates or sizes the regions of 255. Both
 * ways go through Walk::Fill, whose callback gathers the box or the run list during the fill.
 * Prepare has to succeed first, because Process uses the image pointer and the seed unchecked.
 */
#include "imaging/IpFloodFill.h"

#include "foundation/ErrorCodes.h"
#include "foundation/ParameterContainer.h"
#include "imaging/ProcessorNew.h"

#include <algorithm>
#include <cstring>

// One fill of the region of value `from` around a seed, writing `to`; counts the filled pixels and
// hands every walked run to the caller.
struct ClIpFloodFill::Walk
{
    ClImage& image;
    std::uint8_t from;
    std::uint8_t to;
    LineParts seeds;
    std::int64_t filled = 0;

    Walk(ClImage& target, std::uint8_t fromValue, std::uint8_t toValue) : image(target), from(fromValue), to(toValue)
    {
        seeds.Grow(200);
    }

    // run(y, first, last) is called for every non-empty run filled by a popped seed.
    template <typename Run>
    void Fill(std::int32_t x, std::int32_t y, Run run)
    {
        // `from` and `to` must differ: a written pixel stops matching, and that is what ends the
        // walk. The stack is empty again on return, so one Walk can serve many regions.
        filled = 0;
        const std::int32_t width = image.GetWidth();
        const std::int32_t height = image.GetHeight();
        const std::size_t stride = image.GetLineBytes();
        std::uint8_t* const base = image.Data();
        seeds.Add({image.Row(y), x});
        while (seeds.GetCount() != 0) {
            const StLinePart seed = seeds[seeds.GetCount() - 1];
            seeds.RemoveAt(seeds.GetCount() - 1);
            // The row is recovered from the pointer, so pLine must be the first byte of a row.
            // With a stride of 64, an offset of 192 gives row 3.
            const auto row = static_cast<std::int32_t>(static_cast<std::size_t>(seed.pLine - base) / stride);
            std::uint8_t* const line = seed.pLine;
            std::uint8_t* const below = row < height - 1 ? line + stride : nullptr;
            std::uint8_t* const above = row > 0 ? line - stride : nullptr;
            // Pushes the neighbour row's column when it starts a stretch of `from` in this walk.
            const auto look = [&](std::uint8_t* neighbour, std::int32_t c, bool& previous) {
                if (neighbour == nullptr)
                    return;
                const bool match = neighbour[c] == from;
                // One seed per stretch is enough, since the walk from it spreads both ways. If the
                // neighbour matches in columns 5, 4 and 2 but not 3, a walk to the left from 5
                // pushes 5 and 2.
                if (match && !previous)
                    seeds.Add({neighbour, c});
                previous = match;
            };
            // Starts one past the seed, so that a seed whose pixel was filled meanwhile ends with
            // right < left.
            std::int32_t left = seed.nX + 1;
            bool prevBelow = false;
            bool prevAbove = false;
            for (std::int32_t c = seed.nX; c >= 0 && line[c] == from; --c) {
                look(below, c, prevBelow);
                look(above, c, prevAbove);
                line[c] = to;
                left = c;
            }
            std::int32_t right = seed.nX;
            // The right half starts afresh, so a stretch spanning the seed column can be pushed
            // twice; whichever seed is popped later finds its pixel filled and yields an empty
            // run.
            prevBelow = false;
            prevAbove = false;
            for (std::int32_t c = seed.nX + 1; c < width && line[c] == from; ++c) {
                look(below, c, prevBelow);
                look(above, c, prevAbove);
                line[c] = to;
                right = c;
            }
            if (right >= left) {
                filled += right - left + 1;
                run(row, left, right);
            } else {
                // Columns of -1 mark an empty run; callbacks must test for them before using the
                // columns.
                run(row, -1, -1);
            }
        }
    }
};

void ClIpFloodFill::DeclareParameters(ClParameterList& list)
{
    using ClParameterInterface::eUsageInput;
    list.DeclareObject(&m_pInImage, "InImage", "In: Original Image", eUsageInput, 1.0, 1.0);
    list.DeclareObject(&m_pOutImage, "OutImage", "Out: Output Image", ClParameterInterface::eUsageOutput, 1.0, 1.0);
    list.DeclareInteger(&m_nCountThresh, "CountThresh", "Nothing", eUsageInput, 0.0, 253.0);
    list.DeclareTyped(&m_nFillColor, "FillColor", "In Fill Color", eUsageInput, ClParameterInterface::eTypeInt8, 0);
    list.DeclareInteger(&m_nStartX, "StartX", "In Start Coordinate X", eUsageInput, 0.0, 100000.0);
    list.DeclareInteger(&m_nStartY, "StartY", "In Start Coordinate Y", eUsageInput, 0.0, 100000.0);
}

void ClIpFloodFill::SetDefaults()
{
    m_nCountThresh = 0;
    m_nFillColor = 0;
    m_nStartX = 0;
    m_nStartY = 0;
}

void ClIpFloodFill::BindParameters(ClParameterContainer& container)
{
    container.Bind("pInImage", &m_pInImage);
    container.Bind("pOutImage", &m_pOutImage);
    container.Bind("CountThresh", &m_nCountThresh);
    container.Bind("FillColor", &m_nFillColor);
    container.Bind("StartX", &m_nStartX);
    container.Bind("StartY", &m_nStartY);
}

std::unique_ptr<ClProcessorBase> ClIpFloodFill::New() const
{
    return zx::imaging::NewProcessor<ClIpFloodFill>();
}

int ClIpFloodFill::Prepare()
{
    if (m_pInImage == nullptr)
        return QRK_ERROR_BITMAP_PTR;
    // The fill reads and writes one byte per pixel.
    if (m_pInImage->GetBytesPerSample() != 1)
        return QRK_ERROR_FORMAT_NOTSUPPORTED;
    if (m_pInImage->GetPlanes() != 1)
        return QRK_ERROR_BITMAP_PLANE;
    if (UsesSeed() &&
        (m_nStartX < 0 || m_nStartY < 0 || m_nStartX >= m_pInImage->GetWidth() || m_nStartY >= m_pInImage->GetHeight()))
        return QRK_ERROR_PARAM_OUT_OF_RANGE;
    return 0;
}

int ClIpFloodFill::Process()
{
    ClImage* target = m_pInImage;
    if (m_pOutImage != nullptr && m_pOutImage != m_pInImage) {
        m_pOutImage->Copy(*m_pInImage);
        target = m_pOutImage;
    }
    // The same condition as UsesSeed, so a fill record selects the seed fill even when a threshold
    // is set.
    if (m_pFillInfo != nullptr || m_nCountThresh == 0)
        FillFromSeed(*target);
    else
        MarkSizes(*target);
    return 0;
}

void ClIpFloodFill::FillFromSeed(ClImage& target)
{
    StFillInfo* const info = m_pFillInfo;
    // The record starts as the seed pixel alone with a count of 1, and stays so when the region
    // already has the fill colour and nothing is written.
    if (info != nullptr)
        *info = {m_nStartX, m_nStartY, m_nStartX, m_nStartY, 1};
    const std::uint8_t from = target.Row(m_nStartY)[m_nStartX];
    if (from == m_nFillColor)
        return;
    Walk walk(target, from, m_nFillColor);
    walk.Fill(m_nStartX, m_nStartY, [info](std::int32_t y, std::int32_t first, std::int32_t last) {
        if (info == nullptr)
            return;
        info->nMinY = std::min(info->nMinY, y);
        info->nMaxY = std::max(info->nMaxY, y);
        if (first < 0)
            return;
        info->nMinX = std::min(info->nMinX, first);
        info->nMaxX = std::max(info->nMaxX, last);
    });
    if (info != nullptr)
        info->nCount = static_cast<std::int32_t>(walk.filled);
}

void ClIpFloodFill::MarkSizes(ClImage& target) const
{
    // The cap keeps a written count at 253 or less, so it cannot be taken for the 254 of a large
    // region or for a 255 still to be visited. With a threshold of 10, a region of 7 pixels
    // becomes 7 and one of 10 stays 254.
    const std::int32_t threshold = std::min(m_nCountThresh, 254);
    LineParts runs;
    runs.Grow(2600);
    Walk walk(target, 255, 254);
    for (std::int32_t y = 0; y < target.GetHeight(); ++y) {
        std::uint8_t* const line = target.Row(y);
        for (std::int32_t x = 0; x < target.GetWidth(); ++x) {
            if (line[x] != 255)
                continue;
            runs.Clear();
            // The size is known only after the fill, so the runs are kept for rewriting; here nX
            // holds a length, not a column.
            walk.Fill(x, y, [&](std::int32_t row, std::int32_t first, std::int32_t last) {
                if (first >= 0)
                    runs.Add({target.Row(row) + first, last - first + 1});
            });
            if (walk.filled < threshold)
                for (std::size_t i = 0; i < runs.GetCount(); ++i)
                    std::memset(runs[i].pLine, static_cast<int>(walk.filled), static_cast<std::size_t>(runs[i].nX));
        }
    }
}
