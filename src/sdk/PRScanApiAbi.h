#pragma once

// The binary boundary of the maker's PR scan API: the entry points the PR10 scan-API test calls,
// with the widths fixed here for both the wrapper and the fake library of the tests.

#include <cstdint>

// A device handle: a 64-bit value the library hands out; 0 means none.
using PRScanHandle = std::uint64_t;

inline constexpr std::int32_t PRSCAN_OK = 0;

extern "C" {

typedef std::int32_t PRScanAPIInitializeFn(std::int32_t nReserved);
typedef std::int32_t PRScanAPIUninitializeFn();
// *pnCount holds the room of pDeviceIds on entry and the number of devices found on return.
typedef std::int32_t PRScanAPIQueryDevicesFn(std::uint32_t* pDeviceIds, std::uint32_t* pnCount,
                                             std::uint32_t nProductId);
// Text calls: *pnLength is the room in bytes on entry and the text's length on return.
typedef std::int32_t PRScanAPIGetVersionFn(PRScanHandle hDevice, char* szBuffer, std::uint32_t* pnLength);
// szBuffer may be null (a size query, answered with -702 and the needed size).
typedef std::int32_t PRScanAPIGetHandleSerialFn(PRScanHandle hDevice, char* szBuffer, std::uint32_t* pnLength);
typedef std::int32_t PRScanAPICreateHandleFn(std::uint32_t nDeviceId, PRScanHandle* phDevice);
typedef std::int32_t PRScanAPIDestroyHandleFn(PRScanHandle* phDevice);
typedef std::int32_t PRScanAPISetCaptureSequenceFn(PRScanHandle hDevice, std::uint32_t nCount, std::uint8_t* pSequence,
                                                   std::uint8_t* pSequenceAgain);
typedef std::int32_t PRScanAPIGetResolutionFn(PRScanHandle hDevice, std::int32_t* pnWidth, std::int32_t* pnHeight);
typedef std::int32_t PRScanAPISetVSYNCFn(PRScanHandle hDevice, std::uint16_t nShutterWidth);
typedef std::int32_t PRScanAPISetGainFn(PRScanHandle hDevice, std::uint8_t nGain1, std::uint8_t nGain2,
                                        std::uint8_t nGain3);
// Writes width x height 8-bit pixels of the current resolution.
typedef std::int32_t PRScanAPIGetImageFn(PRScanHandle hDevice, std::uint8_t* pPixels, std::uint8_t nFirst,
                                         std::uint8_t nLast);
typedef std::int32_t PRScanAPIListEPROMFileFn(PRScanHandle hDevice, char* pBuffer, std::uint32_t* pnSize);
typedef std::int32_t PRScanAPIReadEPROMFileFn(PRScanHandle hDevice, const char* szFile, std::uint8_t* pBuffer,
                                              std::uint32_t* pnSize);
typedef std::int32_t PRScanAPIGetPropertyAFn(PRScanHandle hDevice, const char* szProperty, char* szBuffer,
                                             std::uint32_t* pnSize);
typedef std::int32_t PRScanAPIGetPropertyLongAFn(PRScanHandle hDevice, const char* szProperty, std::int32_t* pnValue);

// Entry points the system binds but never calls; their arguments are not part of this boundary.
typedef std::int32_t PRScanAPIUncalledFn();

} // extern "C"
