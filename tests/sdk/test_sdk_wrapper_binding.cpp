// The five SDK wrappers of the calibration SDK, PR scan API, print-capture API, scan library and
// camera SDK over their fake libraries, one table of entry points each: every name looked up in
// binding order and bound to its own member, optional names missing leave null members, the first
// missing required name fails the load and releases the library, and a missing library fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SdkWrapperTable.h"
#include "fakes/control/FakeLibrary.h"
#include "foundation/Exception.h"
#include "sdk/CalibrateSDKWrapper.h"
#include "sdk/CallEntry.h"
#include "sdk/CameraSDKWrapper.h"
#include "sdk/KM1Wrapper.h"
#include "sdk/PRScanAPIWrapper.h"
#include "sdk/PrintCaptureAPIWrapper.h"
#include "support/ChildProcess.h"
#include "support/RecordingDynamicLibrary.h"
#include "support/TempDir.h"

namespace {

using ApiPtr = std::shared_ptr<IDynamicLibrary>;

// What the tests need of a wrapper: how to build it (by default as its callers do) and where its
// entry points live (the wrapper itself, or a process-wide table).
template <class TWrapper, class TOwner = TWrapper>
struct WrapperTraits
{
    using Wrapper = TWrapper;
    using Owner = TOwner;

    // Works for wrappers whose three-argument constructor also loads and binds, so a load failure
    // leaves here as an exception. The traits functions are static and a derived traits type
    // replaces one by hiding it, not by overriding it.
    static std::unique_ptr<Wrapper> Make(const char* szSearchList, const char* szName, ApiPtr pApi)
    {
        // The move hands over only this parameter's share. The tests pass in a copy and keep their
        // own pointer, which is how they can still read the recorder after the wrapper is gone or
        // was never completed.
        return std::make_unique<Wrapper>(szSearchList, szName, std::move(pApi));
    }
    static std::unique_ptr<Wrapper> MakeDefault(ApiPtr pApi)
    {
        // This call is bound to the base Make even when a derived traits type declares its own. A
        // type that hides Make must therefore hide MakeDefault too, as CameraTraits does, or its
        // default form would go through the constructor used above.
        return Make(Wrapper::kSearchList, Wrapper::kLibraryName, std::move(pApi));
    }
    // Returning the wrapper as the owner fits only where both are the same type. KMScanTraits,
    // whose Owner is a separate table, hides this version; as a member of a class template it is
    // compiled only if something calls it.
    static const Owner& OwnerOf(const Wrapper& wrapper) { return wrapper; }
};

struct CalibrateTraits : WrapperTraits<ClZelmorixCalibrateSDKWrapper>
{
    static constexpr EFakeSdk kSdk = EFakeSdk::eCalibrate;
    // The variant and the name below belong together: the failure test loads this variant and
    // expects the load to stop at that name. Changing one without the other makes the expected
    // error text and the expected lookup list wrong.
    static constexpr const char* kMissingVariant = "without-contamination-detection";
    static constexpr const char* kMissingName = "ContaminationDetection";
    // Loading a library without optional names pins nothing process-wide.
    static constexpr bool kWithoutOptionalInChild = false;

    // The order of the rows is part of the test. EntryNames turns them into the exact lookup
    // sequence the recorder must have seen, so a new entry point belongs at the position where the
    // wrapper looks it up, not simply at the end.
    static std::vector<STEntryRow<Owner>> Rows()
    {
        // Here the two optional names sit between required ones. With both missing, the wrapper
        // still has to go on and bind Calibrate, the twelfth and last row. ContaminationDetection
        // is the ninth row, so the load that misses it must show nine lookups and never reach the
        // last three.
        return {
            Required("CalibrateGetErrorDescription", &ClZelmorixCalibrateSDKWrapper::pfnCalibrateGetErrorDescription),
            Required("CalibrateCreate", &ClZelmorixCalibrateSDKWrapper::pfnCalibrateCreate),
            Required("CalibrateGenerateData", &ClZelmorixCalibrateSDKWrapper::pfnCalibrateGenerateData),
            Required("CalibrateGetData", &ClZelmorixCalibrateSDKWrapper::pfnCalibrateGetData),
            Required("CalibrateSetData", &ClZelmorixCalibrateSDKWrapper::pfnCalibrateSetData),
            Required("CalibrateDelete", &ClZelmorixCalibrateSDKWrapper::pfnCalibrateDelete),
            Required("CalibrateSetOption", &ClZelmorixCalibrateSDKWrapper::pfnCalibrateSetOption),
            Required("CalibrateGetOption", &ClZelmorixCalibrateSDKWrapper::pfnCalibrateGetOption),
            Required("ContaminationDetection", &ClZelmorixCalibrateSDKWrapper::pfnContaminationDetection),
            Optional("CalibrateGetPrecalculatedData", &ClZelmorixCalibrateSDKWrapper::pfnCalibrateGetPrecalculatedData),
            Optional("CalibrateSetPrecalculatedData", &ClZelmorixCalibrateSDKWrapper::pfnCalibrateSetPrecalculatedData),
            Required("Calibrate", &ClZelmorixCalibrateSDKWrapper::pfnCalibrate),
        };
    }
};

// All 26 required names come first, followed by 15 optional ones. The missing name is the 26th, so
// the failing load has to resolve 25 names, stop at the next and leave every optional name
// unasked.
struct PRScanTraits : WrapperTraits<ClZelmorixPRScanAPIWrapper>
{
    static constexpr EFakeSdk kSdk = EFakeSdk::ePRScan;
    static constexpr const char* kMissingVariant = "without-error-description-w";
    static constexpr const char* kMissingName = "PRScanAPIGetErrorDescriptionW";
    static constexpr bool kWithoutOptionalInChild = false;

