// Each file of a run, written after its run folder was renamed, or renamed and replaced by a link to
// another folder: nothing reaches the other folder or the moved one, and the file's error names it.

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devicetest/ScannerDiagnosticBase.h"
#include "diagnostics/DebugCapture.h"
#include "diagnostics/RunOutputFile.h"
#include "foundation/Bitmap.h"
#include "support/RecordingLogger.h"
#include "support/RunFixture.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// One device whose capture is a small image, saved as "ZUC_Dev_Captured.bmp".
class ClOneImageTest final : public ClScannerDiagnosticBase
{
public:
    ClOneImageTest(ClDiagLogger* pLogger, const ClRunFolder& folder) : ClScannerDiagnosticBase(pLogger, folder)
    {
        // The prefix and the "Dev" that Open returns form the front of the image's file name, so
        // the last entry of RunFileCases must spell the same name.
        m_strFilePrefix = "ZUC";
    }
    void Initialize() override {}
    void Enumerate() override {}
    unsigned GetDeviceCount() override { return 1; }
    std::string Open(unsigned) override { return "Dev"; }
    void Close() override {}
    void ReadVersions() override {}
    void Capture(ClBitmap& bitmap) override { bitmap.Create(4, 2, 8, 0); }
};

// Writes the run's file of that name into the folder and returns its error line.
using WriteRunFile = std::function<std::string(const ClRunFolder& folder, const std::string& strName)>;

struct STRunFileCase
{
    // Also the name of the file planted in the link's target, so a writer that followed the link
    // would overwrite that very file.
    const char* szName;
    WriteRunFile write;
};

const std::vector<STRunFileCase>& RunFileCases()
{
    static const std::vector<STRunFileCase> vCases = {
        {"Statuslog.txt",
         [](const ClRunFolder& folder, const std::string& strName) {
             // Declared before the stream that uses it as its buffer, so the stream is destroyed
             // first.
             ClRunOutputFile file(ClRunOutputFile::EKind::eLog);
             std::ostream out(&file);
             file.Open(folder, strName);
             // The flush pushes the line into the file buffer while the file is still open. The
             // failure text is read after Close, so an error from any of these steps can be in it.
             out << "a line\n" << std::flush;
             file.Close();
             return file.FailureText();
         }},
        {"Debuglog.txt",
         [](const ClRunFolder& folder, const std::string& strName) {
             STTestPlatform test = MakeTestPlatform();
             ClDebugCapture capture(test.platform);
             capture.Start(folder, strName);
             capture.Stop();
             return capture.WriteError();
         }},
        {"ScannerDiagnose.htm",
         [](const ClRunFolder& folder, const std::string& strName) {
             return ClRunOutputFile::WriteDocument(folder, strName, "<html></html>");
         }},
        {"hb1_log.json",
         [](const ClRunFolder& folder, const std::string& strName) {
             return ClRunOutputFile::WriteDocument(folder, strName, "{}\n");
         }},
        {"ZUC_Dev_Captured.bmp",
         [](const ClRunFolder& folder, const std::string&) {
             RecordingLogger logger;
             ClOneImageTest(&logger, folder).Run();
             // The image writer has no error return, so the last line it logged stands in for one;
             // a run that logged nothing counts as no error.
             return logger.vLines.empty() ? std::string() : logger.vLines.back();
         }},
    };
    return vCases;
}

TEST(RunFilesOfAMovedFolderThreads, ReachNeitherTheLinkedFolderNorTheMovedOne)
{
    for (const bool bLinked : {true, false}) {
        for (const STRunFileCase& c : RunFileCases()) {
            SCOPED_TRACE(std::string(c.szName) + (bLinked ? ", folder replaced by a link" : ", folder renamed"));
            TempDir temp;
            const fs::path run = temp.Path() / "20260305-090807";
            const fs::path victim = temp.WriteFile(fs::path("victim") / c.szName, "victim");
            // The folder object is made while the path still leads to the new folder. The rename
            // comes after it, so each writer starts from an object whose path has gone stale.
            std::optional<ClRunFolder> folder = ClRunFolder::CreateNew(run);
            ASSERT_TRUE(folder.has_value());
            fs::rename(run, temp.Path() / "moved");
            // Without the link the path leads nowhere; with it, the path opens normally but ends
            // in the victim's folder.
            if (bLinked)
                fs::create_directory_symlink(victim.parent_path(), run);

            const std::string strError = c.write(*folder, c.szName);

            EXPECT_EQ(ReadFileText(victim), "victim");
            // The listing also catches an extra file left beside the untouched victim, which the
            // content check would miss.
            EXPECT_EQ(EntryNames(victim.parent_path()), std::vector<std::string>{c.szName});
            // A writer that held on to the folder itself instead of its path would leave its file
            // here.
            EXPECT_TRUE(EntryNames(temp.Path() / "moved").empty());
            // The error gives the path the run was created with, for example
            // ".../20260305-090807/Statuslog.txt", not the place the folder was moved to.
            EXPECT_NE(strError.find((run / c.szName).string() + ": the run folder was moved or replaced"),
                      std::string::npos)
                << strError;
        }
    }
}

// The same writers with the folder where it was: the table above fails for the move alone.
TEST(RunFilesOfAMovedFolderThreads, AreWrittenWhileTheFolderStands)
{
    for (const STRunFileCase& c : RunFileCases()) {
        SCOPED_TRACE(c.szName);
        TempDir temp;
        const std::string strError = c.write(temp.Folder(), c.szName);
        // The image case returns its last log line on success too, and that line begins with
        // "Image: "; the other cases must return an empty string.
        EXPECT_TRUE(strError.empty() || strError.starts_with("Image: ")) << strError;
        EXPECT_EQ(EntryNames(temp.Path()), std::vector<std::string>{c.szName});
    }
}

} // namespace
