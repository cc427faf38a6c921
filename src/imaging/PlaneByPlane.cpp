/*
 * Splits an image into one-plane images, runs a callback on each and joins the results into a
 * fresh image that is swapped into the output at the end. ProcessEachPlane applies that run to a
 * processor by pointing its bound images at the current plane, and IsRefusedPlaneLayout is a
 * separate test on the input's plane count and content.
 */
#include "imaging/PlaneByPlane.h"

#include "imaging/IpJoinPlanes.h"
#include "imaging/IpSplitPlanes.h"

#include <algorithm>
#include <array>

namespace zx::imaging {

int RunPlaneByPlane(ClImage& input, ClImage& output, const PlaneRunSettings& settings,
                    const std::function<void(ClImage& plane, ClImage& result)>& processPlane)
{
    std::array<ClImage, 4> planes;
    ClIpSplitPlanes split;
    split.EnableLogging(settings.logging);
    const std::int32_t taken = std::clamp(settings.maxPlanes, 0, 4);
    // A null slot marks a plane that is not wanted: with maxPlanes 2, slots 2 and 3 are null.
    auto slot = [&](std::int32_t k) { return k < taken ? &planes[k] : nullptr; };
    if (const int result = split.Execute(&input, slot(0), slot(1), slot(2), slot(3)); result != 0)
        return result;

    const std::int32_t count = std::min(taken, input.GetPlanes());
    for (std::int32_t k = count - 1; k >= 0; --k) {
        ClImage result;
        processPlane(planes[k], result);
        // The result takes the plane's place for the join, and the unprocessed samples are
        // released with `result` at the end of the pass.
        planes[k].Swap(result);
    }

    ClIpJoinPlanes join;
    join.EnableLogging(settings.logging);
    join.m_eOutContent = settings.content;
    ClImage joined;
    // Only the planes the input had are joined; the join fills any further plane of the content.
    auto processed = [&](std::int32_t k) { return k < count ? &planes[k] : nullptr; };
    const int result = join.Execute(&joined, processed(0), processed(1), processed(2), processed(3));
    // A join that wrote nothing leaves the output as it was.
    if (joined.GetDataType() != ClImage::eTypeUnknown)
        output.Swap(joined);
    return result;
}

int ProcessEachPlane(ClProcessorBase& processor, ClImage*& boundIn, ClImage*& boundOut,
                     const PlaneRunSettings& settings)
{
    return RunPlaneByPlane(*boundIn, *boundOut, settings, [&](ClImage& plane, ClImage& result) {
        const ScopedValue<ClImage*> in(boundIn, &plane);
        const ScopedValue<ClImage*> out(boundOut, &result);
        processor.Process();
    });
}

bool IsRefusedPlaneLayout(const ClImage& input, bool checkContent) noexcept
{
    if (input.GetPlanes() == 2)
        return true;
    // One-plane inputs pass whatever their content is.
    return checkContent && input.GetPlanes() > 1 && ClIpJoinPlanes::PlaneCountOf(input.GetContent(), 0) <= 0;
}

} // namespace zx::imaging
