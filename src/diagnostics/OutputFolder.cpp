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
    return error ? folder : absolute.lexically_normal();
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
    if (!askToCreate(ShownFolder(folder)))
        return std::nullopt;
    // The folder the question named, and no other: "a/../b" makes b, not a as well.
    folder = folder.lexically_normal();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw ClOutputFolderError(OutputFolderErrorText("create the output folder", folder, error));
    return folder;
}