    // Binding order, which is not the members' order.
    static std::vector<STEntryRow<Owner>> Rows()
    {
        return {
            Required("PRScanAPIInitialize", &ClZelmorixPRScanAPIWrapper::PRScanAPIInitialize),
            Required("PRScanAPIUninitialize", &ClZelmorixPRScanAPIWrapper::PRScanAPIUninitialize),
            Required("PRScanAPIQueryDevices", &ClZelmorixPRScanAPIWrapper::PRScanAPIQueryDevices),
            Required("PRScanAPIGetDeviceSerial", &ClZelmorixPRScanAPIWrapper::PRScanAPIGetDeviceSerial),
            Required("PRScanAPIGetVersion", &ClZelmorixPRScanAPIWrapper::PRScanAPIGetVersion),
            Required("PRScanAPIGetHandleSerial", &ClZelmorixPRScanAPIWrapper::PRScanAPIGetHandleSerial),
            Required("PRScanAPICreateHandle", &ClZelmorixPRScanAPIWrapper::PRScanAPICreateHandle),
            Required("PRScanAPIDestroyHandle", &ClZelmorixPRScanAPIWrapper::PRScanAPIDestroyHandle),
            Required("PRScanAPIGetDeviceIndex", &ClZelmorixPRScanAPIWrapper::PRScanAPIGetDeviceIndex),
            Required("PRScanAPIGetPlugStatus", &ClZelmorixPRScanAPIWrapper::PRScanAPIGetPlugStatus),
            Required("PRScanAPISetCaptureSequence", &ClZelmorixPRScanAPIWrapper::PRScanAPISetCaptureSequence),
            Required("PRScanAPISetStatusLED", &ClZelmorixPRScanAPIWrapper::PRScanAPISetStatusLED),
            Required("PRScanAPISetResolution", &ClZelmorixPRScanAPIWrapper::PRScanAPISetResolution),
            Required("PRScanAPIGetResolution", &ClZelmorixPRScanAPIWrapper::PRScanAPIGetResolution),
            Required("PRScanAPISetVSYNC", &ClZelmorixPRScanAPIWrapper::PRScanAPISetVSYNC),
            Required("PRScanAPISetGlobalGain", &ClZelmorixPRScanAPIWrapper::PRScanAPISetGlobalGain),
            Required("PRScanAPISetGain", &ClZelmorixPRScanAPIWrapper::PRScanAPISetGain),
            Required("PRScanAPIGetImage", &ClZelmorixPRScanAPIWrapper::PRScanAPIGetImage),
            Required("PRScanAPIListEPROMFile", &ClZelmorixPRScanAPIWrapper::PRScanAPIListEPROMFile),
            Required("PRScanAPIReadEPROMFile", &ClZelmorixPRScanAPIWrapper::PRScanAPIReadEPROMFile),
            Required("PRScanAPISetPropertyA", &ClZelmorixPRScanAPIWrapper::PRScanAPISetPropertyA),
            Required("PRScanAPISetPropertyW", &ClZelmorixPRScanAPIWrapper::PRScanAPISetPropertyW),
            Required("PRScanAPIGetPropertyA", &ClZelmorixPRScanAPIWrapper::PRScanAPIGetPropertyA),
            Required("PRScanAPIGetPropertyW", &ClZelmorixPRScanAPIWrapper::PRScanAPIGetPropertyW),
            Required("PRScanAPIGetErrorDescriptionA", &ClZelmorixPRScanAPIWrapper::PRScanAPIGetErrorDescriptionA),
            Required("PRScanAPIGetErrorDescriptionW", &ClZelmorixPRScanAPIWrapper::PRScanAPIGetErrorDescriptionW),
            Optional("PRScanAPIEnableCapture", &ClZelmorixPRScanAPIWrapper::PRScanAPIEnableCapture),
            Optional("PRScanAPIGetImageSequence", &ClZelmorixPRScanAPIWrapper::PRScanAPIGetImageSequence),
            Optional("PRScanAPIBeep", &ClZelmorixPRScanAPIWrapper::PRScanAPIBeep),
            Optional("PRScanAPISetLED", &ClZelmorixPRScanAPIWrapper::PRScanAPISetLED),
            Optional("PRScanAPISetLEDEx", &ClZelmorixPRScanAPIWrapper::PRScanAPISetLEDEx),
            Optional("PRScanAPIApplyInternalCommand", &ClZelmorixPRScanAPIWrapper::PRScanAPIApplyInternalCommand),
            Optional("PRScanAPISetCaptureSequenceEx", &ClZelmorixPRScanAPIWrapper::PRScanAPISetCaptureSequenceEx),
            Optional("PRScanAPIGetImageEx", &ClZelmorixPRScanAPIWrapper::PRScanAPIGetImageEx),
            Optional("PRScanAPILockRawSequence", &ClZelmorixPRScanAPIWrapper::PRScanAPILockRawSequence),
            Optional("PRScanAPIReleaseRawSequence", &ClZelmorixPRScanAPIWrapper::PRScanAPIReleaseRawSequence),
            Optional("PRScanAPISetCaptureMode", &ClZelmorixPRScanAPIWrapper::PRScanAPISetCaptureMode),
            Optional("PRScanAPIGetPropertyLongA", &ClZelmorixPRScanAPIWrapper::PRScanAPIGetPropertyLongA),
            Optional("PRScanAPISetPropertyLongA", &ClZelmorixPRScanAPIWrapper::PRScanAPISetPropertyLongA),
            Optional("PRScanAPISetPropertyDoubleA", &ClZelmorixPRScanAPIWrapper::PRScanAPISetPropertyDoubleA),
            Optional("PRScanAPIGetPropertyDoubleA", &ClZelmorixPRScanAPIWrapper::PRScanAPIGetPropertyDoubleA),
        };
    }
};

// The missing name is again the last required one, fifteenth of 28 rows. A wrapper that went on to
// the 13 optional names after the failure would be caught by the longer lookup list.
struct PrintCaptureTraits : WrapperTraits<ClZelmorixPrintCaptureAPIWrapper>
{
    static constexpr EFakeSdk kSdk = EFakeSdk::ePrintCapture;
    static constexpr const char* kMissingVariant = "without-error-description-a";
    static constexpr const char* kMissingName = "ZqvPRGetErrorDescriptionA";
    static constexpr bool kWithoutOptionalInChild = false;

