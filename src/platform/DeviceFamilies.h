#pragma once

// The maker's device families, one description each. The device classification, the interface-class table of
// the scanner drivers, the ids the HID scanner driver takes, the udev rule, the plug-in filters, the library
// probes and the device-test steps of a run are all derived from kDeviceFamilies; nothing else lists a family or
// its ids. Adding a family: docs/CONTRIBUTING.md, "To add a family".

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/DeviceRegistry.h"
#include "platform/ZelmorixIds.h"

struct STUsbId
{
    std::uint16_t nVendorId;
    std::uint16_t nProductId;

    friend constexpr bool operator==(const STUsbId&, const STUsbId&) = default;
};

// The classification codes of a USB device.
enum EDeviceType : int
{
    eDeviceNone = 0,
    eDeviceUnknown = 1,
    eDeviceKM1 = 2,
    eDeviceKM1Gen2 = 3,
    eDeviceKM2 = 4,
    eDevicePID25 = 5,
    eDevicePR10 = 6,
    eDeviceKM10 = 7,
    eDeviceYU1 = 8,
    eDeviceTarn3 = 9,
    eDeviceWN1 = 10,
    eDeviceWN10 = 11,
    eDeviceWN1Plus = 12,
    eDeviceQNS1 = 13,
    eDeviceQNS1Light = 14,
    eDeviceHB1 = 15,
    eDeviceWN10Variant = 16,
    eDeviceFernwick = 17,
};

namespace DeviceIds {
inline constexpr STUsbId kPR10{ZELMORIX_VID, 0x0011};
inline constexpr STUsbId kKM2{ZELMORIX_VID, 0x0012};
inline constexpr STUsbId kKM1{ZELMORIX_VID, 0x0013};
inline constexpr STUsbId kPID25{ZELMORIX_VID, 0x0025};
inline constexpr STUsbId kKM10{ZELMORIX_VID, 0x0026};
inline constexpr STUsbId kKM1Gen2{ZELMORIX_VID, 0x0027};
inline constexpr STUsbId kKM1Gen2Sensor{kSensorVendorId, 0x9860};
inline constexpr STUsbId kYU1{ZELMORIX_VID, 0x0031};
inline constexpr STUsbId kWN1{ZELMORIX_VID, 0x0032};
// The same scanner under another maker's id.
inline constexpr STUsbId kWN1Second{kWN1SecondVendorId, 0x07DA};
inline constexpr STUsbId kWN10{ZELMORIX_VID, 0x0034};
inline constexpr STUsbId kWN1Plus{ZELMORIX_VID, 0x0035};
inline constexpr STUsbId kWN10Variant{ZELMORIX_VID, 0x0036};
inline constexpr STUsbId kHB1{ZELMORIX_VID, 0x0072};
inline constexpr STUsbId kQNS1{ZELMORIX_VID, 0x0100};
inline constexpr STUsbId kQNS1Light{ZELMORIX_VID, 0x0101};
// The id the HB1 plug-in is asked for, not the one the device reports.
inline constexpr STUsbId kHB1Plugin{ZELMORIX_VID, 0x1001};
inline constexpr STUsbId kTarn3{kTarnVendorId, 0x0501};
inline constexpr STUsbId kFernwick{kFernwickVendorId, 0x85C0};
inline constexpr STUsbId kFernwickSecond{kFernwickVendorId, 0x8880};
} // namespace DeviceIds

struct STDeviceModel
{
    STUsbId id;
    EDeviceType eType;
};

// The device type of each id; a type may have several ids.
inline constexpr STDeviceModel kDeviceModels[] = {
    {DeviceIds::kKM1, eDeviceKM1},        {DeviceIds::kKM1Gen2, eDeviceKM1Gen2},
    {DeviceIds::kKM1Gen2Sensor, eDeviceKM1Gen2}, {DeviceIds::kKM2, eDeviceKM2},
    {DeviceIds::kPID25, eDevicePID25},    {DeviceIds::kPR10, eDevicePR10},
    {DeviceIds::kKM10, eDeviceKM10},      {DeviceIds::kYU1, eDeviceYU1},
    {DeviceIds::kTarn3, eDeviceTarn3},    {DeviceIds::kWN1, eDeviceWN1},
    {DeviceIds::kWN1Second, eDeviceWN1},
    {DeviceIds::kWN10, eDeviceWN10},      {DeviceIds::kWN1Plus, eDeviceWN1Plus},
    {DeviceIds::kQNS1, eDeviceQNS1},      {DeviceIds::kQNS1Light, eDeviceQNS1Light},
    {DeviceIds::kHB1, eDeviceHB1},        {DeviceIds::kWN10Variant, eDeviceWN10Variant},
    {DeviceIds::kFernwick, eDeviceFernwick}, {DeviceIds::kFernwickSecond, eDeviceFernwick},
};

