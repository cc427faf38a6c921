#include "diagnostics/OutputFolder.h"

#include "platform/HomeFolder.h"

namespace fs = std::filesystem;

namespace {

bool IsMissing(std::error_code error)
{
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// Where a chain of links ends, as the kernel follows it; a relative target is read from the link's folder.
fs::path LinkEnd(fs::path link)
{
    // The kernel's own limit on links followed in one path.
    constexpr int kMaxLinks = 40;
    std::error_code error;
    for (int n = 0; n < kMaxLinks && fs::is_symlink(fs::symlink_status(link, error)); ++n) {
        const fs::path target = fs::read_symlink(link, error);
        if (error)
            break;
        link = (target.is_absolute() ? target : link.parent_path() / target).lexically_normal();
    }
    return link;
}

// Why a step of the path that exists is no folder to make the rest in; empty when it is one (or a link
// to one).
std::string NotAFolderReason(const fs::path& step, const fs::file_status& own, const fs::path& folder)
{
    const std::string strStep = step == folder ? "it" : step.string();
    if (fs::is_regular_file(own))
        return strStep + " is a file, not a folder";
    if (!fs::is_symlink(own))
        return fs::is_directory(own) ? std::string() : strStep + " is not a folder";
    std::error_code error;
    const fs::file_status target = fs::status(step, error);
    if (error && !IsMissing(error))
        throw ClOutputFolderError(OutputFolderErrorText("check the output folder", folder, error));
    if (fs::is_directory(target))
        return {};
    return strStep + " is a link to " + LinkEnd(step).string() +
           (error ? ", which does not exist" : ", which is not a folder");
}

} // namespace

std::string OutputFolderErrorText(std::string_view strWhat, const fs::path& folder, std::string_view strReason)
{
    std::string strText = "Unable to ";
    strText += strWhat;
    strText += ' ';
    strText += ShownFolder(folder).string();
    strText += ": ";
    strText += strReason;
    return strText;
}

std::string OutputFolderErrorText(std::string_view strWhat, const fs::path& folder, std::error_code error)
{
    return OutputFolderErrorText(strWhat, folder, error.message());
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
    if (IsMissing(error))
        return std::nullopt;
    throw ClOutputFolderError(OutputFolderErrorText("check the output folder", folder, error));
}

void CheckMissingFolderCanBeMade(const fs::path& folder)
{
    // The steps that exist must each be a folder; making the rest fails at a link to nothing ("File
    // exists") or a file ("Not a directory"), which says neither what is in the way nor where.
    fs::path step;
    for (const fs::path& part : folder) {
        step /= part;
        std::error_code error;
        const fs::file_status own = fs::symlink_status(step, error);
        if (IsMissing(error))
            return;
        if (error)
            throw ClOutputFolderError(OutputFolderErrorText("check the output folder", folder, error));
        if (const std::string strReason = NotAFolderReason(step, own, folder); !strReason.empty())
            throw ClOutputFolderError(OutputFolderErrorText("create the output folder", folder, strReason));
    }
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
    // No answer is asked for that could not be carried out.
    CheckMissingFolderCanBeMade(folder);
    if (!askToCreate(folder))
        return std::nullopt;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw ClOutputFolderError(OutputFolderErrorText("create the output folder", folder, error));
    return folder;
}