    static std::vector<STEntryRow<Owner>> Rows()
    {
        return {
            Required("ZqvPRInitialize", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRInitialize),
            Required("ZqvPRUninitialize", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRUninitialize),
            Required("ZqvPRGetScanners", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRGetScanners),
            Required("ZqvPROpenScanner", &ClZelmorixPrintCaptureAPIWrapper::ZqvPROpenScanner),
            Required("ZqvPRCloseScanner", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRCloseScanner),
            Required("ZqvPRGetImageSize", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRGetImageSize),
            Required("ZqvPRGetPreviewImageSize", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRGetPreviewImageSize),
            Required("ZqvPRGetSerialNumber", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRGetSerialNumber),
            Required("ZqvPRSetLED", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRSetLED),
            Required("ZqvPRLiveDetection", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRLiveDetection),
            Required("ZqvPRGetImage", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRGetImage),
            Required("ZqvPRGetPreviewImage", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRGetPreviewImage),
            Required("ZqvPRSetPropertyA", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRSetPropertyA),
            Required("ZqvPRGetPropertyA", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRGetPropertyA),
            Required("ZqvPRGetErrorDescriptionA", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRGetErrorDescriptionA),
            Optional("ZqvPRGetSpecificScanners", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRGetSpecificScanners),
            Optional("ZqvPRSetDisplayData", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRSetDisplayData),
            Optional("ZqvPRBeep", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRBeep),
            Optional("ZqvPRGetVersionInfo", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRGetVersionInfo),
            Optional("ZqvPRSetCaptureMode", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRSetCaptureMode),
            Optional("ZqvPRGetPreviewImageInfo", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRGetPreviewImageInfo),
            Optional("ZqvPRGetRollImageSize", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRGetRollImageSize),
            Optional("ZqvPRGetImageDPI", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRGetImageDPI),
            Optional("ZqvPRGetPreviewImageDPI", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRGetPreviewImageDPI),
            Optional("ZqvPRGetRollImageDPI", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRGetRollImageDPI),
            Optional("ZqvPRGetRollImageInfo", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRGetRollImageInfo),
            Optional("ZqvPRGetScannerCondition", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRGetScannerCondition),
            Optional("ZqvPRExtendedScannerAccess", &ClZelmorixPrintCaptureAPIWrapper::ZqvPRExtendedScannerAccess),
        };
    }
};

// The second template argument sets Owner to the entry point table, so the rows hold pointers to
// members of STKMScanEntryPoints while Make still builds a ClZelmorixKM1Wrapper. The table has 23
// required and 24 optional names, and the missing one is the 23rd.
struct KMScanTraits : WrapperTraits<ClZelmorixKM1Wrapper, STKMScanEntryPoints>
{
    static constexpr EFakeSdk kSdk = EFakeSdk::eKMScan;
    static constexpr const char* kMissingVariant = "without-serial-number";
    static constexpr const char* kMissingName = "kmScanGetSerialNumber";
    // Without kmScanGetVersion the library is pinned for the rest of the process.
    static constexpr bool kWithoutOptionalInChild = true;

