/*
 * Puts bytes into real files for code that reads only from disk: each write lands below a temp
 * folder named by process id and returns the full path.
 */
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

// A folder of the fuzzing process for readers that take files: made once, removed at exit.
class FuzzScratch
{
public:
    FuzzScratch() : m_Path(std::filesystem::temp_directory_path() / ("zx-fuzz-" + std::to_string(getpid())))
    {
        // Process ids recur and a crash skips the destructor, so an older folder may still exist.
        std::filesystem::remove_all(m_Path);
        std::filesystem::create_directories(m_Path);
    }
    ~FuzzScratch()
    {
        // With an error code, a failed removal cannot throw out of the destructor.
        std::error_code error;
        std::filesystem::remove_all(m_Path, error);
    }
    // A copy's destructor would delete the folder still in use.
    FuzzScratch(const FuzzScratch&) = delete;
    FuzzScratch& operator=(const FuzzScratch&) = delete;

    const std::filesystem::path& Path() const { return m_Path; }

    std::filesystem::path Write(const std::filesystem::path& relative, const void* data, std::size_t size) const
    {
        const std::filesystem::path path = m_Path / relative;
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so the data is flushed before
        // the path is returned; truncation drops a longer previous input's tail.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        return path;
    }
    std::filesystem::path Write(const std::filesystem::path& relative, const std::string& text) const
    {
        return Write(relative, text.data(), text.size());
    }

private:
    std::filesystem::path m_Path;
};
