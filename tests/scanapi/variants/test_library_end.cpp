// The scan library's wrapper, loaded once per process through the bounded loader, at the process's end
// after a check of a maker's library crashed: the exit handlers leave it as it is. Loads in a child
// process of its own, which ends through the exit handlers.

#include <gtest/gtest.h>

#include <chrono>

#include <malloc.h>

#include "devicetest/BoundedDynamicLibrary.h"
#include "devicetest/LibraryThread.h"
#include "scanapi/RDKMScanAPIWrapper.h"
#include "support/ChildProcess.h"

namespace {

TEST(KMScanLibraryEnd, TheExitHandlersAfterACrashedCheckLeaveTheStatusAsItWas)
{
    ExpectPassesInChild([] {
        // Freed memory filled: state read after its destructor ran is garbage.
        mallopt(M_PERTURB, 0xA5);
        SetProcessDynamicLibrary(CreateBoundedDynamicLibrary(CreateLinuxDynamicLibrary(), ZX_LOAD_CHECK_PROGRAM,
                                                             std::chrono::seconds(20)));
        ClRDKMScanAPIWrapper::LoadScanLibrary();
        // As the bounded loader records a check that ended by a signal.
        RecordGivenUpCall({"the load check", "the test load",
                           "libx.so: its test load in a process of its own ended by SIGSEGV (Segmentation fault) "
                           "while loading; the run did not load it",
                           ""});
    });
}

} // namespace
