#include "diagnostics/OutputFolder.h"

#include "platform/HomeFolder.h"

namespace fs = std::filesystem;

std::string OutputFolderErrorText(std::string_view strWhat, const fs::path& folder, std::error_code error)
{
    std::string strText = "Unable to ";
    strText += strWhat;
    strText += ' ';
    strText += ShownFolder(folder).string();
    strText += ": ";
    strText += error.message();
    return strText;
}

fs::path ShownFolder(const fs::path& folder)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(folder, error);
    if (error)
        return folder;
    // The part that exists is read through the file system, as the kernel reads it: "link/.." is the
    // link target's parent; only the missing rest is taken as text.
    const fs::path resolved = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
}

std::optional<fs::file_status> QueryOutputFolder(const fs::path& folder)
{
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (!error)
        return status;
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
        return std::nullopt;
    throw ClOutputFolderError(OutputFolderErrorText("check the output folder", folder, error));
}

std::optional<fs::path> PrepareOutputFolder(const fs::path& typed,
                                            const std::function<bool(const fs::path&)>& askToCreate)
{
    if (typed.empty())
        throw ClOutputFolderError("No output folder was given.");
    fs::path folder = ExpandHomeFolder(typed);
    if (QueryOutputFolder(folder))
        return folder;
    // The folder the question names, and no other: "a/../b" makes b, not a as well.
    folder = ShownFolder(folder);
    if (!askToCreate(folder))
        return std::nullopt;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw ClOutputFolderError(OutputFolderErrorText("create the output folder", folder, error));
    return folder;
}