    // The scan-API tests' form: no search list, the bare name. The complete fake reports API
    // version 10, so nothing is pinned.
    static std::unique_ptr<Wrapper> MakeDefault(ApiPtr pApi) { return Make(nullptr, Wrapper::kLibraryName, pApi); }
    // The wrapper argument is ignored because the bound pointers are in one global table. What a
    // test reads here is state shared by the whole process, so it must be read while the wrapper
    // that filled it is still alive and before another one binds.
    static const Owner& OwnerOf(const Wrapper&) { return g_kmScan; }
    static std::vector<STEntryRow<Owner>> Rows()
    {
        return {
            Required("kmScanOpenDevice", &STKMScanEntryPoints::kmScanOpenDevice),
            Required("kmScanOpenDeviceOnInterface", &STKMScanEntryPoints::kmScanOpenDeviceOnInterface),
            Required("kmScanCloseDevice", &STKMScanEntryPoints::kmScanCloseDevice),
            Required("kmScanSetOptions", &STKMScanEntryPoints::kmScanSetOptions),
            Required("kmScanGetOptions", &STKMScanEntryPoints::kmScanGetOptions),
            Required("kmScanGetDeviceInfo", &STKMScanEntryPoints::kmScanGetDeviceInfo),
            Required("kmScanGetInterfaces", &STKMScanEntryPoints::kmScanGetInterfaces),
            Required("kmSetBaseInterface", &STKMScanEntryPoints::kmSetBaseInterface),
            Required("kmGetBaseInterfaceNumber", &STKMScanEntryPoints::kmGetBaseInterfaceNumber),
            Required("kmScanGetFakeReplicaInterval", &STKMScanEntryPoints::kmScanGetFakeReplicaInterval),
            Required("kmScanSetFakeReplicaInterval", &STKMScanEntryPoints::kmScanSetFakeReplicaInterval),
            Required("kmScanGetLFDParameters", &STKMScanEntryPoints::kmScanGetLFDParameters),
            Required("kmScanSetLFDParameters", &STKMScanEntryPoints::kmScanSetLFDParameters),
            Required("kmScanGetImageSize", &STKMScanEntryPoints::kmScanGetImageSize),
            Required("kmScanGetImage", &STKMScanEntryPoints::kmScanGetImage),
            Required("kmScanGetFuzzyImage", &STKMScanEntryPoints::kmScanGetFuzzyImage),
            Required("kmScanGetBacklightImage", &STKMScanEntryPoints::kmScanGetBacklightImage),
            Required("kmScanGetDarkImage", &STKMScanEntryPoints::kmScanGetDarkImage),
            Required("kmScanGetImageByVariableDose", &STKMScanEntryPoints::kmScanGetImageByVariableDose),
            Required("kmScanIsFingerPresent", &STKMScanEntryPoints::kmScanIsFingerPresent),
            Required("kmScanGetFrame", &STKMScanEntryPoints::kmScanGetFrame),
            Required("kmScanSetDiodesStatus", &STKMScanEntryPoints::kmScanSetDiodesStatus),
            Required("kmScanGetSerialNumber", &STKMScanEntryPoints::kmScanGetSerialNumber),
            Optional("kmScanGetVersion", &STKMScanEntryPoints::kmScanGetVersion),
            Optional("kmScanGetExtMemorySize", &STKMScanEntryPoints::kmScanGetExtMemorySize),
            Optional("kmScanSaveExtMemory", &STKMScanEntryPoints::kmScanSaveExtMemory),
            Optional("kmScanRestoreExtMemory", &STKMScanEntryPoints::kmScanRestoreExtMemory),
            Optional("kmScanGetLastError", &STKMScanEntryPoints::kmScanGetLastError),
            Optional("kmSetLoggingFacilityLevel", &STKMScanEntryPoints::kmSetLoggingFacilityLevel),
            Optional("kmScanGetRawImageSize", &STKMScanEntryPoints::kmScanGetRawImageSize),
            Optional("kmScanGetRawImageByVariableDose", &STKMScanEntryPoints::kmScanGetRawImageByVariableDose),
            Optional("kmScanRollStart", &STKMScanEntryPoints::kmScanRollStart),
            Optional("kmScanRollStarWithVariableDose", &STKMScanEntryPoints::kmScanRollStarWithVariableDose),
            Optional("kmScanRollAbort", &STKMScanEntryPoints::kmScanRollAbort),
            Optional("kmScanRollGetImage", &STKMScanEntryPoints::kmScanRollGetImage),
            Optional("kmScanRollGetFrameParameters", &STKMScanEntryPoints::kmScanRollGetFrameParameters),
            Optional("kmScanGetImage2", &STKMScanEntryPoints::kmScanGetImage2),
            Optional("kmScanSave7ControlBytes", &STKMScanEntryPoints::kmScanSave7ControlBytes),
            Optional("kmScanRestore7ControlBytes", &STKMScanEntryPoints::kmScanRestore7ControlBytes),
            Optional("kmScanChangeSystemNotification", &STKMScanEntryPoints::kmScanChangeSystemNotification),
            Optional("kmScanControlPin3", &STKMScanEntryPoints::kmScanControlPin3),
            Optional("kmScanGlobalSetOptions", &STKMScanEntryPoints::kmScanGlobalSetOptions),
            Optional("kmScanSaveSerialNumber", &STKMScanEntryPoints::kmScanSaveSerialNumber),
            Optional("kmScanGetImageSizes", &STKMScanEntryPoints::kmScanGetImageSizes),
            Optional("kmScanGetImageOfSpecificSize", &STKMScanEntryPoints::kmScanGetImageOfSpecificSize),
            Optional("kmScanGetImageOfSpecificSize2", &STKMScanEntryPoints::kmScanGetImageOfSpecificSize2),
            Optional("kmScanOpenDeviceWithIoContext", &STKMScanEntryPoints::kmScanOpenDeviceWithIoContext),
        };
    }
};

// This wrapper is built in two steps, a constructor that only takes the library API and a separate
// Load, so these traits replace both building functions. The table is split evenly, 18 required
// names and then 18 optional ones, with the missing name last among the required.
struct CameraTraits : WrapperTraits<ClZelmorixCameraSDKWrapper>
{
    static constexpr EFakeSdk kSdk = EFakeSdk::eCamera;
    static constexpr const char* kMissingVariant = "without-feature-integer";
    static constexpr const char* kMissingName = "ZCMGetFeatureInteger";
    static constexpr bool kWithoutOptionalInChild = false;