// The library probes of a run, in the order they run. A step names the probes it needs, so this order decides
// only which library is asked for first.
enum class ELibraryProbe : std::size_t
{
    eKM1PrintCapture,
    eKM1Plugin,
    eKM2PrintCapture,
    eKM2Plugin,
    eKM10PrintCapture,
    eWN1PrintCapture,
    eWN1Plugin,
    eWN1PlusPlugin,
    ePR10PrintCapture,
    ePR10Plugin,
    eWN10Plugin,
    eHB1Plugin,
    eQNS1Camera,
    eFernwickPlugin,
    eKM10FakeDetection,
};

// A probe loads all its libraries (Windows names, mapped to shared-object names by the loader) by bare name.
struct STLibraryProbe
{
    ELibraryProbe eProbe;
    std::initializer_list<const char*> libraries;
};

// A device test of the run: it runs when its family is present and each of its probes succeeded.
struct STFamilyStep
{
    const char* szMessage;
    std::initializer_list<ELibraryProbe> probes;
};

// The families in the order their device tests run.
enum class EDeviceFamily : std::size_t
{
    ePR10,
    eKM2,
    eKM1,
    eKM10,
    eYU1,
    eWN1,
    eWN1Plus,
    eWN10,
    eHB1,
    eTarn3,
    eQNS1,
    eFernwick,
};

struct STDeviceFamily
{
    EDeviceFamily eFamily;
    // As the report shows it: "PR10", "KM1", "WN1+", ...
    const char* szName;
    // A device of one of these types makes the family present.
    std::initializer_list<EDeviceType> types;
    // The interface class the family's bulk scanner driver offers its devices under, or none.
    const DeviceGuid* pInterfaceClass;
    // The ids the program's own HID scanner driver takes as the family's scanners (it opens their USB
    // device and hidraw nodes), or none.
    std::initializer_list<STUsbId> hidScannerIds;
    // The ids the family's plug-in is asked to list.
    std::initializer_list<STUsbId> pluginFilter;
    std::initializer_list<STLibraryProbe> probes;
    std::initializer_list<STFamilyStep> steps;
};

