#include "support/RunFixtureProcess.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Both ends of a pipe, closed when they go out of scope.
struct ClPipe
{
    std::array<int, 2> fds{-1, -1};

    ClPipe()
    {
        if (pipe2(fds.data(), O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    ~ClPipe()
    {
        Close(0);
        Close(1);
    }
    ClPipe(const ClPipe&) = delete;
    ClPipe& operator=(const ClPipe&) = delete;

    void Close(int nEnd)
    {
        if (fds[nEnd] >= 0)
            close(fds[nEnd]);
        fds[nEnd] = -1;
    }
};

void Check(int nError, const char* szWhat)
{
    if (nError != 0)
        throw std::system_error(nError, std::generic_category(), szWhat);
}

// The controlling side of a new pseudo-terminal.
class ClPseudoTerminal
{
public:
    ClPseudoTerminal() : m_nMaster(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        if (m_nMaster < 0 || grantpt(m_nMaster) != 0 || unlockpt(m_nMaster) != 0) {
            const int nError = errno;
            Close();
            throw std::system_error(nError, std::generic_category(), "posix_openpt");
        }
        char szName[128];
        Check(ptsname_r(m_nMaster, szName, sizeof szName), "ptsname_r");
        m_strDevice = szName;
    }
    ~ClPseudoTerminal() { Close(); }
    ClPseudoTerminal(const ClPseudoTerminal&) = delete;
    ClPseudoTerminal& operator=(const ClPseudoTerminal&) = delete;

    const std::string& Device() const { return m_strDevice; }
    void Type(const std::string& strKeys)
    {
        const ssize_t nWritten = write(m_nMaster, strKeys.data(), strKeys.size());
        (void)nWritten;
    }

private:
    void Close()
    {
        if (m_nMaster >= 0)
            close(m_nMaster);
        m_nMaster = -1;
    }

    int m_nMaster;
    std::string m_strDevice;
};

// The child starts a session of its own. With a terminal it opens the terminal first, which makes it
// the session's controlling terminal; without one the child has no terminal at all.
STProcessResult Spawn(const std::vector<std::string>& vArgs, const std::string& strInput,
                      const std::filesystem::path& workingFolder, const std::vector<std::string>& vExtraEnvironment,
                      ClPseudoTerminal* pTerminal, const std::string& strTyped)
{
    ClPipe input, output, error;

    std::vector<char*> argv;
    for (const std::string& strArg : vArgs)
        argv.push_back(const_cast<char*>(strArg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** ppEntry = environ; *ppEntry != nullptr; ++ppEntry)
        envp.push_back(*ppEntry);
    for (const std::string& strEntry : vExtraEnvironment)
        envp.push_back(const_cast<char*>(strEntry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    Check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    posix_spawn_file_actions_adddup2(&actions, input.fds[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error.fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    if (pTerminal != nullptr)
        posix_spawn_file_actions_addopen(&actions, 3, pTerminal->Device().c_str(), O_RDWR, 0);
    posix_spawnattr_t attributes;
    Check(posix_spawnattr_init(&attributes), "posix_spawnattr_init");
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    STProcessResult result;
    pid_t pid = 0;
    const int nSpawn = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    Check(nSpawn, "posix_spawn");
    result.nPid = pid;
    if (pTerminal != nullptr)
        pTerminal->Type(strTyped);

    input.Close(0);
    output.Close(1);
    error.Close(1);
    // A child that does not read its input must not block the test.
    signal(SIGPIPE, SIG_IGN);
    if (!strInput.empty()) {
        const ssize_t nWritten = write(input.fds[1], strInput.data(), strInput.size());
        (void)nWritten;
    }
    input.Close(1);

    std::array<pollfd, 2> polls{pollfd{output.fds[0], POLLIN, 0}, pollfd{error.fds[0], POLLIN, 0}};
    std::array<std::string*, 2> targets{&result.strOut, &result.strErr};
    int nOpen = 2;
    while (nOpen > 0) {
        if (poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (std::size_t n = 0; n < polls.size(); ++n) {
            if (polls[n].fd < 0 || polls[n].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t nRead = read(polls[n].fd, buffer, sizeof buffer);
            if (nRead > 0)
                targets[n]->append(buffer, static_cast<std::size_t>(nRead));
            else {
                polls[n].fd = -1;
                --nOpen;
            }
        }
    }

    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    result.nExitCode = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    return result;
}

} // namespace

STProcessResult RunProcess(const std::vector<std::string>& vArgs, const std::string& strInput,
                           const std::filesystem::path& workingFolder,
                           const std::vector<std::string>& vExtraEnvironment)
{
    return Spawn(vArgs, strInput, workingFolder, vExtraEnvironment, nullptr, "");
}

STProcessResult RunProcessAtTerminal(const std::vector<std::string>& vArgs, const std::string& strInput,
                                     const std::string& strTyped, const std::filesystem::path& workingFolder)
{
    ClPseudoTerminal terminal;
    return Spawn(vArgs, strInput, workingFolder, {}, &terminal, strTyped);
}
