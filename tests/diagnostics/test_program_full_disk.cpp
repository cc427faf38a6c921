// The real program in a whole console run with two HB1 cameras of the fake camera SDK, on a disk that
// has less room than the run's files need, for every amount of room from none to almost enough. The
// program runs in a mount namespace of its own, where a fixture of the USB devices stands in for the
// kernel's, the maker's folder exists and the fake is scripted before the program starts.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "platform/ZelmorixIds.h"
#include "support/ProgramInNamespace.h"
#include "support/SmallTmpfs.h"
#include "support/SysfsUsbTree.h"
#include "support/TempDir.h"
#include "support/TextSearch.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kHB1Product = 0x0072;

class FullDiskProgramThreads : public ::testing::Test
{
protected:
    FullDiskProgramThreads()
    {
        AddSysfsUsbDevice(sys, {"usb1", 0x1d6b, 0x0002, 2, "480", 1});
        AddSysfsUsbDevice(sys, {"1-1", ZELMORIX_VID, kHB1Product, 0, "480", 2, std::nullopt, "Camera"});
    }

    // One console run with its results below the output folder.
    STProgramRun Run(const fs::path& output) const
    {
        return RunProgramInNamespace({ZX_DIAGNOSTIC_PROGRAM, sys.Path(), ZX_HB1_SCENARIO_LIBRARY,
                                      {FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR}, work.Path()},
                                     output);
    }

    TempDir sys;
    TempDir work;
};

// Whatever file runs out of room first, every file the run leaves is whole (the HB1 log document as
// in a run with room, the report to its end, a log to the end of a line) and none is empty; the
// console's "Finished", the exit status and the report's verdict all tell the same result.
TEST_F(FullDiskProgramThreads, HB1RunLeavesNoEmptyOrCutFileAndTheVerdictOfTheConsole)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system and the USB fixture in a namespace of its own";
    const long nPage = sysconf(_SC_PAGESIZE);

    ClSmallTmpfs roomy(1024 * 1024);
    if (!roomy.IsMounted())
        GTEST_SKIP() << "needs a file system of a few pages of its own, " << roomy.Reason();
    const STProgramRun full = Run(roomy.Path());
    if (full.NamespaceRefused())
        GTEST_SKIP() << "needs a mount namespace of its own: " << full.process.strErr;
    ASSERT_EQ(full.process.nExitCode, 2) << full.process.strOut << full.process.strErr;
    ASSERT_TRUE(Contains(full.process.strOut, "[Passed] Connected ZELMORIX devices: 1\n")) << full.process.strOut;
    ASSERT_TRUE(Contains(full.process.strOut, "[Warning] Testing OmniDevice Plugin HB1\n")) << full.process.strOut;
    ASSERT_EQ(full.files.count("hb1_log.json"), 1u);
    const std::string& strJson = full.files.at("hb1_log.json");
    ASSERT_GT(strJson.size(), static_cast<std::size_t>(nPage)) << "the document should span pages";
    long nPages = 0;
    for (const auto& [strName, strText] : full.files)
        nPages += (static_cast<long>(strText.size()) + nPage - 1) / nPage;

    bool bJsonRanOutOfRoom = false;
    for (long nFree = 0; nFree < nPages; ++nFree) {
        SCOPED_TRACE("free pages " + std::to_string(nFree));
        ClSmallTmpfs disk(1024 * 1024);
        disk.Fill(static_cast<std::size_t>(nFree));
        const STProgramRun run = Run(disk.Path());
        const std::string& strOut = run.process.strOut;
        ASSERT_FALSE(run.folder.empty()) << strOut << run.process.strErr;

        // Some file did not fit: the run failed, and says so at its end.
        EXPECT_EQ(run.process.nExitCode, 1) << strOut;
        const std::vector<std::string> vLines = ConsoleLines(strOut);
        ASSERT_GE(vLines.size(), 2u);
        EXPECT_EQ(vLines[vLines.size() - 2], "[Failed] Finished") << strOut;
        EXPECT_TRUE(vLines.back().starts_with("[Failed] Log: ")) << strOut;
        EXPECT_TRUE(Contains(strOut, ": No space left on device")) << strOut;

        for (const auto& [strName, strText] : run.files) {
            SCOPED_TRACE(strName);
            EXPECT_FALSE(strText.empty());
            if (strName == "hb1_log.json") {
                EXPECT_EQ(strText, strJson);
            } else if (strName == "ScannerDiagnose.htm") {
                EXPECT_TRUE(strText.ends_with("</body></html>"));
                EXPECT_TRUE(Contains(strText, "<font size=3   color=red>failed</font>"));
                EXPECT_FALSE(Contains(strText, "color=green>passed</font>"));
            } else {
                EXPECT_TRUE(strText.ends_with("\n")) << strText.substr(strText.size() > 80 ? strText.size() - 80 : 0);
            }
        }
        EXPECT_EQ(run.files.count("ScannerDiagnose.htm"), Contains(strOut, "Unable to write the report ") ? 0u : 1u)
            << strOut;
        // Either log may be the one that meets the full disk first. One that kept its beginning says it is
        // incomplete; one that kept nothing is gone, and the console names it.
        for (const auto& [strName, strWhat] :
             {std::pair{"Statuslog.txt", "status log"}, {"Debuglog.txt", "debug log"}}) {
            SCOPED_TRACE(strName);
            const std::string strFailure =
                "Unable to write the " + std::string(strWhat) + " " + (run.folder / strName).string() + ": ";
            if (run.files.contains(strName)) {
                if (Contains(strOut, strFailure)) {
                    EXPECT_TRUE(Contains(strOut, strFailure + "No space left on device; the log is incomplete\n"))
                        << strOut;
                }
            } else {
                EXPECT_TRUE(Contains(strOut, strFailure + "No space left on device\n")) << strOut;
            }
        }
        // A page holds the first lines of a log, support's evidence of the run up to the fault.
        EXPECT_EQ(run.files.empty(), nFree == 0) << strOut;
        if (!run.files.contains("hb1_log.json")) {
            bJsonRanOutOfRoom = true;
            EXPECT_TRUE(Contains(strOut, "[Failed] Testing OmniDevice Plugin HB1\n")) << strOut;
        }
    }
    EXPECT_TRUE(bJsonRanOutOfRoom) << "no amount of room left the HB1 log document without its room";
}

} // namespace
