#pragma once

// The sensor vendor's scan library "kmScanAPI.dll", loaded at run time. The wrapper binds 47 of
// its functions into one process-wide table (g_kmScan) through which the KM scan-API handles call
// the library, sets the library's global option 1 and, for libraries older than API version 10,
// keeps the library loaded for the rest of the process.

#include <memory>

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
    explicit ClZelmorixKM1Wrapper(const char* szSearchList = nullptr, const char* szName = kLibraryName,
                                  std::shared_ptr<IDynamicLibrary> pApi = DefaultDynamicLibraryApi());
    // Releases this wrapper's reference; a pin and the table stay.
    ~ClZelmorixKM1Wrapper() override;

    ClZelmorixKM1Wrapper(const ClZelmorixKM1Wrapper&) = delete;
    ClZelmorixKM1Wrapper& operator=(const ClZelmorixKM1Wrapper&) = delete;

private:
    void BindTable();
    void PinOlderLibrary(const char* szName);
};
