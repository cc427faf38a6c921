#include "VirtualDisplay.h"

#include <array>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int kNumberFd = 3;
// Far beyond a server's start, 10 s and more of it seen with every core busy with sanitized runs; one
// that fails closes the descriptor at once.
constexpr int kStartTimeMs = 60000;

// The server's display number, as it writes it on the descriptor when it listens.
std::string ReadNumber(int nFd)
{
    std::string strNumber;
    char c = 0;
    pollfd ready{nFd, POLLIN, 0};
    while (poll(&ready, 1, kStartTimeMs) == 1 && read(nFd, &c, 1) == 1 && c != '\n')
        strNumber += c;
    return c == '\n' ? strNumber : std::string();
}

} // namespace

ClVirtualDisplay::ClVirtualDisplay()
{
    std::array<int, 2> pipeFds{};
    if (pipe2(pipeFds.data(), O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], kNumberFd);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string strFd = std::to_string(kNumberFd);
    std::array<std::string, 8> args{"/usr/bin/Xvfb", "-displayfd", strFd, "-screen", "0",
                                    "1024x768x24",   "-nolisten",  "tcp"};
    std::array<char*, args.size() + 1> argv{};
    for (std::size_t n = 0; n < args.size(); ++n)
        argv[n] = args[n].data();
    if (posix_spawn(&m_nPid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        m_nPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    const std::string strNumber = m_nPid > 0 ? ReadNumber(pipeFds[0]) : std::string();
    close(pipeFds[0]);
    if (!strNumber.empty())
        m_strName = ":" + strNumber;
}

ClVirtualDisplay::~ClVirtualDisplay()
{
    End();
}

void ClVirtualDisplay::End()
{
    if (m_nPid <= 0)
        return;
    kill(m_nPid, SIGTERM);
    int nStatus = 0;
    waitpid(m_nPid, &nStatus, 0);
    m_nPid = -1;
}
