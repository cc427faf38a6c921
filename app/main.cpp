#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <boost/program_options.hpp>
#include <fcntl.h>
#include <unistd.h>

#include "ProgramKeeper.h"
#include "WindowEntry.h"
#include "devicetest/BoundedDynamicLibrary.h"
#include "devicetest/LibraryThread.h"
#include "diagnostics/ConsoleRunner.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/OutputFolder.h"
#include "diagnostics/ProgramVersion.h"
#include "diagnostics/RunKeeper.h"
#include "gui/ProcessEnd.h"
#include "platform/DirectWrite.h"
#include "platform/LoadCheck.h"
#include "platform/Platform.h"
#include "platform/ProcessSignals.h"

namespace po = boost::program_options;

namespace {

constexpr int kExitHelp = 0;
constexpr int kExitError = 1;
constexpr int kExitDeclined = -1;

constexpr const char* kWindowIgnoresPath =
    "The window proposes its own output folder and does not read --path; --path is for --cli.";

void PrintBanner(std::ostream& out)
{
    out << kProgramTitle << std::endl;
}

po::options_description BuildOptions()
{
    po::options_description options("Options");
    options.add_options()("help,?", "Print help messages")("cli,c", "use command line interface")(
        "path,p", po::value<std::string>()->default_value("./diagnostic"), "output directory");
    return options;
}

// No word stands without its option: a stray one (as a rule a path without -p) is an option error that
// names the word, where the option library would only count it.
void RejectStrayWords(const po::parsed_options& parsed)
{
    for (const po::option& option : parsed.options)
        if (option.position_key >= 0 && !option.value.empty())
            throw po::error("unexpected word '" + option.value.front() + "': give the output folder with -p <folder>");
}

// How long a console run's end waits for the console to take its last lines: a terminal whose output is
// stopped (Ctrl-S) or a full pipe may never take them.
constexpr std::chrono::seconds kConsoleEndGrace{2};

void WriteStandardOutput(const std::string& strText)
{
    WriteWhole(STDOUT_FILENO, strText);
}

// A standard stream the program was started without is opened on /dev/null: a file the run opens would
// otherwise take its number, and the console's lines would be written into the status log.
void KeepStandardStreamsOpen()
{
    for (const int nStream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(nStream, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: this stream's, as the ones before it are open.
        const int nNull = ::open("/dev/null", nStream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (nNull >= 0 && nNull != nStream) {
            ::dup2(nNull, nStream);
            ::close(nNull);
        }
    }
}

// The console run's output folder as typed is an option error when it could not name a folder.
void CheckConsolePath(const std::string& strPath)
{
    if (strPath.empty())
        throw po::error("the argument for option '--path' must not be empty");
    // The long option's "=" written after the short one (-p=/x) would make a folder named "=".
    if (strPath.starts_with('='))
        throw po::error("the argument '" + strPath +
                        "' for option '--path' begins with '=': give the output folder with -p <folder>");
}

bool IsYes(std::optional<int> key)
{
    return key && (*key == 'y' || *key == 'Y' || *key == '\r' || *key == '\n');
}

// The output folder of the console run, created after the operator's yes when it is missing; nothing
// when the operator declines.
std::optional<std::filesystem::path> PrepareConsoleOutputFolder(const std::string& strTyped, IConsole& console)
{
    const std::optional<std::filesystem::path> folder =
        PrepareOutputFolder(strTyped, [&console](const std::filesystem::path& shown) {
            std::cout << " Output directory does not exist: " << shown.string() << "\n Create directory? [Y/n]"
                      << std::flush;
            const std::optional<int> key = console.ReadKey();
            std::cout << "\n" << std::flush;
            return IsYes(key);
        });
    if (!folder)
        std::cout << " The output directory was not created." << std::endl;
    return folder;
}

// The console run into outputFolder; its status. Ends the process at once when a call was left
// behind or the console did not take the last lines.
int RunConsole(const std::filesystem::path& outputFolder, const Platform& platform)
{
    ClConsoleRunner runner(WriteStandardOutput);
    const ClInterruptionWatch interruption([&runner] { runner.ReportInterruption(); });
    ClDiagnostics diagnostics(runner, outputFolder, platform);
    diagnostics.SetInterruptionCheck([&interruption] { return interruption.Requested(); });
    diagnostics.Run();
    const int nResult = diagnostics.GetResult();
    // Lines the console does not take in time are left out, as on a terminal that is gone: its writer
    // stays in its write, which the exit handlers must not wait for.
    const bool bConsoleTookAll = runner.Finish(kConsoleEndGrace);
    // From here on nothing changes the status: a process that then lingers (a stream's lock held by a
    // thread parked in a maker's library) is ended by its keeper with it.
    TellKeeperProcessEnds(nResult);
    // A call, load or unload left inside a maker's library (a hung device) holds a thread there: the
    // exit handlers would unload libraries and free what it may still reach, and wait for good for the
    // system loader's lock that such a thread may hold. The report and logs are written and closed and
    // the debug channel's shared objects removed by now.
    if (!bConsoleTookAll || LibraryCallLeftBehind())
        EndProcessNow(nResult);
    return nResult;
}

} // namespace

int main(int argc, char* argv[])
{
    KeepStandardStreamsOpen();
    const po::options_description options = BuildOptions();
    try {
        po::variables_map variables;
        const po::parsed_options parsed = po::command_line_parser(argc, argv).options(options).run();
        RejectStrayWords(parsed);
        po::store(parsed, variables);
        po::notify(variables);

        // A console reader that goes away (a pipe closed early) takes nothing with it.
        if (variables.count("help") || variables.count("cli"))
            IgnoreBrokenPipes();
        if (variables.count("help")) {
            PrintBanner(std::cout);
            std::cout << options << std::endl;
            return kExitHelp;
        }

        const bool bWindow = !variables.count("cli");
        const std::string strPath = variables["path"].as<std::string>();
        if (!bWindow)
            CheckConsolePath(strPath);
        // A maker's library can end or stop the process it runs in beyond any repair from inside: the run
        // goes on in a child process, watched from this one. Before any thread exists.
        RunUnderKeeper(bWindow);

        // A maker's library that never finishes loading or unloading holds a child process, never this one.
        const char* szBound = std::getenv("ZX_LIBRARY_CALL_BOUND_MS");
        const std::shared_ptr<IDynamicLibrary> pLoader = CreateLinuxDynamicLibrary();
        SetProcessDynamicLibrary(CreateBoundedDynamicLibrary(
            pLoader, LoadCheckProgramBeside(pLoader->ModulePath(nullptr).value_or(argv[0])),
            LibraryCallBound(szBound != nullptr ? std::optional<std::string>(szBound) : std::nullopt)));
        const Platform platform = CreateLinuxPlatform();
        if (bWindow) {
            if (!variables["path"].defaulted())
                std::cerr << kWindowIgnoresPath << std::endl;
            platform.m_pConsole->Release();
            RunWindow(argc, argv);
        }

        PrintBanner(std::cout);
        const std::optional<std::filesystem::path> outputFolder =
            PrepareConsoleOutputFolder(strPath, *platform.m_pConsole);
        if (!outputFolder)
            return kExitDeclined;

        const int nResult = RunConsole(*outputFolder, platform);
        // Nothing after the report may change the run's status: the exit handlers would run the
        // finalisers of the makers' libraries left loaded, and a library's own thread may still be at work.
        EndProcessNowCheckingLeaks(nResult);
    } catch (const ClOutputFolderError& e) {
        // The folder and the reason say it all; the options are not at fault.
        std::cerr << "ERROR: " << e.what() << std::endl;
        return kExitError;
    } catch (const std::exception& e) {
        std::cerr << "ERROR: " << e.what() << "\n\n" << options << std::endl;
        return kExitError;
    }
}
