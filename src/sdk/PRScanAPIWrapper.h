#pragma once

// The maker's PR scan API, loaded at run time. The PR10 scan-API test calls the entry points
// through the members, each call on the library's thread (Call); the wrapper loads, binds and
// releases.

#include <memory>

#include "devicetest/ThreadedLibraryLoader.h"
#include "sdk/PRScanApiAbi.h"

class ClZelmorixPRScanAPIWrapper : public ClThreadedLibraryLoader
{
public:
    // Folders the PR10 scan-API test searches, relative to the executable's folder.
    static constexpr const char* kSearchList =
        "../ZelmorixPRScanAPI/Release MT/x64;../../ZelmorixPRScanAPI/Release MT/x64;"
        "../../../ZelmorixPRScanAPI/Release MT/x64;.";
    static constexpr const char* kLibraryName = "zelmorixprscanapi.dll";

    // Loads the library and binds the 26 required entry points, then the 15 optional ones (null
    // when absent). Not found: -200; a missing required entry point: -206 naming it, the later
    // ones not looked up, the library released again. Its calls are made on pThread (null: a thread
    // of its own); a library a call was left inside stays loaded.
    explicit ClZelmorixPRScanAPIWrapper(const char* szSearchList = kSearchList, const char* szName = kLibraryName,
                                        std::shared_ptr<IDynamicLibrary> pApi = DefaultDynamicLibraryApi(),
                                        std::shared_ptr<ClLibraryThread> pThread = nullptr);
    ~ClZelmorixPRScanAPIWrapper() override;

    ClZelmorixPRScanAPIWrapper(const ClZelmorixPRScanAPIWrapper&) = delete;
    ClZelmorixPRScanAPIWrapper& operator=(const ClZelmorixPRScanAPIWrapper&) = delete;

    // Optional ones: PRScanAPIApplyInternalCommand, ...SetCaptureSequenceEx, ...SetLED, ...SetLEDEx,
    // ...Beep, ...GetImageEx, ...GetImageSequence, ...EnableCapture, ...LockRawSequence,
    // ...ReleaseRawSequence, ...SetCaptureMode and the four Long/Double property calls.
    PRScanAPIUncalledFn* PRScanAPIApplyInternalCommand = nullptr;
    PRScanAPIInitializeFn* PRScanAPIInitialize = nullptr;
    PRScanAPIUninitializeFn* PRScanAPIUninitialize = nullptr;
    PRScanAPIQueryDevicesFn* PRScanAPIQueryDevices = nullptr;
    PRScanAPIGetVersionFn* PRScanAPIGetVersion = nullptr;
    PRScanAPIUncalledFn* PRScanAPIGetDeviceSerial = nullptr;
    PRScanAPIGetHandleSerialFn* PRScanAPIGetHandleSerial = nullptr;
    PRScanAPICreateHandleFn* PRScanAPICreateHandle = nullptr;
    PRScanAPIDestroyHandleFn* PRScanAPIDestroyHandle = nullptr;
    PRScanAPIUncalledFn* PRScanAPIGetDeviceIndex = nullptr;
    PRScanAPIUncalledFn* PRScanAPIGetPlugStatus = nullptr;
    PRScanAPISetCaptureSequenceFn* PRScanAPISetCaptureSequence = nullptr;
    PRScanAPIUncalledFn* PRScanAPISetCaptureSequenceEx = nullptr;
    PRScanAPIUncalledFn* PRScanAPISetStatusLED = nullptr;
    PRScanAPIUncalledFn* PRScanAPISetLED = nullptr;
    PRScanAPIUncalledFn* PRScanAPISetLEDEx = nullptr;
    PRScanAPIUncalledFn* PRScanAPIBeep = nullptr;
    PRScanAPIUncalledFn* PRScanAPISetResolution = nullptr;
    PRScanAPIGetResolutionFn* PRScanAPIGetResolution = nullptr;
    PRScanAPISetVSYNCFn* PRScanAPISetVSYNC = nullptr;
    PRScanAPIUncalledFn* PRScanAPISetGlobalGain = nullptr;
    PRScanAPISetGainFn* PRScanAPISetGain = nullptr;
    PRScanAPIGetImageFn* PRScanAPIGetImage = nullptr;
    PRScanAPIUncalledFn* PRScanAPIGetImageEx = nullptr;
    PRScanAPIUncalledFn* PRScanAPIGetImageSequence = nullptr;
    PRScanAPIListEPROMFileFn* PRScanAPIListEPROMFile = nullptr;
    PRScanAPIReadEPROMFileFn* PRScanAPIReadEPROMFile = nullptr;
    PRScanAPIUncalledFn* PRScanAPIEnableCapture = nullptr;
    PRScanAPIUncalledFn* PRScanAPILockRawSequence = nullptr;
    PRScanAPIUncalledFn* PRScanAPIReleaseRawSequence = nullptr;
    PRScanAPIUncalledFn* PRScanAPISetCaptureMode = nullptr;
    PRScanAPIUncalledFn* PRScanAPISetPropertyA = nullptr;
    PRScanAPIUncalledFn* PRScanAPISetPropertyW = nullptr;
    PRScanAPIGetPropertyAFn* PRScanAPIGetPropertyA = nullptr;
    PRScanAPIUncalledFn* PRScanAPIGetPropertyW = nullptr;
    PRScanAPIUncalledFn* PRScanAPIGetErrorDescriptionA = nullptr;
    PRScanAPIUncalledFn* PRScanAPIGetErrorDescriptionW = nullptr;
    PRScanAPIGetPropertyLongAFn* PRScanAPIGetPropertyLongA = nullptr;
    PRScanAPIUncalledFn* PRScanAPISetPropertyLongA = nullptr;
    PRScanAPIUncalledFn* PRScanAPISetPropertyDoubleA = nullptr;
    PRScanAPIUncalledFn* PRScanAPIGetPropertyDoubleA = nullptr;
};
