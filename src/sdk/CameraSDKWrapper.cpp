/*
 * Opens the camera library at run time and turns its exported functions into the pointers that
 * callers go through. Load selects the calling thread, opens the library, then binds the 18
 * required names and the 18 optional ones. If binding fails, it undoes the work and passes the
 * error on. The pointers are shared state: null means unusable, and the Call templates of the
 * class check for it before they hand any work to the thread.
 */
#include "sdk/CameraSDKWrapper.h"

#include <utility>

ClZelmorixCameraSDKWrapper::ClZelmorixCameraSDKWrapper(std::shared_ptr<IDynamicLibrary> pApi)
    : ClThreadedLibraryLoader(std::move(pApi), kLibraryName, nullptr)
{}

ClZelmorixCameraSDKWrapper::~ClZelmorixCameraSDKWrapper()
{
    // The base class's destructor runs after this body, so no pointer into the library is left by
    // the time the base deals with the library itself.
    ClearEntryPoints();
}

void ClZelmorixCameraSDKWrapper::Load(const char* szSearchList, const char* szName,
                                      std::shared_ptr<ClLibraryThread> pThread)
{
    // No call reached the wrapper's own thread yet: every entry point was null.
    UseThread(std::move(pThread));
    // Stays outside the try block: when opening fails, this call has bound nothing that would need
    // clearing.
    Open(szSearchList, szName);
    try {
        // Required names come first, so a library that lacks one is rejected before any optional
        // name is looked up.
        BindRequired();
        BindOptional();
    } catch (...) {
        // The owner may keep the wrapper: nothing must reach into the released library.
        ClearEntryPoints();
        try {
            Close();
        } catch (...) {
            // The binding failure is the one to report.
        }
        // The inner handler has finished by now, so this rethrows the binding exception even when
        // Close threw one of its own.
        throw;
    }
}

// The order decides which name an error carries, because binding stops at the first one missing. A
// library without ZCMExecute and ZCMStopCamera is reported for ZCMExecute, with the eight pointers
// before it already set.
void ClZelmorixCameraSDKWrapper::BindRequired()
{
    BindEntryPoint("ZCMInitialize", ZCMInitialize);
    BindEntryPoint("ZCMUninitialize", ZCMUninitialize);
    BindEntryPoint("ZCMGetVersionA", ZCMGetVersionA);
    BindEntryPoint("ZCMGetErrorDescriptionA", ZCMGetErrorDescriptionA);
    BindEntryPoint("ZCMCreateDeviceHandle", ZCMCreateDeviceHandle);
    BindEntryPoint("ZCMEnumerateDevices", ZCMEnumerateDevices);
    BindEntryPoint("ZCMDestroyHandle", ZCMDestroyHandle);
    BindEntryPoint("ZCMRegisterCallback", ZCMRegisterCallback);
    BindEntryPoint("ZCMExecute", ZCMExecute);
    BindEntryPoint("ZCMListAvailablePlugins", ZCMListAvailablePlugins);
    BindEntryPoint("ZCMListSupportedDevices", ZCMListSupportedDevices);
    BindEntryPoint("ZCMSetCaptureMode", ZCMSetCaptureMode);
    BindEntryPoint("ZCMStartCapture", ZCMStartCapture);
    BindEntryPoint("ZCMStopCamera", ZCMStopCamera);
    BindEntryPoint("ZCMStopCapture", ZCMStopCapture);
    BindEntryPoint("ZCMGetSupportedFeatures", ZCMGetSupportedFeatures);
    BindEntryPoint("ZCMSetFeatureInteger", ZCMSetFeatureInteger);
    BindEntryPoint("ZCMGetFeatureInteger", ZCMGetFeatureInteger);
}

