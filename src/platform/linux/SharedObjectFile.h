#pragma once

// What the dynamic loader learns of a shared object file before it maps it: whether it takes the file
// at all, whether mapping it would fault, and which libraries it needs and where it says to look.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The class, byte order and machine of the objects a program can load.
struct STElfTarget
{
    bool b64 = true;
    bool bLittle = true;
    std::uint16_t nMachine = 0;
};

// The running program's own; the loader passes over files of another class or machine.
const STElfTarget& ProgramElfTarget();

enum class EObjectFile
{
    eCannotOpen,  // the loader passes over it and searches on
    eNotRegular,  // a FIFO, device or socket: opening or reading it may wait for ever
    eOtherTarget, // another class or machine: passed over as well
    eRefused,     // the loader rejects it on its own before mapping anything (not ELF, unreadable)
    eDamaged,     // its headers or loadable segments lie past its end: mapping it faults
    eLoadable,
};

// A library an object brings in: one it needs, a filtee it must have (DT_FILTER), or an auxiliary
// filtee the loader takes when it finds it (DT_AUXILIARY).
enum class EDependency
{
    eNeeded,
    eFilter,
    eAuxiliary,
};

struct STDependency
{
    std::string strName;
    EDependency eKind = EDependency::eNeeded;
    bool operator==(const STDependency&) const = default;
};

struct STSharedObjectFile
{
    EObjectFile eState = EObjectFile::eCannotOpen;
    // errno of an open that failed.
    int nOpenError = 0;
    // What is wrong with a damaged file or one that is not regular, in a few words.
    std::string strDefect;
    std::string strSoname;
    // In the order of the dynamic section, as the loader brings them in.
    std::vector<STDependency> vDependencies;
    std::optional<std::string> runPath;
    // Only when the file has no run path: the loader ignores it beside one.
    std::optional<std::string> rPath;
    bool bNoDefaultFolders = false;
};

STSharedObjectFile ReadSharedObjectFile(const std::filesystem::path& file,
                                        const STElfTarget& target = ProgramElfTarget());