    static std::unique_ptr<Wrapper> Make(const char* szSearchList, const char* szName, ApiPtr pApi)
    {
        auto pWrapper = std::make_unique<Wrapper>(std::move(pApi));
        // If Load throws, pWrapper destroys the constructed wrapper while the exception leaves
        // this function. The caller sees the same behaviour as with a throwing constructor, and
        // the failure tests can expect the library to be released by then.
        pWrapper->Load(szSearchList, szName);
        return pWrapper;
    }
    // The QNS1 camera test's form (the folder "zelmorixcamerasdk" below the executable's), built
    // through this Make.
    static std::unique_ptr<Wrapper> MakeDefault(ApiPtr pApi)
    {
        return Make(Wrapper::kSearchList, Wrapper::kLibraryName, std::move(pApi));
    }
    static std::vector<STEntryRow<Owner>> Rows()
    {
        return {
            Required("ZCMInitialize", &ClZelmorixCameraSDKWrapper::ZCMInitialize),
            Required("ZCMUninitialize", &ClZelmorixCameraSDKWrapper::ZCMUninitialize),
            Required("ZCMGetVersionA", &ClZelmorixCameraSDKWrapper::ZCMGetVersionA),
            Required("ZCMGetErrorDescriptionA", &ClZelmorixCameraSDKWrapper::ZCMGetErrorDescriptionA),
            Required("ZCMCreateDeviceHandle", &ClZelmorixCameraSDKWrapper::ZCMCreateDeviceHandle),
            Required("ZCMEnumerateDevices", &ClZelmorixCameraSDKWrapper::ZCMEnumerateDevices),
            Required("ZCMDestroyHandle", &ClZelmorixCameraSDKWrapper::ZCMDestroyHandle),
            Required("ZCMRegisterCallback", &ClZelmorixCameraSDKWrapper::ZCMRegisterCallback),
            Required("ZCMExecute", &ClZelmorixCameraSDKWrapper::ZCMExecute),
            Required("ZCMListAvailablePlugins", &ClZelmorixCameraSDKWrapper::ZCMListAvailablePlugins),
            Required("ZCMListSupportedDevices", &ClZelmorixCameraSDKWrapper::ZCMListSupportedDevices),
            Required("ZCMSetCaptureMode", &ClZelmorixCameraSDKWrapper::ZCMSetCaptureMode),
            Required("ZCMStartCapture", &ClZelmorixCameraSDKWrapper::ZCMStartCapture),
            Required("ZCMStopCamera", &ClZelmorixCameraSDKWrapper::ZCMStopCamera),
            Required("ZCMStopCapture", &ClZelmorixCameraSDKWrapper::ZCMStopCapture),
            Required("ZCMGetSupportedFeatures", &ClZelmorixCameraSDKWrapper::ZCMGetSupportedFeatures),
            Required("ZCMSetFeatureInteger", &ClZelmorixCameraSDKWrapper::ZCMSetFeatureInteger),
            Required("ZCMGetFeatureInteger", &ClZelmorixCameraSDKWrapper::ZCMGetFeatureInteger),
            Optional("ZCMCreateDeviceHandleFromPath", &ClZelmorixCameraSDKWrapper::ZCMCreateDeviceHandleFromPath),
            Optional("ZCMSetFeatureIntegerArray", &ClZelmorixCameraSDKWrapper::ZCMSetFeatureIntegerArray),
            Optional("ZCMGetFeatureIntegerArray", &ClZelmorixCameraSDKWrapper::ZCMGetFeatureIntegerArray),
            Optional("ZCMGetFrameDefinition", &ClZelmorixCameraSDKWrapper::ZCMGetFrameDefinition),
            Optional("ZCMSetFrameDefinition", &ClZelmorixCameraSDKWrapper::ZCMSetFrameDefinition),
            Optional("ZCMGetAdvancedConfiguration", &ClZelmorixCameraSDKWrapper::ZCMGetAdvancedConfiguration),
            Optional("ZCMSetAdvancedConfiguration", &ClZelmorixCameraSDKWrapper::ZCMSetAdvancedConfiguration),
            Optional("ZCMGetSupportedFrameDefinition", &ClZelmorixCameraSDKWrapper::ZCMGetSupportedFrameDefinition),
            Optional("ZCMGetVersionPlugin", &ClZelmorixCameraSDKWrapper::ZCMGetVersionPlugin),
            Optional("ZCMRegisterDevice", &ClZelmorixCameraSDKWrapper::ZCMRegisterDevice),
            Optional("ZCMUnregisterDevice", &ClZelmorixCameraSDKWrapper::ZCMUnregisterDevice),
            Optional("ZCMSetFeatureDouble", &ClZelmorixCameraSDKWrapper::ZCMSetFeatureDouble),
            Optional("ZCMGetFeatureDouble", &ClZelmorixCameraSDKWrapper::ZCMGetFeatureDouble),
            Optional("ZCMSetFeatureByteArray", &ClZelmorixCameraSDKWrapper::ZCMSetFeatureByteArray),
            Optional("ZCMGetFeatureByteArray", &ClZelmorixCameraSDKWrapper::ZCMGetFeatureByteArray),
            Optional("ZCMSetFrameTransformation", &ClZelmorixCameraSDKWrapper::ZCMSetFrameTransformation),
            Optional("ZCMGetFrameTransformation", &ClZelmorixCameraSDKWrapper::ZCMGetFrameTransformation),
            Optional("ZCMGetFeatureRangeDouble", &ClZelmorixCameraSDKWrapper::ZCMGetFeatureRangeDouble),
        };
    }
};

// GoogleTest calls GetName with each type's index in the type list and uses the result as the
// suffix of the suite name. The index is ignored, so a failing test shows the fake's file name
// instead of a number that shifts when the list is reordered.
struct TraitsName
{
    template <class T>
    static std::string GetName(int)
    {
        return FakeSdkFileName(T::kSdk);
    }
};

// The library file of a variant, named as the wrapper is given it (a path: no search list needed).
template <class T>
std::string VariantName(const char* szVariant)
{
    // The result is returned by value. Callers take c_str() of it inside the call to Make, which
    // is sound because the temporary string lives until that whole statement ends; keeping the
    // pointer for a later statement would leave it dangling.
    return (FakeSdkVariantFolder(T::kSdk, szVariant) / FakeSdkWindowsName(T::kSdk)).string();
}

// Runs body here, or in a child process when what it loads would stay in this process.
void RunIsolated(bool bInChild, const std::function<void()>& body)
{
    // The direct path runs the body in the current test, so its expectations are recorded as
    // usual. In the child path anything the body loads disappears with the child process, and
    // later tests here still find the library unloaded.
    if (!bInChild) {
        body();
        return;
    }
    ExpectPassesInChild(body);
}

} // namespace

