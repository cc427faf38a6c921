#include "sdk/ScannerDiagnosticPlugin.h"

#include "usb/ZelmorixIds.h"

namespace {

constexpr std::uint32_t Product(std::uint16_t nProductId)
{
    return ZUCDeviceFilter(ZELMORIX_VID, nProductId);
}

} // namespace

// Only what differs from the finger scanners' defaults is given.

const STPluginFamily kWN1PluginFamily{
    .szTitle = "UnifiedCaptureSDK Test WN1",
    .vFilters = {Product(0x0032)},
    .szCountLine = "Found %d ZELMORIX WN1 scanner.",
};

const STPluginFamily kWN1PlusPluginFamily{
    .szTitle = "UnifiedCaptureSDK Test WN1+",
    .vFilters = {Product(0x0035)},
    .szCountLine = "Found %d ZELMORIX WN1+ scanner.",
};

const STPluginFamily kWN10PluginFamily{
    .szTitle = "UnifiedCaptureSDK Test WN10",
    .vFilters = {Product(0x0034), Product(0x0036)},
    .eEnumeration = EPluginEnumeration::eSizeFirstLenient,
    .szCountLine = "Found %d supported ZELMORIX GD10 / WN10 scanner.",
    .bSettleAfterStart = true,
    .bStatusInBase = true,
};

const STPluginFamily kKM1PluginFamily{
    .szTitle = "UnifiedCaptureSDK Test KM1",
    .vFilters = {Product(0x0027), Product(0x0013)},
    .eEnumeration = EPluginEnumeration::eSizeFirst,
    .szCountLine = "Found %d supported ZELMORIX GX1/KM1 scanner.",
};

const STPluginFamily kKM2PluginFamily{
    .szTitle = "UnifiedCaptureSDK Test KM2",
    .vFilters = {Product(0x0012), Product(0x0013)},
    .eEnumeration = EPluginEnumeration::eSizeFirst,
    .szCountLine = "Found %d supported ZELMORIX KM2 scanner.",
};

const STPluginFamily kTarn3Family{
    .szTitle = "UnifiedCaptureSDK Test Tarn3",
    .vFilters = {ZUCDeviceFilter(0x17B9, 0x0501)},
    .szCountLine = "Found %d ZELMORIX TArn 3 scanner.",
    .szDeviceLine = " - ZELMORIX Tarn 3 %s",
    .nCaptureMode = ZUC_CAPMODE_HALF_PALM,
    .szCaptureModeName = "ZUC_CAPMODE_HALF_PALM",
    .pCallback = &OnCaptureEvent<ZUC_EVENT_HALF_PALM_RESULT, ZUC_IMAGE_HALF_PALM>,
    .bTrigger = false,
    .bReadVersions = false,
};

const STPluginFamily kYU1Family{
    .szTitle = "UnifiedCaptureSDK Test YU1",
    .vFilters = {Product(0x0031)},
    .szCountLine = "Found %d ZELMORIX YU1 scanner.",
    .szDeviceLine = " - ZELMORIX YU1 %s",
    .nCaptureMode = ZUC_CAPMODE_DOCUMENT,
    .szCaptureModeName = "ZUC_CAPMODE_DOCUMENT",
    .feature = {.nFeature = ZUC_FEAT_ID_DOCUMENT_CAPTURE, .nValue = 1},
    .pCallback = &OnCaptureEvent<ZUC_EVENT_DOCUMENT_RESULT, ZUC_IMAGE_DOCUMENT>,
    .bReadVersions = false,
    .bListRfidReaders = true,
};

const STPluginFamily kFernwickFamily{
    .szTitle = "UnifiedCaptureSDK Test Fernwick",
    .vFilters = {ZUCDeviceFilter(0x152A, 0x85C0), ZUCDeviceFilter(0x152A, 0x8880)},
    .eEnumeration = EPluginEnumeration::eSizeFirst,
    .szCountLine = "Found %d supported ZELMORIX Corvane scanner.",
    .szNotFound = "Installed ZELMORIX Corvane Scanner not found.",
    .feature = {.nFeature = ZUC_FEAT_ID_GUIDANCE_HAND,
                .nValue = ZUC_GUIDANCE_SLAP_4_RIGHT,
                .szLine = "SetCaptureMode: ZUC_FEAT_ID_GUIDANCE_HAND = ZUC_GUIDANCE_SLAP_4_RIGHT",
                .bChecked = false},
    .pCallback = nullptr,
    .bSettleAfterStart = true,
    .bTrigger = false,
    .bStatusInBase = true,
};
