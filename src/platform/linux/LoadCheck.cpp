#include "platform/LoadCheck.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/DynamicLibrary.h"
#include "platform/FaultCatch.h"
#include "platform/linux/LoadCheckAlongside.h"
#include "platform/MakersChildren.h"

extern char** environ;

namespace {

constexpr char kBegun = 'B';
constexpr char kLoaded = 'L';
constexpr char kUnloaded = 'U';
constexpr char kFailed = 'F';
// Where the check's program reports.
constexpr int kReportFd = 3;
constexpr const char* kProgramName = "zelmorix-load-check";
// A process the library started may write to the pipe too, without end: one pass reads this much at most.
constexpr int kReadsPerPass = 64;
// The signals that end a run, which the check blocks only until it runs.
constexpr const auto& kInterrupts = kMakersInterrupts;

sigset_t InterruptSet()
{
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (const int nSignal : kInterrupts)
        sigaddset(&interrupts, nSignal);
    return interrupts;
}

// What the library starts gets the default mask and actions, so that SIGTERM ends it. An interrupt that
// came during the spawn was meant for the program, which takes its own: the ignore drops it.
void UnblockInterrupts()
{
    for (const int nSignal : kInterrupts)
        signal(nSignal, SIG_IGN);
    const sigset_t interrupts = InterruptSet();
    sigprocmask(SIG_UNBLOCK, &interrupts, nullptr);
    for (const int nSignal : kInterrupts)
        signal(nSignal, SIG_DFL);
}

// This process's environment with the entries of vSettings in place of its own of the same names.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& vSettings)
{
    const auto nameOf = [](const std::string& strEntry) { return strEntry.substr(0, strEntry.find('=') + 1); };
    std::vector<std::string> vEnvironment;
    for (char** ppEntry = environ; *ppEntry != nullptr; ++ppEntry) {
        std::string strEntry = *ppEntry;
        if (std::none_of(vSettings.begin(), vSettings.end(),
                         [&](const std::string& strSetting) { return nameOf(strSetting) == nameOf(strEntry); }))
            vEnvironment.push_back(std::move(strEntry));
    }
    vEnvironment.insert(vEnvironment.end(), vSettings.begin(), vSettings.end());
    return vEnvironment;
}

void Report(char cStage)
{
    while (write(kReportFd, &cStage, 1) < 0 && errno == EINTR) {
    }
}

const char* StageWords(ELoadCheckStage eStage)
{
    return eStage == ELoadCheckStage::eLoaded ? "unloading" : "loading";
}

// Owns a spawn's attributes and file actions.
class ClSpawnSetup
{
public:
    ClSpawnSetup()
    {
        posix_spawnattr_init(&m_Attributes);
        posix_spawn_file_actions_init(&m_Actions);
    }
    ~ClSpawnSetup()
    {
        posix_spawn_file_actions_destroy(&m_Actions);
        posix_spawnattr_destroy(&m_Attributes);
    }
    ClSpawnSetup(const ClSpawnSetup&) = delete;
    ClSpawnSetup& operator=(const ClSpawnSetup&) = delete;

    // A process group of its own, so that the terminal's interrupt is this process's to take; every signal
    // at its default, whatever the starting thread had, but the interrupts blocked: one that comes while
    // the process is being made, still in this one's group, stays pending and never ends the check.
    // The check's program unblocks them before the load (UnblockInterrupts).
    bool Prepare(int nReportFd)
    {
        const sigset_t interrupts = InterruptSet();
        sigset_t all;
        sigfillset(&all);
        return posix_spawnattr_setflags(&m_Attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                           POSIX_SPAWN_SETSIGDEF) == 0 &&
               posix_spawnattr_setpgroup(&m_Attributes, 0) == 0 &&
               posix_spawnattr_setsigmask(&m_Attributes, &interrupts) == 0 &&
               posix_spawnattr_setsigdefault(&m_Attributes, &all) == 0 && NothingOfTheCallersStandardFiles() &&
               posix_spawn_file_actions_adddup2(&m_Actions, nReportFd, kReportFd) == 0;
    }

