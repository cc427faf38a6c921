#pragma once

// The scenario controls the fake scan library exports beside its entry points and the shared
// ZXFake* controls (control/FakeControl.h). Tests drive them through ClKMScanFake
// (KMScanFake.h). KMFakeReset brings back the empty scenario: no device on any interface (every
// status 1), library version <major>.2.0.0, last error 0, no failures, no function log.
//
//   KMFakeSetDevice          puts a device on an interface (its status becomes 0): model code,
//                            8 serial bytes, hardware and firmware versions (4 words each), flags
//                            (KMFAKE_FAIL_OPEN: the open answers null; KMFAKE_FAIL_INFO: the
//                            device info is refused), image width and height
//   KMFakeSetInterfaceStatus overrides one entry of kmScanGetInterfaces
//   KMFakeSetLibraryVersion  the four library words kmScanGetVersion reports
//   KMFakeFailCall           the nCall-th call (from 1, counted since the reset; 0: every call) of
//                            the entry point fails and sets the last error
//   KMFakeSetExtMemory / KMFakeGetExtMemory  a device's memory (the size is the block's)
//   KMFakeSetRawImageSize    the raw image size of a device (by default its image size)
//   KMFakeQueueFrame         the next image of any kind the device delivers (queued in order)
//   KMFakeSetPinWord         the device's pin word, read back by kmScanControlPin3
//   KMFakeOpenHandleCount    devices opened and not closed
//   KMFakeHoldCall           the nCall-th call (from 1, counted since the reset; 0: every call) of
//                            the entry point is logged and then does not go on until the holds are
//                            released (60 s at most, so that a test that never releases still ends)
//   KMFakeReleaseHolds       lets every held call go on and drops the holds; the reset does so too
//   KMFakeWaitForHolds       waits (nBoundMs at most) until nHeld calls are held, or, with nHeld < 0,
//                            until -nHeld held calls have returned since the reset (their output
//                            written); answers whether that came
//
// kmScanSetOptions keeps an options word per device; with bit 0x80 set the image size is half
// the device's width and height.
//
// The call log (ZXFakeGetCallLog) has one line per call: the entry point's name and its arguments
// other than the device handle and output records, e.g. "kmScanSetDiodesStatus 0 255";
// kmScanGetLastError is not logged. While kmSetLoggingFacilityLevel holds a path (level and
// enable non-zero, path neither null nor ""), every call also appends its line to that file; a
// call with "" or null closes it.

#include <cstdint>

inline constexpr std::int32_t KMFAKE_FAIL_OPEN = 1;
inline constexpr std::int32_t KMFAKE_FAIL_INFO = 2;

extern "C" {

typedef void KMFakeResetFn();
typedef void KMFakeSetDeviceFn(std::int32_t nInterface, std::uint8_t nModel, const std::uint8_t* pSerial,
                               const std::uint16_t* pHardware, const std::uint16_t* pFirmware, std::int32_t nFlags,
                               std::int32_t nWidth, std::int32_t nHeight);
typedef void KMFakeSetInterfaceStatusFn(std::int32_t nInterface, std::int32_t nStatus);
typedef void KMFakeSetLibraryVersionFn(const std::uint16_t* pVersion);
typedef void KMFakeFailCallFn(const char* szEntry, std::int32_t nCall, std::int32_t nLastError);
typedef void KMFakeSetExtMemoryFn(std::int32_t nInterface, const std::uint8_t* pData, std::int32_t nSize);
typedef std::int32_t KMFakeGetExtMemoryFn(std::int32_t nInterface, std::uint8_t* pBuffer, std::int32_t nRoom);
typedef void KMFakeSetRawImageSizeFn(std::int32_t nInterface, std::int32_t nWidth, std::int32_t nHeight);
typedef void KMFakeQueueFrameFn(std::int32_t nInterface, const std::uint8_t* pData, std::int32_t nSize);
typedef void KMFakeSetPinWordFn(std::int32_t nInterface, std::uint32_t nWord);
typedef std::int32_t KMFakeOpenHandleCountFn();
typedef void KMFakeHoldCallFn(const char* szEntry, std::int32_t nCall);
typedef void KMFakeReleaseHoldsFn();
typedef std::int32_t KMFakeWaitForHoldsFn(std::int32_t nHeld, std::int32_t nBoundMs);

} // extern "C"
