#pragma once

// The control functions every fake SDK library exports beside its entry points. A test drives them
// through ClFakeLibrary (FakeLibrary.h).
//
//   ZXFakeReset          empties the call log and the scripts
//   ZXFakeScriptAnswer   queues an answer for the next call of an entry point (by its name); calls
//                        pop the queue in order. What a value means is the fake's: mostly the code
//                        the call returns (an entry point returning a handle takes 0 for null).
//                        A count >= 0 rides with the answer: a buffer-filling call that honours
//                        it writes it back in place of the true count (the fake says which do);
//                        below 0 the call keeps the true count.
//   ZXFakeGetCallLog     copies up to nRoom bytes of the log (one line per call, ended by '\n')
//                        and answers the whole log's size
//   ZXFakeHoldCall       the next call of an entry point (by its name) waits at its start, before
//                        it logs or does anything, until released (60 s at most): a device that
//                        never answers. Each call of ZXFakeHoldCall holds one more call.
//   ZXFakeWaitForHeld    1 once a call of the entry point waits in its hold, 0 when none did
//                        within nTimeoutMs (0: at once)
//   ZXFakeReleaseHolds   lets every held call go, forgets the holds still to come, and answers 1
//                        once every held call has left its entry point (0 after 60 s). ZXFakeReset
//                        releases them first.
//
// Each fake's source says what its lines look like and what its entry points answer by default.

#include <cstdint>

extern "C" {

typedef void ZXFakeResetFn();
typedef void ZXFakeScriptAnswerFn(const char* szEntry, std::int64_t nValue, std::int64_t nCount);
typedef std::uint64_t ZXFakeGetCallLogFn(char* pBuffer, std::uint64_t nRoom);
typedef void ZXFakeHoldCallFn(const char* szEntry);
typedef std::int32_t ZXFakeWaitForHeldFn(const char* szEntry, std::uint32_t nTimeoutMs);
typedef std::int32_t ZXFakeReleaseHoldsFn();

} // extern "C"
