#pragma once

// The sensor vendor's scan library "kmScanAPI.dll", loaded at run time. The wrapper binds 47 of
// its functions into one process-wide table (g_kmScan) through which the KM scan-API handles call
// the library, sets the library's global option 1 and, for libraries older than API version 10,
// keeps the library loaded for the rest of the process. Every call of the library is made on one
// thread (KMScanCall), so that a call that never returns holds that thread and not the run.

#include <cstdint>
#include <memory>
#include <utility>

#include "devicetest/LibraryThread.h"
#include "devicetest/MakersEntry.h"
#include "foundation/DynamicLibraryLoader.h"
#include "sdk/KMScanApiAbi.h"

// The process-wide table: null until a wrapper binds it; optional functions the library lacks
// stay null. It always holds the functions of the most recently constructed wrapper.
struct STKMScanEntryPoints
{
    // Required.
    KMScanUncalledFn* kmScanOpenDevice = nullptr;
    KMScanOpenDeviceOnInterfaceFn* kmScanOpenDeviceOnInterface = nullptr;
    KMScanCloseDeviceFn* kmScanCloseDevice = nullptr;
    KMScanSetOptionsFn* kmScanSetOptions = nullptr;
    KMScanUncalledFn* kmScanGetOptions = nullptr;
    KMScanGetDeviceInfoFn* kmScanGetDeviceInfo = nullptr;
    KMScanGetInterfacesFn* kmScanGetInterfaces = nullptr;
    KMScanUncalledFn* kmSetBaseInterface = nullptr;
    KMScanUncalledFn* kmGetBaseInterfaceNumber = nullptr;
    KMScanUncalledFn* kmScanGetFakeReplicaInterval = nullptr;
    KMScanUncalledFn* kmScanSetFakeReplicaInterval = nullptr;
    KMScanUncalledFn* kmScanGetLFDParameters = nullptr;
    KMScanUncalledFn* kmScanSetLFDParameters = nullptr;
    KMScanGetImageSizeFn* kmScanGetImageSize = nullptr;
    KMScanGetImageByDoseFn* kmScanGetImage = nullptr;
    KMScanUncalledFn* kmScanGetFuzzyImage = nullptr;
    KMScanGetFixedImageFn* kmScanGetBacklightImage = nullptr;
    KMScanGetFixedImageFn* kmScanGetDarkImage = nullptr;
    KMScanGetImageByDoseFn* kmScanGetImageByVariableDose = nullptr;
    KMScanUncalledFn* kmScanIsFingerPresent = nullptr;
    KMScanUncalledFn* kmScanGetFrame = nullptr;
    KMScanSetDiodesStatusFn* kmScanSetDiodesStatus = nullptr;
    KMScanGetSerialNumberFn* kmScanGetSerialNumber = nullptr;
    // Optional.
    KMScanGetVersionFn* kmScanGetVersion = nullptr;
    KMScanGetExtMemorySizeFn* kmScanGetExtMemorySize = nullptr;
    KMScanExtMemoryFn* kmScanSaveExtMemory = nullptr;
    KMScanExtMemoryFn* kmScanRestoreExtMemory = nullptr;
    KMScanGetLastErrorFn* kmScanGetLastError = nullptr;
    KMSetLoggingFacilityLevelFn* kmSetLoggingFacilityLevel = nullptr;
    KMScanGetImageSizeFn* kmScanGetRawImageSize = nullptr;
    KMScanGetImageByDoseFn* kmScanGetRawImageByVariableDose = nullptr;
    KMScanUncalledFn* kmScanRollStart = nullptr;
    KMScanUncalledFn* kmScanRollStarWithVariableDose = nullptr; // spelled as the library exports it
    KMScanUncalledFn* kmScanRollAbort = nullptr;
    KMScanUncalledFn* kmScanRollGetImage = nullptr;
    KMScanUncalledFn* kmScanRollGetFrameParameters = nullptr;
    KMScanUncalledFn* kmScanGetImage2 = nullptr;
    KMScanUncalledFn* kmScanSave7ControlBytes = nullptr;
    KMScanUncalledFn* kmScanRestore7ControlBytes = nullptr;
    KMScanChangeSystemNotificationFn* kmScanChangeSystemNotification = nullptr;
    KMScanControlPin3Fn* kmScanControlPin3 = nullptr;
    KMScanGlobalSetOptionsFn* kmScanGlobalSetOptions = nullptr;
    KMScanUncalledFn* kmScanSaveSerialNumber = nullptr;
    KMScanUncalledFn* kmScanGetImageSizes = nullptr;
    KMScanGetImageOfSpecificSizeFn* kmScanGetImageOfSpecificSize = nullptr;
    KMScanUncalledFn* kmScanGetImageOfSpecificSize2 = nullptr;
    KMScanOpenDeviceWithIoContextFn* kmScanOpenDeviceWithIoContext = nullptr;
};

