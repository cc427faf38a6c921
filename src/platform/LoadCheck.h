#pragma once

// A library loaded and unloaded once in a short-lived process of its own (the program
// zelmorix-load-check, started afresh) before this process loads it itself: a library whose
// initialisers or finalisers never return, or crash, then holds or ends only that process, never this
// one or its system loader. The check is a new program, not a fork, so that nothing this process was
// doing at the moment (a lock another thread held, a load left hanging) can hold the check; it loads
// the file through the same loader code, with the same environment and search (but the settings the
// caller gives). A library that does not load alone is tried again with the program's own libraries
// loaded first, their symbols global as in the program: a plug-in that leans on what its program has
// (an SDK's plug-in on the SDK) loads, and runs its initialisers, in the check as it would in the
// program, so that its crash is seen there. The check ends with its process, not with its report's
// pipe: a process the library started (a device SDK's helper) may hold that open long after.

#include <atomic>
#include <chrono>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/types.h>

// How far the check came.
enum class ELoadCheckStage
{
    eStarted,  // neither the load nor a failure was reported
    eLoaded,   // loaded; its unload did not finish
    eUnloaded, // loaded and unloaded again
    eFailed,   // the load failed (the process's own load gives the loader's account)
};

// How the check's process ended.
struct STLoadCheckEnd
{
    ELoadCheckStage eStage = ELoadCheckStage::eStarted;
    // The signal that ended it, or 0.
    int nSignal = 0;
    // Its exit status when no signal ended it.
    int nExitCode = 0;

    // It loaded and unloaded the library, or the load failed, and it ended by itself.
    bool Clean() const
    {
        return nSignal == 0 && nExitCode == 0 &&
               (eStage == ELoadCheckStage::eUnloaded || eStage == ELoadCheckStage::eFailed);
    }
    // "ended by SIGSEGV (Segmentation fault) while loading", "exited with status 3 while unloading".
    std::string Text() const;
};

// The check's program beside the program at exe.
std::filesystem::path LoadCheckProgramBeside(const std::filesystem::path& exe);

class ClLoadCheckChild
{
public:
    // Starts the check's program, which loads strNameOrPath and unloads it again, with this process's
    // environment but the "NAME=value" entries of vSettings; where the library does not load alone, it
    // loads the files of vProgramLibraries (LoadedLibraryFiles) first and tries again. Call only from a
    // thread that outlives the check (the process is ended with the thread that started it).
    ClLoadCheckChild(const std::filesystem::path& program, const std::string& strNameOrPath,
                     const std::vector<std::string>& vSettings = {},
                     const std::vector<std::string>& vProgramLibraries = {});
    // Ends a check that is still running and collects its process.
    ~ClLoadCheckChild();

    ClLoadCheckChild(const ClLoadCheckChild&) = delete;
    ClLoadCheckChild& operator=(const ClLoadCheckChild&) = delete;

    // False when the program could not be started (StartError says why).
    bool Started() const { return m_nPid > 0; }
    // Why it could not be started ("No such file or directory"); empty once started.
    std::string StartError() const;
    // Blocks until the check's process has ended (Kill ends it), and tells how.
    STLoadCheckEnd Wait();
    // Blocks until every check of vChecks has ended, however many of them hold; with a bound, only until
    // every one still running is past its deadline (Deadline).
    static void WaitForAll(const std::vector<ClLoadCheckChild*>& vChecks,
                           std::optional<std::chrono::milliseconds> bound = std::nullopt);
    // When a check still running is given up: bound after its program began the load, so that however
    // long the processes of many checks at once take to start on a busy machine, a library's own load is
    // what counts; a program that never begins it is given twice the bound from its start.
    std::chrono::steady_clock::time_point Deadline(std::chrono::milliseconds bound) const;
    // How long the library has been loading (or the program starting, before it began the load).
    std::chrono::steady_clock::duration Held() const;
    // True once the program reported that it begins the load; callable from any thread.
    bool Begun() const { return m_nBegun.load() != 0; }
    // The stage reported so far; callable from any thread.
    ELoadCheckStage Stage() const { return m_eStage.load(); }
    // True once Wait has seen the process end.
    bool Ended() const { return m_bEnded.load(); }
    // How it ended, once Ended.
    const STLoadCheckEnd& End() const { return m_End; }
    // Ends the process now; callable from any thread.
    void Kill();

private:
    // Takes in what the process reported so far, without waiting; false once every holder of the
    // pipe's other end closed it.
    bool ReadReports();
    // Sees whether the process has ended, without waiting, and then takes in what it reported.
    bool TryEnd();

    pid_t m_nPid = -1;
    // The error of the start that failed.
    int m_nStartError = 0;
    bool m_bReportsClosed = false;
    int m_nReadFd = -1;
    std::atomic<ELoadCheckStage> m_eStage{ELoadCheckStage::eStarted};
    std::chrono::steady_clock::time_point m_Spawned;
    // When the program reported that it begins the load (steady clock's ticks), or 0.
    std::atomic<std::chrono::steady_clock::rep> m_nBegun{0};
    STLoadCheckEnd m_End;
    std::atomic<bool> m_bEnded{false};
};

// The files of the libraries this process has loaded, in the loader's order: at the program's start,
// those whose symbols a library it loads may use.
std::vector<std::string> LoadedLibraryFiles();

// The check's program: argv = {program, parent's pid, name or path, the program's libraries...};
// reports on descriptor 3.
int LoadCheckMain(int argc, char* argv[]);
