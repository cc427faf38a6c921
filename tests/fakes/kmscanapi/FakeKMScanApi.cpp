// A stand-in for the sensor vendor's scan library. kmScanGetVersion fills the library's version
// (major ZX_FAKE_KM_VERSION_MAJOR, default 10, minor 2) and answers ZX_FAKE_KM_VERSION_ANSWER
// (default 1, success); kmScanGlobalSetOptions answers 1. Every other function logs its bare name
// and answers 0 (failure) unless scripted; the devices behind them are added where the KM
// scan-API handles are built. Log lines: "kmScanGetVersion <null|device> size=<size field>",
// "kmScanGlobalSetOptions <option> <value|null>".

#include <cstdint>
#include <string>

#include "fakes/control/FakeCalls.h"
#include "sdk/KMScanApiAbi.h"

#ifndef ZX_FAKE_KM_VERSION_MAJOR
#define ZX_FAKE_KM_VERSION_MAJOR 10
#endif
#ifndef ZX_FAKE_KM_VERSION_ANSWER
#define ZX_FAKE_KM_VERSION_ANSWER KMSCAN_SUCCEEDED
#endif

ZX_FAKE_EXPORT std::int32_t kmScanGetVersion(KMScanHandle hDevice, STScanVersionInfo* pVersion)
{
    zxfake::Log(std::string("kmScanGetVersion ") + (hDevice == nullptr ? "null" : "device") +
                " size=" + (pVersion == nullptr ? std::string("null") : std::to_string(pVersion->size)));
    if (pVersion == nullptr || pVersion->size < sizeof(STScanVersionInfo))
        return KMSCAN_FAILED;
    *pVersion =
        STScanVersionInfo{sizeof(STScanVersionInfo), {ZX_FAKE_KM_VERSION_MAJOR, 2, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}};
    return static_cast<std::int32_t>(zxfake::TakeScripted("kmScanGetVersion").value_or(ZX_FAKE_KM_VERSION_ANSWER));
}

ZX_FAKE_EXPORT std::int32_t kmScanGlobalSetOptions(std::int32_t nOption, std::int32_t* pnValue)
{
    zxfake::Log("kmScanGlobalSetOptions " + std::to_string(nOption) + " " +
                (pnValue == nullptr ? std::string("null") : std::to_string(*pnValue)));
    return static_cast<std::int32_t>(zxfake::TakeScripted("kmScanGlobalSetOptions").value_or(KMSCAN_SUCCEEDED));
}

ZX_FAKE_UNCALLED(kmScanOpenDevice, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanOpenDeviceOnInterface, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanCloseDevice, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanSetOptions, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetOptions, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetDeviceInfo, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetInterfaces, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmSetBaseInterface, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmGetBaseInterfaceNumber, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetFakeReplicaInterval, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanSetFakeReplicaInterval, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetLFDParameters, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanSetLFDParameters, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetImageSize, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetImage, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetFuzzyImage, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetBacklightImage, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetDarkImage, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetImageByVariableDose, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanIsFingerPresent, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetFrame, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanSetDiodesStatus, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetSerialNumber, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetExtMemorySize, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanSaveExtMemory, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanRestoreExtMemory, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetLastError, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmSetLoggingFacilityLevel, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetRawImageSize, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetRawImageByVariableDose, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanRollStart, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanRollStarWithVariableDose, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanRollAbort, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanRollGetImage, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanRollGetFrameParameters, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetImage2, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanSave7ControlBytes, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanRestore7ControlBytes, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanChangeSystemNotification, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanControlPin3, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanSaveSerialNumber, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetImageSizes, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetImageOfSpecificSize, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetImageOfSpecificSize2, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanOpenDeviceWithIoContext, KMSCAN_FAILED)
