#pragma once

// A file system of a few pages of its own (tmpfs), mounted on a fresh folder and unmounted with
// its content at the end: where writes run out of room as on a full disk. Mounting needs root
// (CAP_SYS_ADMIN); without it the folder stays an ordinary one and Reason says why.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "support/TempDir.h"

class ClSmallTmpfs
{
public:
    explicit ClSmallTmpfs(std::size_t nBytes = 64 * 1024);
    ~ClSmallTmpfs();

    ClSmallTmpfs(const ClSmallTmpfs&) = delete;
    ClSmallTmpfs& operator=(const ClSmallTmpfs&) = delete;

    bool IsMounted() const { return m_bMounted; }
    const std::string& Reason() const { return m_strReason; }
    const std::filesystem::path& Path() const { return m_Folder.Path(); }
    // The mounted file system's top folder held open, as a run holds its folder.
    const ClRunFolder& Folder() const { return m_Mounted ? *m_Mounted : m_Folder.Folder(); }

    // Takes up all the room but nFreePages pages with a file of its own (".filler").
    void Fill(std::size_t nFreePages);

private:
    TempDir m_Folder;
    std::optional<ClRunFolder> m_Mounted;
    bool m_bMounted = false;
    std::string m_strReason;
};
