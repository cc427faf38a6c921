#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/RunFolder.h"

// A fresh folder below the system's temporary folder, removed with everything in it at the end.
class TempDir
{
public:
    TempDir();
    ~TempDir();

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_Path; }
    // The folder held open, as a run holds its folder: where device tests save their files.
    const ClRunFolder& Folder() const { return m_Folder; }

    // Writes a text file below the folder (parents created) and returns its path.
    std::filesystem::path WriteFile(const std::filesystem::path& relative, const std::string& strContent) const;

private:
    std::filesystem::path m_Path;
    ClRunFolder m_Folder;
};

// The whole content of a file, read in binary.
std::string ReadFileText(const std::filesystem::path& path);

// The names of a folder's entries, sorted.
std::vector<std::string> EntryNames(const std::filesystem::path& folder);
