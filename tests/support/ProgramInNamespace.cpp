#include "support/ProgramInNamespace.h"

#include <algorithm>
#include <cstdlib>

#include "support/PrivateSharedMemory.h"
#include "support/TempDir.h"
#include "support/TextSearch.h"

namespace {

namespace fs = std::filesystem;

// $0 the fixture's buses, $1 the program's preload list; the program replaces the shell, so it keeps
// the process.
constexpr const char* kPrepareNamespace =
    "mount --bind \"$0\" /sys/bus && mount -t tmpfs tmpfs /opt && mkdir /opt/zelmorix && "
    "LD_PRELOAD=\"$1\" && export LD_PRELOAD && shift && exec \"$@\"";

// The scenario first, so that it scripts the fakes before anything else runs, then the preload this
// process was started with (the late thread start of the thread tests), so that the program's threads
// start late too. The list holds no empty entry, whatever separators the inherited one has.
std::string PreloadList(const fs::path& scenarioLibrary)
{
    const char* szInherited = std::getenv("LD_PRELOAD");
    const std::string strEntries = scenarioLibrary.string() + ":" + (szInherited ? szInherited : "");
    std::string strList;
    for (std::size_t nStart = 0; nStart < strEntries.size();) {
        const std::size_t nEnd = std::min(strEntries.find_first_of(" :", nStart), strEntries.size());
        if (nEnd > nStart)
            strList += (strList.empty() ? "" : ":") + strEntries.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
    }
    return strList;
}

// In a build with the address sanitizer the preloaded scenario comes before the sanitizer's runtime,
// which the runtime refuses unless told not to check.
std::string AsanOptions()
{
    const char* szOptions = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (szOptions ? std::string(szOptions) + ":" : "") + "verify_asan_link_order=0";
}

std::string SearchPath(const std::vector<fs::path>& vFolders)
{
    std::string strPath;
    for (const fs::path& folder : vFolders)
        strPath += (strPath.empty() ? "" : ":") + folder.string();
    return strPath;
}

} // namespace

bool STProgramRun::NamespaceRefused() const
{
    return Contains(process.strErr, "unshare:") || Contains(process.strErr, "mount:");
}

STNamespaceCommand NamespaceCommand(const STProgramInNamespace& setup, const std::vector<std::string>& vProgramArgs)
{
    STNamespaceCommand command;
    command.vArgs = {"/usr/bin/unshare",
                     "--mount",
                     "--propagation",
                     "private",
                     "/bin/sh",
                     "-c",
                     kPrepareNamespace,
                     (setup.sysfsRoot / "sys/bus").string(),
                     PreloadList(setup.scenarioLibrary),
                     setup.program.string()};
    command.vArgs.insert(command.vArgs.end(), vProgramArgs.begin(), vProgramArgs.end());
    command.vEnvironment = {"LD_LIBRARY_PATH=" + SearchPath(setup.libraryFolders), AsanOptions()};
    command.vEnvironment.insert(command.vEnvironment.end(), setup.vExtraEnvironment.begin(),
                                setup.vExtraEnvironment.end());
    return command;
}

STProgramRun RunProgramInNamespace(const STProgramInNamespace& setup, const fs::path& output,
                                   const std::vector<std::string>& vMoreArgs)
{
    std::vector<std::string> vProgramArgs = {"--cli", "--path", output.string()};
    vProgramArgs.insert(vProgramArgs.end(), vMoreArgs.begin(), vMoreArgs.end());
    const STNamespaceCommand command = NamespaceCommand(setup, vProgramArgs);

    STProgramRun run;
    const ClPrivateSharedMemory shm;
    run.process = RunProcess(shm.Command(command.vArgs), "", setup.workingFolder, command.vEnvironment);
    for (const auto& entry : fs::directory_iterator(output)) {
        if (entry.is_directory())
            run.folder = entry.path();
    }
    if (!run.folder.empty()) {
        for (const auto& entry : fs::directory_iterator(run.folder))
            run.files[entry.path().filename().string()] = ReadFileText(entry.path());
    }
    return run;
}

std::vector<std::string> ConsoleLines(const std::string& strOut)
{
    std::vector<std::string> vLines;
    for (std::size_t nStart = 0; nStart < strOut.size();) {
        const std::size_t nEnd = strOut.find('\n', nStart);
        vLines.push_back(strOut.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart));
        nStart = nEnd == std::string::npos ? strOut.size() : nEnd + 1;
    }
    return vLines;
}
