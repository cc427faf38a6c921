/*
 * Runs a real program as a child process and collects its output, exit code or ending signal. The
 * constructor wires pipes and, if asked, a pseudo-terminal, then spawns the child. Input and Type
 * feed it, while Pump moves whatever it wrote into strings that the waiting calls share through
 * STState. Finish comes last: it closes the input, drains the outputs, reaps the child and moves
 * the collected text into the result. If Finish was not called and the child was not reaped, the
 * destructor kills it.
 */
#include "support/RunFixtureProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// For calls that return their error number instead of setting errno, such as the posix_spawn
// family and ptsname_r; 0 is success.
void Check(int nError, const char* szWhat)
{
    if (nError != 0)
        throw std::system_error(nError, std::generic_category(), szWhat);
}

// A descriptor that closes itself.
class ClFd
{
public:
    explicit ClFd(int fd = -1) : m_fd(fd) {}
    ~ClFd() { Close(); }
    ClFd(const ClFd&) = delete;
    ClFd& operator=(const ClFd&) = delete;
    ClFd& operator=(int fd)
    {
        Close();
        m_fd = fd;
        return *this;
    }

    int Get() const { return m_fd; }
    // Gives up ownership: the caller must close the descriptor, and the destructor no longer does.
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Close()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// Both ends of a pipe.
struct ClPipe
{
    ClFd read;
    ClFd write;

    ClPipe()
    {
        std::array<int, 2> fds{-1, -1};
        // Close-on-exec keeps these descriptors out of the child, which gets only the copies made
        // by dup2. If it inherited the write end of its own input, it would never see that input
        // end.
        if (pipe2(fds.data(), O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe2");
        read = fds[0];
        write = fds[1];
    }
};

// The controlling side of a new pseudo-terminal, and its terminal side held open for looking at it.
class ClPseudoTerminal
{
public:
    // O_NOCTTY keeps this process from taking the terminal as its own controlling terminal. The
    // terminal side can be opened only after grantpt and unlockpt.
    ClPseudoTerminal() : m_Master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        if (m_Master.Get() < 0 || grantpt(m_Master.Get()) != 0 || unlockpt(m_Master.Get()) != 0)
            throw std::system_error(errno, std::generic_category(), "posix_openpt");
        char szName[128];
        Check(ptsname_r(m_Master.Get(), szName, sizeof szName), "ptsname_r");
        m_strDevice = szName;
        m_Terminal = open(szName, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_Terminal.Get() < 0)
            throw std::system_error(errno, std::generic_category(), "open pseudo-terminal");
    }

    const std::string& Device() const { return m_strDevice; }
    // With the last descriptor of its controlling side the terminal is hung up.
    void HangUp() { m_Master.Close(); }
    void Type(const std::string& strKeys) const
    {
        const ssize_t nWritten = write(m_Master.Get(), strKeys.data(), strKeys.size());
        (void)nWritten;
    }
    // As Ctrl-S at the keyboard does, but taken before this returns.
    void StopOutput() const { tcflow(m_Terminal.Get(), TCOOFF); }
    termios Attributes() const
    {
        termios attributes{};
        tcgetattr(m_Terminal.Get(), &attributes);
        return attributes;
    }
    // Takes the typed keys that no program has read yet; they are consumed by this. Line mode is
    // switched off so that keys without a newline count too, and VMIN and VTIME of 0 make read
    // return 0 at once when nothing is left. TCSANOW changes the mode without discarding waiting
    // input, and the former settings are put back at the end.
    std::string Unread() const
    {
        const termios saved = Attributes();
        termios peek = saved;
        peek.c_lflag &= ~static_cast<tcflag_t>(ICANON);
        peek.c_cc[VMIN] = 0;
        peek.c_cc[VTIME] = 0;
        tcsetattr(m_Terminal.Get(), TCSANOW, &peek);
        std::string strUnread;
        char buffer[64];
        ssize_t nRead = 0;
        while ((nRead = read(m_Terminal.Get(), buffer, sizeof buffer)) > 0)
            strUnread.append(buffer, static_cast<std::size_t>(nRead));
        tcsetattr(m_Terminal.Get(), TCSANOW, &saved);
        return strUnread;
    }

private:
    ClFd m_Master;
    ClFd m_Terminal;
    std::string m_strDevice;
};

// Spawn attributes that start the child with the signal actions and mask a shell would give it,
// whatever this process ignores or blocks.
class ClSpawnAttributes
{
public:
    ClSpawnAttributes()
    {
        Check(posix_spawnattr_init(&m_Attributes), "posix_spawnattr_init");
        sigset_t defaults;
        sigemptyset(&defaults);
        // Ignored signals stay ignored across exec, and ClStartedProgram ignores SIGPIPE in this
        // process from the first start on, so later children would inherit that.
        for (const int nSignal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            sigaddset(&defaults, nSignal);
        posix_spawnattr_setsigdefault(&m_Attributes, &defaults);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&m_Attributes, &none);
        // Each set above takes effect only with its flag. SETSID gives the child a session without
        // a controlling terminal, which it needs to acquire the pseudo-terminal.
        posix_spawnattr_setflags(&m_Attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~ClSpawnAttributes() { posix_spawnattr_destroy(&m_Attributes); }
    ClSpawnAttributes(const ClSpawnAttributes&) = delete;
    ClSpawnAttributes& operator=(const ClSpawnAttributes&) = delete;

    const posix_spawnattr_t* Get() const { return &m_Attributes; }

private:
    posix_spawnattr_t m_Attributes;
};

} // namespace

struct ClStartedProgram::STState
{
    std::string strProgram;
    pid_t pid = -1;
    // Set by Finish, after which the destructor has nothing to kill or reap.
    bool bEnded = false;
    // The wait status once the program was reaped.
    std::optional<int> status;
    ClFd input;
    ClFd output;
    ClFd error;
    std::string strOut;
    std::string strErr;
    std::unique_ptr<ClPseudoTerminal> pTerminal;
    termios terminalAtStart{};

