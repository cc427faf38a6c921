// The run folder held open: files are made only inside it, never through a link or a path that has
// changed since the folder was made.

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/RunFolder.h"
#include "support/TempDir.h"
#include "support/WorkingFolder.h"

namespace {

namespace fs = std::filesystem;

const std::string kMoved = "the run folder was moved or replaced";

TEST(RunFolder, CreateNewMakesAFolderOnlyWhereNothingStands)
{
    TempDir temp;
    fs::create_directory(temp.Path() / "elsewhere");
    fs::create_directory_symlink(temp.Path() / "elsewhere", temp.Path() / "link");

    std::optional<ClRunFolder> folder = ClRunFolder::CreateNew(temp.Path() / "run");
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(temp.Path() / "run")));
    EXPECT_TRUE(folder->StandsAtItsPath());
    EXPECT_FALSE(ClRunFolder::CreateNew(temp.Path() / "run").has_value()) << "made twice";
    EXPECT_FALSE(ClRunFolder::CreateNew(temp.Path() / "link").has_value()) << "a link taken for a new folder";
    EXPECT_THROW(ClRunFolder::CreateNew(temp.Path() / "missing" / "run"), fs::filesystem_error);
}

// A link standing in the folder under a file's name: nothing reaches the file it points at.
TEST(RunFolder, LinksInTheFolderAreNeverFollowed)
{
    struct STCase
    {
        const char* szName;
        std::function<std::string(const ClRunFolder&)> operation;
        std::string strReason;
        // The link is still there afterwards (a whole file replaces it otherwise).
        bool bLinkStays;
    };
    const std::vector<STCase> vCases = {
        {"create",
         [](const ClRunFolder& folder) {
             ClRunFile file;
             return folder.CreateFile("x", file);
         },
         "File exists", true},
        {"write whole", [](const ClRunFolder& folder) { return folder.WriteFile("x", "new"); }, "", false},
        {"truncate", [](const ClRunFolder& folder) { return folder.TruncateFile("x", 1); },
         "Too many levels of symbolic links", true},
        {"read",
         [](const ClRunFolder& folder) { return folder.ReadFile("x") ? std::string("read") : std::string("unread"); },
         "unread", true},
    };
    for (const STCase& c : vCases) {
        SCOPED_TRACE(c.szName);
        TempDir temp;
        const fs::path victim = temp.WriteFile("victim.txt", "victim");
        fs::create_directory(temp.Path() / "run");
        fs::create_symlink(victim, temp.Path() / "run" / "x");
        const ClRunFolder folder = ClRunFolder::Open(temp.Path() / "run");

        EXPECT_EQ(c.operation(folder), c.strReason);

        EXPECT_EQ(ReadFileText(victim), "victim");
        EXPECT_EQ(fs::is_symlink(temp.Path() / "run" / "x"), c.bLinkStays);
        if (!c.bLinkStays) {
            EXPECT_EQ(ReadFileText(temp.Path() / "run" / "x"), "new");
        }
    }
}

TEST(RunFolder, NamesThatLeaveTheFolderOrCannotBeReachedAreRefused)
{
    TempDir temp;
    const ClRunFolder folder = ClRunFolder::Open(temp.Path());
    for (const std::string strName : {"", ".", "..", "../x", "a/b"}) {
        SCOPED_TRACE(strName);
        ClRunFile file;
        EXPECT_EQ(folder.CreateFile(strName, file), "Invalid argument");
        EXPECT_EQ(folder.WriteFile(strName, "x"), "Invalid argument");
        EXPECT_EQ(folder.TruncateFile(strName, 0), "Invalid argument");
        EXPECT_EQ(folder.RemoveFile(strName), "Invalid argument");
        EXPECT_FALSE(folder.ReadFile(strName).has_value());
    }
    // Deep enough that a short name makes a path no one could open, though the held folder could make it.
    fs::path deep = temp.Path();
    while (deep.native().size() < PATH_MAX - 200)
        deep /= std::string(100, 'd');
    fs::create_directories(deep);
    const ClRunFolder deepFolder = ClRunFolder::Open(deep);
    const std::size_t nLongest = PATH_MAX - 1 - deep.native().size() - 1;
    EXPECT_EQ(deepFolder.WriteFile(std::string(nLongest, 'n'), "x"), "");
    EXPECT_EQ(deepFolder.WriteFile(std::string(nLongest + 1, 'm'), "x"), "File name too long");
    EXPECT_EQ(EntryNames(deep), std::vector<std::string>{std::string(nLongest, 'n')});
}