inline constexpr STDeviceFamily kDeviceFamilies[] = {
    {.eFamily = EDeviceFamily::ePR10,
     .szName = "PR10",
     .types = {eDevicePR10},
     .pInterfaceClass = nullptr,
     .hidScannerIds = {},
     .pluginFilter = {DeviceIds::kPR10},
     .probes = {{ELibraryProbe::ePR10PrintCapture, {"zelmorixprintcapturepr10.dll"}},
                {ELibraryProbe::ePR10Plugin, {"zelmorixucpr10plugin.dll"}}},
     .steps = {{"Testing scanner: PR10", {ELibraryProbe::ePR10PrintCapture}},
               {"Testing PrintCaptureAPI PR10", {ELibraryProbe::ePR10PrintCapture}},
               {"Testing OmniDevice Plugin PR10", {ELibraryProbe::ePR10Plugin}}}},
    {.eFamily = EDeviceFamily::eKM2,
     .szName = "KM2",
     .types = {eDeviceKM2},
     .pInterfaceClass = &kGuidDevInterfaceKmScanner,
     .hidScannerIds = {},
     .pluginFilter = {DeviceIds::kKM2, DeviceIds::kKM1},
     .probes = {{ELibraryProbe::eKM2PrintCapture, {"zelmorixprintcapturekm2.dll"}},
                {ELibraryProbe::eKM2Plugin, {"zelmorixuckm2plugin.dll"}}},
     .steps = {{"Testing scanner: KM2", {}},
               {"Testing PrintCaptureAPI KM2", {ELibraryProbe::eKM2PrintCapture}},
               {"Testing OmniDevice Plugin KM2", {ELibraryProbe::eKM2Plugin}}}},
    {.eFamily = EDeviceFamily::eKM1,
     .szName = "KM1",
     .types = {eDeviceKM1, eDeviceKM1Gen2},
     .pInterfaceClass = &kGuidDevInterfaceKmScanner,
     .hidScannerIds = {},
     .pluginFilter = {DeviceIds::kKM1Gen2, DeviceIds::kKM1},
     .probes = {{ELibraryProbe::eKM1PrintCapture, {"zelmorixprintcapturekm1.dll"}},
                {ELibraryProbe::eKM1Plugin, {"zelmorixuckm1plugin.dll"}}},
     .steps = {{"Testing scanner: KM1 / GX1", {}},
               {"Testing KMScanAPI KM1 / GX1", {ELibraryProbe::eKM1PrintCapture}},
               {"Testing PrintCaptureAPI KM1 / GX1", {ELibraryProbe::eKM1PrintCapture}},
               {"Testing OmniDevice Plugin KM1 / GX1", {ELibraryProbe::eKM1Plugin}}}},
    {.eFamily = EDeviceFamily::eKM10,
     .szName = "KM10",
     .types = {eDeviceKM10},
     .pInterfaceClass = &kGuidDevInterfaceKmScanner,
     .hidScannerIds = {},
     .pluginFilter = {},
     .probes = {{ELibraryProbe::eKM10PrintCapture, {"zelmorixprintcapturekm10.dll"}},
                {ELibraryProbe::eKM10FakeDetection, {"zelmorixfakefingerdetectionkm10.dll"}}},
     .steps = {{"Testing scanner: KM10", {}},
               {"Testing PrintCaptureAPI KM10 FakeFingerDetection",
                {ELibraryProbe::eKM10PrintCapture, ELibraryProbe::eKM10FakeDetection}}}},
    {.eFamily = EDeviceFamily::eYU1,
     .szName = "YU1",
     .types = {eDeviceYU1},
     .pInterfaceClass = nullptr,
     .hidScannerIds = {},
     .pluginFilter = {DeviceIds::kYU1},
     .probes = {},
     .steps = {{"Testing scanner: YU1", {}}}},
    {.eFamily = EDeviceFamily::eWN1,
     .szName = "WN1",
     .types = {eDeviceWN1},
     .pInterfaceClass = nullptr,
     .hidScannerIds = {DeviceIds::kWN1, DeviceIds::kWN1Second},
     .pluginFilter = {DeviceIds::kWN1},
     .probes = {{ELibraryProbe::eWN1PrintCapture, {"zelmorixprintcapturewn1.dll"}},
                {ELibraryProbe::eWN1Plugin, {"zelmorixucwn1plugin.dll"}}},
     .steps = {{"Testing scanner: WN1", {}},
               {"Testing PrintCaptureAPI WN1", {ELibraryProbe::eWN1PrintCapture}},
               {"Testing OmniDevice Plugin WN1", {ELibraryProbe::eWN1Plugin}}}},
    {.eFamily = EDeviceFamily::eWN1Plus,
     .szName = "WN1+",
     .types = {eDeviceWN1Plus},
     .pInterfaceClass = nullptr,
     .hidScannerIds = {},
     .pluginFilter = {DeviceIds::kWN1Plus},
     .probes = {{ELibraryProbe::eWN1PlusPlugin, {"zelmorixucwn1plusplugin.dll"}}},
     .steps = {{"Testing OmniDevice Plugin WN1+", {ELibraryProbe::eWN1PlusPlugin}}}},
    {.eFamily = EDeviceFamily::eWN10,
     .szName = "WN10",
     .types = {eDeviceWN10, eDeviceWN10Variant},
     .pInterfaceClass = nullptr,
     .hidScannerIds = {},
     .pluginFilter = {DeviceIds::kWN10, DeviceIds::kWN10Variant},
     .probes = {{ELibraryProbe::eWN10Plugin, {"zelmorixucwn10plugin.dll"}}},
     .steps = {{"Testing OmniDevice Plugin WN10", {ELibraryProbe::eWN10Plugin}}}},
    // A QNS1 Light camera counts for both camera families.
    {.eFamily = EDeviceFamily::eHB1,
     .szName = "HB1",
     .types = {eDeviceHB1, eDeviceQNS1Light},
     .pInterfaceClass = nullptr,
     .hidScannerIds = {},
     .pluginFilter = {DeviceIds::kHB1Plugin},
     .probes = {{ELibraryProbe::eHB1Plugin, {"zelmorixucspirelineplugin.dll"}}},
     .steps = {{"Testing OmniDevice Plugin HB1", {ELibraryProbe::eHB1Plugin}}}},
    {.eFamily = EDeviceFamily::eTarn3,
     .szName = "Tarn3",
     .types = {eDeviceTarn3},
     .pInterfaceClass = nullptr,
     .hidScannerIds = {},
     .pluginFilter = {DeviceIds::kTarn3},
     .probes = {},
     .steps = {{"Testing scanner: Tarn3", {}}}},
    {.eFamily = EDeviceFamily::eQNS1,
     .szName = "QNS1",
     .types = {eDeviceQNS1, eDeviceQNS1Light},
     .pInterfaceClass = nullptr,
     .hidScannerIds = {},
     .pluginFilter = {},
     .probes = {{ELibraryProbe::eQNS1Camera,
                 {"zelmorixcamerasdk.dll", "zelmorixcamerathermalplugin.dll", "zelmorixcamerarsd400plugin.dll"}}},
     .steps = {{"Testing QNS1", {ELibraryProbe::eQNS1Camera}}}},
    {.eFamily = EDeviceFamily::eFernwick,
     .szName = "Fernwick",
     .types = {eDeviceFernwick},
     .pInterfaceClass = nullptr,
     .hidScannerIds = {},
     .pluginFilter = {DeviceIds::kFernwick, DeviceIds::kFernwickSecond},
     .probes = {{ELibraryProbe::eFernwickPlugin, {"zelmorixucfernwickplugin.dll"}}},
     .steps = {{"Testing Fernwick", {ELibraryProbe::eFernwickPlugin}}}},
};

