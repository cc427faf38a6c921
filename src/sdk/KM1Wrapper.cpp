#include "sdk/KM1Wrapper.h"

#include <atomic>
#include <mutex>
#include <utility>

STKMScanEntryPoints g_kmScan;

namespace {

// Trivially destroyed, so that the wrapper a static holds may ask it at the process's end.
std::atomic<bool> g_bKMScanCallLeftBehind{false};

struct STKMScanThreadSlot
{
    std::mutex mutex;
    std::shared_ptr<ClLibraryThread> pHanded;
    std::shared_ptr<ClLibraryThread> pOwn;
};

// Kept for good (never destroyed): the scan library's wrapper, held by a static, calls on its thread
// until the process's end.
STKMScanThreadSlot& ThreadSlot()
{
    static auto* const pSlot = new STKMScanThreadSlot();
    return *pSlot;
}

// A reference to the scan library taken once per process and never released: libraries before API
// version 10 must not be unloaded while the process runs. Null until a pin load succeeds, so a
// failed pin is tried again by the next wrapper.
IDynamicLibrary::ModuleHandle g_hPinnedKMScan = nullptr;

bool NeedsPin()
{
    if (g_kmScan.kmScanGetVersion == nullptr)
        return true;
    STScanVersionInfo initial{};
    initial.size = sizeof(STScanVersionInfo);
    const auto [nResult, version] = KMScanCallWith(
        "kmScanGetVersion", initial,
        [pfn = MakersEntry(g_kmScan.kmScanGetVersion)](STScanVersionInfo& owned) { return pfn(nullptr, &owned); });
    if (nResult != KMSCAN_SUCCEEDED)
        return true;
    return version.library[0] < KMSCAN_UNPINNED_MAJOR_VERSION;
}

} // namespace

void UseKMScanThread(std::shared_ptr<ClLibraryThread> pThread)
{
    STKMScanThreadSlot& slot = ThreadSlot();
    const std::lock_guard lock(slot.mutex);
    slot.pHanded = std::move(pThread);
}

std::shared_ptr<ClLibraryThread> KMScanThread()
{
    STKMScanThreadSlot& slot = ThreadSlot();
    const std::lock_guard lock(slot.mutex);
    if (slot.pHanded)
        return slot.pHanded;
    if (!slot.pOwn)
        slot.pOwn = std::make_shared<ClLibraryThread>(MapLibraryName(ClZelmorixKM1Wrapper::kLibraryName));
    return slot.pOwn;
}

bool IsKMScanHung()
{
    return KMScanThread()->IsHung();
}

bool KMScanCallLeftBehind()
{
    return g_bKMScanCallLeftBehind.load();
}

void NoteKMScanCallGivenUp(const ClLibraryThread& thread)
{
    if (thread.IsHung())
        g_bKMScanCallLeftBehind.store(true);
}

ClZelmorixKM1Wrapper::ClZelmorixKM1Wrapper(const char* szSearchList, const char* szName,
                                           std::shared_ptr<IDynamicLibrary> pApi)
    : ClDynamicLibraryLoader(std::move(pApi))
{
    Open(szSearchList, szName);
    BindTable();
    try {
        if (g_kmScan.kmScanGlobalSetOptions != nullptr) {
            KMScanCallWith("kmScanGlobalSetOptions", std::int32_t{0},
                           [pfn = MakersEntry(g_kmScan.kmScanGlobalSetOptions)](std::int32_t& nValue) {
                               return pfn(KMSCAN_GLOBAL_OPTION_1, &nValue);
                           });
        }
        if (g_hPinnedKMScan == nullptr)
            PinOlderLibrary(szName);
    } catch (...) {
        // The base's destructor would unload a library a thread may still be inside.
        if (KMScanCallLeftBehind())
            LeaveLoaded();
        throw;
    }
}

ClZelmorixKM1Wrapper::~ClZelmorixKM1Wrapper()
{
    if (KMScanCallLeftBehind())
        LeaveLoaded();
}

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