// Once the folder's path leads elsewhere, no file is made: not in what stands at the path now, and
// not in the moved folder either; what the run wrote before can still be read.
TEST(RunFolder, FolderMovedOrReplacedMakesNoFile)
{
    enum class ESwap
    {
        eRenamed,
        eReplacedByLink,
        eReplacedByFolder,
        eRemoved,
    };
    for (const ESwap eSwap : {ESwap::eRenamed, ESwap::eReplacedByLink, ESwap::eReplacedByFolder, ESwap::eRemoved}) {
        SCOPED_TRACE(static_cast<int>(eSwap));
        TempDir temp;
        const fs::path path = temp.Path() / "run";
        fs::create_directory(temp.Path() / "other");
        std::optional<ClRunFolder> folder = ClRunFolder::CreateNew(path);
        ASSERT_TRUE(folder.has_value());
        ASSERT_EQ(folder->WriteFile("before.txt", "before"), "");
        if (eSwap == ESwap::eRemoved) {
            fs::remove_all(path);
        } else {
            fs::rename(path, temp.Path() / "moved");
        }
        if (eSwap == ESwap::eReplacedByLink)
            fs::create_directory_symlink(temp.Path() / "other", path);
        if (eSwap == ESwap::eReplacedByFolder)
            fs::create_directory(path);

        EXPECT_FALSE(folder->StandsAtItsPath());
        ClRunFile file;
        EXPECT_EQ(folder->CreateFile("log.txt", file), kMoved);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(folder->WriteFile("report.htm", "report"), kMoved);
        EXPECT_EQ(folder->WriteFile("before.txt", "again"), kMoved);

        EXPECT_TRUE(EntryNames(temp.Path() / "other").empty());
        if (eSwap == ESwap::eReplacedByFolder) {
            EXPECT_TRUE(EntryNames(path).empty());
        }
        if (eSwap != ESwap::eRemoved) {
            EXPECT_EQ(EntryNames(temp.Path() / "moved"), std::vector<std::string>{"before.txt"});
            EXPECT_EQ(folder->ReadFile("before.txt"), std::optional<std::string>("before"));
        }
    }
}

// A run that cannot start removes the folder it made, and nothing else: not a folder that holds a file,
// not what stands at the path since, even where the folder's own path is too long to name.
TEST(RunFolder, RemoveIfEmptyRemovesOnlyTheHeldEmptyFolder)
{
    enum class ECase
    {
        eEmpty,
        eEmptyBeyondPathMax,
        eHoldsAFile,
        eReplacedByFolder,
        eReplacedByLink,
    };
    for (const ECase eCase : {ECase::eEmpty, ECase::eEmptyBeyondPathMax, ECase::eHoldsAFile,
                              ECase::eReplacedByFolder, ECase::eReplacedByLink}) {
        SCOPED_TRACE(static_cast<int>(eCase));
        TempDir temp;
        fs::path parent = temp.Path() / "out";
        while (eCase == ECase::eEmptyBeyondPathMax && parent.native().size() < PATH_MAX - 120)
            parent /= std::string(100, 'd');
        fs::create_directories(parent);
        const std::string strName = eCase == ECase::eEmptyBeyondPathMax ? std::string(150, 'r') : "run";
        const fs::path path = parent / strName;
        ASSERT_EQ(path.native().size() >= PATH_MAX, eCase == ECase::eEmptyBeyondPathMax);
        fs::create_directory(temp.Path() / "other");
        std::optional<ClRunFolder> folder = ClRunFolder::CreateNew(path);
        ASSERT_TRUE(folder.has_value());
        if (eCase == ECase::eHoldsAFile) {
            ASSERT_EQ(folder->WriteFile("kept.txt", "kept"), "");
        }
        if (eCase == ECase::eReplacedByFolder || eCase == ECase::eReplacedByLink)
            fs::rename(path, temp.Path() / "moved");
        if (eCase == ECase::eReplacedByFolder)
            fs::create_directory(path);
        if (eCase == ECase::eReplacedByLink)
            fs::create_directory_symlink(temp.Path() / "other", path);

        folder->RemoveIfEmpty();

        const bool bRemoved = eCase == ECase::eEmpty || eCase == ECase::eEmptyBeyondPathMax;
        EXPECT_EQ(EntryNames(parent), bRemoved ? std::vector<std::string>{}
                                               : std::vector<std::string>{strName});
        EXPECT_TRUE(fs::is_directory(temp.Path() / "other"));
        if (eCase == ECase::eHoldsAFile) {
            EXPECT_EQ(EntryNames(path), std::vector<std::string>{"kept.txt"});
        }
        if (eCase == ECase::eReplacedByFolder || eCase == ECase::eReplacedByLink) {
            EXPECT_TRUE(fs::is_directory(temp.Path() / "moved")) << "the moved folder is no longer at its path";
            EXPECT_EQ(fs::is_symlink(path), eCase == ECase::eReplacedByLink);
        }
    }
}