    const posix_spawnattr_t* Attributes() const { return &m_Attributes; }
    const posix_spawn_file_actions_t* Actions() const { return &m_Actions; }

private:
    // The check's standard input, output and error are not the caller's terminal or pipe: a process the
    // library starts there (a device SDK's service) keeps them, and a `| tee` would wait for it.
    bool NothingOfTheCallersStandardFiles()
    {
        for (const int nFd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            if (posix_spawn_file_actions_addopen(&m_Actions, nFd, "/dev/null",
                                                 nFd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0) != 0)
                return false;
        }
        return true;
    }

    posix_spawnattr_t m_Attributes;
    posix_spawn_file_actions_t m_Actions;
};

} // namespace

std::string STLoadCheckEnd::Text() const
{
    std::string strHow;
    if (nSignal != 0) {
        strHow = "ended by " + SignalText(nSignal);
    } else {
        strHow = "exited with status " + std::to_string(nExitCode);
    }
    if (eStage == ELoadCheckStage::eUnloaded)
        return strHow + " after its unload";
    if (eStage == ELoadCheckStage::eFailed)
        return strHow + " after its load failed";
    return strHow + " while " + StageWords(eStage);
}

std::filesystem::path LoadCheckProgramBeside(const std::filesystem::path& exe)
{
    return exe.parent_path() / kProgramName;
}

ClLoadCheckChild::ClLoadCheckChild(const std::filesystem::path& program, const std::string& strNameOrPath,
                                   const std::vector<std::string>& vSettings,
                                   const std::vector<std::string>& vProgramLibraries)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        m_nStartError = errno;
        return;
    }
    // The write end must not already be the report's number: a dup2 onto itself would leave it to close
    // at the exec.
    if (fds[1] <= kReportFd) {
        const int nMoved = fcntl(fds[1], F_DUPFD_CLOEXEC, kReportFd + 1);
        close(fds[1]);
        fds[1] = nMoved;
        if (nMoved < 0) {
            m_nStartError = errno;
            close(fds[0]);
            return;
        }
    }
    // The pipe is read on each pass without waiting.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    ClSpawnSetup setup;
    const std::string strParent = std::to_string(getpid());
    const std::string strProgram = program.string();
    std::vector<char*> vArgs = {const_cast<char*>(strProgram.c_str()), const_cast<char*>(strParent.c_str()),
                                const_cast<char*>(strNameOrPath.c_str())};
    for (const std::string& strLibrary : vProgramLibraries)
        vArgs.push_back(const_cast<char*>(strLibrary.c_str()));
    vArgs.push_back(nullptr);
    std::vector<std::string> vEnvironment = EnvironmentWith(vSettings);
    std::vector<char*> vEnvironmentEntries;
    for (std::string& strEntry : vEnvironment)
        vEnvironmentEntries.push_back(strEntry.data());
    vEnvironmentEntries.push_back(nullptr);
    pid_t nPid = -1;
    m_nStartError = setup.Prepare(fds[1]) ? posix_spawn(&nPid, strProgram.c_str(), setup.Actions(), setup.Attributes(),
                                                        vArgs.data(), vEnvironmentEntries.data())
                                          : EINVAL;
    close(fds[1]);
    if (m_nStartError != 0) {
        close(fds[0]);
        return;
    }
    m_nPid = nPid;
    m_nReadFd = fds[0];
    m_Spawned = std::chrono::steady_clock::now();
}

ClLoadCheckChild::~ClLoadCheckChild()
{
    if (m_nPid <= 0)
        return;
    Kill();
    while (waitpid(m_nPid, nullptr, 0) < 0 && errno == EINTR) {
    }
    close(m_nReadFd);
}

std::string ClLoadCheckChild::StartError() const
{
    return Started() ? std::string() : std::string(strerror(m_nStartError));
}

STLoadCheckEnd ClLoadCheckChild::Wait()
{
    WaitForAll({this});
    return m_End;
}

