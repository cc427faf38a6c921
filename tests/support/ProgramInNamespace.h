#pragma once

// The real program in a whole console run inside a mount namespace of its own: a fixture tree of the
// USB devices (SysfsUsbTree) stands in for the kernel's /sys/bus, /opt is an empty file system of its
// own holding the maker's folder /opt/zelmorix, /dev/shm is private (PrivateSharedMemory), and a
// scenario library preloaded into the program scripts the fake SDKs before it starts. Needs root and
// unshare(1); a run without them says so (NamespaceRefused).
//
//   const STProgramInNamespace setup{ZX_DIAGNOSTIC_PROGRAM, sys.Path(), ZX_SCENARIO_LIBRARY,
//                                    {FakeUnifiedCaptureFolder()}, work.Path()};
//   const STProgramRun run = RunProgramInNamespace(setup, output.Path());

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/RunFixtureProcess.h"

struct STProgramInNamespace
{
    std::filesystem::path program{};
    // The folder whose sys/bus the program sees as /sys/bus.
    std::filesystem::path sysfsRoot{};
    // Loaded first into the program (LD_PRELOAD), before the preload this process has.
    std::filesystem::path scenarioLibrary{};
    // Where the program finds the fakes and probe libraries (LD_LIBRARY_PATH), in order.
    std::vector<std::filesystem::path> libraryFolders{};
    std::filesystem::path workingFolder = std::filesystem::current_path();
    // More "NAME=value" entries of the program's environment.
    std::vector<std::string> vExtraEnvironment{};
};

struct STProgramRun
{
    STProcessResult process;
    // The run folder the program created below the output folder; empty when none.
    std::filesystem::path folder;
    // File name to content, of every file of the run folder.
    std::map<std::string, std::string> files;

    // The namespace could not be set up (no root, no unshare, a mount refused): the program never ran.
    bool NamespaceRefused() const;
};

// The command and environment that start the program with vProgramArgs inside such a namespace, for a
// test that drives the program while it runs (ClStartedProgram, behind ClPrivateSharedMemory::Command).
struct STNamespaceCommand
{
    std::vector<std::string> vArgs;
    // "NAME=value" entries added to the program's environment.
    std::vector<std::string> vEnvironment;
};
STNamespaceCommand NamespaceCommand(const STProgramInNamespace& setup, const std::vector<std::string>& vProgramArgs);

// One run "<program> --cli --path <output> <vMoreArgs...>" and the files it left below output.
STProgramRun RunProgramInNamespace(const STProgramInNamespace& setup, const std::filesystem::path& output,
                                   const std::vector<std::string>& vMoreArgs = {});

// The lines of a console output, without their line ends; a last line without one counts.
std::vector<std::string> ConsoleLines(const std::string& strOut);
