#include "platform/FaultCatch.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/KeeperLink.h"

namespace {

// Room for the handler and a sanitizer's runtime beneath it.
constexpr std::size_t kFaultStackSize = 256 * 1024;

constexpr std::array<int, 5> kFaults = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Read by the handler: a plain pointer (no destructor to register, no loader needed at first use).
thread_local STFaultSlot* t_pSlot = nullptr;

// The handlers that were there before ours, for a fault of the program's own.
struct sigaction g_Previous[kFaults.size()];

std::atomic<int> g_nFaultLog{-1};
// A fault of the program's own, or on a maker's thread, is told once: the process ends by the first, and
// a handler before this one (a sanitizer's report) may end it by another, such as its abort.
std::atomic<bool> g_bFaultTold{false};

// The step named in the line: written by one thread into the half not being read, then published.
constexpr std::size_t kStepLength = 240;
char g_Steps[2][kStepLength + 1];
std::atomic<int> g_nStep{0};

// Blocked on every thread that runs a maker's code and on every thread it starts; never sent.
int MakersThreadMark()
{
    return SIGRTMAX - 1;
}

bool OnMakersThread(const void* pContext)
{
    return pContext != nullptr &&
           sigismember(&static_cast<const ucontext_t*>(pContext)->uc_sigmask, MakersThreadMark()) == 1;
}

void TellKeeperOfFault(int nSignal, EFaultThread eThread)
{
    const std::int32_t nCode = nSignal;
    const auto nThread = static_cast<std::uint8_t>(eThread);
    SendKeeperRecord(EKeeperRecord::eFault, {KeeperField(nCode), KeeperField(nThread)});
}

void WriteAll(int nFd, const char* sz)
{
    std::size_t nLeft = std::strlen(sz);
    while (nLeft > 0) {
        const ssize_t nWritten = write(nFd, sz, nLeft);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0)
            return;
        sz += nWritten;
        nLeft -= static_cast<std::size_t>(nWritten);
    }
}

std::size_t IndexOf(int nSignal)
{
    for (std::size_t n = 0; n < kFaults.size(); ++n) {
        if (kFaults[n] == nSignal)
            return n;
    }
    return 0;
}

[[noreturn]] void ParkForGood()
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    for (;;)
        sigsuspend(&all);
}

void OnFault(int nSignal, siginfo_t* pInfo, void* pContext)
{
    const int nSavedErrno = errno;
    if (STFaultSlot* pSlot = t_pSlot) {
        const std::int32_t nCode = nSignal;
        SendKeeperRecord(EKeeperRecord::eCallFaulted, {KeeperField(nCode)});
        pSlot->nSignal.store(nSignal);
        ParkForGood();
    }
    // A thread a maker's library started is the library's: the keeper names it, not the program.
    const bool bMakers = OnMakersThread(pContext);
    const bool bTell = !g_bFaultTold.exchange(true);
    if (bTell)
        TellKeeperOfFault(nSignal, bMakers ? EFaultThread::eMakersThread : EFaultThread::eProgram);
    if (const int nFd = g_nFaultLog.load(); nFd >= 0 && !bMakers && bTell) {
        WriteAll(nFd, "(Failed) The program ended by ");
        WriteAll(nFd, sigabbrev_np(nSignal) != nullptr ? "SIG" : "signal");
        WriteAll(nFd, sigabbrev_np(nSignal) != nullptr ? sigabbrev_np(nSignal) : "");
        if (const char* szText = sigdescr_np(nSignal)) {
            WriteAll(nFd, " (");
            WriteAll(nFd, szText);
            WriteAll(nFd, ")");
        }
        WriteAll(nFd, " in ");
        WriteAll(nFd, g_Steps[g_nStep.load()]);
        WriteAll(nFd, "\n");
    }
    // The fault goes on as without this handler: to the one before it, or to the default.
    const struct sigaction& previous = g_Previous[IndexOf(nSignal)];
    sigaction(nSignal, &previous, nullptr);
    const bool bSent = pInfo == nullptr || pInfo->si_code <= 0;
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(nSignal, pInfo, pContext);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(nSignal);
    } else if (bSent) {
        // A signal sent (abort, raise) is not raised again by returning, as a faulting instruction is.
        raise(nSignal);
    }
    errno = nSavedErrno;
}

} // namespace

void InstallFaultHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::strcpy(g_Steps[0], "the program's start");
        for (std::size_t n = 0; n < kFaults.size(); ++n) {
            struct sigaction action{};
            action.sa_sigaction = OnFault;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            sigaction(kFaults[n], &action, &g_Previous[n]);
        }
    });
}

ClFaultStack::ClFaultStack()
{
    // Mapped rather than allocated: a process forked from this thread's keeps the mapping without the
    // thread, and no leak check takes it for lost.
    void* pStack = mmap(nullptr, kFaultStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (pStack == MAP_FAILED)
        return;
    m_pStack = pStack;
    stack_t stack{};
    stack.ss_sp = pStack;
    stack.ss_size = kFaultStackSize;
    m_bSet = sigaltstack(&stack, &m_Previous) == 0;
}

ClFaultStack::~ClFaultStack()
{
    // A sanitizer's runtime may have given the thread a stack of its own.
    if (m_bSet)
        sigaltstack(&m_Previous, nullptr);
    if (m_pStack != nullptr)
        munmap(m_pStack, kFaultStackSize);
}

ClMakerCodeScope::ClMakerCodeScope(STFaultSlot& slot) : m_pOuter(t_pSlot)
{
    t_pSlot = &slot;
    sigset_t mark;
    sigemptyset(&mark);
    sigaddset(&mark, MakersThreadMark());
    sigset_t previous;
    if (pthread_sigmask(SIG_BLOCK, &mark, &previous) == 0)
        m_bMarked = sigismember(&previous, MakersThreadMark()) == 0;
}

ClMakerCodeScope::~ClMakerCodeScope()
{
    t_pSlot = m_pOuter;
    if (m_bMarked)
        UnmarkMakersThread();
}

void UnmarkMakersThread()
{
    sigset_t mark;
    sigemptyset(&mark);
    sigaddset(&mark, MakersThreadMark());
    pthread_sigmask(SIG_UNBLOCK, &mark, nullptr);
}

bool OnMakersCode()
{
    sigset_t current;
    return pthread_sigmask(SIG_BLOCK, nullptr, &current) == 0 && sigismember(&current, MakersThreadMark()) == 1;
}

void SetFaultLog(int nFd)
{
    g_nFaultLog.store(nFd);
}

void SetFaultStep(const std::string& strStep)
{
    const int nNext = 1 - g_nStep.load();
    const std::size_t nLength = std::min(strStep.size(), kStepLength);
    std::memcpy(g_Steps[nNext], strStep.data(), nLength);
    g_Steps[nNext][nLength] = '\0';
    g_nStep.store(nNext);
    SendKeeperRecord(EKeeperRecord::eStep, {std::string_view(g_Steps[nNext], nLength)});
}

std::string SignalText(int nSignal)
{
    const char* szAbbrev = sigabbrev_np(nSignal);
    // A maker's abort() is named by its call: the system's word for it, "Aborted", is an interrupted run's.
    const char* szText = nSignal == SIGABRT ? "abort" : sigdescr_np(nSignal);
    std::string strText = szAbbrev != nullptr ? "SIG" + std::string(szAbbrev) : "signal " + std::to_string(nSignal);
    if (szText != nullptr)
        strText += std::string(" (") + szText + ")";
    return strText;
}
