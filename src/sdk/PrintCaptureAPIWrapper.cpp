/*
 * Opens the print-capture library and binds its entry points to the wrapper's members, which
 * ClPrintCaptureDiagnostic then calls through the library's thread. Binding happens once, in the
 * constructor, so the set of available calls is fixed for the wrapper's lifetime.
 */
#include "sdk/PrintCaptureAPIWrapper.h"

#include <utility>

ClZelmorixPrintCaptureAPIWrapper::ClZelmorixPrintCaptureAPIWrapper(const char* szSearchList, const char* szName,
                                                                   std::shared_ptr<IDynamicLibrary> pApi,
                                                                   std::shared_ptr<ClLibraryThread> pThread)
    : ClThreadedLibraryLoader(std::move(pApi), szName, std::move(pThread))
{
    // The binds below need the opened library; when it isn't found, this throws and no name is
    // looked up.
    Open(szSearchList, szName);
    // The API's binding order; a throw releases the library through the base destructor.
    BindEntryPoint("ZqvPRInitialize", ZqvPRInitialize);
    BindEntryPoint("ZqvPRUninitialize", ZqvPRUninitialize);
    BindEntryPoint("ZqvPRGetScanners", ZqvPRGetScanners);
    BindEntryPoint("ZqvPROpenScanner", ZqvPROpenScanner);
    BindEntryPoint("ZqvPRCloseScanner", ZqvPRCloseScanner);
    BindEntryPoint("ZqvPRGetImageSize", ZqvPRGetImageSize);
    BindEntryPoint("ZqvPRGetPreviewImageSize", ZqvPRGetPreviewImageSize);
    BindEntryPoint("ZqvPRGetSerialNumber", ZqvPRGetSerialNumber);
    BindEntryPoint("ZqvPRSetLED", ZqvPRSetLED);
    BindEntryPoint("ZqvPRLiveDetection", ZqvPRLiveDetection);
    BindEntryPoint("ZqvPRGetImage", ZqvPRGetImage);
    BindEntryPoint("ZqvPRGetPreviewImage", ZqvPRGetPreviewImage);
    BindEntryPoint("ZqvPRSetPropertyA", ZqvPRSetPropertyA);
    BindEntryPoint("ZqvPRGetPropertyA", ZqvPRGetPropertyA);
    BindEntryPoint("ZqvPRGetErrorDescriptionA", ZqvPRGetErrorDescriptionA);
    // Optional only for loading: enumeration, version texts, capture modes and extended access
    // each need one of these pointers and pass it through RequiredEntry at the time of use. A
    // library without them still loads, and the failure comes with the first operation that needs
    // the absent one.
    BindOptionalEntryPoint("ZqvPRGetSpecificScanners", ZqvPRGetSpecificScanners);
    BindOptionalEntryPoint("ZqvPRSetDisplayData", ZqvPRSetDisplayData);
    BindOptionalEntryPoint("ZqvPRBeep", ZqvPRBeep);
    BindOptionalEntryPoint("ZqvPRGetVersionInfo", ZqvPRGetVersionInfo);
    BindOptionalEntryPoint("ZqvPRSetCaptureMode", ZqvPRSetCaptureMode);
    BindOptionalEntryPoint("ZqvPRGetPreviewImageInfo", ZqvPRGetPreviewImageInfo);
    BindOptionalEntryPoint("ZqvPRGetRollImageSize", ZqvPRGetRollImageSize);
    BindOptionalEntryPoint("ZqvPRGetImageDPI", ZqvPRGetImageDPI);
    BindOptionalEntryPoint("ZqvPRGetPreviewImageDPI", ZqvPRGetPreviewImageDPI);
    BindOptionalEntryPoint("ZqvPRGetRollImageDPI", ZqvPRGetRollImageDPI);
    BindOptionalEntryPoint("ZqvPRGetRollImageInfo", ZqvPRGetRollImageInfo);
    BindOptionalEntryPoint("ZqvPRGetScannerCondition", ZqvPRGetScannerCondition);
    BindOptionalEntryPoint("ZqvPRExtendedScannerAccess", ZqvPRExtendedScannerAccess);
}

// The members need no clean-up of their own; they are plain addresses into the library that the
// base class releases.
ClZelmorixPrintCaptureAPIWrapper::~ClZelmorixPrintCaptureAPIWrapper() = default;
