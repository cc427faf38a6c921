#pragma once

// The maker's camera SDK of the QNS1 unit. Unlike the other SDK wrappers, construction loads
// nothing: Load opens and binds the library.

#include <cstdint>
#include <memory>
#include <utility>

#include "devicetest/MakersEntry.h"
#include "devicetest/ThreadedLibraryLoader.h"
#include "sdk/CallEntry.h"
#include "sdk/CameraSdkAbi.h"

class ClZelmorixCameraSDKWrapper : public ClThreadedLibraryLoader
{
public:
    // What the QNS1 camera test loads: the folder is relative to the executable's folder.
    static constexpr const char* kSearchList = "zelmorixcamerasdk";
    static constexpr const char* kLibraryName = "zelmorixcamerasdk.dll";

    // An empty wrapper: nothing loaded, every entry point null.
    explicit ClZelmorixCameraSDKWrapper(std::shared_ptr<IDynamicLibrary> pApi = DefaultDynamicLibraryApi());
    // Clears every entry point, then releases the library, unless a call was left inside it.
    ~ClZelmorixCameraSDKWrapper() override;

    ClZelmorixCameraSDKWrapper(const ClZelmorixCameraSDKWrapper&) = delete;
    ClZelmorixCameraSDKWrapper& operator=(const ClZelmorixCameraSDKWrapper&) = delete;

    // Opens the library (search list first, then by bare name) and binds the 18 required entry
    // points, then the 18 optional ones (null when absent). Not found: -200; a missing required
    // entry point: -206 naming it, the later ones not looked up, every entry point null again and
    // the library released. The library's calls are made on pThread from then on (null: a thread of
    // the wrapper's own).
    void Load(const char* szSearchList = kSearchList, const char* szName = kLibraryName,
              std::shared_ptr<ClLibraryThread> pThread = nullptr);

    // fn(entry) on the library's thread (ClLibraryThread::Call): fn calls the entry point with what it
    // owns, through entry (TMakersEntry). A null entry point throws ClException -107 naming szCall before anything is called.
    template <class TEntry, class TFn>
    auto Call(const char* szCall, TEntry* pfnEntry, TFn fn) const
    {
        RequiredEntry(pfnEntry, szCall);
        return ClThreadedLibraryLoader::Call(
            szCall, [pfnEntry = MakersEntry(pfnEntry), fn = std::move(fn)]() mutable { return fn(pfnEntry); });
    }
    // fn(entry, pRecords, pnCount) for a buffer-filling call, on copies the call owns
    // (ClLibraryThread::CallWithRecords).
    template <class TEntry, class TRecord, class TFn>
    auto CallWithRecords(const char* szCall, TEntry* pfnEntry, TRecord* pRecords, std::uint64_t* pnCount, TFn fn) const
    {
        RequiredEntry(pfnEntry, szCall);
        return ClThreadedLibraryLoader::CallWithRecords(
            szCall, pRecords, pnCount,
            [pfnEntry = MakersEntry(pfnEntry), fn = std::move(fn)](TRecord* pOwned, std::uint64_t* pnOwned) mutable {
                return fn(pfnEntry, pOwned, pnOwned);
            });
    }

    // The entry points, declared in the SDK's listing order; Load binds them in the SDK's binding
    // order (CameraSDKWrapper.cpp), and the 18 optional ones stay null when the library lacks them.
    ZCMInitializeFn* ZCMInitialize = nullptr;
    ZCMUninitializeFn* ZCMUninitialize = nullptr;
    ZCMUncalledFn* ZCMGetVersionA = nullptr;
    ZCMUncalledFn* ZCMGetVersionPlugin = nullptr;
    ZCMUncalledFn* ZCMGetErrorDescriptionA = nullptr;
    ZCMCreateDeviceHandleFn* ZCMCreateDeviceHandle = nullptr;
    ZCMUncalledFn* ZCMCreateDeviceHandleFromPath = nullptr;
    ZCMDestroyHandleFn* ZCMDestroyHandle = nullptr;
    ZCMEnumerateDevicesFn* ZCMEnumerateDevices = nullptr;
    ZCMUncalledFn* ZCMRegisterCallback = nullptr;
    ZCMExecuteFn* ZCMExecute = nullptr;
    ZCMUncalledFn* ZCMListAvailablePlugins = nullptr;
    ZCMUncalledFn* ZCMListSupportedDevices = nullptr;
    ZCMUncalledFn* ZCMSetCaptureMode = nullptr;
    ZCMUncalledFn* ZCMStartCapture = nullptr;
    ZCMUncalledFn* ZCMStopCamera = nullptr;
    ZCMUncalledFn* ZCMStopCapture = nullptr;
    ZCMUncalledFn* ZCMGetSupportedFeatures = nullptr;
    ZCMUncalledFn* ZCMGetFrameDefinition = nullptr;
    ZCMUncalledFn* ZCMSetFrameDefinition = nullptr;
    ZCMUncalledFn* ZCMGetSupportedFrameDefinition = nullptr;
    ZCMUncalledFn* ZCMGetAdvancedConfiguration = nullptr;
    ZCMUncalledFn* ZCMSetAdvancedConfiguration = nullptr;
    ZCMUncalledFn* ZCMGetFrameTransformation = nullptr;
    ZCMUncalledFn* ZCMSetFrameTransformation = nullptr;
    ZCMUncalledFn* ZCMSetFeatureInteger = nullptr;
    ZCMUncalledFn* ZCMGetFeatureInteger = nullptr;
    ZCMUncalledFn* ZCMSetFeatureIntegerArray = nullptr;
    ZCMUncalledFn* ZCMGetFeatureIntegerArray = nullptr;
    ZCMUncalledFn* ZCMSetFeatureByteArray = nullptr;
    ZCMUncalledFn* ZCMGetFeatureByteArray = nullptr;
    ZCMUncalledFn* ZCMRegisterDevice = nullptr;
    ZCMUncalledFn* ZCMUnregisterDevice = nullptr;
    ZCMUncalledFn* ZCMSetFeatureDouble = nullptr;
    ZCMUncalledFn* ZCMGetFeatureDouble = nullptr;
    ZCMUncalledFn* ZCMGetFeatureRangeDouble = nullptr;

private:
    void BindRequired();
    void BindOptional();
    void ClearEntryPoints();
};

// The process-wide wrapper, made empty on the first call (thread-safe) and destroyed when the
// process ends. Nothing loads it, so its entry points stay null: Call refuses them.
ClZelmorixCameraSDKWrapper& GetGlobalCameraSDKWrapper();
