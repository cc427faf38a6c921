// The run's written-as-it-goes files: what reaches the file, and what a failure leaves.

#include <filesystem>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "diagnostics/RunOutputFile.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

TEST(RunOutputFile, WrittenTextReachesTheFileAtEveryFlush)
{
    TempDir folder;
    const fs::path path = folder.WriteFile("log.txt", "old content that is replaced");
    ClRunOutputFile file;
    std::ostream out(&file);
    ASSERT_TRUE(file.Open(path));
    out << "first line\n" << std::flush;
    EXPECT_EQ(ReadFileText(path), "first line\n");
    out << "second " << 2 << '\n';
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(ReadFileText(path), "first line\nsecond 2\n");
    EXPECT_FALSE(file.Failed());
    EXPECT_EQ(file.Error(), "");
}

// Each failure keeps the system's reason naming the file, and leaves nothing of the file behind.
TEST(RunOutputFile, FailureKeepsItsReasonAndLeavesNoFile)
{
    struct STCase
    {
        const char* szName;
        const char* szFile;
        // The file is a link to the device that is always full.
        bool bFullDevice;
        const char* szReason;
    };
    const STCase kCases[] = {
        {"missing folder", "missing/log.txt", false, "No such file or directory"},
        {"no room left at the first flush", "full.txt", true, "No space left on device"},
    };
    for (const STCase& c : kCases) {
        SCOPED_TRACE(c.szName);
        TempDir folder;
        const fs::path path = folder.Path() / c.szFile;
        if (c.bFullDevice)
            fs::create_symlink("/dev/full", path);
        ClRunOutputFile file;
        std::ostream out(&file);
        file.Open(path);
        out << "a line\n" << std::flush;
        EXPECT_FALSE(out.good());
        out << "a later line\n";
        EXPECT_FALSE(file.Close());
        EXPECT_TRUE(file.Failed());
        EXPECT_EQ(file.Error(), path.string() + ": " + c.szReason);
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    }
}

} // namespace
