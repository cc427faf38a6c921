// Loaded into the real program with LD_PRELOAD: scripts one KM2 and one KM1 into the fake unified-capture
// SDK (under the plug-in ids 0012 and 0013) and into the fake scan library (interfaces 0 and 1) before
// the program starts, each answering and capturing. The program finds the same fakes through
// LD_LIBRARY_PATH; the scan library is the one ZX_KM_SCAN_FAKE names.

#include <optional>
#include <string>

#include "fakes/kmscanapi/KMScanFake.h"
#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "platform/DeviceFamilies.h"
#include "sdk/KMScanApiAbi.h"

namespace {

struct STScenario
{
    ClFakeUnifiedCapture sdk;
    ClKMScanFake scanLibrary{ZX_KM_SCAN_FAKE};
};

// Lives until the program exits; the fakes stay loaded through it.
std::optional<STScenario>& Scenario()
{
    static std::optional<STScenario> scenario;
    return scenario;
}

STKMFakeDevice ScanDevice(std::uint8_t nModel)
{
    STKMFakeDevice device;
    device.nModel = nModel;
    device.nWidth = 40;
    device.nHeight = 60;
    return device;
}

__attribute__((constructor)) void ScriptKM2AndKM1()
{
    STScenario& scenario = Scenario().emplace();
    scenario.sdk.AddPlugin("KMPlugin", {1, 0, 0, 0}, "Plug-in of the KM scanners");
    for (const STUsbId& id : {DeviceIds::kKM2, DeviceIds::kKM1}) {
        const unsigned nDevice = scenario.sdk.AddDevice(ZUCDeviceFilter(id.nVendorId, id.nProductId),
                                                        id == DeviceIds::kKM2 ? "KM2 01" : "KM1 01");
        scenario.sdk.SetFeatureText(nDevice, ZUC_FEAT_ID_INFO, "info");
        scenario.sdk.AddEvent(nDevice, ZUC_EVENT_FINGER_RESULT);
        scenario.sdk.AddImageItem(nDevice, ZUC_IMAGE_FINGER, MakeBmpFile(4, 3));
    }
    scenario.scanLibrary.SetDevice(0, ScanDevice(KMSCAN_MODEL_KM2));
    scenario.scanLibrary.SetDevice(1, ScanDevice(KMSCAN_MODEL_KM1));
}

} // namespace