// All of these are declared as ZCMUncalledFn, which takes no arguments; calling one needs its real
// signature in CameraSdkAbi.h first.
void ClZelmorixCameraSDKWrapper::BindOptional()
{
    BindOptionalEntryPoint("ZCMCreateDeviceHandleFromPath", ZCMCreateDeviceHandleFromPath);
    BindOptionalEntryPoint("ZCMSetFeatureIntegerArray", ZCMSetFeatureIntegerArray);
    BindOptionalEntryPoint("ZCMGetFeatureIntegerArray", ZCMGetFeatureIntegerArray);
    BindOptionalEntryPoint("ZCMGetFrameDefinition", ZCMGetFrameDefinition);
    BindOptionalEntryPoint("ZCMSetFrameDefinition", ZCMSetFrameDefinition);
    BindOptionalEntryPoint("ZCMGetAdvancedConfiguration", ZCMGetAdvancedConfiguration);
    BindOptionalEntryPoint("ZCMSetAdvancedConfiguration", ZCMSetAdvancedConfiguration);
    BindOptionalEntryPoint("ZCMGetSupportedFrameDefinition", ZCMGetSupportedFrameDefinition);
    BindOptionalEntryPoint("ZCMGetVersionPlugin", ZCMGetVersionPlugin);
    BindOptionalEntryPoint("ZCMRegisterDevice", ZCMRegisterDevice);
    BindOptionalEntryPoint("ZCMUnregisterDevice", ZCMUnregisterDevice);
    BindOptionalEntryPoint("ZCMSetFeatureDouble", ZCMSetFeatureDouble);
    BindOptionalEntryPoint("ZCMGetFeatureDouble", ZCMGetFeatureDouble);
    BindOptionalEntryPoint("ZCMSetFeatureByteArray", ZCMSetFeatureByteArray);
    BindOptionalEntryPoint("ZCMGetFeatureByteArray", ZCMGetFeatureByteArray);
    BindOptionalEntryPoint("ZCMSetFrameTransformation", ZCMSetFrameTransformation);
    BindOptionalEntryPoint("ZCMGetFrameTransformation", ZCMGetFrameTransformation);
    BindOptionalEntryPoint("ZCMGetFeatureRangeDouble", ZCMGetFeatureRangeDouble);
}

// Must name every entry point the class declares, since one left out would keep pointing into a
// released library. It only assigns, so it cannot throw and suits both the destructor and the
// handler in Load, where just part of the pointers may be set.
void ClZelmorixCameraSDKWrapper::ClearEntryPoints()
{
    ZCMInitialize = nullptr;
    ZCMUninitialize = nullptr;
    ZCMGetVersionA = nullptr;
    ZCMGetVersionPlugin = nullptr;
    ZCMGetErrorDescriptionA = nullptr;
    ZCMCreateDeviceHandle = nullptr;
    ZCMCreateDeviceHandleFromPath = nullptr;
    ZCMDestroyHandle = nullptr;
    ZCMEnumerateDevices = nullptr;
    ZCMRegisterCallback = nullptr;
    ZCMExecute = nullptr;
    ZCMListAvailablePlugins = nullptr;
    ZCMListSupportedDevices = nullptr;
    ZCMSetCaptureMode = nullptr;
    ZCMStartCapture = nullptr;
    ZCMStopCamera = nullptr;
    ZCMStopCapture = nullptr;
    ZCMGetSupportedFeatures = nullptr;
    ZCMGetFrameDefinition = nullptr;
    ZCMSetFrameDefinition = nullptr;
    ZCMGetSupportedFrameDefinition = nullptr;
    ZCMGetAdvancedConfiguration = nullptr;
    ZCMSetAdvancedConfiguration = nullptr;
    ZCMGetFrameTransformation = nullptr;
    ZCMSetFrameTransformation = nullptr;
    ZCMSetFeatureInteger = nullptr;
    ZCMGetFeatureInteger = nullptr;
    ZCMSetFeatureIntegerArray = nullptr;
    ZCMGetFeatureIntegerArray = nullptr;
    ZCMSetFeatureByteArray = nullptr;
    ZCMGetFeatureByteArray = nullptr;
    ZCMRegisterDevice = nullptr;
    ZCMUnregisterDevice = nullptr;
    ZCMSetFeatureDouble = nullptr;
    ZCMGetFeatureDouble = nullptr;
    ZCMGetFeatureRangeDouble = nullptr;
}

// Kept for good (never destroyed): its library stays loaded until the process's end, which runs none
// of its unload.
ClZelmorixCameraSDKWrapper& GetGlobalCameraSDKWrapper()
{
    // The static is only a pointer, so process exit runs no destructor for the wrapper. The
    // language makes its initialisation happen once, even when several threads arrive together.
    static auto* const pWrapper = new ClZelmorixCameraSDKWrapper();
    return *pWrapper;
}
