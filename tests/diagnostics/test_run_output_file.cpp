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
    const fs::path path = folder.Path() / "log.txt";
    ClRunOutputFile file;
    std::ostream out(&file);
    ASSERT_TRUE(file.Open(folder.Folder(), "log.txt"));
    out << "first line\n" << std::flush;
    EXPECT_EQ(ReadFileText(path), "first line\n");
    out << "second " << 2 << '\n';
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(ReadFileText(path), "first line\nsecond 2\n");
    EXPECT_FALSE(file.Failed());
    EXPECT_EQ(file.Error(), "");
}

// A file of the run is a new file of one name: an entry of that name, a link above all, is left as it
// is and nothing is written through it; a name with a folder in it is refused.
TEST(RunOutputFile, OpenRefusesWhatIsNoNewFileOfTheFolder)
{
    struct STCase
    {
        const char* szName;
        const char* szFile;
        // The entry stands already: a link to the always-full device.
        bool bLinkStands;
        const char* szReason;
    };
    const STCase kCases[] = {
        {"a link stands at the name", "log.txt", true, "File exists"},
        {"a name with a folder", "missing/log.txt", false, "Invalid argument"},
        {"the folder's parent", "..", false, "Invalid argument"},
    };
    for (const ClRunOutputFile::EKind eKind : {ClRunOutputFile::EKind::eDocument, ClRunOutputFile::EKind::eLog}) {
        for (const STCase& c : kCases) {
            SCOPED_TRACE(c.szName);
            TempDir folder;
            const fs::path path = folder.Path() / c.szFile;
            if (c.bLinkStands)
                fs::create_symlink("/dev/full", path);
            ClRunOutputFile file(eKind);
            std::ostream out(&file);
            EXPECT_FALSE(file.Open(folder.Folder(), c.szFile));
            out << "a line\n" << std::flush;
            EXPECT_FALSE(out.good());
            EXPECT_FALSE(file.Close());
            EXPECT_EQ(file.Error(), path.string() + ": " + c.szReason);
            EXPECT_EQ(file.FailureText(), file.Error());
            EXPECT_EQ(fs::is_symlink(path), c.bLinkStands) << "the link stays as it was";
        }
    }
}

// A disk that is full or fills up while a file is written: a document is removed, a log keeps the
// lines flushed before the fault and loses the part of the line that was being written, and says it
// is incomplete; a log of which no flush reached the disk is removed as well.
TEST(RunOutputFile, FullDiskRemovesADocumentAndCutsALogBackToItsLastFlush)
{
    struct STCase
    {
        const char* szName;
        ClRunOutputFile::EKind eKind;
        std::size_t nFreePages;
        std::size_t nFlushedBytes;
    };
    // Lines of 100 bytes: a page holds 40 of them and a part of the 41st.
    for (const STCase& c : {STCase{"document", ClRunOutputFile::EKind::eDocument, 1, 4000},
                            STCase{"log", ClRunOutputFile::EKind::eLog, 1, 4000},
                            STCase{"document on a full disk", ClRunOutputFile::EKind::eDocument, 0, 0},
                            STCase{"log on a full disk", ClRunOutputFile::EKind::eLog, 0, 0}}) {
        SCOPED_TRACE(c.szName);
        ClSmallTmpfs disk;
        if (!disk.IsMounted())
            GTEST_SKIP() << "needs a file system of a few pages of its own, " << disk.Reason();
        disk.Fill(c.nFreePages);
        const fs::path path = disk.Path() / "file.txt";
        ClRunOutputFile file(c.eKind);
        std::ostream out(&file);
        ASSERT_TRUE(file.Open(disk.Folder(), "file.txt"));
        const std::string strLine = std::string(99, 'x') + '\n';
        std::string strFlushed;
        while (out << strLine << std::flush)
            strFlushed += strLine;
        ASSERT_EQ(strFlushed.size(), c.nFlushedBytes);
        out << strLine << std::flush;
        EXPECT_FALSE(out.good()) << "every write after the fault fails";
        EXPECT_FALSE(file.Close());
        EXPECT_EQ(file.Error(), path.string() + ": No space left on device");
        if (c.eKind == ClRunOutputFile::EKind::eLog && !strFlushed.empty()) {
            EXPECT_EQ(ReadFileText(path), strFlushed);
            EXPECT_EQ(file.FailureText(), file.Error() + "; the log is incomplete");
        } else {
            EXPECT_FALSE(fs::exists(path));
            EXPECT_EQ(file.FailureText(), file.Error());
        }
    }
}

// A document is written whole in one call, in place of an earlier one of its name, or is gone with the
// reason why.
TEST(RunOutputFile, DocumentIsWrittenWholeOrNotAtAll)
{
    TempDir folder;
    const fs::path path = folder.WriteFile("report.htm", "an older and longer report");
    EXPECT_EQ(ClRunOutputFile::WriteDocument(folder.Folder(), "report.htm", "new\n"), "");
    EXPECT_EQ(ReadFileText(path), "new\n");

    ClSmallTmpfs disk;
    if (!disk.IsMounted())
        GTEST_SKIP() << "needs a file system of a few pages of its own, " << disk.Reason();
    disk.Fill(1);
    const fs::path cut = disk.Path() / "hb1_log.json";
    EXPECT_EQ(ClRunOutputFile::WriteDocument(disk.Folder(), "hb1_log.json", std::string(5000, ' ')),
              cut.string() + ": No space left on device");
    EXPECT_FALSE(fs::exists(cut));
}

} // namespace
