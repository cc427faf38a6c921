#pragma once

// The scenario controls the fake PR scan API exports beside its entry points and the shared ZXFake*
// controls (control/FakeControl.h). Tests drive them through ClPRScanFake (PRScanFake.h).
// PRFakeReset brings back the default scenario: one device with id 7, serial "12345678 AA",
// version "Firmware:1.0 FPGA:2.06", no calibration files, resolution 64 x 48, USB powered 0, no
// hostile answers.
//
//   PRFakeSetDevices    the ids PRScanAPIQueryDevices reports (at most 256)
//   PRFakeSetSerial     the serial text of every handle
//   PRFakeSetVersion    the version text of every handle
//   PRFakeSetFile       a calibration file in the scanner's memory, listed in the order set
//   PRFakeSetResolution the width and height PRScanAPIGetResolution answers
//   PRFakeSetUsbPowered the "USBPowered" property
//   PRFakeSetHostile    PRFAKE_* flags: answers larger than the room the caller gave. The fake
//                       never writes past that room; it only reports more.
//
// Without a script the fake answers as the library: -2 before PRScanAPIInitialize succeeded and after
// PRScanAPIUninitialize, -44 for a handle not open (every handle dies with the API), a device id the
// query does not list or a missing argument; the query lists the devices for type 17 only, and each
// PRScanAPICreateHandle gives a new handle. A scripted answer (ZXFakeScriptAnswer) makes the next
// call of that entry point return it without doing anything; each entry point the PR10 test calls can
// be held (ZXFakeHoldCall): it waits at its start, unlogged, until released. The call log has one line per call: the name and its inputs, e.g.
// "PRScanAPISetGain 32 36 32", "PRScanAPISetVSYNC 150", "PRScanAPISetCaptureSequence 1 1",
// "PRScanAPIReadEPROMFile GEOCAL", "PRScanAPIGetPropertyLongA USBPowered".

#include <cstdint>

inline constexpr std::int32_t PRFAKE_COUNT_200 = 1;       // the device query reports 200 devices
inline constexpr std::int32_t PRFAKE_LIST_LENGTH_200 = 2; // the file list reports 200 bytes
inline constexpr std::int32_t PRFAKE_FILE_LENGTH_9000 = 4;
inline constexpr std::int32_t PRFAKE_UNTERMINATED = 8; // texts fill the whole room without a zero

extern "C" {

typedef void PRFakeResetFn();
typedef void PRFakeSetDevicesFn(const std::uint32_t* pIds, std::uint32_t nCount);
typedef void PRFakeSetTextFn(const char* szText);
typedef void PRFakeSetFileFn(const char* szName, const std::uint8_t* pData, std::uint32_t nSize);
typedef void PRFakeSetResolutionFn(std::int32_t nWidth, std::int32_t nHeight);
typedef void PRFakeSetValueFn(std::int32_t nValue);

} // extern "C"
