#include "platform/Console.h"

#include <cerrno>
#include <csignal>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/linux/SignalHandlers.h"

namespace {

// How long the rest of a key's escape sequence may take to follow its first byte.
constexpr int kSequenceWaitMs = 50;
constexpr int kMaxSequenceBytes = 32;
// How long an operator who typed more than the answer's key ("yes" and Enter) may take between the keys
// of that line.
constexpr int kLineKeyWaitMs = 1000;
constexpr int kMaxLineBytes = 4096;

constexpr std::initializer_list<int> kEndingSignals{SIGINT, SIGQUIT, SIGTERM, SIGHUP};

constexpr int kEscape = 0x1B;
constexpr int kCtrlC = 0x03;
constexpr int kCtrlBackslash = 0x1C;

// The terminal as it was found, for a signal handler to put back. Written before the handler is set.
int g_nTerminalFd = -1;
termios g_SavedTerminal{};

void RestoreTerminalAndEnd(int nSignal)
{
    tcsetattr(g_nTerminalFd, TCSANOW, &g_SavedTerminal);
    EndBySignal(nSignal);
}

// Switches the terminal to unbuffered input without echo for its lifetime, and puts it back also when
// a signal ends the process meanwhile. Ctrl-C and Ctrl-\ are keys then, not signals.
//
// The ending signals are held back from before their handler is set and let in only while the key
// read waits (ppoll): one sent between leaving line mode and the wait would otherwise land outside a
// blocking call, where the thread sanitizer's runtime defers it, and can be lost while that runtime
// sets up the thread's first wait.
class ClRawTerminal
{
public:
    explicit ClRawTerminal(int fd) : m_nFd(fd)
    {
        if (tcgetattr(m_nFd, &m_Saved) != 0)
            return;
        g_nTerminalFd = m_nFd;
        g_SavedTerminal = m_Saved;
        m_Held.emplace(kEndingSignals);
        m_Handlers.emplace(kEndingSignals, RestoreTerminalAndEnd);
        termios raw = m_Saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        m_bActive = tcsetattr(m_nFd, TCSANOW, &raw) == 0;
    }
    ~ClRawTerminal()
    {
        if (m_bActive)
            tcsetattr(m_nFd, TCSANOW, &m_Saved);
        // A signal held back after the last wait ends the process here, while its handler is still set.
        m_Held.reset();
        m_Handlers.reset();
    }
    ClRawTerminal(const ClRawTerminal&) = delete;
    ClRawTerminal& operator=(const ClRawTerminal&) = delete;

    int Fd() const { return m_nFd; }

    // Waits for a byte (without a time limit for -1) in ppoll, which takes the held signals in for the
    // wait alone; a handler runs there at once also under the thread sanitizer, which holds signals back
    // during a plain read.
    bool WaitForByte(int nTimeoutMs) const
    {
        pollfd ready{m_nFd, POLLIN, 0};
        const timespec limit{nTimeoutMs / 1000, (nTimeoutMs % 1000) * 1'000'000L};
        const sigset_t* pWhileWaiting = m_Held ? &m_Held->WhileWaiting() : nullptr;
        int nReady = 0;
        do
            nReady = ppoll(&ready, 1, nTimeoutMs < 0 ? nullptr : &limit, pWhileWaiting);
        while (nReady < 0 && errno == EINTR);
        return nReady > 0;
    }

private:
    int m_nFd;
    termios m_Saved{};
    bool m_bActive = false;
    std::optional<ClHeldSignals> m_Held;
    std::optional<ClSignalHandlers> m_Handlers;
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

// A byte of the same key: one that follows within the short time a terminal takes to send a sequence.
std::optional<int> ReadFollowingByte(const ClRawTerminal& terminal)
{
    return terminal.WaitForByte(kSequenceWaitMs) ? ReadOneByte(terminal.Fd()) : std::nullopt;
}

// Takes the rest of a key that began with ESC ("ESC [ ... final", "ESC O x", or Alt with a key), so
// that none of it is left for the shell.
void ConsumeEscapeSequence(const ClRawTerminal& terminal)
{
    const std::optional<int> introducer = ReadFollowingByte(terminal);
    if (introducer == 'O') {
        ReadFollowingByte(terminal);
        return;
    }
    if (introducer != '[')
        return;
    for (int nByte = 0; nByte < kMaxSequenceBytes; ++nByte) {
        const std::optional<int> byte = ReadFollowingByte(terminal);
        if (!byte || (*byte >= 0x40 && *byte <= 0x7E))
            return;
    }
}

bool EndsTheLine(int nByte)
{
    return nByte == '\r' || nByte == '\n';
}

bool TakesTheAnswerBack(int nByte)
{
    return nByte == kCtrlC || nByte == kCtrlBackslash;
}

// Reads the rest of the line typed after the answer's key (the "es" of "yes" and the Enter), unechoed,
// so that none of it is left for the shell to run after the program. A Ctrl-C or Ctrl-\ typed there
// takes the answer back and is given instead of it.
std::optional<int> DiscardRestOfLine(const ClRawTerminal& terminal, std::optional<int> key)
{
    if (!key || EndsTheLine(*key) || TakesTheAnswerBack(*key))
        return key;
    for (int nByte = 0; nByte < kMaxLineBytes && terminal.WaitForByte(kLineKeyWaitMs); ++nByte) {
        const std::optional<int> byte = ReadOneByte(terminal.Fd());
        if (!byte || EndsTheLine(*byte))
            break;
        if (TakesTheAnswerBack(*byte))
            return byte;
    }
    return key;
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
        if (!raw.WaitForByte(-1))
            return std::nullopt;
        const std::optional<int> key = ReadOneByte(fd);
        if (key == kEscape)
            ConsumeEscapeSequence(raw);
        return DiscardRestOfLine(raw, key);
    }
};

} // namespace

std::shared_ptr<IConsole> CreateSystemConsole()
{
    return std::make_shared<ClSystemConsole>();
}
