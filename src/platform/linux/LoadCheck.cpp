#include "platform/LoadCheck.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr char kLoaded = 'L';
constexpr char kUnloaded = 'U';
constexpr char kFailed = 'F';

void Report(int nFd, char cStage)
{
    while (write(nFd, &cStage, 1) < 0 && errno == EINTR) {
    }
}

// In the child: only the load and unload, then out without this process's exit handlers.
[[noreturn]] void CheckInChild(IDynamicLibrary& api, const std::string& strNameOrPath, int nWriteFd)
{
    // The terminal's interrupt reaches the whole process group: it is this process's to take, and a
    // child whose parent went is ended with it.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    IDynamicLibrary::ModuleHandle hModule = api.Load(strNameOrPath);
    if (hModule == nullptr) {
        Report(nWriteFd, kFailed);
        _exit(0);
    }
    Report(nWriteFd, kLoaded);
    api.Free(hModule);
    Report(nWriteFd, kUnloaded);
    _exit(0);
}

} // namespace

ClLoadCheckChild::ClLoadCheckChild(IDynamicLibrary& api, const std::string& strNameOrPath)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    const pid_t nParent = getpid();
    const pid_t nPid = fork();
    if (nPid == 0) {
        close(fds[0]);
        // The parent may have gone before the death signal was asked for.
        if (getppid() != nParent)
            _exit(1);
        CheckInChild(api, strNameOrPath, fds[1]);
    }
    close(fds[1]);
    if (nPid < 0) {
        close(fds[0]);
        return;
    }
    m_nPid = nPid;
    m_nReadFd = fds[0];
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

ELoadCheckStage ClLoadCheckChild::Wait()
{
    for (;;) {
        char cStage = 0;
        const ssize_t nRead = read(m_nReadFd, &cStage, 1);
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0)
            return m_eStage.load();
        if (cStage == kLoaded)
            m_eStage = ELoadCheckStage::eLoaded;
        else if (cStage == kUnloaded)
            m_eStage = ELoadCheckStage::eUnloaded;
        else if (cStage == kFailed)
            m_eStage = ELoadCheckStage::eFailed;
        if (m_eStage == ELoadCheckStage::eUnloaded || m_eStage == ELoadCheckStage::eFailed)
            return m_eStage.load();
    }
}

void ClLoadCheckChild::Kill()
{
    if (m_nPid > 0)
        kill(m_nPid, SIGKILL);
}
