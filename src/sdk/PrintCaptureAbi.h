#pragma once

// The binary boundary of the maker's print-capture API: the entry points the print-capture tests
// call, the scanner record and the codes they pass. Shared by the wrapper and the fake library.

#include <cstddef>
#include <cstdint>

// Opaque scanner handle; null means none.
using ZqvPRHandle = void*;

inline constexpr std::int32_t ZQVPR_OK = 0;

// Capture modes of ZqvPRSetCaptureMode.
inline constexpr std::int32_t ZQVPR_CAPTURE_FLAT = 0;
inline constexpr std::int32_t ZQVPR_CAPTURE_FAKE_DETECTION = 2;
inline constexpr std::int32_t ZQVPR_CAPTURE_SUSPEND = 3;

// Image kinds of ZqvPRGetImage.
inline constexpr std::int32_t ZQVPR_IMAGE_PLAIN = 0;
inline constexpr std::int32_t ZQVPR_IMAGE_FAKE_DETECTION = 2;

// Version kinds of ZqvPRGetVersionInfo.
inline constexpr std::int32_t ZQVPR_VERSION_API = 0;
inline constexpr std::int32_t ZQVPR_VERSION_FIRMWARE = 1;
inline constexpr std::int32_t ZQVPR_VERSION_FPGA = 2;
inline constexpr std::int32_t ZQVPR_VERSION_HARDWARE = 3;
inline constexpr std::int32_t ZQVPR_VERSION_LIBRARY = 4;

// Access codes of ZqvPRExtendedScannerAccess.
inline constexpr std::int32_t ZQVPR_ACCESS_READ_JSON = 6;
inline constexpr std::int32_t ZQVPR_ACCESS_SEND_JSON = 7;

#pragma pack(push, 1)

// One scanner of a family, filled by the API: its identifying text, zero-terminated when shorter
// than the record. Handed back unchanged to open the scanner.
struct STZqvPRScanner
{
    char id[16];
};

#pragma pack(pop)

static_assert(sizeof(STZqvPRScanner) == 16);

#pragma pack(push, 1)

// What ZqvPRGetImage reports with the fake-finger image kind.
struct STZqvPRDetectionResult
{
    double score; // 0 while there is nothing to score
    std::int32_t lderror;
    std::int32_t fingerdetect; // 1: a finger is seen
};

#pragma pack(pop)

static_assert(sizeof(STZqvPRDetectionResult) == 16);

extern "C" {

typedef std::int32_t ZqvPRInitializeFn(std::int32_t nReserved);
typedef std::int32_t ZqvPRUninitializeFn();
typedef std::int32_t ZqvPROpenScannerFn(ZqvPRHandle* phScanner, const STZqvPRScanner* pScanner);
typedef std::int32_t ZqvPRCloseScannerFn(ZqvPRHandle* phScanner);
typedef std::int32_t ZqvPRGetImageSizeFn(ZqvPRHandle hScanner, std::int32_t* pnWidth, std::int32_t* pnHeight);
// pResult is null for a plain image and points to the fake-finger result record otherwise.
typedef std::int32_t ZqvPRGetImageFn(ZqvPRHandle hScanner, std::uint8_t* pPixels, std::int32_t nKind, void* pResult);
// Buffer-filling calls: the buffer may be null; *pnCount/*pnSize is the room on entry and the
// answer's count or size on return (-702 when it does not fit).
typedef std::int32_t ZqvPRGetSpecificScannersFn(const char* szFamily, STZqvPRScanner* pScanners,
                                                std::uint64_t* pnCount);
typedef std::int32_t ZqvPRGetVersionInfoFn(ZqvPRHandle hScanner, std::int32_t nKind, char* szBuffer,
                                           std::uint64_t* pnSize);
typedef std::int32_t ZqvPRSetCaptureModeFn(ZqvPRHandle hScanner, std::int32_t nMode);
typedef std::int32_t ZqvPRExtendedScannerAccessFn(ZqvPRHandle hScanner, std::int32_t nAccess, void* pBuffer,
                                                  std::uint64_t* pnSize);

// Entry points the system binds but never calls; their arguments are not part of this boundary.
typedef std::int32_t ZqvPRUncalledFn();

} // extern "C"
