/*
 * Loads the PR scan library by name from a search list and fills one function-pointer member for
 * each entry point. The constructor does all the work: Open comes first, then the required names,
 * then the optional ones. A finished object therefore has its required pointers set, while an
 * optional one may be null. Loading, lookup, the library's thread and the release belong to the
 * base class.
 */
#include "sdk/PRScanAPIWrapper.h"

#include <utility>

ClZelmorixPRScanAPIWrapper::ClZelmorixPRScanAPIWrapper(const char* szSearchList, const char* szName,
                                                       std::shared_ptr<IDynamicLibrary> pApi,
                                                       std::shared_ptr<ClLibraryThread> pThread)
    : ClThreadedLibraryLoader(std::move(pApi), szName, std::move(pThread))
{
    // Has to come before the first bind, because the names below are looked up in the library
    // opened here.
    Open(szSearchList, szName);
    // The library's binding order, not the members' order; a throw releases the library through
    // the base destructor.
    BindEntryPoint("PRScanAPIInitialize", PRScanAPIInitialize);
    // The text is the name looked up and the second argument is the member that receives the
    // address. The compiler can't check one against the other, so a swapped pair would build and
    // then call the wrong function.
    BindEntryPoint("PRScanAPIUninitialize", PRScanAPIUninitialize);
    BindEntryPoint("PRScanAPIQueryDevices", PRScanAPIQueryDevices);
    // Declared without arguments because the system doesn't call it, yet bound as required: a
    // library lacking it is refused like one lacking PRScanAPIInitialize.
    BindEntryPoint("PRScanAPIGetDeviceSerial", PRScanAPIGetDeviceSerial);
    BindEntryPoint("PRScanAPIGetVersion", PRScanAPIGetVersion);
    BindEntryPoint("PRScanAPIGetHandleSerial", PRScanAPIGetHandleSerial);
    BindEntryPoint("PRScanAPICreateHandle", PRScanAPICreateHandle);
    BindEntryPoint("PRScanAPIDestroyHandle", PRScanAPIDestroyHandle);
    BindEntryPoint("PRScanAPIGetDeviceIndex", PRScanAPIGetDeviceIndex);
    BindEntryPoint("PRScanAPIGetPlugStatus", PRScanAPIGetPlugStatus);
    BindEntryPoint("PRScanAPISetCaptureSequence", PRScanAPISetCaptureSequence);
    BindEntryPoint("PRScanAPISetStatusLED", PRScanAPISetStatusLED);
    BindEntryPoint("PRScanAPISetResolution", PRScanAPISetResolution);
    BindEntryPoint("PRScanAPIGetResolution", PRScanAPIGetResolution);
    BindEntryPoint("PRScanAPISetVSYNC", PRScanAPISetVSYNC);
    BindEntryPoint("PRScanAPISetGlobalGain", PRScanAPISetGlobalGain);
    BindEntryPoint("PRScanAPISetGain", PRScanAPISetGain);
    // If this name were missing, the 17 before it would be bound already, but the constructor
    // throws, so no caller gets a half-bound object.
    BindEntryPoint("PRScanAPIGetImage", PRScanAPIGetImage);
    BindEntryPoint("PRScanAPIListEPROMFile", PRScanAPIListEPROMFile);
    BindEntryPoint("PRScanAPIReadEPROMFile", PRScanAPIReadEPROMFile);
    BindEntryPoint("PRScanAPISetPropertyA", PRScanAPISetPropertyA);
    BindEntryPoint("PRScanAPISetPropertyW", PRScanAPISetPropertyW);
    BindEntryPoint("PRScanAPIGetPropertyA", PRScanAPIGetPropertyA);
    BindEntryPoint("PRScanAPIGetPropertyW", PRScanAPIGetPropertyW);
    BindEntryPoint("PRScanAPIGetErrorDescriptionA", PRScanAPIGetErrorDescriptionA);
    BindEntryPoint("PRScanAPIGetErrorDescriptionW", PRScanAPIGetErrorDescriptionW);
    // From here on an absent name leaves its member null and loading goes on, so a caller tests
    // the pointer before using it.
    BindOptionalEntryPoint("PRScanAPIEnableCapture", PRScanAPIEnableCapture);
    BindOptionalEntryPoint("PRScanAPIGetImageSequence", PRScanAPIGetImageSequence);
    BindOptionalEntryPoint("PRScanAPIBeep", PRScanAPIBeep);
    BindOptionalEntryPoint("PRScanAPISetLED", PRScanAPISetLED);
    BindOptionalEntryPoint("PRScanAPISetLEDEx", PRScanAPISetLEDEx);
    BindOptionalEntryPoint("PRScanAPIApplyInternalCommand", PRScanAPIApplyInternalCommand);
    BindOptionalEntryPoint("PRScanAPISetCaptureSequenceEx", PRScanAPISetCaptureSequenceEx);
    BindOptionalEntryPoint("PRScanAPIGetImageEx", PRScanAPIGetImageEx);
    BindOptionalEntryPoint("PRScanAPILockRawSequence", PRScanAPILockRawSequence);
    BindOptionalEntryPoint("PRScanAPIReleaseRawSequence", PRScanAPIReleaseRawSequence);
    BindOptionalEntryPoint("PRScanAPISetCaptureMode", PRScanAPISetCaptureMode);
    BindOptionalEntryPoint("PRScanAPIGetPropertyLongA", PRScanAPIGetPropertyLongA);
    BindOptionalEntryPoint("PRScanAPISetPropertyLongA", PRScanAPISetPropertyLongA);
    BindOptionalEntryPoint("PRScanAPISetPropertyDoubleA", PRScanAPISetPropertyDoubleA);
    BindOptionalEntryPoint("PRScanAPIGetPropertyDoubleA", PRScanAPIGetPropertyDoubleA);
}

// Doesn't call PRScanAPIUninitialize; an owner that initialised the API uninitialises it before
// destroying the wrapper.
ClZelmorixPRScanAPIWrapper::~ClZelmorixPRScanAPIWrapper() = default;
