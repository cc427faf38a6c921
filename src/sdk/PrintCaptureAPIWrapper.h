#pragma once

// The maker's print-capture API, loaded at run time. The entry points are members of the wrapper,
// so each test reaches the library it holds and no entry point outlives its library; the
// optional ones are checked through RequiredEntry (sdk/CallEntry.h). Every call goes through the
// library's thread (Call).

#include <memory>

#include "devicetest/ThreadedLibraryLoader.h"
#include "sdk/PrintCaptureAbi.h"

class ClZelmorixPrintCaptureAPIWrapper : public ClThreadedLibraryLoader
{
public:
    // Folders the print-capture tests search, relative to the executable's folder.
    static constexpr const char* kSearchList =
        "../ZelmorixPrintCaptureAPI/Release MT/x64;../../ZelmorixPrintCaptureAPI/Release MT/x64;"
        "../../../ZelmorixPrintCaptureAPI/Release MT/x64;.";
    static constexpr const char* kLibraryName = "zelmorixprintcaptureapi.dll";

    // Loads the library and binds the 15 required entry points, then the 13 optional ones (null
    // when absent). Not found: -200; a missing required entry point: -206 naming it, the later
    // ones not looked up, the library released again. Its calls are made on pThread (null: a thread
    // of its own).
    explicit ClZelmorixPrintCaptureAPIWrapper(const char* szSearchList = kSearchList, const char* szName = kLibraryName,
                                              std::shared_ptr<IDynamicLibrary> pApi = DefaultDynamicLibraryApi(),
                                              std::shared_ptr<ClLibraryThread> pThread = nullptr);
    // Releases the library, unless a call was left inside it; the owner uninitialises the API first.
    ~ClZelmorixPrintCaptureAPIWrapper() override;

    ClZelmorixPrintCaptureAPIWrapper(const ClZelmorixPrintCaptureAPIWrapper&) = delete;
    ClZelmorixPrintCaptureAPIWrapper& operator=(const ClZelmorixPrintCaptureAPIWrapper&) = delete;

    // Required.
    ZqvPRInitializeFn* ZqvPRInitialize = nullptr;
    ZqvPRUninitializeFn* ZqvPRUninitialize = nullptr;
    ZqvPRUncalledFn* ZqvPRGetScanners = nullptr;
    ZqvPROpenScannerFn* ZqvPROpenScanner = nullptr;
    ZqvPRCloseScannerFn* ZqvPRCloseScanner = nullptr;
    ZqvPRGetImageSizeFn* ZqvPRGetImageSize = nullptr;
    ZqvPRUncalledFn* ZqvPRGetPreviewImageSize = nullptr;
    ZqvPRUncalledFn* ZqvPRGetSerialNumber = nullptr;
    ZqvPRUncalledFn* ZqvPRSetLED = nullptr;
    ZqvPRUncalledFn* ZqvPRLiveDetection = nullptr;
    ZqvPRGetImageFn* ZqvPRGetImage = nullptr;
    ZqvPRUncalledFn* ZqvPRGetPreviewImage = nullptr;
    ZqvPRUncalledFn* ZqvPRSetPropertyA = nullptr;
    ZqvPRUncalledFn* ZqvPRGetPropertyA = nullptr;
    ZqvPRUncalledFn* ZqvPRGetErrorDescriptionA = nullptr;
    // Optional.
    ZqvPRGetSpecificScannersFn* ZqvPRGetSpecificScanners = nullptr;
    ZqvPRUncalledFn* ZqvPRSetDisplayData = nullptr;
    ZqvPRUncalledFn* ZqvPRBeep = nullptr;
    ZqvPRGetVersionInfoFn* ZqvPRGetVersionInfo = nullptr;
    ZqvPRSetCaptureModeFn* ZqvPRSetCaptureMode = nullptr;
    ZqvPRUncalledFn* ZqvPRGetPreviewImageInfo = nullptr;
    ZqvPRUncalledFn* ZqvPRGetRollImageSize = nullptr;
    ZqvPRUncalledFn* ZqvPRGetImageDPI = nullptr;
    ZqvPRUncalledFn* ZqvPRGetPreviewImageDPI = nullptr;
    ZqvPRUncalledFn* ZqvPRGetRollImageDPI = nullptr;
    ZqvPRUncalledFn* ZqvPRGetRollImageInfo = nullptr;
    ZqvPRUncalledFn* ZqvPRGetScannerCondition = nullptr;
    ZqvPRExtendedScannerAccessFn* ZqvPRExtendedScannerAccess = nullptr;
};
