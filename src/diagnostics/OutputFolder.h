#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

// An output or run folder that cannot be used, told in one line that names the folder and the reason.
class ClOutputFolderError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// "Unable to <what> <folder>: <reason>", the folder absolute.
std::string OutputFolderErrorText(std::string_view strWhat, const std::filesystem::path& folder,
                                  std::error_code error);
std::string OutputFolderErrorText(std::string_view strWhat, const std::filesystem::path& folder,
                                  std::string_view strReason);

// The folder absolute, as it is named to the operator: its existing leading part resolved as the kernel
// resolves it (links followed, so "link/.." is the link target's parent), the missing rest without "."
// and ".." steps; as given when it has no absolute form.
std::filesystem::path ShownFolder(const std::filesystem::path& folder);

// The status of an output folder, or nothing when it is missing (ENOENT, ENOTDIR). Any other failure
// throws ClOutputFolderError.
std::optional<std::filesystem::file_status> QueryOutputFolder(const std::filesystem::path& folder);

// Throws ClOutputFolderError, naming what stands in the way, when no answer to the question could make the
// missing folder (absolute, as ShownFolder gives it): a step of its path is a link to nothing, or a file.
void CheckMissingFolderCanBeMade(const std::filesystem::path& folder);

// Makes the output folder a user typed ready for a run, on the console and in the window alike: a leading
// "~" or "~/" is the home folder; a missing folder is created with its parents once askToCreate, given
// the absolute folder (ShownFolder), says yes. The folder created, and returned, is the one asked about.
// Returns the folder, or nothing when the creation was declined. Throws ClOutputFolderError for an empty
// path and for a folder that cannot be checked or created, before asking when no answer could make it
// (CheckMissingFolderCanBeMade).
std::optional<std::filesystem::path> PrepareOutputFolder(
    const std::filesystem::path& typed, const std::function<bool(const std::filesystem::path&)>& askToCreate);