inline constexpr std::size_t kDeviceFamilyCount = std::size(kDeviceFamilies);

constexpr std::size_t CountLibraryProbes()
{
    std::size_t nCount = 0;
    for (const STDeviceFamily& family : kDeviceFamilies)
        nCount += family.probes.size();
    return nCount;
}

inline constexpr std::size_t kLibraryProbeCount = CountLibraryProbes();

// A family's row sits at its enumerator's place, every probe is described once and every step names
// described probes.
constexpr bool IsFamilyTableConsistent()
{
    for (std::size_t nRow = 0; nRow < kDeviceFamilyCount; ++nRow) {
        if (static_cast<std::size_t>(kDeviceFamilies[nRow].eFamily) != nRow)
            return false;
        for (const STFamilyStep& step : kDeviceFamilies[nRow].steps) {
            for (const ELibraryProbe eProbe : step.probes) {
                if (static_cast<std::size_t>(eProbe) >= kLibraryProbeCount)
                    return false;
            }
        }
    }
    for (std::size_t nProbe = 0; nProbe < kLibraryProbeCount; ++nProbe) {
        std::size_t nDescribed = 0;
        for (const STDeviceFamily& family : kDeviceFamilies) {
            for (const STLibraryProbe& probe : family.probes)
                nDescribed += static_cast<std::size_t>(probe.eProbe) == nProbe ? 1 : 0;
        }
        if (nDescribed != 1)
            return false;
    }
    return true;
}
static_assert(IsFamilyTableConsistent(), "a family row is out of place or a probe is not described exactly once");

constexpr bool HasType(std::initializer_list<EDeviceType> types, EDeviceType eType)
{
    for (const EDeviceType eListed : types) {
        if (eListed == eType)
            return true;
    }
    return false;
}

constexpr const STDeviceModel* FindDeviceModel(STUsbId id)
{
    for (const STDeviceModel& model : kDeviceModels) {
        if (model.id == id)
            return &model;
    }
    return nullptr;
}

// Each id names one model, each type of a family has an id, and every id a test reaches devices under is
// classified: a HID scanner id as one of its family's types, a plug-in's id of another vendor as any model.
// A device under an id left out is no device of the maker's, so it would pass untested.
constexpr bool AreFamilyIdsConsistent()
{
    for (std::size_t i = 0; i < std::size(kDeviceModels); ++i) {
        for (std::size_t j = i + 1; j < std::size(kDeviceModels); ++j) {
            if (kDeviceModels[i].id == kDeviceModels[j].id)
                return false;
        }
    }
    for (const STDeviceFamily& family : kDeviceFamilies) {
        for (const EDeviceType eType : family.types) {
            bool bHasId = false;
            for (const STDeviceModel& model : kDeviceModels)
                bHasId = bHasId || model.eType == eType;
            if (!bHasId)
                return false;
        }
        for (const STUsbId& id : family.hidScannerIds) {
            const STDeviceModel* pModel = FindDeviceModel(id);
            if (pModel == nullptr || !HasType(family.types, pModel->eType))
                return false;
        }
        for (const STUsbId& id : family.pluginFilter) {
            if (id.nVendorId != ZELMORIX_VID && FindDeviceModel(id) == nullptr)
                return false;
        }
    }
    return true;
}
static_assert(AreFamilyIdsConsistent(),
              "an id names two models, a family's type has no id, a HID scanner id is not classified as its "
              "family's, or a plug-in's id of another vendor not at all");

inline constexpr const STDeviceFamily& GetDeviceFamily(EDeviceFamily eFamily)
{
    return kDeviceFamilies[static_cast<std::size_t>(eFamily)];
}

// The device type of an id: none for another maker's device, unknown for a model of the maker not listed.
EDeviceType GetDeviceType(std::uint16_t vendorId, std::uint16_t productId);

// The ids the scanner drivers offer under each interface class.
UsbInterfaceClassTable GetFamilyInterfaceClasses();