// The fixture holds no state; all that differs between wrappers comes from the traits type, which
// a test sees as TypeParam. Four typed tests over five traits types give twenty tests, and a sixth
// wrapper needs only a traits type and a place in the list below.
template <class T>
class SdkWrapperBinding : public ::testing::Test
{};

using SdkWrappers = ::testing::Types<CalibrateTraits, PRScanTraits, PrintCaptureTraits, KMScanTraits, CameraTraits>;
TYPED_TEST_SUITE(SdkWrapperBinding, SdkWrappers, TraitsName);

// Compares the complete fake with the table in three ways: the file that was loaded, the sequence
// of lookups, and the address stored in each member. It then destroys the wrapper and checks that
// the library has left the process.
TYPED_TEST(SdkWrapperBinding, BindsEveryNameInOrderToItsOwnMemberAndReleasesTheLibrary)
{
    using T = TypeParam;
    // The recorder notes loads and lookups and counts the libraries still held. The test keeps
    // this pointer for its whole length because the last count is read after the wrapper has been
    // destroyed.
    auto pApi = std::make_shared<ClRecordingDynamicLibrary>();
    auto pWrapper = T::MakeDefault(pApi);

    const auto path = pApi->ModulePath(pWrapper->GetHandle());
    // This has to be an ASSERT, as the next line dereferences the optional.
    ASSERT_TRUE(path.has_value());
    // equivalent compares the files themselves, not the text of the paths, so a relative path or a
    // symbolic link to the same fake still passes.
    EXPECT_TRUE(std::filesystem::equivalent(*path, FakeSdkFile(T::kSdk))) << *path;
    const auto rows = T::Rows();
    // Comparing whole vectors checks more than presence: a name looked up twice, left out, added
    // or moved makes the two sequences differ.
    EXPECT_EQ(pApi->vLookups, EntryNames(rows));
    // The expected addresses come from a second library object, so these lookups do not pass
    // through the recorder. It works on the handle the wrapper already holds and does not load the
    // file again.
    auto pReal = CreateLinuxDynamicLibrary();
    for (const auto& row : rows) {
        const void* pSymbol = pReal->FindSymbol(pWrapper->GetHandle(), row.name);
        // Stopping at a null symbol keeps the next comparison meaningful; otherwise an unbound
        // member would equal a name that was not found, and the row would pass.
        ASSERT_NE(pSymbol, nullptr) << row.name;
        // Each member is compared with the address of its own name, so two members bound to each
        // other's entry points fail here although both are non-null and the lookup order is right.
        EXPECT_EQ(row.member(T::OwnerOf(*pWrapper)), pSymbol) << row.name;
    }

    // The wrapper must go first, since the two checks below are about its destruction. The count
    // shows that its loads and releases balance, and IsLibraryLoaded confirms it against the
    // process instead of the recorder.
    pWrapper.reset();
    EXPECT_EQ(pApi->nHeld, 0);
    EXPECT_FALSE(IsLibraryLoaded(FakeSdkFile(T::kSdk)));
}

