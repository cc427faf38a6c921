// The run's written-as-it-goes files: what reaches the file, and what a failure leaves.

#include <filesystem>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "diagnostics/RunOutputFile.h"
#include "support/SmallTmpfs.h"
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

// Each failure keeps the system's reason naming the file, and leaves nothing of the file behind when
// nothing of it reached the system: not even a log is left empty.
TEST(RunOutputFile, FailureKeepsItsReasonAndLeavesNoFile)
{
    struct STCase
    {
        const char* szName;
        const char* szFile;
        // The file is a link to the device that is always full.
        bool bFullDevice;
        const char* szReason;
        ClRunOutputFile::EKind eKind;
    };
    const STCase kCases[] = {
        {"missing folder", "missing/log.txt", false, "No such file or directory", ClRunOutputFile::EKind::eDocument},
        {"no room left at the first flush", "full.txt", true, "No space left on device",
         ClRunOutputFile::EKind::eDocument},
        {"log without room at its first flush", "full.txt", true, "No space left on device",
         ClRunOutputFile::EKind::eLog},
    };
    for (const STCase& c : kCases) {
        SCOPED_TRACE(c.szName);
        TempDir folder;
        const fs::path path = folder.Path() / c.szFile;
        if (c.bFullDevice)
            fs::create_symlink("/dev/full", path);
        ClRunOutputFile file(c.eKind);
        std::ostream out(&file);
        file.Open(path);
        out << "a line\n" << std::flush;
        EXPECT_FALSE(out.good());
        out << "a later line\n";
        EXPECT_FALSE(file.Close());
        EXPECT_TRUE(file.Failed());
        EXPECT_EQ(file.Error(), path.string() + ": " + c.szReason);
        EXPECT_EQ(file.FailureText(), file.Error());
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    }
}

// A disk that fills up while a file is written: a document is removed, a log keeps the lines flushed
// before the fault and loses the part of the line that was being written, and says it is incomplete.
TEST(RunOutputFile, FullDiskRemovesADocumentAndCutsALogBackToItsLastFlush)
{
    struct STCase
    {
        const char* szName;
        ClRunOutputFile::EKind eKind;
        bool bKept;
    };
    for (const STCase& c : {STCase{"document", ClRunOutputFile::EKind::eDocument, false},
                            STCase{"log", ClRunOutputFile::EKind::eLog, true}}) {
        SCOPED_TRACE(c.szName);
        ClSmallTmpfs disk;
        if (!disk.IsMounted())
            GTEST_SKIP() << "needs a file system of a few pages of its own, " << disk.Reason();
        disk.Fill(1);
        const fs::path path = disk.Path() / "file.txt";
        ClRunOutputFile file(c.eKind);
        std::ostream out(&file);
        ASSERT_TRUE(file.Open(path));
        // Lines of 100 bytes: the page holds 40 of them and a part of the 41st.
        const std::string strLine = std::string(99, 'x') + '\n';
        std::string strFlushed;
        while (out << strLine << std::flush)
            strFlushed += strLine;
        ASSERT_EQ(strFlushed.size(), 4000u);
        EXPECT_FALSE(file.Close());
        EXPECT_EQ(file.Error(), path.string() + ": No space left on device");
        if (c.bKept) {
            EXPECT_EQ(ReadFileText(path), strFlushed);
            EXPECT_EQ(file.FailureText(), file.Error() + "; the log is incomplete");
        } else {
            EXPECT_FALSE(fs::exists(path));
            EXPECT_EQ(file.FailureText(), file.Error());
        }
    }
}

// A document is written whole in one call, or is gone with the reason why.
TEST(RunOutputFile, DocumentIsWrittenWholeOrNotAtAll)
{
    TempDir folder;
    const fs::path path = folder.WriteFile("report.htm", "an older and longer report");
    EXPECT_EQ(ClRunOutputFile::WriteDocument(path, "new\n"), "");
    EXPECT_EQ(ReadFileText(path), "new\n");

    ClSmallTmpfs disk;
    if (!disk.IsMounted())
        GTEST_SKIP() << "needs a file system of a few pages of its own, " << disk.Reason();
    disk.Fill(1);
    const fs::path cut = disk.Path() / "hb1_log.json";
    EXPECT_EQ(ClRunOutputFile::WriteDocument(cut, std::string(5000, ' ')), cut.string() + ": No space left on device");
    EXPECT_FALSE(fs::exists(cut));
}

} // namespace
