// Loaded into the real program with LD_PRELOAD: scripts three WN10 that the fake unified-capture SDK
// names alike, as the SDK does for scanners of one model, before the program starts. Each captures an
// image of its own width (4, 5 and 6 pixels), so that a test tells their files apart.

#include <optional>

#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "platform/DeviceFamilies.h"

namespace {

// Lives until the program exits; the fake stays loaded through it.
std::optional<ClFakeUnifiedCapture>& Scenario()
{
    static std::optional<ClFakeUnifiedCapture> scenario;
    return scenario;
}

__attribute__((constructor)) void ScriptThreeAlikeScanners()
{
    ClFakeUnifiedCapture& fake = Scenario().emplace();
    fake.AddPlugin("WN10Plugin", {1, 0, 0, 0}, "Plug-in of WN10");
    for (const std::int32_t nWidth : {4, 5, 6}) {
        const unsigned nScanner =
            fake.AddDevice(ZUCDeviceFilter(DeviceIds::kWN10.nVendorId, DeviceIds::kWN10.nProductId), "WN10 01");
        fake.SetFeatureText(nScanner, ZUC_FEAT_ID_INFO, "WN10 01");
        fake.AddEvent(nScanner, ZUC_EVENT_FINGER_RESULT);
        fake.AddImageItem(nScanner, ZUC_IMAGE_FINGER, MakeBmpFile(nWidth, 3));
    }
}

} // namespace
