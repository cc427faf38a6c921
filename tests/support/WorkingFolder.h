#pragma once

// The process's working folder moved to a folder for the life of the object, then put back: as an
// operator starts the program somewhere, or as a maker's library moves the process during a run.

#include <filesystem>

class ClWorkingFolder
{
public:
    explicit ClWorkingFolder(const std::filesystem::path& folder) : m_Saved(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~ClWorkingFolder() { std::filesystem::current_path(m_Saved); }
    ClWorkingFolder(const ClWorkingFolder&) = delete;
    ClWorkingFolder& operator=(const ClWorkingFolder&) = delete;

    // Moves it again; the object still puts back the folder it found.
    void MoveTo(const std::filesystem::path& folder) const { std::filesystem::current_path(folder); }

private:
    const std::filesystem::path m_Saved;
};
