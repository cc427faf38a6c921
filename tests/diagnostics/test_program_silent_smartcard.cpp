// The console program over two WN10 scanners, with a smart-card service that takes the connection and
// never answers (a hung or stopped pcscd): the smart-card section gives its call up at the bound and the
// scanners are still tested and the report written; an interrupt during the wait ends the run "Aborted"
// within a second, with its report naming the call.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "platform/DeviceFamilies.h"
#include "platform/ZelmorixIds.h"
#include "support/InterruptedRun.h"
#include "support/PrivateSharedMemory.h"
#include "support/ProgramInNamespace.h"
#include "support/SilentSmartCardService.h"
#include "support/SysfsUsbTree.h"
#include "support/TempDir.h"
#include "support/TextSearch.h"

namespace fs = std::filesystem;

// Named, so that its helpers meet no other file's in a unity batch.
namespace silent_smartcard {
namespace {

const std::string kGivenUp = "SCardEstablishContext of libpcsclite.so.1 had not returned after ";
// Far beyond a run that ends at once; a run still going then waited for the service.
constexpr std::chrono::seconds kEndLimit = kSanitizerSlowdown * std::chrono::seconds(60);
// Far beyond the second an interrupted run may take.
constexpr std::chrono::seconds kInterruptedEndLimit = kSanitizerSlowdown * std::chrono::seconds(20);

std::string NeedsRoot()
{
    return geteuid() == 0 ? "" : "needs root to mount the USB fixture in a namespace of its own";
}

// Two WN10 scanners on bus 1, both found by the fake SDK, and the silent service in place of pcscd.
class ClSilentServiceRun
{
public:
    ClSilentServiceRun()
    {
        AddSysfsUsbDevice(m_Sys, {"usb1", 0x1d6b, 0x0002, 2, "480", 1});
        for (int n = 1; n <= 2; ++n) {
            AddSysfsUsbDevice(m_Sys, {"1-" + std::to_string(n), ZELMORIX_VID, DeviceIds::kWN10.nProductId, 0, "480",
                                      n + 1, "ZELMORIX", "Scanner", "S-" + std::to_string(n)});
        }
    }

    // The program at a pseudo-terminal of its own when bTerminal; vEnvironment holds more "NAME=value".
    ClStartedProgram Start(bool bTerminal, const std::vector<std::string>& vEnvironment = {}) const
    {
        std::vector<std::string> vExtra = {"ZX_UC_SCENARIO=0034:2", service.Environment()};
        vExtra.insert(vExtra.end(), vEnvironment.begin(), vEnvironment.end());
        const STProgramInNamespace setup{ZX_DIAGNOSTIC_PROGRAM,
                                         m_Sys.Path(),
                                         ZX_UC_SCENARIO_LIBRARY,
                                         {FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR},
                                         work.Path(),
                                         vExtra};
        const STNamespaceCommand command = NamespaceCommand(setup, {"--cli", "--path", output.Path().string()});
        return ClStartedProgram(shm.Command(command.vArgs),
                                {work.Path(), command.vEnvironment, ClStartedProgram::EOutput::ePipe, bTerminal});
    }

    // The only run folder below the output folder; empty when not one.
    fs::path RunFolder() const
    {
        const std::vector<fs::path> vRuns{fs::directory_iterator(output.Path()), fs::directory_iterator()};
        return vRuns.size() == 1 ? vRuns.front() : fs::path();
    }

