// A library whose initialiser (ZX_STUCK_AT=load) or finaliser (ZX_STUCK_AT=unload) misbehaves while the
// file named by ZX_STUCK_WHILE exists, as a maker's library that waits on a hung device or thread, or
// crashes, when it is loaded or unloaded. ZX_STUCK_HOW says how: "hold" (the default: it does not return,
// two minutes at most), "segv" or "abort" (the process ends by that signal, whatever handler it has), or
// "fault" (a SIGSEGV raised on the loading thread, to the handler the process has, as a real fault), or
// "throw" (a C++ exception out of the initialiser or finaliser, which the system loader does not let
// through: std::terminate ends the loading thread by SIGABRT). With ZX_STUCK_FROM=2 the first such load or unload of all
// processes passes and only later ones misbehave, as a library that hangs on its second load or on a
// device the first one left claimed. With ZX_STUCK_ONLY_WITH_SDK_LOG=1 it misbehaves only while the SDKs'
// debug logging is on (ZELMORIX_SDK_LOG=1). It makes that file's name with ".entered" added once it
// misbehaves, so that a test acts on a load or unload that is surely held.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kMaxSteps = 12000;

bool Setting(const char* szName, const char* szValue)
{
    const char* szSet = std::getenv(szName);
    return szSet != nullptr && std::strcmp(szSet, szValue) == 0;
}

// True the first time of all processes for this stage: made atomically by whoever comes first.
bool FirstTime(const std::string& strFile, const char* szStage)
{
    const int nPassed =
        open((strFile + ".passed-" + szStage).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (nPassed < 0)
        return false;
    close(nPassed);
    return true;
}

// Ends the process by the signal as a crash does, past any handler a sanitizer's runtime set (and hides
// from a plain sigaction).
[[noreturn]] void DieBy(int nSignal)
{
    struct STKernelAction
    {
        void* pHandler;
        unsigned long nFlags;
        void* pRestorer;
        unsigned long nMask;
    };
    const STKernelAction byDefault{nullptr, 0, nullptr, 0};
    syscall(SYS_rt_sigaction, nSignal, &byDefault, nullptr, sizeof byDefault.nMask);
    syscall(SYS_tgkill, getpid(), static_cast<pid_t>(syscall(SYS_gettid)), nSignal);
    _exit(128 + nSignal);
}

void MisbehaveIfAsked(const char* szStage)
{
    const char* szFile = std::getenv("ZX_STUCK_WHILE");
    if (!Setting("ZX_STUCK_AT", szStage) || szFile == nullptr || access(szFile, F_OK) != 0)
        return;
    if (Setting("ZX_STUCK_ONLY_WITH_SDK_LOG", "1") && !Setting("ZELMORIX_SDK_LOG", "1"))
        return;
    if (Setting("ZX_STUCK_FROM", "2") && FirstTime(szFile, szStage))
        return;
    const int nEntered = open((std::string(szFile) + ".entered").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (nEntered >= 0)
        close(nEntered);
    if (Setting("ZX_STUCK_HOW", "segv"))
        DieBy(SIGSEGV);
    if (Setting("ZX_STUCK_HOW", "abort"))
        DieBy(SIGABRT);
    if (Setting("ZX_STUCK_HOW", "fault"))
        raise(SIGSEGV);
    if (Setting("ZX_STUCK_HOW", "throw"))
        throw std::runtime_error("the initialiser's own error");
    for (int nStep = 0; access(szFile, F_OK) == 0 && nStep < kMaxSteps; ++nStep) {
        timespec left{0, 10'000'000};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
}

[[gnu::constructor]] void MisbehaveWhileLoading()
{
    MisbehaveIfAsked("load");
}

[[gnu::destructor]] void MisbehaveWhileUnloading()
{
    MisbehaveIfAsked("unload");
}

} // namespace