extern STKMScanEntryPoints g_kmScan;

class ClZelmorixKM1Wrapper : public ClDynamicLibraryLoader
{
public:
    static constexpr const char* kLibraryName = "kmScanAPI.dll";

    // Loads the library (a null search list: by bare name, the executable's folder first) and
    // binds the 23 required and 24 optional functions into g_kmScan. Not found: -200 naming the
    // library; a missing required function: -206 naming it, the later ones not looked up (those
    // bound before keep their new values). Then sets the global option 1 to 0 when the library
    // has it, and pins the library (see KM1Wrapper.cpp) when no earlier wrapper has.
    // The two calls go through KMScanCall; one given up on leaves the library loaded.
    explicit ClZelmorixKM1Wrapper(const char* szSearchList = nullptr, const char* szName = kLibraryName,
                                  std::shared_ptr<IDynamicLibrary> pApi = DefaultDynamicLibraryApi());
    // Releases this wrapper's reference, unless a call was left inside the library; a pin and the
    // table stay.
    ~ClZelmorixKM1Wrapper() override;

    ClZelmorixKM1Wrapper(const ClZelmorixKM1Wrapper&) = delete;
    ClZelmorixKM1Wrapper& operator=(const ClZelmorixKM1Wrapper&) = delete;

private:
    void BindTable();
    void PinOlderLibrary(const char* szName);
};

// ---- The thread of the library's calls --------------------------------------------------------------

// The entry points are process-wide, and so is the thread they are called on, in order: the run's
// thread for the library while a device test hands it over (null: hands it back), else a thread of
// the process's own, made at its first use (a handle used on its own).
void UseKMScanThread(std::shared_ptr<ClLibraryThread> pThread);
std::shared_ptr<ClLibraryThread> KMScanThread();
// The library's thread was left inside a call: it takes no further call.
bool IsKMScanHung();
// Some call was ever left inside the library: the process never unloads it.
bool KMScanCallLeftBehind();
// Notes a call of the thread given up on (KMScanRun does).
void NoteKMScanCallGivenUp(const ClLibraryThread& thread);

// fn() on the library's thread (ClLibraryThread::Call): fn must own all the library reads or writes.
template <class TFn>
auto KMScanRun(const char* szEntry, TFn fn)
{
    const std::shared_ptr<ClLibraryThread> pThread = KMScanThread();
    try {
        return pThread->Call(szEntry, std::move(fn));
    } catch (...) {
        NoteKMScanCallGivenUp(*pThread);
        throw;
    }
}

// pfnEntry(args...) on the library's thread, for an entry point that takes values only.
template <class TFunction, class... TArgs>
auto KMScanCall(const char* szEntry, TFunction* pfnEntry, TArgs... args)
{
    return KMScanRun(szEntry, [pfnEntry = MakersEntry(pfnEntry), args...] { return pfnEntry(args...); });
}

// fn(record) on the library's thread, for an entry point that reads or writes through a pointer: the
// record (a copy of initial) is the call's own, so that a call given up on returns into nothing of the
// caller's. Answers the entry point's result and the record as the call left it.
template <class TRecord, class TFn>
std::pair<std::int32_t, TRecord> KMScanCallWith(const char* szEntry, TRecord initial, TFn fn)
{
    return KMScanRun(szEntry, [record = std::move(initial), fn]() mutable {
        const std::int32_t nResult = fn(record);
        return std::pair<std::int32_t, TRecord>{nResult, std::move(record)};
    });
}