    const ClSilentSmartCardService service;
    const TempDir output;
    const TempDir work;
    const ClPrivateSharedMemory shm;

private:
    TempDir m_Sys;
};

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Nobody at the keyboard and the bound shortened (kShortCallBound): the section gives SCardEstablishContext up at
// the bound with an error line naming it, the scanners are tested, the given-up call is named as a failed
// step, and the run finishes "Failed" with its report and exit status 1.
TEST(SilentSmartCardServiceThreads, UnattendedRunGivesTheServiceCallUpAndTestsTheDevices)
{
    if (const std::string strWhy = NeedsRoot(); !strWhy.empty())
        GTEST_SKIP() << strWhy;
    const ClSilentServiceRun run;
    ClStartedProgram program = run.Start(false, {kShortCallBound.Setting()});
    ASSERT_TRUE(run.service.WaitForConnection(kEndLimit)) << "the program never asked the smart-card service";
    const auto connected = std::chrono::steady_clock::now();
    const bool bSectionEnded = program.WaitForOutput("] Connected SmartCards\n", kEndLimit);
    const double dSection = SecondsSince(connected);
    const bool bEnded = bSectionEnded && program.WaitForEnd(kEndLimit);
    if (!bEnded)
        program.Signal(SIGKILL);
    const STProcessResult result = program.Finish();

    ASSERT_TRUE(bSectionEnded) << "the section had not ended " << kEndLimit.count()
                               << " s into the wait, its bound " << kShortCallBound.szSeconds << " s";
    ::testing::Test::RecordProperty("section_ms", static_cast<int>(dSection * 1000));
    EXPECT_GE(dSection, kShortCallBound.Seconds() - 0.1) << "given up before its bound";
    EXPECT_LT(dSection, kShortCallBound.Seconds() + 7.5) << "given up long after its bound";
    EXPECT_TRUE(bEnded) << "the run had not ended " << kEndLimit.count() << " s after the section";
    EXPECT_EQ(result.nSignal, 0);
    EXPECT_EQ(result.nExitCode, 1) << result.strOut << result.strErr;
    const std::string& strOut = result.strOut;
    EXPECT_TRUE(Contains(strOut, "[Failed] Connected SmartCards\n")) << strOut;
    EXPECT_TRUE(Contains(strOut, "Waiting for SCardEstablishContext of libpcsclite.so.1 (in the smart-card section)"))
        << strOut;
    EXPECT_TRUE(Contains(strOut, "[Passed] Testing OmniDevice Plugin WN10\n")) << strOut;
    EXPECT_TRUE(Contains(strOut, "[Failed] " + kGivenUp)) << strOut;
    EXPECT_TRUE(Contains(strOut, "[Failed] Finished\n")) << strOut;
    const fs::path runFolder = run.RunFolder();
    ASSERT_FALSE(runFolder.empty()) << "not one run folder";
    const std::string strStatus = ReadFileText(runFolder / "Statuslog.txt");
    const std::string strWithin = std::string("SCardEstablishContext: the smart-card service did not answer within ") +
                                  kShortCallBound.szSeconds + " s";
    const std::string strError = "ERROR: The operation timed out.\n" + strWithin + "\n";
    EXPECT_TRUE(Contains(strStatus, strError)) << strStatus;
    // Told past a third of the bound, before it was given up.
    const std::size_t nTold = strStatus.find("Waiting for SCardEstablishContext of libpcsclite.so.1 (in the "
                                             "smart-card section): the run gives it up at ");
    EXPECT_LT(nTold, strStatus.find(strError)) << strStatus;
    EXPECT_TRUE(Contains(strStatus, "(Passed) Testing OmniDevice Plugin WN10")) << strStatus;
    EXPECT_TRUE(Contains(strStatus, "] (Failed) Finished \n")) << strStatus;
    const std::string strReport = ReadFileText(runFolder / "ScannerDiagnose.htm");
    EXPECT_TRUE(Contains(strReport, strWithin)) << strReport;
    EXPECT_TRUE(Contains(strReport, "<img ")) << "the scanners' images";
    EXPECT_TRUE(strReport.ends_with("</body></html>"));
}

// Within a second, as the run promises; where each new thread starts 0.3 s late (the late-threads
// preload), the threads the run's end starts make it up to a second longer (1.01 s seen with the
// machine's every core busy).
std::chrono::milliseconds PromptEnd()
{
    return ThreadsStartLate() ? 2 * kPromptInterruptedRunEnd : kPromptInterruptedRunEnd;
}

// Ctrl-C at the terminal, or SIGINT or SIGTERM from another process, 2 s into the wait for the service:
// the run ends "Aborted" within a second, its report naming the call that had not returned, and no
// scanner is tested.
TEST(SilentSmartCardServiceThreads, InterruptDuringTheWaitEndsTheRunWithinASecondWithItsReport)
{
    if (const std::string strWhy = NeedsRoot(); !strWhy.empty())
        GTEST_SKIP() << strWhy;
    struct STCase
    {
        const char* szName;
        const char* szTyped;
        int nSignal;
    };
    for (const STCase& c :
         {STCase{"Ctrl-C", "\x03", 0}, STCase{"SIGINT", "", SIGINT}, STCase{"SIGTERM", "", SIGTERM}}) {
        SCOPED_TRACE(c.szName);
        const ClSilentServiceRun run;
        ClStartedProgram program = run.Start(c.nSignal == 0);
        ASSERT_TRUE(run.service.WaitForConnection(kEndLimit)) << "the program never asked the smart-card service";
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::seconds(2));
        const auto interrupted = std::chrono::steady_clock::now();
        if (c.nSignal != 0)
            program.Signal(c.nSignal);
        else
            program.Type(c.szTyped);
        const bool bEnded = program.WaitForEnd(kInterruptedEndLimit);
        const double dEnded = SecondsSince(interrupted);
        if (!bEnded)
            program.Signal(SIGKILL);
        const STProcessResult result = program.Finish();

        ::testing::Test::RecordProperty(std::string("ended_ms_") + c.szName, static_cast<int>(dEnded * 1000));
        EXPECT_TRUE(bEnded) << "the run had not ended " << kInterruptedEndLimit.count() << " s after the interrupt";
        EXPECT_LT(dEnded, std::chrono::duration<double>(PromptEnd()).count())
            << "the run ended " << dEnded << " s after the interrupt";
        EXPECT_EQ(result.nSignal, 0);
        EXPECT_EQ(result.nExitCode, 1) << result.strOut << result.strErr;
        EXPECT_TRUE(Contains(result.strOut, "[Failed] Aborted\n")) << result.strOut;
        EXPECT_FALSE(Contains(result.strOut, "Testing OmniDevice Plugin WN10")) << result.strOut;
        const fs::path runFolder = run.RunFolder();
        ASSERT_FALSE(runFolder.empty()) << "not one run folder";
        ExpectAbortedRunFiles(runFolder);
        EXPECT_TRUE(Contains(ReadFileText(runFolder / "Statuslog.txt"), "ERROR: " + kGivenUp))
            << ReadFileText(runFolder / "Statuslog.txt");
        if (fs::exists(runFolder / "ScannerDiagnose.htm")) {
            EXPECT_TRUE(Contains(ReadFileText(runFolder / "ScannerDiagnose.htm"), kGivenUp));
        }
    }
}

} // namespace
} // namespace silent_smartcard
