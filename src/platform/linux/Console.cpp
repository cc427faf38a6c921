#include "platform/Console.h"

#include <cerrno>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Switches the terminal to unbuffered input without echo for its lifetime.
class ClRawTerminal
{
public:
    explicit ClRawTerminal(int fd) : m_nFd(fd)
    {
        if (tcgetattr(m_nFd, &m_Saved) != 0)
            return;
        termios raw = m_Saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        m_bActive = tcsetattr(m_nFd, TCSANOW, &raw) == 0;
    }
    ~ClRawTerminal()
    {
        if (m_bActive)
            tcsetattr(m_nFd, TCSANOW, &m_Saved);
    }
    ClRawTerminal(const ClRawTerminal&) = delete;
    ClRawTerminal& operator=(const ClRawTerminal&) = delete;

private:
    int m_nFd;
    termios m_Saved{};
    bool m_bActive = false;
};

// The process's terminal, opened for one key when standard input is redirected.
class ClTerminalFile
{
public:
    ClTerminalFile() : m_nFd(open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC)) {}
    ~ClTerminalFile()
    {
        if (m_nFd >= 0)
            close(m_nFd);
    }
    ClTerminalFile(const ClTerminalFile&) = delete;
    ClTerminalFile& operator=(const ClTerminalFile&) = delete;

    int Fd() const { return m_nFd; }

private:
    int m_nFd;
};

std::optional<int> ReadOneByte(int fd)
{
    unsigned char byte = 0;
    ssize_t count = 0;
    do
        count = read(fd, &byte, 1);
    while (count < 0 && errno == EINTR);
    if (count != 1)
        return std::nullopt;
    return byte;
}

class ClSystemConsole final : public IConsole
{
public:
    std::optional<int> ReadKey() override
    {
        if (isatty(STDIN_FILENO))
            return ReadRawKey(STDIN_FILENO);
        // Input redirected (a pipe, a file): the operator still answers at the terminal.
        const ClTerminalFile terminal;
        if (terminal.Fd() >= 0)
            return ReadRawKey(terminal.Fd());
        return ReadOneByte(STDIN_FILENO);
    }

    // A Linux process keeps its terminal; the window simply does not use it.
    void Release() override {}

private:
    static std::optional<int> ReadRawKey(int fd)
    {
        const ClRawTerminal raw(fd);
        return ReadOneByte(fd);
    }
};

} // namespace

std::shared_ptr<IConsole> CreateSystemConsole()
{
    return std::make_shared<ClSystemConsole>();
}
