#pragma once

// The ways a call of the fake unified-capture SDK ends or stops its whole process, as a real SDK can from
// inside a call, beyond the crash on the caller's thread: ZX_UC_CRASH_IN_CALL="<entry point>:<how>" with
// <how> one of
//   thread-segv, thread-abort  a thread the call starts itself faults or calls abort(); the call waits for it
//   exit0, exit3, _exit0       exit(0), exit(3), _exit(0) on the caller's thread
//   printf                     a fault inside printf to standard output, with the stream's lock held
//   heap                       a chunk freed twice, which the C library finds (and aborts on) inside free with
//                              its arena locked: with MALLOC_ARENA_MAX=1 every later allocation waits for good
//   default-segv               SIGSEGV put back to its default action, then a fault on the caller's thread
// With ZX_UC_CRASH_NOTE naming a file, the fake makes that file just before it ends the process, so that a
// test knows when the call did.

#include <string>

namespace zxucfake {

// Ends the process as strCrash (the value of ZX_UC_CRASH_IN_CALL) says when it names szEntry and one of the
// ways above; returns otherwise.
void EndProcessIfAsked(const std::string& strCrash, const char* szEntry);

} // namespace zxucfake
