#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct STProcessResult
{
    int nPid = 0;
    // The exit status (0..255), or -1 when the process did not exit normally.
    int nExitCode = -1;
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
