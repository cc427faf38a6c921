#include "platform/Console.h"

#include <cerrno>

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

class ClSystemConsole final : public IConsole
{
public:
    std::optional<int> ReadKey() override
    {
        std::optional<ClRawTerminal> raw;
        if (isatty(STDIN_FILENO))
            raw.emplace(STDIN_FILENO);
        unsigned char byte = 0;
        ssize_t count = 0;
        do
            count = read(STDIN_FILENO, &byte, 1);
        while (count < 0 && errno == EINTR);
        if (count != 1)
            return std::nullopt;
        return byte;
    }

    // A Linux process keeps its terminal; the window simply does not use it.
    void Release() override {}
};

} // namespace

std::shared_ptr<IConsole> CreateSystemConsole()
{
    return std::make_shared<ClSystemConsole>();
}
