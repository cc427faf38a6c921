#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>
#include <termios.h>

struct STProcessResult
{
    int nPid = 0;
    // The exit status (0..255), or -1 when the process did not exit normally.
    int nExitCode = -1;
    // The signal that ended the process, 0 when it exited.
    int nSignal = 0;
    std::string strOut;
    std::string strErr;
};

// Runs a program with the given arguments (argv[0] is the program path) in a working folder, feeds
// strInput to its standard input and closes it (so an empty input is end of input at once), and
// collects its output. Extra environment entries "NAME=value" are added to this process's environment.
// The program runs in a session of its own without a terminal, whatever terminal the tests have.
STProcessResult RunProcess(const std::vector<std::string>& vArgs, const std::string& strInput = "",
                           const std::filesystem::path& workingFolder = std::filesystem::current_path(),
                           const std::vector<std::string>& vExtraEnvironment = {});

// As RunProcess, but the program has a pseudo-terminal of its own as its controlling terminal, at which
// strTyped is typed once it has started; standard input and output stay the pipes.
STProcessResult RunProcessAtTerminal(const std::vector<std::string>& vArgs, const std::string& strInput,
                                     const std::string& strTyped,
                                     const std::filesystem::path& workingFolder = std::filesystem::current_path());

// A program started as RunProcess starts it (signals at their default actions, whatever this process
// ignores), which the test drives while it runs: it reads the output as far as it needs, lets the
// reader go away, types at the terminal and sends signals. A program still running when the object
// goes is killed.
class ClStartedProgram
{
public:
    enum class EOutput
    {
        ePipe,     // a pipe this object reads
        eClosed,   // no standard output at all
        eTerminal, // standard output and error at the pseudo-terminal (bTerminal), which nobody reads
    };
    struct STOptions
    {
        std::filesystem::path workingFolder = std::filesystem::current_path();
        std::vector<std::string> vExtraEnvironment;
        EOutput eOutput = EOutput::ePipe;
        // A pseudo-terminal as the controlling terminal.
        bool bTerminal = false;
    };

    ClStartedProgram(const std::vector<std::string>& vArgs, const STOptions& options);
    ~ClStartedProgram();

    ClStartedProgram(const ClStartedProgram&) = delete;
    ClStartedProgram& operator=(const ClStartedProgram&) = delete;

    // Writes to standard input and closes it.
    void Input(const std::string& strInput);
    // Reads standard output until it holds strText; false when the output ends or the time runs out first.
    bool WaitForOutput(const std::string& strText, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The reader of standard output goes away: what the program writes from now on has no reader.
    void CloseOutput();
    void Signal(int nSignal) const;
    pid_t Pid() const;
    // Waits for the program to end, reading its output meanwhile; false when the time runs out first.
    bool WaitForEnd(std::chrono::milliseconds limit);

    // The terminal: typing at it, its settings before the program started and now, and whether it reads
    // keys one by one (line mode off).
    void Type(const std::string& strKeys);
    const termios& TerminalAttributesAtStart() const;
    termios TerminalAttributes() const;
    bool WaitForKeyRead(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // What was typed and not read, as the next program at the terminal would get it.
    std::string UnreadTerminalInput() const;
    // The terminal goes away, as when its window is closed or the session's connection drops: the kernel
    // hangs it up.
    void HangUpTerminal();
    // The terminal's output stops, as after Ctrl-S: a write to it waits until it is started again.
    void StopTerminalOutput();

    // Closes standard input, collects what is left of the output and waits for the end. A program that
    // has not ended and closed its output by the limit fails the test and is killed.
    STProcessResult Finish(std::chrono::milliseconds limit = kEndLimit);

    // Far beyond any program run of the tests, and below ctest's limit, so that a hang says what hung.
    static constexpr std::chrono::minutes kEndLimit{4};

private:
    struct STState;
    std::unique_ptr<STState> m_pState;
};