void ClLoadCheckChild::WaitForAll(const std::vector<ClLoadCheckChild*>& vChecks,
                                  std::optional<std::chrono::milliseconds> bound)
{
    // The report's end may close long before the process ends or long after (a process the library
    // started holds it): the process's end is looked for on each pass, whatever the pipe's state.
    constexpr int kPassMs = 20;
    for (;;) {
        std::vector<pollfd> vOpen;
        std::vector<ClLoadCheckChild*> vReading;
        bool bAllEnded = true;
        bool bAllPastDeadline = true;
        const auto now = std::chrono::steady_clock::now();
        for (ClLoadCheckChild* pCheck : vChecks) {
            if (pCheck->Ended() || !pCheck->Started() || pCheck->TryEnd())
                continue;
            if (!pCheck->m_bReportsClosed) {
                vOpen.push_back({pCheck->m_nReadFd, POLLIN, 0});
                vReading.push_back(pCheck);
            }
            bAllEnded = false;
            bAllPastDeadline = bAllPastDeadline && bound && now >= pCheck->Deadline(*bound);
        }
        if (bAllEnded || bAllPastDeadline)
            return;
        if (poll(vOpen.data(), vOpen.size(), kPassMs) < 0 && errno != EINTR)
            return;
        for (std::size_t n = 0; n < vOpen.size(); ++n) {
            if (vOpen[n].revents != 0 && !vReading[n]->ReadReports())
                vReading[n]->m_bReportsClosed = true;
        }
    }
}

std::chrono::steady_clock::time_point ClLoadCheckChild::Deadline(std::chrono::milliseconds bound) const
{
    const std::chrono::steady_clock::rep nBegun = m_nBegun.load();
    if (nBegun != 0)
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(nBegun)) + bound;
    return m_Spawned + 2 * bound;
}

std::chrono::steady_clock::duration ClLoadCheckChild::Held() const
{
    const std::chrono::steady_clock::rep nBegun = m_nBegun.load();
    const auto since =
        nBegun != 0 ? std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(nBegun)) : m_Spawned;
    return std::chrono::steady_clock::now() - since;
}

bool ClLoadCheckChild::ReadReports()
{
    char stages[64];
    for (int nPass = 0; nPass < kReadsPerPass; ++nPass) {
        const ssize_t nRead = read(m_nReadFd, stages, sizeof stages);
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0)
            return nRead < 0 && errno == EAGAIN;
        for (ssize_t n = 0; n < nRead; ++n) {
            if (stages[n] == kBegun)
                m_nBegun = std::chrono::steady_clock::now().time_since_epoch().count();
            else if (stages[n] == kLoaded)
                m_eStage = ELoadCheckStage::eLoaded;
            else if (stages[n] == kUnloaded)
                m_eStage = ELoadCheckStage::eUnloaded;
            else if (stages[n] == kFailed)
                m_eStage = ELoadCheckStage::eFailed;
        }
    }
    return true;
}

bool ClLoadCheckChild::TryEnd()
{
    // The process is left a zombie until the destructor, so that Kill never reaches a process that took
    // its number meanwhile.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(m_nPid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
        return false;
    // Whatever it reported is in the pipe by now.
    if (!m_bReportsClosed && !ReadReports())
        m_bReportsClosed = true;
    m_End.eStage = m_eStage.load();
    if (info.si_code == CLD_EXITED)
        m_End.nExitCode = info.si_status;
    else
        m_End.nSignal = info.si_status;
    m_bEnded = true;
    return true;
}

void ClLoadCheckChild::Kill()
{
    if (m_nPid > 0)
        kill(m_nPid, SIGKILL);
}

int LoadCheckMain(int argc, char* argv[])
{
    if (argc < 3)
        return 2;
    // Ended with the thread that started it; a parent gone before that was asked for ends it here.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::to_string(getppid()) != argv[1])
        return 1;
    UnblockInterrupts();
    const std::shared_ptr<IDynamicLibrary> pApi = CreateLinuxDynamicLibrary();
    Report(kBegun);
    IDynamicLibrary::ModuleHandle hModule = pApi->Load(argv[2]);
    if (hModule == nullptr && argc > 3) {
        // Each stage is given the bound anew: the program's libraries, then the library's own load.
        Report(kBegun);
        LoadAlongside(argv + 3, argc - 3);
        Report(kBegun);
        hModule = pApi->Load(argv[2]);
    }
    if (hModule == nullptr) {
        Report(kFailed);
        _exit(0);
    }
    Report(kLoaded);
    pApi->Free(hModule);
    Report(kUnloaded);
    // Out without the exit handlers: what the library left behind is not this program's to end.
    _exit(0);
}
