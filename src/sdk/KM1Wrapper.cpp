#include "sdk/KM1Wrapper.h"

#include <utility>

STKMScanEntryPoints g_kmScan;

namespace {

// A reference to the scan library taken once per process and never released: libraries before API
// version 10 must not be unloaded while the process runs. Null until a pin load succeeds, so a
// failed pin is tried again by the next wrapper.
IDynamicLibrary::ModuleHandle g_hPinnedKMScan = nullptr;

bool NeedsPin()
{
    if (g_kmScan.kmScanGetVersion == nullptr)
        return true;
    STScanVersionInfo version{};
    version.size = sizeof(STScanVersionInfo);
    if (g_kmScan.kmScanGetVersion(nullptr, &version) != KMSCAN_SUCCEEDED)
        return true;
    return version.library[0] < KMSCAN_UNPINNED_MAJOR_VERSION;
}

} // namespace

ClZelmorixKM1Wrapper::ClZelmorixKM1Wrapper(const char* szSearchList, const char* szName,
                                           std::shared_ptr<IDynamicLibrary> pApi)
    : ClDynamicLibraryLoader(std::move(pApi))
{
    Open(szSearchList, szName);
    BindTable();
    if (g_kmScan.kmScanGlobalSetOptions != nullptr) {
        std::int32_t nValue = 0;
        g_kmScan.kmScanGlobalSetOptions(KMSCAN_GLOBAL_OPTION_1, &nValue);
    }
    if (g_hPinnedKMScan == nullptr)
        PinOlderLibrary(szName);
}

ClZelmorixKM1Wrapper::~ClZelmorixKM1Wrapper() = default;

void ClZelmorixKM1Wrapper::BindTable()
{
    STKMScanEntryPoints& t = g_kmScan;
    BindEntryPoint("kmScanOpenDevice", t.kmScanOpenDevice);
    BindEntryPoint("kmScanOpenDeviceOnInterface", t.kmScanOpenDeviceOnInterface);
    BindEntryPoint("kmScanCloseDevice", t.kmScanCloseDevice);
    BindEntryPoint("kmScanSetOptions", t.kmScanSetOptions);
    BindEntryPoint("kmScanGetOptions", t.kmScanGetOptions);
    BindEntryPoint("kmScanGetDeviceInfo", t.kmScanGetDeviceInfo);
    BindEntryPoint("kmScanGetInterfaces", t.kmScanGetInterfaces);
    BindEntryPoint("kmSetBaseInterface", t.kmSetBaseInterface);
    BindEntryPoint("kmGetBaseInterfaceNumber", t.kmGetBaseInterfaceNumber);
    BindEntryPoint("kmScanGetFakeReplicaInterval", t.kmScanGetFakeReplicaInterval);
    BindEntryPoint("kmScanSetFakeReplicaInterval", t.kmScanSetFakeReplicaInterval);
    BindEntryPoint("kmScanGetLFDParameters", t.kmScanGetLFDParameters);
    BindEntryPoint("kmScanSetLFDParameters", t.kmScanSetLFDParameters);
    BindEntryPoint("kmScanGetImageSize", t.kmScanGetImageSize);
    BindEntryPoint("kmScanGetImage", t.kmScanGetImage);
    BindEntryPoint("kmScanGetFuzzyImage", t.kmScanGetFuzzyImage);
    BindEntryPoint("kmScanGetBacklightImage", t.kmScanGetBacklightImage);
    BindEntryPoint("kmScanGetDarkImage", t.kmScanGetDarkImage);
    BindEntryPoint("kmScanGetImageByVariableDose", t.kmScanGetImageByVariableDose);
    BindEntryPoint("kmScanIsFingerPresent", t.kmScanIsFingerPresent);
    BindEntryPoint("kmScanGetFrame", t.kmScanGetFrame);
    BindEntryPoint("kmScanSetDiodesStatus", t.kmScanSetDiodesStatus);
    BindEntryPoint("kmScanGetSerialNumber", t.kmScanGetSerialNumber);
    BindOptionalEntryPoint("kmScanGetVersion", t.kmScanGetVersion);
    BindOptionalEntryPoint("kmScanGetExtMemorySize", t.kmScanGetExtMemorySize);
    BindOptionalEntryPoint("kmScanSaveExtMemory", t.kmScanSaveExtMemory);
    BindOptionalEntryPoint("kmScanRestoreExtMemory", t.kmScanRestoreExtMemory);
    BindOptionalEntryPoint("kmScanGetLastError", t.kmScanGetLastError);
    BindOptionalEntryPoint("kmSetLoggingFacilityLevel", t.kmSetLoggingFacilityLevel);
    BindOptionalEntryPoint("kmScanGetRawImageSize", t.kmScanGetRawImageSize);
    BindOptionalEntryPoint("kmScanGetRawImageByVariableDose", t.kmScanGetRawImageByVariableDose);
    BindOptionalEntryPoint("kmScanRollStart", t.kmScanRollStart);
    BindOptionalEntryPoint("kmScanRollStarWithVariableDose", t.kmScanRollStarWithVariableDose);
    BindOptionalEntryPoint("kmScanRollAbort", t.kmScanRollAbort);
    BindOptionalEntryPoint("kmScanRollGetImage", t.kmScanRollGetImage);
    BindOptionalEntryPoint("kmScanRollGetFrameParameters", t.kmScanRollGetFrameParameters);
    BindOptionalEntryPoint("kmScanGetImage2", t.kmScanGetImage2);
    BindOptionalEntryPoint("kmScanSave7ControlBytes", t.kmScanSave7ControlBytes);
    BindOptionalEntryPoint("kmScanRestore7ControlBytes", t.kmScanRestore7ControlBytes);
    BindOptionalEntryPoint("kmScanChangeSystemNotification", t.kmScanChangeSystemNotification);
    BindOptionalEntryPoint("kmScanControlPin3", t.kmScanControlPin3);
    BindOptionalEntryPoint("kmScanGlobalSetOptions", t.kmScanGlobalSetOptions);
    BindOptionalEntryPoint("kmScanSaveSerialNumber", t.kmScanSaveSerialNumber);
    BindOptionalEntryPoint("kmScanGetImageSizes", t.kmScanGetImageSizes);
    BindOptionalEntryPoint("kmScanGetImageOfSpecificSize", t.kmScanGetImageOfSpecificSize);
    BindOptionalEntryPoint("kmScanGetImageOfSpecificSize2", t.kmScanGetImageOfSpecificSize2);
    BindOptionalEntryPoint("kmScanOpenDeviceWithIoContext", t.kmScanOpenDeviceWithIoContext);
}

// The pin loads the constructor's name (not a path the search list found) once more, through the
// lookup a load of that name takes (a bare name: the executable's folder, then the system loader),
// so for the bare name the scan-API tests pass it is a second reference on the module the wrapper
// opened rather than a namesake elsewhere. A library reporting API version 10 or later is not
// pinned.
void ClZelmorixKM1Wrapper::PinOlderLibrary(const char* szName)
{
    if (!NeedsPin())
        return;
    g_hPinnedKMScan = Api().Load(LocateLibrary(szName));
}
