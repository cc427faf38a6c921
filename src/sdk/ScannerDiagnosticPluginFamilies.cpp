/*
 * Turns the one shared plug-in test into separate device tests by giving each device family its
 * row of data. A row names its filters and texts and then only its deviations; fields it leaves
 * out take the default member initialisers of STPluginFamily. The tests keep a reference to their
 * row, so the rows live for the whole program. They are filled at start-up through
 * FamilyPluginFilters, so the static initialisers of other source files must not read them.
 */
#include "sdk/ScannerDiagnosticPlugin.h"

// Only what differs from the finger scanners' defaults is given.

const STPluginFamily kWN1PluginFamily{
    .szTitle = "UnifiedCaptureSDK Test WN1",
    .vFilters = FamilyPluginFilters(EDeviceFamily::eWN1),
    .szCountLine = "Found %d ZELMORIX WN1 scanner.",
};

const STPluginFamily kWN1PlusPluginFamily{
    .szTitle = "UnifiedCaptureSDK Test WN1+",
    .vFilters = FamilyPluginFilters(EDeviceFamily::eWN1Plus),
    .szCountLine = "Found %d ZELMORIX WN1+ scanner.",
};

const STPluginFamily kWN10PluginFamily{
    .szTitle = "UnifiedCaptureSDK Test WN10",
    .vFilters = FamilyPluginFilters(EDeviceFamily::eWN10),
    .eEnumeration = EPluginEnumeration::eSizeFirstLenient,
    .szCountLine = "Found %d supported ZELMORIX GD10 / WN10 scanner.",
    .bSettleAfterStart = true,
    .bStatusInBase = true,
};

// The first answer is checked here, so an SDK failure is not taken for "none for this filter" as
// with WN10.
const STPluginFamily kKM1PluginFamily{
    .szTitle = "UnifiedCaptureSDK Test KM1",
    .vFilters = FamilyPluginFilters(EDeviceFamily::eKM1),
    .eEnumeration = EPluginEnumeration::eSizeFirst,
    .szCountLine = "Found %d supported ZELMORIX GX1/KM1 scanner.",
};

const STPluginFamily kKM2PluginFamily{
    .szTitle = "UnifiedCaptureSDK Test KM2",
    .vFilters = FamilyPluginFilters(EDeviceFamily::eKM2),
    .eEnumeration = EPluginEnumeration::eSizeFirst,
    .szCountLine = "Found %d supported ZELMORIX KM2 scanner.",
};

// Capture mode, result event and image type belong together. With another family's event the
// result would be ignored and the capture would wait until its bound, 30 s by default.
const STPluginFamily kTarn3Family{
    .szTitle = "UnifiedCaptureSDK Test Tarn3",
    .vFilters = FamilyPluginFilters(EDeviceFamily::eTarn3),
    .szCountLine = "Found %d ZELMORIX TArn 3 scanner.",
    .szDeviceLine = " - ZELMORIX Tarn 3 %s",
    .nCaptureMode = ZUC_CAPMODE_HALF_PALM,
    .szCaptureModeName = "ZUC_CAPMODE_HALF_PALM",
    .pCallback = &OnCaptureEvent<ZUC_EVENT_HALF_PALM_RESULT, ZUC_IMAGE_HALF_PALM>,
    .bTrigger = false,
    .bReadVersions = false,
};

// The feature keeps bChecked at true and has no line, so a refusal ends the test although nothing
// was logged before the call.
const STPluginFamily kYU1Family{
    .szTitle = "UnifiedCaptureSDK Test YU1",
    .vFilters = FamilyPluginFilters(EDeviceFamily::eYU1),
    .szCountLine = "Found %d ZELMORIX YU1 scanner.",
    .szDeviceLine = " - ZELMORIX YU1 %s",
    .nCaptureMode = ZUC_CAPMODE_DOCUMENT,
    .szCaptureModeName = "ZUC_CAPMODE_DOCUMENT",
    .feature = {.nFeature = ZUC_FEAT_ID_DOCUMENT_CAPTURE, .nValue = 1},
    .pCallback = &OnCaptureEvent<ZUC_EVENT_DOCUMENT_RESULT, ZUC_IMAGE_DOCUMENT>,
    .bReadVersions = false,
    .bListRfidReaders = true,
};

// Without a callback no image is awaited: the capture starts, runs for the settle time of 1000 ms
// and is stopped.
const STPluginFamily kFernwickFamily{
    .szTitle = "UnifiedCaptureSDK Test Fernwick",
    .vFilters = FamilyPluginFilters(EDeviceFamily::eFernwick),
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
