// A library whose initialiser (ZX_STUCK_AT=load) or finaliser (ZX_STUCK_AT=unload) does not return while
// the file named by ZX_STUCK_WHILE exists (two minutes at most), as a maker's library that waits on a hung
// device or thread when it is loaded or unloaded. It makes that file's name with ".entered" added once it
// holds, so that a test acts on a load or unload that is surely held.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kMaxSteps = 12000;

void HoldIfAsked(const char* szStage)
{
    const char* szAt = std::getenv("ZX_STUCK_AT");
    const char* szFile = std::getenv("ZX_STUCK_WHILE");
    if (szAt == nullptr || szFile == nullptr || std::strcmp(szAt, szStage) != 0)
        return;
    const int nEntered = open((std::string(szFile) + ".entered").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (nEntered >= 0)
        close(nEntered);
    for (int nStep = 0; access(szFile, F_OK) == 0 && nStep < kMaxSteps; ++nStep) {
        timespec left{0, 10'000'000};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
}

[[gnu::constructor]] void HoldWhileLoading()
{
    HoldIfAsked("load");
}

[[gnu::destructor]] void HoldWhileUnloading()
{
    HoldIfAsked("unload");
}

} // namespace