    // Reads what the open outputs have, waiting at most nTimeoutMs (-1: until something comes);
    // false once both have ended.
    bool Pump(int nTimeoutMs)
    {
        // The two arrays run in step: entry n of polls fills the string and closes the descriptor
        // in entry n of targets. A descriptor of -1 is skipped by poll, so one stream can end
        // before the other.
        std::array<pollfd, 2> polls{pollfd{output.Get(), POLLIN, 0}, pollfd{error.Get(), POLLIN, 0}};
        std::array<std::pair<ClFd*, std::string*>, 2> targets{std::pair{&output, &strOut}, std::pair{&error, &strErr}};
        if (output.Get() < 0 && error.Get() < 0)
            return false;
        const int nReady = poll(polls.data(), polls.size(), nTimeoutMs);
        // An interrupted poll is no error: the loop below is skipped and true tells the caller to
        // try again.
        if (nReady < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "poll");
        for (std::size_t n = 0; nReady > 0 && n < polls.size(); ++n) {
            if (polls[n].fd < 0 || polls[n].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t nRead = read(polls[n].fd, buffer, sizeof buffer);
            if (nRead > 0)
                targets[n].second->append(buffer, static_cast<std::size_t>(nRead));
            else
                targets[n].first->Close();
        }
        return true;
    }
};

ClStartedProgram::ClStartedProgram(const std::vector<std::string>& vArgs, const STOptions& options)
    : m_pState(std::make_unique<STState>())
{
    STState& state = *m_pState;
    state.strProgram = vArgs.empty() ? std::string() : vArgs.front();
    ClPipe input, output, error;
    if (options.bTerminal) {
        state.pTerminal = std::make_unique<ClPseudoTerminal>();
        state.terminalAtStart = state.pTerminal->Attributes();
    }

    // The arrays point into vArgs, options and environ without copying, so these must stay
    // unchanged until posix_spawn returns. Both lists end with a null pointer.
    std::vector<char*> argv;
    for (const std::string& strArg : vArgs)
        argv.push_back(const_cast<char*>(strArg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** ppEntry = environ; *ppEntry != nullptr; ++ppEntry)
        envp.push_back(*ppEntry);
    for (const std::string& strEntry : options.vExtraEnvironment)
        envp.push_back(const_cast<char*>(strEntry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    Check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    // File actions run in the child in the order they are added. Standard input is this pipe even
    // with a terminal, so typed keys reach the program only through the terminal itself.
    posix_spawn_file_actions_adddup2(&actions, input.read.Get(), STDIN_FILENO);
    if (options.eOutput == EOutput::eClosed)
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    else if (options.eOutput == EOutput::ePipe)
        posix_spawn_file_actions_adddup2(&actions, output.write.Get(), STDOUT_FILENO);
    if (options.eOutput != EOutput::eTerminal)
        posix_spawn_file_actions_adddup2(&actions, error.write.Get(), STDERR_FILENO);
    // The folder changes before the program is executed, so a relative program path is resolved
    // against workingFolder.
    posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
    // Opened in the new session, the terminal becomes the child's controlling terminal.
    if (state.pTerminal)
        posix_spawn_file_actions_addopen(&actions, 3, state.pTerminal->Device().c_str(), O_RDWR, 0);
    // Descriptor 3 is open by now. The pipe ends were copied before it was opened, so a pipe end
    // that happened to have number 3 is not lost.
    if (state.pTerminal && options.eOutput == EOutput::eTerminal) {
        posix_spawn_file_actions_adddup2(&actions, 3, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, 3, STDERR_FILENO);
    }
    const ClSpawnAttributes attributes;
    const int nSpawn = posix_spawn(&state.pid, argv[0], &actions, attributes.Get(), argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Throwing from the constructor means the destructor does not run, so its kill and waitpid
    // never act on a child that was not started.
    Check(nSpawn, "posix_spawn");

    // The child's ends close here, so the outputs end when the child's copies do.
    state.input = input.write.Release();
    // In the other modes output stays -1, which Pump, WaitForOutput and Finish take as already
    // ended.
    if (options.eOutput == EOutput::ePipe)
        state.output = output.read.Release();
    if (options.eOutput != EOutput::eTerminal)
        state.error = error.read.Release();
    // A child that does not read its input must not end the test.
    signal(SIGPIPE, SIG_IGN);
}

ClStartedProgram::~ClStartedProgram()
{
    // Once reaped, the pid may belong to another process and must not be killed.
    if (m_pState->bEnded || m_pState->status)
        return;
    kill(m_pState->pid, SIGKILL);
    int nStatus = 0;
    while (waitpid(m_pState->pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
}

// Closes the input even when the text is empty, so a program that reads to the end of its input
// can go on; nothing more can be sent afterwards.
void ClStartedProgram::Input(const std::string& strInput)
{
    if (!strInput.empty()) {
        const ssize_t nWritten = write(m_pState->input.Get(), strInput.data(), strInput.size());
        (void)nWritten;
    }
    m_pState->input.Close();
}

// Searches all standard output collected so far, so text split over two reads is found and text
// that came earlier matches at once. It gives up early when the output has ended.
bool ClStartedProgram::WaitForOutput(const std::string& strText, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_pState->strOut.find(strText) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_pState->output.Get() < 0 || !m_pState->Pump(static_cast<int>(left.count())))
            return false;
    }
    return true;
}

// Leaves the pipe without a reader: the program's next write raises SIGPIPE or fails with EPIPE.
void ClStartedProgram::CloseOutput()
{
    m_pState->output.Close();
}

void ClStartedProgram::Signal(int nSignal) const
{
    kill(m_pState->pid, nSignal);
}

pid_t ClStartedProgram::Pid() const
{
    return m_pState->pid;
}

// Keeps reading the outputs while it waits, since a child blocked on a full pipe would never end.
// The status is checked at least once, even with a limit of 0, and kept, because a child can be
// reaped only once.
bool ClStartedProgram::WaitForEnd(std::chrono::milliseconds limit)
{
    STState& state = *m_pState;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!state.status) {
        int nStatus = 0;
        const pid_t ended = waitpid(state.pid, &nStatus, WNOHANG);
        if (ended == state.pid)
            state.status = nStatus;
        else if (std::chrono::steady_clock::now() > deadline)
            return false;
        else if (!state.Pump(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// This and the other calls that go through pTerminal need a program started with bTerminal;
// otherwise the pointer is null.
void ClStartedProgram::HangUpTerminal()
{
    m_pState->pTerminal->HangUp();
}

void ClStartedProgram::StopTerminalOutput()
{
    m_pState->pTerminal->StopOutput();
}

void ClStartedProgram::Type(const std::string& strKeys)
{
    m_pState->pTerminal->Type(strKeys);
}

// Read before the child was spawned, so it holds the settings the program found; all zero without
// a terminal.
const termios& ClStartedProgram::TerminalAttributesAtStart() const
{
    return m_pState->terminalAtStart;
}

termios ClStartedProgram::TerminalAttributes() const
{
    return m_pState->pTerminal->Attributes();
}

// Takes the switch out of line mode (ICANON cleared) as the sign that the program now reads single
// keys, and looks every 5 ms.
bool ClStartedProgram::WaitForKeyRead(std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while ((TerminalAttributes().c_lflag & ICANON) != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string ClStartedProgram::UnreadTerminalInput() const
{
    return m_pState->pTerminal->Unread();
}

STProcessResult ClStartedProgram::Finish(std::chrono::milliseconds limit)
{
    STState& state = *m_pState;
    state.input.Close();
    // One deadline covers both phases: with a limit of 1000 ms and outputs that end after 700,
    // about 300 ms remain for the program to end.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto msLeft = [&deadline] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Never negative, because poll would take a negative time as waiting without limit.
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    };
    while (msLeft() > 0 && state.Pump(msLeft())) {
    }
    // The program may have ended while a process it started still holds an output open; that
    // counts as a failure too.
    const bool bOutputEnded = state.output.Get() < 0 && state.error.Get() < 0;
    if (!WaitForEnd(std::chrono::milliseconds(msLeft())) || !bOutputEnded) {
        ADD_FAILURE() << state.strProgram << " had not ended and closed its output after "
                      << limit.count() << " ms; it was killed";
        kill(state.pid, SIGKILL);
        int nStatus = 0;
        while (!state.status && waitpid(state.pid, &nStatus, 0) < 0 && errno == EINTR) {
        }
        if (!state.status)
            state.status = nStatus;
    }
    state.bEnded = true;
    STProcessResult result;
    result.nPid = state.pid;
    const int nStatus = state.status.value_or(0);
    // Exit code 3 gives nExitCode 3 and nSignal 0; an end by SIGKILL gives -1 and 9.
    result.nExitCode = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    result.nSignal = WIFSIGNALED(nStatus) ? WTERMSIG(nStatus) : 0;
    result.strOut = std::move(state.strOut);
    result.strErr = std::move(state.strErr);
    return result;
}

STProcessResult RunProcess(const std::vector<std::string>& vArgs, const std::string& strInput,
                           const std::filesystem::path& workingFolder,
                           const std::vector<std::string>& vExtraEnvironment)
{
    ClStartedProgram program(vArgs, {workingFolder, vExtraEnvironment});
    program.Input(strInput);
    return program.Finish();
}

STProcessResult RunProcessAtTerminal(const std::vector<std::string>& vArgs, const std::string& strInput,
                                     const std::string& strTyped, const std::filesystem::path& workingFolder)
{
    ClStartedProgram program(vArgs, {workingFolder, {}, ClStartedProgram::EOutput::ePipe, true});
    // Typed before the input is closed, so the keys already wait in the terminal when the program
    // sees its input end.
    program.Type(strTyped);
    program.Input(strInput);
    return program.Finish();
}