// A file saved under a name the folder holds already is numbered before its extension, so that
// nothing saved before is replaced; a link standing at a name takes that name, and is not followed.
TEST(RunFolder, WriteNewFileNumbersANameTakenAlready)
{
    struct STCase
    {
        std::vector<std::string> vTaken;
        const char* szName;
        const char* szWritten;
    };
    const STCase kCases[] = {
        {{}, "a.bmp", "a.bmp"},
        {{"a.bmp"}, "a.bmp", "a-1.bmp"},
        {{"a.bmp", "a-1.bmp"}, "a.bmp", "a-2.bmp"},
        {{"a.bmp", "a-2.bmp"}, "a.bmp", "a-1.bmp"},
        {{"x.y.bmp"}, "x.y.bmp", "x.y-1.bmp"},
        {{"log"}, "log", "log-1"},
    };
    for (const bool bLinks : {false, true}) {
        for (const STCase& c : kCases) {
            SCOPED_TRACE(std::string(c.szName) + (bLinks ? ", taken by dangling links" : ", taken by files"));
            TempDir temp;
            const fs::path run = temp.Path() / "run";
            fs::create_directory(run);
            for (const std::string& strTaken : c.vTaken) {
                if (bLinks)
                    fs::create_symlink(temp.Path() / ("target-" + strTaken), run / strTaken);
                else
                    temp.WriteFile(fs::path("run") / strTaken, "before");
            }
            const ClRunFolder folder = ClRunFolder::Open(run);

            std::string strWritten;
            EXPECT_EQ(folder.WriteNewFile(c.szName, "new", strWritten), "");

            EXPECT_EQ(strWritten, c.szWritten);
            EXPECT_EQ(ReadFileText(run / c.szWritten), "new");
            for (const std::string& strTaken : c.vTaken) {
                if (bLinks)
                    EXPECT_TRUE(fs::is_symlink(run / strTaken)) << strTaken;
                else
                    EXPECT_EQ(ReadFileText(run / strTaken), "before") << strTaken;
            }
            EXPECT_EQ(EntryNames(temp.Path()), std::vector<std::string>{"run"}) << "a link was followed";
        }
    }
}

// A library that takes only a path reaches the held folder through HeldPath, wherever the folder went
// and whatever stands at its path now.
TEST(RunFolder, HeldPathLeadsToTheMovedFolderNotToWhatStandsAtItsPath)
{
    TempDir temp;
    const fs::path path = temp.Path() / "run";
    fs::create_directory(temp.Path() / "other");
    std::optional<ClRunFolder> folder = ClRunFolder::CreateNew(path);
    ASSERT_TRUE(folder.has_value());
    fs::rename(path, temp.Path() / "moved");
    fs::create_directory_symlink(temp.Path() / "other", path);

    std::ofstream(folder->HeldPath() / "log.txt") << "through the held folder";

    EXPECT_EQ(folder->ReadFile("log.txt"), std::optional<std::string>("through the held folder"));
    EXPECT_EQ(EntryNames(temp.Path() / "moved"), std::vector<std::string>{"log.txt"});
    EXPECT_TRUE(EntryNames(temp.Path() / "other").empty());
}

} // namespace

// A run folder given by a relative path is the one made from the working folder of that moment: a move
// of the working folder since (where the same relative path leads to another folder) neither refuses its
// files nor sends them, or its removal, elsewhere.
TEST(RunFolder, AFolderGivenRelativelyStaysItsOwnWhenTheWorkingFolderMoves)
{
    TempDir temp;
    for (const fs::path& start : {temp.Path() / "start", temp.Path() / "library"})
        fs::create_directories(start / "diagnostic" / "run");
    fs::remove(temp.Path() / "start" / "diagnostic" / "run");
    const ClWorkingFolder working(temp.Path() / "start");
    std::optional<ClRunFolder> folder = ClRunFolder::CreateNew("diagnostic/run");
    ASSERT_TRUE(folder.has_value());
    std::optional<ClRunFolder> empty = ClRunFolder::CreateNew("diagnostic/empty");
    ASSERT_TRUE(empty.has_value());

    working.MoveTo(temp.Path() / "library");

    EXPECT_EQ(folder->Path(), fs::path("diagnostic/run"));
    EXPECT_TRUE(folder->StandsAtItsPath());
    EXPECT_EQ(folder->WriteFile("ScannerDiagnose.htm", "report"), "");
    EXPECT_EQ(EntryNames(temp.Path() / "start" / "diagnostic" / "run"),
              std::vector<std::string>{"ScannerDiagnose.htm"});
    EXPECT_TRUE(EntryNames(temp.Path() / "library" / "diagnostic" / "run").empty());
    fs::create_directory(temp.Path() / "library" / "diagnostic" / "empty");
    empty->RemoveIfEmpty();
    EXPECT_FALSE(fs::exists(temp.Path() / "start" / "diagnostic" / "empty"));
    EXPECT_TRUE(fs::exists(temp.Path() / "library" / "diagnostic" / "empty"));
}
