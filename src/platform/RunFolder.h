#pragma once

// The folder of one run, held open from its creation. Every file of the run is made, cut, read and
// removed relative to the held folder, never through its path, so that a folder renamed or swapped for a
// link while the run goes on cannot turn a write into one elsewhere. A file is made only where no entry
// of its name stands (no link followed), and only while the folder still stands at its path; otherwise
// it is refused, with a reason naming why. Failures are given as that reason (the system's text, such as
// "No space left on device"); an empty text means success.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// A file made by a ClRunFolder, open for writing from its start; closed with the object.
class ClRunFile
{
public:
    ClRunFile() = default;
    ~ClRunFile();
    ClRunFile(ClRunFile&& other) noexcept;
    ClRunFile& operator=(ClRunFile&& other) noexcept;
    ClRunFile(const ClRunFile&) = delete;
    ClRunFile& operator=(const ClRunFile&) = delete;

    bool IsOpen() const { return m_nDescriptor >= 0; }
    // Borrowed; -1 when closed.
    int Descriptor() const { return m_nDescriptor; }
    // Writes every byte, or fails.
    std::string Write(std::string_view bytes);
    // The failure of the close itself (a write the system had taken but could not store).
    std::string Close();

private:
    friend class ClRunFolder;
    explicit ClRunFile(int nDescriptor) : m_nDescriptor(nDescriptor) {}

    int m_nDescriptor = -1;
};

class ClRunFolder
{
public:
    // Makes the folder, which must be new; nullopt when an entry of its name exists already. Other
    // failures throw std::filesystem::filesystem_error. The parent's path is followed as it stands.
    static std::optional<ClRunFolder> CreateNew(const std::filesystem::path& folder);
    // Holds a folder that exists (its path followed as it stands now); throws filesystem_error.
    static ClRunFolder Open(const std::filesystem::path& folder);
    // Holds the folder of nDescriptor (owned from now on), made as path by another process that had this
    // process's working folder.
    static ClRunFolder Adopt(int nDescriptor, std::filesystem::path path);

    ~ClRunFolder();
    ClRunFolder(ClRunFolder&& other) noexcept;
    ClRunFolder& operator=(ClRunFolder&& other) noexcept;
    ClRunFolder(const ClRunFolder&) = delete;
    ClRunFolder& operator=(const ClRunFolder&) = delete;

    // As it was given (relative to the working folder of that moment, when not whole).
    const std::filesystem::path& Path() const { return m_Path; }
    // Borrowed, for passing the folder to another process.
    int Descriptor() const { return m_nDescriptor; }
    // The folder's path still leads to the held folder (it was not renamed, removed or replaced), taken
    // from the working folder of the folder's making: a library that moves the process elsewhere
    // changes nothing of it.
    bool StandsAtItsPath() const;
    // A path that leads to the held folder wherever it stands now, for a library that takes only a path
    // (through this process's descriptor of the folder, valid while the object lives).
    std::filesystem::path HeldPath() const;

    // Makes the new file strName (one name, no folder) in the folder, open for writing.
    std::string CreateFile(std::string_view strName, ClRunFile& file) const;
    // Writes the whole file strName, in place of one of that name; when it cannot be written whole,
    // nothing of that name is left.
    std::string WriteFile(std::string_view strName, std::string_view bytes) const;
    // Writes the whole file under strName or, when an entry of that name stands in the folder already,
    // under the first free of "<stem>-1<extension>", "<stem>-2<extension>", ...; strWritten is the
    // name it used. When it cannot be written whole, nothing of that name is left.
    std::string WriteNewFile(std::string_view strName, std::string_view bytes, std::string& strWritten) const;
    // Appends the bytes to the file strName that is there (no link followed).
    std::string AppendFile(std::string_view strName, std::string_view bytes) const;
    // Cuts the file strName back to its first nSize bytes.
    std::string TruncateFile(std::string_view strName, std::uintmax_t nSize) const;
    // Removes the file strName; one that is not there is no failure.
    std::string RemoveFile(std::string_view strName) const;
    // The whole content of the file strName; nullopt when it cannot be read.
    std::optional<std::string> ReadFile(std::string_view strName) const;
    // Removes the folder itself when it is empty and still stands at its path.
    void RemoveIfEmpty() const;

private:
    ClRunFolder(int nDescriptor, std::filesystem::path path, std::filesystem::path wholePath)
        : m_nDescriptor(nDescriptor), m_Path(std::move(path)), m_WholePath(std::move(wholePath))
    {}

    // The reason a file of that name cannot be made now; empty when it can.
    std::string CreationRefusal(std::string_view strName) const;
    // Writes the bytes into the new file strName; removes it when they do not all reach it.
    std::string WriteCreated(std::string_view strName, std::string_view bytes) const;
    // An entry of that name stands in the folder (a link not followed).
    bool HasEntry(std::string_view strName) const;

    int m_nDescriptor = -1;
    std::filesystem::path m_Path;
    // m_Path from the root, as it was when the folder was made: what it stands at is looked at there.
    std::filesystem::path m_WholePath;
};
