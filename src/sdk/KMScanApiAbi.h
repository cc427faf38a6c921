#pragma once

// The binary boundary of the sensor vendor's scan library: the entry points the system calls, the
// version record and the widths fixed here for both the wrapper and the fake library of the
// tests. Every function but the openers answers non-zero for success and 0 for failure.

#include <cstddef>
#include <cstdint>

// Opaque device handle; null means none (also the failure of the openers).
using KMScanHandle = void*;

inline constexpr std::int32_t KMSCAN_FAILED = 0;
inline constexpr std::int32_t KMSCAN_SUCCEEDED = 1;

// The global option the wrapper sets on every load, with the value 0.
inline constexpr std::int32_t KMSCAN_GLOBAL_OPTION_1 = 1;
// From this major API version on the library may be unloaded again.
inline constexpr std::uint16_t KMSCAN_UNPINNED_MAJOR_VERSION = 10;

#pragma pack(push, 1)

// Size field first, set by the caller to the record's size.
struct STScanVersionInfo
{
    std::uint32_t size;
    std::uint16_t library[4]; // library[0] is the major API version
    std::uint16_t hardware[4];
    std::uint16_t firmware[4];
};

// Size field first (9), set by the caller; the model code tells the scanner family and revision.
struct STScanDeviceInfo
{
    std::uint32_t size;
    std::uint8_t model;
    std::uint16_t reserved[2]; // filled by the library, never read
};

// The size of the next image: width x height 8-bit pixels, byte count as the library states it.
struct STScanImageSize
{
    std::int32_t width;
    std::int32_t height;
    std::int32_t bytes;
};

#pragma pack(pop)

static_assert(sizeof(STScanVersionInfo) == 28);
static_assert(offsetof(STScanVersionInfo, library) == 4);
static_assert(offsetof(STScanVersionInfo, hardware) == 12);
static_assert(offsetof(STScanVersionInfo, firmware) == 20);
static_assert(sizeof(STScanDeviceInfo) == 9);
static_assert(offsetof(STScanDeviceInfo, model) == 4);
static_assert(sizeof(STScanImageSize) == 12);
static_assert(offsetof(STScanImageSize, height) == 4);
static_assert(offsetof(STScanImageSize, bytes) == 8);

// Model codes of the scanners the handles accept.
inline constexpr std::uint8_t KMSCAN_MODEL_KM1 = 1;
inline constexpr std::uint8_t KMSCAN_MODEL_KM1_REV4 = 4;
inline constexpr std::uint8_t KMSCAN_MODEL_KM2 = 7;
inline constexpr std::uint8_t KMSCAN_MODEL_KM1_384X800 = 13;
inline constexpr std::uint8_t KMSCAN_MODEL_KM10 = 15;

// Interfaces kmScanGetInterfaces reports on; an entry of 0 has a device.
inline constexpr int KMSCAN_INTERFACE_COUNT = 128;
inline constexpr std::int32_t KMSCAN_INTERFACE_OCCUPIED = 0;
inline constexpr int KMSCAN_SERIAL_BYTES = 8;
// The last error of a transient failure: the call may be made once more.
inline constexpr std::int32_t KMSCAN_ERROR_RETRY = 121;

extern "C" {

typedef KMScanHandle KMScanOpenDeviceOnInterfaceFn(std::int32_t nInterface);
typedef KMScanHandle KMScanOpenDeviceWithIoContextFn(void* pContext);
typedef std::int32_t KMScanCloseDeviceFn(KMScanHandle hDevice);
typedef std::int32_t KMScanSetOptionsFn(KMScanHandle hDevice, std::uint32_t nMask, std::uint32_t nValues);
typedef std::int32_t KMScanGetDeviceInfoFn(KMScanHandle hDevice, STScanDeviceInfo* pInfo);
// 128 entries; 0 marks an interface number with a device on it.
typedef std::int32_t KMScanGetInterfacesFn(std::int32_t* pInterfaces);
typedef std::int32_t KMScanGetImageSizeFn(KMScanHandle hDevice, STScanImageSize* pSize);
// Writes width x height 8-bit pixels; the dose is 0..255.
typedef std::int32_t KMScanGetImageByDoseFn(KMScanHandle hDevice, std::int32_t nDose, std::uint8_t* pPixels);
typedef std::int32_t KMScanGetFixedImageFn(KMScanHandle hDevice, std::uint8_t* pPixels);
typedef std::int32_t KMScanGetImageOfSpecificSizeFn(KMScanHandle hDevice, std::int32_t nDose, std::uint8_t nMode,
                                                    std::int32_t nWidth, std::int32_t nHeight, std::uint8_t* pPixels);
typedef std::int32_t KMScanSetDiodesStatusFn(KMScanHandle hDevice, std::uint8_t nFirst, std::uint8_t nSecond);
typedef std::int32_t KMScanControlPin3Fn(KMScanHandle hDevice, std::uint32_t* pnWord, std::uint32_t nReserved,
                                         std::uint32_t nMask);
// 8 bytes.
typedef std::int32_t KMScanGetSerialNumberFn(KMScanHandle hDevice, std::uint8_t* pSerial);
// hDevice may be null: the library's own versions.
typedef std::int32_t KMScanGetVersionFn(KMScanHandle hDevice, STScanVersionInfo* pVersion);
typedef std::int32_t KMScanGetExtMemorySizeFn(KMScanHandle hDevice, std::int32_t* pnSize);
typedef std::int32_t KMScanExtMemoryFn(KMScanHandle hDevice, std::uint8_t* pBuffer, std::uint16_t nOffset,
                                       std::uint16_t nLength);
typedef std::int32_t KMScanGetLastErrorFn();
typedef std::int32_t KMSetLoggingFacilityLevelFn(std::int32_t nLevel, std::int32_t nEnable, const char* szPath);
typedef std::int32_t KMScanChangeSystemNotificationFn(std::int32_t nFirst, std::int32_t nSecond);
typedef std::int32_t KMScanGlobalSetOptionsFn(std::int32_t nOption, std::int32_t* pnValue);

// Entry points the system binds but never calls; their arguments are not part of this boundary.
typedef std::int32_t KMScanUncalledFn();

} // extern "C"