TYPED_TEST(SdkWrapperBinding, OptionalNamesTheLibraryLacksStayNull)
{
    using T = TypeParam;
    // The lambda captures nothing, because T is a type and needs no capture. Everything the body
    // uses is created inside it, so it runs the same way here or in a child process.
    RunIsolated(T::kWithoutOptionalInChild, [] {
        auto pApi = std::make_shared<ClRecordingDynamicLibrary>();
        const auto pWrapper = T::Make(nullptr, VariantName<T>("without-optional").c_str(), pApi);

        const auto rows = T::Rows();
        // The full list is expected although many names are absent: a missing optional name must
        // not end the binding or skip the names after it.
        EXPECT_EQ(pApi->vLookups, EntryNames(rows));
        const std::size_t nOptional =
            std::count_if(rows.begin(), rows.end(), [](const auto& row) { return !row.bRequired; });
        // Guards against an empty proof. If every row were marked required, the loop below would
        // never check a null member and the test would pass without testing its subject; the
        // smallest table, CalibrateTraits, gives 2 here.
        EXPECT_GT(nOptional, 0u);
        // One comparison covers both kinds of row. A required member must be non-null and an
        // optional one null, so a required name lost from this variant fails just as an optional
        // name that was bound does.
        for (const auto& row : rows)
            EXPECT_EQ(row.member(T::OwnerOf(*pWrapper)) != nullptr, row.bRequired) << row.name;
    });
}

