/*
 * Keeps a mask as horizontal runs of pixels and applies it to images of other resolutions and
 * crops. Create turns an image into runs; AddPrecutStep records the nested rectangles cut from the
 * original, placed in the first one's coordinates and in reference pixels. The runs count from the
 * corner of the last rectangle, so the readers first find the rectangle an image stands for, then
 * shift and scale from there. The methods share one run order, by row and then by column: Rescale
 * groups by it and Apply fills the gaps along it.
 */
#include "imaging/Mask2.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "imaging/IpCut.h"
#include "imaging/MaskRuns.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using zx::imaging::mask::CopyArray;
using zx::imaging::mask::Reserve;
using zx::imaging::mask::Round;
using zx::imaging::mask::Truncate;

namespace {

constexpr const char* kIndexOutOfRange = "The precut index 'nRefIdx' is out of range.";

[[noreturn]] void ThrowMaskError(const char* text, std::int32_t code)
{
    throw ClException(text, code, true);
}

using Steps = ClMask2::Steps;

// The first step whose size (or truncated size) is not larger than the image's in reference
// pixels, within the tolerance; -1 when none is.
std::int32_t FindIndex(const Steps& steps, std::int32_t refX, std::int32_t refY, std::int32_t width,
                       std::int32_t height, std::int32_t pelsX, std::int32_t pelsY)
{
    if (pelsX < 0 || pelsY < 0)
        ThrowMaskError("The pels are negative.", QRK_ERROR_PARAM_OUT_OF_RANGE);
    if (width < 1 || height < 1)
        ThrowMaskError("No image size given.", QRK_ERROR_PARAM_OUT_OF_RANGE);
    const double sx = pelsX == 0 ? 1.0 : double(refX) / pelsX;
    const double sy = pelsY == 0 ? 1.0 : double(refY) / pelsY;
    const double wr = width * sx;
    const double hr = height * sy;
    const bool sameScale = std::fabs(sx - 1.0) < 0.0001 && std::fabs(sy - 1.0) < 0.0001;
    // At equal scale 600 by 400 pixels give 0.4 + 0.5 = 0.9; a rescaled image gets half a pixel
    // more for rounding.
    const double tol = std::min(width, height) * 0.001 + (sameScale ? 0.5 : 1.0);
    for (std::size_t i = 0; i < steps.GetCount(); ++i) {
        const ClMask2::STPrecutStep& s = steps[i];
        // The test is one-sided: an image larger than the step also matches. With steps of 1000 by
        // 800 and 600 by 400, a 600 by 400 image misses the first by 400 and gets index 1. The
        // truncated form accepts a step width of 600.95, whose fraction alone exceeds the
        // tolerance.
        if ((s.m_dWidth - wr < tol && s.m_dHeight - hr < tol) ||
            (std::trunc(s.m_dWidth) - wr < tol && std::trunc(s.m_dHeight) - hr < tol))
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

// Image resolution over reference resolution, 1 when the reference is not set.
double Scale(std::int32_t imagePels, std::int32_t refPels)
{
    return refPels > 0 ? double(imagePels) / refPels : 1.0;
}

// Sets the bytes [start, start + count) that lie inside the buffer.
void Paint(std::uint8_t* data, std::int64_t size, std::int64_t start, std::int64_t count, std::uint8_t value)
{
    // Clipping in 64 bits lets callers pass a start before the buffer or a count past its end; an
    // empty or negative span paints nothing.
    const std::int64_t first = std::max<std::int64_t>(start, 0);
    const std::int64_t end = std::min(start + count, size);
    if (end > first)
        std::memset(data + first, value, static_cast<std::size_t>(end - first));
}

} // namespace

void ClMask2::Clear()
{
    // Only the runs go; the precut steps and the reference resolution stay.
    m_aEntries.Clear();
}

void ClMask2::CopyFrom(const ClMask2& other)
{
    CopyArray(m_aPrecutSteps, other.m_aPrecutSteps);
    m_nRefPelsX = other.m_nRefPelsX;
    m_nRefPelsY = other.m_nRefPelsY;
    CopyArray(m_aEntries, other.m_aEntries);
}

void ClMask2::Create(const ClImage& image, std::uint8_t background)
{
    // The runs are dropped before Rescale, which would otherwise scale runs about to be replaced
    // and could throw when one does not fit.
    Clear();
    if (image.GetXResolution() != m_nRefPelsX || image.GetYResolution() != m_nRefPelsY)
        Rescale(image.GetWidth(), image.GetHeight(), image.GetXResolution(), image.GetYResolution());
    AddPrecutStep(image.GetWidth(), image.GetHeight(), image.GetXResolution(), image.GetYResolution(), 0, 0,
                  image.GetWidth(), image.GetHeight(), true);
    const std::int32_t width = image.GetWidth();
    for (std::int32_t y = 0; y < image.GetHeight(); ++y) {
        const std::uint8_t* row = image.Row(y);
        std::int32_t x = 0;
        while (x < width) {
            while (x < width && row[x] == background)
                ++x;
            if (x == width)
                break;
            const std::int32_t first = x;
            while (x < width && row[x] != background)
                ++x;
            // Both ends are inclusive: with background 0 the row 0 0 7 7 0 gives the run 2 to 3.
            // Scanning row by row yields the order that IsConsistent demands.
            m_aEntries.Add({first, x - 1, y});
        }
    }
}

void ClMask2::AddPrecutStep(std::int32_t width, std::int32_t height, std::int32_t pelsX, std::int32_t pelsY,
                            std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, bool clear)
{
    // The scale below divides by the resolution.
    if (pelsX == 0 || pelsY == 0)
        ThrowMaskError("The pels are zero.", QRK_ERROR_BITMAP_PELS);
    // Everything is decided on the steps as they will be, then committed.
    const bool first = m_aPrecutSteps.GetCount() == 0;
    Steps initial;
    // The first call puts the whole image at the origin as step 0, the frame that later steps are
    // measured in.
    if (first)
        initial.Add({0.0, 0.0, double(width), double(height)});
    const Steps& steps = first ? initial : m_aPrecutSteps;
    const std::int32_t refX = first ? pelsX : m_nRefPelsX;
    const std::int32_t refY = first ? pelsY : m_nRefPelsY;
    // Reference pixels per image pixel: reference 200 and image 100 give 2, so a cut at x = 10 in
    // a base step starting at 40 lands at 60.
    const double sx = double(refX) / pelsX;
    const double sy = double(refY) / pelsY;
    const std::int32_t k = FindIndex(steps, refX, refY, width, height, pelsX, pelsY);
    if (k < 0)
        ThrowMaskError(kIndexOutOfRange, QRK_ERROR_PARAM_OUT_OF_RANGE);
    const STPrecutStep& base = steps[std::size_t(k)];
    const STPrecutStep step{x * sx + base.m_dX, y * sy + base.m_dY, w * sx, h * sy};
    const double tol = std::min(w, h) * 0.01 + 0.5;
    bool exists = false;
    // A stored step that is no larger than the new one, within the tolerance, makes adding it
    // needless. When the first cut is the whole image, initial[0] matches and just one step is
    // stored.
    for (std::size_t i = 0; i < steps.GetCount() && !exists; ++i)
        exists = steps[i].m_dWidth - step.m_dWidth < tol && steps[i].m_dHeight - step.m_dHeight < tol;

    if (clear)
        Clear();
    if (first) {
        m_nRefPelsX = pelsX;
        m_nRefPelsY = pelsY;
        m_aPrecutSteps.Add(initial[0]);
    }
    if (!exists)
        m_aPrecutSteps.Add(step);
}

std::int32_t ClMask2::FindPrecutIndex(std::int32_t width, std::int32_t height, std::int32_t pelsX,
                                      std::int32_t pelsY) const
{
    return FindIndex(m_aPrecutSteps, m_nRefPelsX, m_nRefPelsY, width, height, pelsX, pelsY);
}

std::int32_t ClMask2::FindPrecutIndex(const ClImage& image) const
{
    return FindPrecutIndex(image.GetWidth(), image.GetHeight(), image.GetXResolution(), image.GetYResolution());
}

void ClMask2::GetPrecutRegion(const ClImage& image, std::int32_t& x, std::int32_t& y, std::int32_t& w,
                              std::int32_t& h) const
{
    const std::size_t count = m_aPrecutSteps.GetCount();
    if (count == 0) {
        x = 0;
        y = 0;
        w = image.GetWidth();
        h = image.GetHeight();
    }
    // Called even without steps, so that a negative resolution or an empty image still throws; the
    // index is then -1 and the whole-image values above stand.
    const std::int32_t k = FindPrecutIndex(image);
    if (count == 0)
        return;
    if (k < 0 || std::size_t(k) >= count)
        ThrowMaskError(kIndexOutOfRange, QRK_ERROR_PARAM_OUT_OF_RANGE);
    const double sx = image.GetXResolution() < 1 ? 1.0 : double(image.GetXResolution()) / m_nRefPelsX;
    const double sy = image.GetYResolution() < 1 ? 1.0 : double(image.GetYResolution()) / m_nRefPelsY;
    const STPrecutStep& base = m_aPrecutSteps[std::size_t(k)];
    const STPrecutStep& last = LastStep();
    // The image already starts at the base step, so that offset is taken off: last at 60, base at
    // 40 and scale 0.5 give x = 10.
    x = Round((last.m_dX - base.m_dX) * sx);
    y = Round((last.m_dY - base.m_dY) * sy);
    w = Round(sx * last.m_dWidth);
    h = Round(sy * last.m_dHeight);
}

void ClMask2::CheckResolutionTolerance(const ClImage& image, std::int32_t& x, std::int32_t& y) const
{
    const std::int32_t k = FindPrecutIndex(image);
    if (m_aPrecutSteps.GetCount() == 0) {
        x = 0;
        y = 0;
        return;
    }
    if (k < 0)
        ThrowMaskError(kIndexOutOfRange, QRK_ERROR_PARAM_OUT_OF_RANGE);
    const double sx = Scale(image.GetXResolution(), m_nRefPelsX);
    const double sy = Scale(image.GetYResolution(), m_nRefPelsY);
    const STPrecutStep& step = m_aPrecutSteps[std::size_t(k)];
    // x and y are the image's own corner in first-step coordinates, scaled to image pixels;
    // CutToPrecut subtracts them from the last step's corner.
    x = Round(sx * step.m_dX);
    y = Round(sy * step.m_dY);
    const std::int32_t w = Round(sx * step.m_dWidth);
    const std::int32_t h = Round(sy * step.m_dHeight);
    if (m_nRefPelsX <= 0 || m_nRefPelsY <= 0)
        return;
    // At least one pixel is allowed, or one reference pixel plus a half: image 300 against
    // reference 100 allows 3.5. Unlike the index search, this also refuses an image that is too
    // large.
    const double tx = std::max(1.0, double(image.GetXResolution()) / m_nRefPelsX + 0.5);
    const double ty = std::max(1.0, double(image.GetYResolution()) / m_nRefPelsY + 0.5);
    if (std::fabs(double(w) - image.GetWidth()) > tx || std::fabs(double(h) - image.GetHeight()) > ty)
        ThrowMaskError("The DPI dimensions are out of the tolerance.", QRK_ERROR_BITMAP_PELS);
}

void ClMask2::CutToPrecut(const ClImage& in, ClImage& out) const
{
    if (m_aPrecutSteps.GetCount() == 0) {
        out.Copy(in);
        return;
    }
    std::int32_t x = 0;
    std::int32_t y = 0;
    CheckResolutionTolerance(in, x, y);
    const STPrecutStep& last = LastStep();
    const double sx = Scale(in.GetXResolution(), m_nRefPelsX);
    const double sy = Scale(in.GetYResolution(), m_nRefPelsY);
    ClIpCut cut;
    cut.EnableLogging(false);
    cut.m_nX0 = Round(sx * last.m_dX) - x;
    cut.m_nY0 = Round(sy * last.m_dY) - y;
    cut.m_nDestWidth = Round(sx * last.m_dWidth);
    cut.m_nDestHeight = Round(sy * last.m_dHeight);
    cut.m_pInImage = const_cast<ClImage*>(&in); // the cut only reads its input
    cut.m_pOutImage = &out;
    cut.Execute();
}

void ClMask2::CutToPrecut(ClImage& image) const
{
    ClImage cut;
    CutToPrecut(image, cut);
    image.Swap(cut);
}

void ClMask2::Rescale(std::int32_t width, std::int32_t height, std::int32_t pelsX, std::int32_t pelsY)
{
    // Without a reference there is no factor to scale by, so the new resolution is adopted and the
    // runs stay as they are.
    if (m_nRefPelsX == 0 || m_nRefPelsY == 0) {
        m_nRefPelsX = pelsX;
        m_nRefPelsY = pelsY;
        return;
    }
    const double g = double(pelsX) / m_nRefPelsX;
    const double h = double(pelsY) / m_nRefPelsY;
    // The runs are rebuilt aside, so a run that does not fit leaves the whole mask as it was.
    Entries rebuilt;
    const std::size_t count = m_aEntries.GetCount();
    std::size_t i = 0;
    while (i < count) {
        const std::int32_t t = m_aEntries[i].m_nY;
        std::size_t end = i;
        // Runs of one row lie next to each other, so a group can be scaled once and repeated for
        // the output rows it covers.
        while (end < count && m_aEntries[end].m_nY == t)
            ++end;
        const std::size_t groupStart = rebuilt.GetCount();
        const std::int32_t r0 = Truncate(t * h);
        Reserve(rebuilt, end - i);
        for (std::size_t j = i; j < end; ++j) {
            const STEntry run{Truncate(m_aEntries[j].m_nX0 * g), Truncate(m_aEntries[j].m_nX1 * g), r0};
            if (run.m_nX1 >= width || run.m_nY >= height)
                ThrowMaskError("New Width or Height too small.", QRK_ERROR_INTERNAL);
            rebuilt.Add(run);
        }
        // One source row may cover several new ones: at h = 1.5 row 1 starts at 1 and row 2 at 3,
        // so row 1 fills 2 rows. The count is cut at the image height.
        std::int32_t n = Truncate((t + 1) * h) - r0;
        if (std::int64_t(r0) + n > height)
            n = height - r0;
        const std::size_t groupSize = rebuilt.GetCount() - groupStart;
        if (n > 1)
            Reserve(rebuilt, groupSize * std::size_t(n - 1));
        // The row loop is the outer one, which keeps the copies sorted by row and, within a row,
        // by column.
        for (std::int32_t k = 1; k < n; ++k)
            for (std::size_t j = 0; j < groupSize; ++j) {
                STEntry copy = rebuilt[groupStart + j];
                copy.m_nY = r0 + k;
                rebuilt.Add(copy);
            }
        i = end;
    }
    // The check that can refuse a run is past by now, so steps, reference and runs change
    // together.
    for (std::size_t s = 0; s < m_aPrecutSteps.GetCount(); ++s) {
        STPrecutStep& step = m_aPrecutSteps[s];
        step.m_dX *= g;
        step.m_dWidth *= g;
        step.m_dY *= h;
        step.m_dHeight *= h;
    }
    m_nRefPelsX = pelsX;
    m_nRefPelsY = pelsY;
    m_aEntries = std::move(rebuilt);
}

bool ClMask2::IsConsistent() const
{
    const std::size_t steps = m_aPrecutSteps.GetCount();
    const std::size_t runs = m_aEntries.GetCount();
    if (runs == 0 && steps == 0)
        return true;
    if (steps == 0 || m_nRefPelsX == 0 || m_nRefPelsY == 0)
        return false;
    if (m_aPrecutSteps[0].m_dX != 0.0 || m_aPrecutSteps[0].m_dY != 0.0)
        return false;
    // A step must lie inside the one before it; 0.99 of a reference pixel is left for rounding.
    for (std::size_t i = 1; i < steps; ++i) {
        const STPrecutStep& s = m_aPrecutSteps[i];
        const STPrecutStep& p = m_aPrecutSteps[i - 1];
        if (s.m_dX < p.m_dX - 0.99 || s.m_dY < p.m_dY - 0.99 || s.m_dX + s.m_dWidth > p.m_dX + p.m_dWidth + 0.99 ||
            s.m_dY + s.m_dHeight > p.m_dY + p.m_dHeight + 0.99)
            return false;
    }
    const STPrecutStep& last = LastStep();
    STEntry previous{0, 0, 0};
    for (std::size_t i = 0; i < runs; ++i) {
        const STEntry& r = m_aEntries[i];
        // Runs must fit the last step and be sorted. A run may begin on the column where the
        // previous one ended: 2 to 5 then 5 to 8 passes, 2 to 5 then 4 to 8 fails.
        if (r.m_nX0 < 0 || r.m_nX0 >= last.m_dWidth || r.m_nX1 < 0 || r.m_nX1 >= last.m_dWidth || r.m_nY < 0 ||
            r.m_nY >= last.m_dHeight || r.m_nX1 < r.m_nX0 || r.m_nY < previous.m_nY ||
            (r.m_nY == previous.m_nY && r.m_nX0 < previous.m_nX1))
            return false;
        previous = r;
    }
    return true;
}

bool ClMask2::IsValidFor(const ClImage& image) const
{
    // Lets through types whose low seven bits equal 1, whatever the bit above them.
    if (((image.GetDataType() - 1) & 0x7F) != 0)
        return false;
    // A mask without runs has no coordinates to compare, so it fits; Apply handles this case on
    // its own.
    if (m_nRefPelsX == 0 || m_nRefPelsY == 0 || m_aEntries.GetCount() == 0)
        return true;
    if (image.GetXResolution() == 0 || image.GetYResolution() == 0 || !IsConsistent())
        return false;
    if (FindPrecutIndex(image) == -1)
        return false;
    const STPrecutStep& last = LastStep();
    std::int32_t minX = Truncate(last.m_dWidth);
    std::int32_t minY = Truncate(last.m_dHeight);
    std::int32_t maxX = 0;
    std::int32_t maxY = 0;
    for (std::size_t i = 0; i < m_aEntries.GetCount(); ++i) {
        const STEntry& r = m_aEntries[i];
        minX = std::min(minX, r.m_nX0);
        minY = std::min(minY, r.m_nY);
        maxX = std::max(maxX, r.m_nX1);
        maxY = std::max(maxY, r.m_nY);
    }
    if (minX < 0 || minY < 0)
        return false;
    // The divisor is the resolution + 1, which keeps a margin against rounding of the scale.
    const double limitX = double(image.GetWidth()) * m_nRefPelsX / (double(image.GetXResolution()) + 1.0);
    const double limitY = double(image.GetHeight()) * m_nRefPelsY / (double(image.GetYResolution()) + 1.0);
    return maxX < limitX && maxY < limitY;
}

void ClMask2::Apply(ClImage& image, bool outside, std::uint8_t value) const
{
    if (!IsValidFor(image))
        ThrowMaskError("Mask cannot be applied because it is not valid, see trace for details", QRK_ERROR_CORRUPT_DATA);
    std::uint8_t* const data = image.Data();
    const std::int64_t rowBytes = image.GetLineBytes();
    const std::int64_t size = std::int64_t(image.GetHeight()) * rowBytes;
    // With no runs every pixel is outside, so the buffer is filled whole or left alone.
    if (m_nRefPelsX == 0 || m_nRefPelsY == 0 || m_aEntries.GetCount() == 0) {
        if (outside)
            Paint(data, size, 0, size, value);
        return;
    }
    std::int32_t x0 = 0;
    std::int32_t y0 = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;
    GetPrecutRegion(image, x0, y0, w, h);
    // Byte offset of the last step's corner; x adds directly because a sample is one byte.
    const std::int64_t base = std::int64_t(y0) * rowBytes + x0;
    const double sx = double(image.GetXResolution()) / m_nRefPelsX;
    const double sy = double(image.GetYResolution()) / m_nRefPelsY;
    const auto offset = [&](std::int32_t x, std::int32_t y) {
        return base + std::int64_t(Truncate(y * sy)) * rowBytes + Truncate(x * sx);
    };
    if (!outside) {
        for (std::size_t i = 0; i < m_aEntries.GetCount(); ++i) {
            const STEntry& r = m_aEntries[i];
            // The right end is inclusive, hence the + 1: 10 to 19 at scale 1 paints 10 bytes.
            Paint(data, size, offset(r.m_nX0, r.m_nY), std::int64_t(Truncate((r.m_nX1 - r.m_nX0) * sx)) + 1, value);
        }
        return;
    }
    // The outside is painted as the gaps between runs, taking the buffer as one stretch of bytes
    // with line padding included; this relies on the sorted order.
    Paint(data, size, 0, base, value);
    // A pretend run ending just before the region's corner makes the first gap begin at base when
    // the scale is 1.
    std::int32_t pa = -1;
    std::int32_t py = 0;
    for (std::size_t i = 0; i < m_aEntries.GetCount(); ++i) {
        const STEntry& r = m_aEntries[i];
        const std::int64_t start = std::max<std::int64_t>(offset(pa, py) + 1, 0);
        // The gap runs across line ends: at scale 1 with 100 bytes a line, from x = 19 in row 0 to
        // x = 5 in row 1 it counts 100 - 14 - 1 = 85 bytes, offsets 20 to 104 from base.
        const std::int64_t count = std::int64_t(Round((r.m_nY - py) * sy)) * rowBytes + Round((r.m_nX0 - pa) * sx) - 1;
        if (count > 0)
            Paint(data, size, start, count, value);
        pa = r.m_nX1;
        py = r.m_nY;
    }
    const std::int64_t start = offset(pa, py) + 1;
    if (start < size)
        Paint(data, size, start, size - start, value);
}

bool ClMask2::CropToBoundingBox()
{
    const std::size_t runs = m_aEntries.GetCount();
    if (runs == 0)
        return false;
    const STPrecutStep last = LastStep();
    std::int32_t minX = Truncate(last.m_dWidth);
    std::int32_t minY = Truncate(last.m_dHeight);
    std::int32_t maxX = 0;
    std::int32_t maxY = 0;
    for (std::size_t i = 0; i < runs; ++i) {
        const STEntry& r = m_aEntries[i];
        minX = std::min(minX, r.m_nX0);
        minY = std::min(minY, r.m_nY);
        maxX = std::max(maxX, r.m_nX1);
        maxY = std::max(maxY, r.m_nY);
    }
    for (std::size_t i = 0; i < runs; ++i) {
        STEntry& r = m_aEntries[i];
        // The runs must count from the corner of the step added below.
        r.m_nX0 -= minX;
        r.m_nX1 -= minX;
        r.m_nY -= minY;
    }
    const double bx = last.m_dX + 0.5;
    const double by = last.m_dY + 0.5;
    // The box moves into first-step coordinates, and adding 0.5 before truncating rounds to
    // nearest. A step at 40 with runs from 10 to 29 gives x = 50 and a width of 69 - 50 + 1 = 20.
    const std::int32_t x = Truncate(minX + bx);
    const std::int32_t y = Truncate(minY + by);
    const std::int32_t w = Truncate(maxX + bx) - x + 1;
    const std::int32_t h = Truncate(maxY + by) - y + 1;
    const STPrecutStep& whole = m_aPrecutSteps[0];
    // Passing the size of step 0 makes the index search pick that step, whose offset is 0, so x
    // and y are taken as they are. The runs were just shifted and have to survive, hence no
    // clearing.
    AddPrecutStep(Round(whole.m_dWidth), Round(whole.m_dHeight), m_nRefPelsX, m_nRefPelsY, x, y, w, h, false);
    return true;
}
