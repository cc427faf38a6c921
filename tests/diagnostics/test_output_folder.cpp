#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/OutputFolder.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A folder that holds place/target and the link lnk -> place/target, so that "lnk/.." is place, where
// the same text read as text would be the folder itself.
class OutputFolderTest : public ::testing::Test
{
protected:
    OutputFolderTest() : here(fs::canonical(folder.Path()))
    {
        fs::create_directories(here / "place/target");
        fs::create_directory_symlink("place/target", here / "lnk");
        folder.WriteFile("place/file", "not a folder");
    }

    const TempDir folder;
    const fs::path here;
};

// The folder asked about is the one the kernel (and mkdir -p) would reach through the existing part of the
// path; declined, nothing is made; accepted, that folder is made and returned, and no folder the path only
// names on its way.
TEST_F(OutputFolderTest, AMissingFolderIsAskedAboutAndMadeWhereTheKernelReachesIt)
{
    struct STCase
    {
        const char* szTyped;
        const char* szAsked;
        // A folder that is not to be made: the one ".." read as text would name, or one the path passes;
        // none where the path has no ".." step.
        const char* szNotMade;
    };
    const STCase kCases[] = {
        {"lnk/../new", "place/new", "new"},
        {"lnk/new/../sub", "place/target/sub", "place/target/new"},
        {"place/target/../../lnk/../other", "place/other", "other"},
        {"lnk/./a/b/", "place/target/a/b/", nullptr},
        {"rel/../rel2/x/", "rel2/x/", "rel"},
    };
    for (const STCase& c : kCases) {
        SCOPED_TRACE(c.szTyped);
        const std::vector<std::string> vBefore = EntryNames(here);
        for (const bool bYes : {false, true}) {
            std::vector<fs::path> vAsked;
            const std::optional<fs::path> made = PrepareOutputFolder(here / c.szTyped, [&](const fs::path& shown) {
                vAsked.push_back(shown);
                return bYes;
            });
            EXPECT_EQ(vAsked, std::vector<fs::path>{here / c.szAsked});
            if (!bYes) {
                EXPECT_EQ(made, std::nullopt);
                EXPECT_EQ(EntryNames(here), vBefore);
                EXPECT_FALSE(fs::exists(here / c.szAsked));
                continue;
            }
            EXPECT_EQ(made, std::optional<fs::path>(here / c.szAsked));
            EXPECT_TRUE(fs::is_directory(here / c.szAsked));
            if (c.szNotMade) {
                EXPECT_FALSE(fs::exists(here / c.szNotMade));
            }
        }
    }
}

// A folder that cannot be made is named where the kernel reaches it, and refused before the question.
TEST_F(OutputFolderTest, AFolderThatCannotBeMadeIsNamedWhereTheKernelReachesIt)
{
    bool bAsked = false;
    try {
        PrepareOutputFolder(here / "lnk/../file/sub", [&bAsked](const fs::path&) { return bAsked = true; });
        ADD_FAILURE() << "a folder below a file was made";
    } catch (const ClOutputFolderError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to create the output folder " + (here / "place/file/sub").string() +
                                             ": " + (here / "place/file").string() + " is a file, not a folder");
    }
    EXPECT_FALSE(bAsked);
}

// The check before the question, given a path whose links are not resolved: each step that exists must be
// a folder or a link to one; the first missing step ends the check, as the rest is made.
TEST_F(OutputFolderTest, AMissingFolderCanBeMadeOnlyOverFolders)
{
    fs::create_symlink("place/file", here / "filelink");
    fs::create_symlink("place/none", here / "dangling");
    const struct
    {
        const char* szFolder;
        // Empty when the folder can be made.
        std::string strReason;
    } kCases[] = {
        {"lnk/new/sub", ""},
        {"missing/file/sub", ""},
        {"filelink/sub",
         (here / "filelink").string() + " is a link to " + (here / "place/file").string() + ", which is not a folder"},
        {"place/file/sub", (here / "place/file").string() + " is a file, not a folder"},
        {"dangling", "it is a link to " + (here / "place/none").string() + ", which does not exist"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.szFolder);
        try {
            CheckMissingFolderCanBeMade(here / c.szFolder);
            EXPECT_EQ(c.strReason, "");
        } catch (const ClOutputFolderError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to create the output folder " +
                                                 ShownFolder(here / c.szFolder).string() + ": " + c.strReason);
        }
    }
}

} // namespace