TYPED_TEST(SdkWrapperBinding, FirstMissingRequiredNameFailsLooksNoFurtherAndReleasesTheLibrary)
{
    using T = TypeParam;
    auto pApi = std::make_shared<ClRecordingDynamicLibrary>();
    try {
        // The returned wrapper is deliberately not kept. If the load wrongly succeeds, it is
        // destroyed at the end of this statement, and ADD_FAILURE records the error without
        // leaving the test, so the checks after the catch still run.
        T::Make(nullptr, VariantName<T>(T::kMissingVariant).c_str(), pApi);
        ADD_FAILURE() << "the library was bound";
    } catch (const ClExDynamicLibraryLoadFail& e) {
        // The code tells the two load failures apart: -206 when the library was opened but lacks a
        // required name, -200 in the test below when no library was found.
        EXPECT_EQ(e.GetErrorCode(), -206);
        EXPECT_NE(std::string(e.what()).find(T::kMissingName), std::string::npos) << e.what();
    }
    const auto vNames = EntryNames(T::Rows());
    const auto itMissing = std::find(vNames.begin(), vNames.end(), T::kMissingName);
    // Without this stop, a kMissingName that is not in the table would make itMissing + 1 step
    // past the end of the vector.
    ASSERT_NE(itMissing, vNames.end());
    // The expected lookups are the table up to and including the missing name, hence the + 1. For
    // PRScanTraits that is 26 of 41 names, for KMScanTraits 23 of 47.
    EXPECT_EQ(pApi->vLookups, std::vector<std::string>(vNames.begin(), itMissing + 1));
    // When a constructor throws, C++ does not run that object's own destructor, so a wrapper that
    // loads in its constructor cannot rely on it to give the library back. This count catches a
    // handle left behind on that path.
    EXPECT_EQ(pApi->nHeld, 0);
    // Asks about the file in the variant's folder, since that is the one this test opened; the
    // default fake would tell nothing about it.
    EXPECT_FALSE(IsLibraryLoaded(FakeSdkFile(T::kSdk, FakeSdkVariantFolder(T::kSdk, T::kMissingVariant))));
}

TYPED_TEST(SdkWrapperBinding, LibraryFoundNowhereFailsWith200NamingIt)
{
    using T = TypeParam;
    const TempDir empty;
    // The name is a full path into the empty folder, and the same folder is passed as the search
    // list, so neither way of looking can find a file. This keeps the result independent of any
    // fake or real library elsewhere on the machine.
    const std::string strName = (empty.Path() / FakeSdkWindowsName(T::kSdk)).string();
    auto pApi = std::make_shared<ClRecordingDynamicLibrary>();
    try {
        T::Make(empty.Path().string().c_str(), strName.c_str(), pApi);
        ADD_FAILURE() << "a library was loaded";
    } catch (const ClExDynamicLibraryLoadFail& e) {
        EXPECT_EQ(e.GetErrorCode(), -200);
        // Only the file name is required in the message, so the test does not depend on how the
        // folder in front of it is written.
        EXPECT_NE(std::string(e.what()).find(FakeSdkWindowsName(T::kSdk)), std::string::npos) << e.what();
    }
    // The failure has to come before binding starts: no name may be looked up without a library,
    // and nothing may be left held.
    EXPECT_TRUE(pApi->vLookups.empty());
    EXPECT_EQ(pApi->nHeld, 0);
}

// Covers the gap between the two building steps of CameraTraits::Make. Before Load every entry
// point must already be null and not indeterminate, because a null member is how an unbound
// function is recognised.
TEST(CameraSDKWrapper, ConstructionLoadsNothing)
{
    auto pApi = std::make_shared<ClRecordingDynamicLibrary>();
    const ClZelmorixCameraSDKWrapper camera(pApi);
    EXPECT_FALSE(camera.IsLoaded());
    EXPECT_TRUE(pApi->vLoads.empty());
    for (const auto& row : CameraTraits::Rows())
        EXPECT_EQ(row.member(camera), nullptr) << row.name;
}

TEST(CameraSDKWrapper, GlobalWrapperIsOneUnloadedObjectThatRefusesCalls)
{
    ClZelmorixCameraSDKWrapper& global = GetGlobalCameraSDKWrapper();
    // Comparing addresses shows that repeated calls give the same object and not a copy or a new
    // wrapper for each caller.
    EXPECT_EQ(&GetGlobalCameraSDKWrapper(), &global);
    // This holds only while nothing else in the same process loads the global wrapper, so a test
    // that does so would have to run in a child process or unload it again.
    EXPECT_FALSE(global.IsLoaded());
    STZCMCommand command{};
    try {
        // CallEntry takes the member, its name for the error text, and then the arguments of the
        // call. As the member is null here, it must throw instead of calling through it, and the
        // zeroed command is never passed on.
        CallEntry(global.ZCMExecute, "ZCMExecute", nullptr, ZCM_EXECUTE_DEVICE_COMMAND, &command, sizeof(command),
                  nullptr, 0);
        ADD_FAILURE() << "an unloaded entry point was called";
    } catch (const ClException& e) {
        EXPECT_EQ(e.GetErrorCode(), QRK_ERROR_LIBRARY_FUNCTION_LOAD_FAILED);
        EXPECT_NE(std::string(e.what()).find("ZCMExecute"), std::string::npos) << e.what();
    }
    // A refused call must not load the library as a side effect; the wrapper stays as unloaded as
    // it was before.
    EXPECT_FALSE(global.IsLoaded());
}
