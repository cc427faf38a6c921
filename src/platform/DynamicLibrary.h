#pragma once

// Run-time loading of shared libraries: the module handle, symbol look-up, release and the
// module's file path. Failures return null/false and record the thread's last system error
// (platform/SystemError.h): kModNotFound with the loader's own text when it found no file of the
// name, kDllInitFailed with its text when it found one and failed to load it (a library it needs
// missing, a file of another kind), kBadExeFormat naming the file and what is wrong with it when a
// file the load would map (the one
// named or one it needs) is cut short (nothing is mapped then), kAccessDenied naming the file when
// the load failed after passing over a file the process may not open, kProcNotFound for a missing symbol,
// kInvalidHandle for a failed release.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

class IDynamicLibrary
{
public:
    using ModuleHandle = void*;

    virtual ~IDynamicLibrary() = default;

    // Loads a name or path exactly as given: a name with a '/' is a path, a bare name goes
    // through the system loader's search (LD_LIBRARY_PATH, the ld.so cache), never the current
    // folder.
    virtual ModuleHandle Load(const std::string& strNameOrPath) = 0;
    virtual bool Free(ModuleHandle hModule) = 0;
    virtual void* FindSymbol(ModuleHandle hModule, const std::string& strSymbol) = 0;
    // The absolute file path of a loaded module; a null handle gives the running executable.
    virtual std::optional<std::string> ModulePath(ModuleHandle hModule) = 0;
    // Whether a load of this name or path is known to map no file for it (none found, or the file
    // refused before it is mapped), so that none of its code could run; false when not known.
    virtual bool MapsNothing(const std::string& /*strNameOrPath*/) { return false; }
    // Whether the system loader takes a request within bound: false while a load left inside a library's
    // initialiser holds its lock. The look that found it held stays blocked, on a thread of its own, for
    // good. True when not known.
    virtual bool AnswersWithin(std::chrono::milliseconds /*bound*/) { return true; }
    // The threads of this process that hold the system loader's lock now (empty: none), so that a loader
    // merely busy with another thread's load is told from one held by a given thread; nothing when not
    // known. Needs no lock of the loader's.
    virtual std::optional<std::vector<pid_t>> LockHolders() { return std::nullopt; }
};

// The loader's cache of names is read below root (tests point it at a cache of their own).
std::shared_ptr<IDynamicLibrary> CreateLinuxDynamicLibrary(const std::filesystem::path& root = "/");

// The process's own loader: the Linux one, or the one the program set in its place at its start (one
// that bounds the loads of a maker's libraries).
std::shared_ptr<IDynamicLibrary> ProcessDynamicLibrary();
void SetProcessDynamicLibrary(std::shared_ptr<IDynamicLibrary> pApi);
