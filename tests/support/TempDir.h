#pragma once

#include <filesystem>
#include <string>

// A fresh folder below the system's temporary folder, removed with everything in it at the end.
class TempDir
{
public:
    TempDir();
    ~TempDir();

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_Path; }

    // Writes a text file below the folder (parents created) and returns its path.
    std::filesystem::path WriteFile(const std::filesystem::path& relative, const std::string& strContent) const;

private:
    std::filesystem::path m_Path;
};

// The whole content of a file, read in binary.
std::string ReadFileText(const std::filesystem::path& path);
