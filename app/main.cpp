#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <boost/program_options.hpp>

#include "WindowEntry.h"
#include "diagnostics/ConsoleRunner.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/ProgramVersion.h"
#include "platform/Platform.h"
#include "platform/ProcessSignals.h"

namespace po = boost::program_options;

namespace {

constexpr int kExitHelp = 0;
constexpr int kExitError = 1;
constexpr int kExitDeclined = -1;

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

bool IsYes(std::optional<int> key)
{
    return key && (*key == 'y' || *key == 'Y' || *key == '\r' || *key == '\n');
}

// Asks before creating a missing output folder; false when the operator declines.
bool EnsureOutputFolder(const std::filesystem::path& path, IConsole& console)
{
    if (std::filesystem::exists(path))
        return true;
    std::cout << " Output directory does not exist: " << path.string() << "\n Create directory? [Y/n]" << std::flush;
    const std::optional<int> key = console.ReadKey();
    std::cout << "\n" << std::flush;
    if (!IsYes(key))
        return false;
    std::filesystem::create_directories(path);
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    const po::options_description options = BuildOptions();
    try {
        po::variables_map variables;
        // No word stands without its option: a stray one (a path without -p) is an option error.
        const po::positional_options_description noWords;
        po::store(po::command_line_parser(argc, argv).options(options).positional(noWords).run(), variables);
        po::notify(variables);

        // A console reader that goes away (a pipe closed early) takes nothing with it.
        if (variables.count("help") || variables.count("cli"))
            IgnoreBrokenPipes();
        if (variables.count("help")) {
            PrintBanner(std::cout);
            std::cout << options << std::endl;
            return kExitHelp;
        }

        const Platform platform = CreateLinuxPlatform();
        if (!variables.count("cli")) {
            platform.m_pConsole->Release();
            return RunWindow(argc, argv);
        }

        PrintBanner(std::cout);
        const std::filesystem::path outputFolder = variables["path"].as<std::string>();
        if (!EnsureOutputFolder(outputFolder, *platform.m_pConsole))
            return kExitDeclined;

        ClConsoleRunner runner(std::cout);
        const ClInterruptionWatch interruption([&runner] { runner.ReportInterruption(); });
        ClDiagnostics diagnostics(runner, outputFolder, platform);
        diagnostics.SetInterruptionCheck([&interruption] { return interruption.Requested(); });
        diagnostics.Run();
        return diagnostics.GetResult();
    } catch (const std::exception& e) {
        std::cerr << "ERROR: " << e.what() << "\n\n" << options << std::endl;
        return kExitError;
    }
}
