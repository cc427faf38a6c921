#pragma once

// Test-only control of the fake print-capture API (libzelmorixprintcaptureapi.so), beside the shared
// ZXFake* controls (log, scripted answers). A test drives it through ClFakePrintCapture
// (FakePrintCapture.h), which loads the fake by its full path, so the wrapper under test shares it.
//
// Scenario:
//   ZqvFakeResetScenario   no scanners, no versions, a 4 x 3 image, no poll results, no read-back
//   ZqvFakeAddScanner      a scanner of a family: up to 16 record bytes (16 bytes: no zero at all)
//   ZqvFakeShrinkScanners  the count the filling ZqvPRGetSpecificScanners call answers (it fills at
//                          most that many, and no more than the room); below 0: the true count
//   ZqvFakeSetVersion      the bytes of one version kind, as given (an unterminated text stays so);
//                          a kind never set answers -103; an empty one answers 0 with size 0
//   ZqvFakeSetImageSize    what ZqvPRGetImageSize answers
//   ZqvFakeAddPollResult   the result record of the next fake-finger poll; the last one repeats,
//                          none at all means score 0, fingerdetect 0 for ever
//   ZqvFakeSetReadBack     the bytes access 6 answers (size as given); none: 0 with size 0
//
// Buffer-filling calls (scanners, versions, access 6) answer -702 with the needed count or size
// when the buffer is null or too small, else fill it and answer 0. Access 7 answers 0 when the size
// is the text's length plus one, else -44. A handle not opened by ZqvPROpenScanner, closed since or
// outliving ZqvPRUninitialize gets -44; listing and opening before ZqvPRInitialize succeeded get -2.
// ZqvPRSetCaptureMode takes the modes 0, 2 and 3 only (else -44).
// A scripted answer (ZXFakeScriptAnswer) replaces the computed code after the call did its work;
// ZqvPROpenScanner then sets the handle only when the scripted code is 0. Each of these entry points
// can be held (ZXFakeHoldCall): it waits at its start, unlogged, until released.
//
// Call log lines: "ZqvPRGetSpecificScanners <family> room=<null|n>", "ZqvPROpenScanner <name>",
// "ZqvPRCloseScanner <name>", "ZqvPRGetImageSize <name>", "ZqvPRSetCaptureMode <name> <mode>",
// "ZqvPRGetImage <name> <kind>", "ZqvPRGetVersionInfo <name> <kind> room=<null|n>",
// "ZqvPRExtendedScannerAccess <name> 7 size=<n> <text>", "ZqvPRExtendedScannerAccess <name> 6
// room=<null|n>", "ZqvPRInitialize 0", "ZqvPRUninitialize".

#include <cstdint>

extern "C" {

typedef void ZqvFakeResetScenarioFn();
typedef void ZqvFakeAddScannerFn(const char* szFamily, const char* pRecord, std::uint64_t nSize);
typedef void ZqvFakeShrinkScannersFn(std::int64_t nCount);
typedef void ZqvFakeSetVersionFn(std::int32_t nKind, const char* pBytes, std::uint64_t nSize);
typedef void ZqvFakeSetImageSizeFn(std::int32_t nWidth, std::int32_t nHeight);
typedef void ZqvFakeAddPollResultFn(double dScore, std::int32_t nLdError, std::int32_t nFingerDetect);
typedef void ZqvFakeSetReadBackFn(const char* pBytes, std::uint64_t nSize);

} // extern "C"
