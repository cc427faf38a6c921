/*
 * Checks the debug log at three levels, from the text of one line to whole diagnostic runs. Writer
 * tests feed messages straight into a string stream under a fake clock, so the expected text can
 * be spelled out in full. Capture tests send through a simulated channel to a capture that writes
 * a file, and cover restart, a refused file, failed listening and a full disk. The last tests let
 * whole runs listen on a real Linux channel and read their logs, status and report. Sending and
 * recording are not one step, so a test that expects a sent message in a file first waits for the
 * channel to drain or for the text to appear.
 */
#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "diagnostics/DebugCapture.h"
#include "diagnostics/Diagnostics.h"
#include "platform/DebugChannel.h"
#include "support/RunFixture.h"
#include "support/ReportedFailures.h"
#include "support/RunFixtureProcess.h"
#include "support/SmallTmpfs.h"
#include "support/TempDir.h"

namespace {

// One row of the table below: the messages go to a single writer in this order, and the expected
// text is the whole log, closing line included.
struct STWriterCase
{
    const char* szName;
    std::vector<STDebugMessage> vMessages;
    const char* szExpected;
};

// The rows pin when a prefix is due: at the start of a line, or when another process breaks into
// an open one, which is then ended first. In "EmptyMessageOpensALine" the empty text after "a\n"
// already brings out the prefix for process 1200, so "b\n" continues that line and no second
// prefix appears.
const STWriterCase kWriterCases[] = {
    {"Nothing", {}, "End Debug Capture\n"},
    {"SameProcessContinuesItsLine",
     {{1200, "abc"}, {1200, "def\n"}},
     "PID 1200 [2026-Mar-05 09:08:07] => abcdef\nEnd Debug Capture\n"},
    {"OtherProcessStartsANewLine",
     {{1200, "abc"}, {1300, "x\n"}},
     "PID 1200 [2026-Mar-05 09:08:07] => abc\nPID 1300 [2026-Mar-05 09:08:07] => x\nEnd Debug Capture\n"},
    {"EachLineEndStartsAPrefix",
     {{1200, "one\n"}, {1200, "two\n"}},
     "PID 1200 [2026-Mar-05 09:08:07] => one\nPID 1200 [2026-Mar-05 09:08:07] => two\nEnd Debug Capture\n"},
    {"EmptyMessageOpensALine",
     {{1200, "a\n"}, {1200, ""}, {1200, "b\n"}},
     "PID 1200 [2026-Mar-05 09:08:07] => a\nPID 1200 [2026-Mar-05 09:08:07] => b\nEnd Debug Capture\n"},
    {"TextKeptAsSent", {{7, "<b> & \"x\"\r\n"}}, "PID 7 [2026-Mar-05 09:08:07] => <b> & \"x\"\r\nEnd Debug Capture\n"},
    {"ProcessIdZeroIsNotTheStartValue", {{0, "z\n"}}, "PID 0 [2026-Mar-05 09:08:07] => z\nEnd Debug Capture\n"},
};

// Names the case in test listings.
void PrintTo(const STWriterCase& writerCase, std::ostream* pOut)
{
    *pOut << writerCase.szName;
}

class DebugLogWriterTest : public ::testing::TestWithParam<STWriterCase>
{};

TEST_P(DebugLogWriterTest, FormatsLinesAndContinuations)
{
    FakeClock clock;
    std::ostringstream out;
    ClDebugLogWriter writer(out, clock);
    for (const STDebugMessage& message : GetParam().vMessages)
        writer.Write(message.nProcessId, message.strText);
    // Ending the log is a separate call that adds the closing line, also when no message was
    // written, as the row "Nothing" shows.
    writer.End();
    EXPECT_EQ(out.str(), GetParam().szExpected);
}

// The row's name becomes part of the test's name, so GoogleTest needs it unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Messages, DebugLogWriterTest, ::testing::ValuesIn(kWriterCases),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST(DebugLogWriterLimitTest, StopsAtTheByteLimitWithOneLine)
{
    FakeClock clock;
    std::ostringstream out;
    // The prefix for process 1 takes 32 bytes, so the first message brings the log to 42. The next
    // 40 bytes would make 82, over the limit of 60, and are dropped whole rather than cut. The
    // note then starts on a line of its own and may itself pass the limit; after it neither the
    // message of process 2 nor the closing line is written.
    ClDebugLogWriter writer(out, clock, 60);
    writer.Write(1, "0123456789");
    writer.Write(1, "0123456789012345678901234567890123456789");
    writer.Write(2, "never\n");
    writer.End();
    EXPECT_EQ(out.str(),
              "PID 1 [2026-Mar-05 09:08:07] => 0123456789\nDebug log truncated: it reached its limit of 60 bytes.\n");
}

TEST(DebugLogTimeTest, ShowsMicrosecondsOnlyWhenPresent)
{
    STLocalTime time = FakeClock::DefaultTime();
    EXPECT_EQ(ClDebugLogWriter::FormatTime(time), "2026-Mar-05 09:08:07");
    time.nMonth = 12;
    // The fraction is padded to six digits, so 4501 microseconds read .004501; without the zeros
    // it would look like nearly half a second.
    time.nMicrosecond = 4501;
    EXPECT_EQ(ClDebugLogWriter::FormatTime(time), "2026-Dec-05 09:08:07.004501");
}

TEST(DebugCaptureThreads, SecondStartReplacesTheRunningCapture)
{
    TempDir folder;
    STTestPlatform test = MakeTestPlatform();
    ClDebugCapture capture(test.platform);
    capture.Start(folder.Folder(), "first.txt");
    test.pDebugChannel->Send("one\n");
    // Without this wait the message could still be queued when the second start replaces the
    // capture, and first.txt might lack it.
    test.pDebugChannel->WaitUntilDrained();
    capture.Start(folder.Folder(), "second.txt");
    EXPECT_TRUE(capture.IsRunning());
    capture.Stop();
    // A repeated stop must do no harm and must not add a second closing line to the file.
    capture.Stop();
    EXPECT_FALSE(capture.IsRunning());
    // The closing line here shows that the second start ended the first capture properly instead
    // of just dropping it.
    EXPECT_EQ(ReadFileText(folder.Path() / "first.txt"), "PID 4242 [2026-Mar-05 09:08:07] => one\nEnd Debug Capture\n");
    EXPECT_EQ(ReadFileText(folder.Path() / "second.txt"), "End Debug Capture\n");
}

// Waiting for the channel to drain ends when no capture is left to take the messages: here the capture
// finds its file taken, refuses it and ends.
TEST(DebugCaptureThreads, ACaptureThatRefusedItsFileEndsTheWaitForTheChannel)
{
    const TempDir folder;
    folder.WriteFile("Debuglog.txt", "taken\n");
    STTestPlatform test = MakeTestPlatform();
    ClDebugCapture capture(test.platform);
    capture.Start(folder.Folder(), "Debuglog.txt");
    test.pDebugChannel->Send("nobody takes this\n");

    test.pDebugChannel->WaitUntilDrained();
    capture.Stop();

    EXPECT_NE(capture.WriteError().find("Debuglog.txt: "), std::string::npos) << capture.WriteError();
    EXPECT_EQ(ReadFileText(folder.Path() / "Debuglog.txt"), "taken\n");
}

// A capture that listens but takes nothing fails the wait at its limit, saying what was waited for.
TEST(DebugCaptureThreads, AnUndrainedChannelFailsTheWaitAtItsLimit)
{
    FakeDebugChannel channel({{1, "queued\n"}});
    // Held until the test ends although nothing reads from it: this is the listener, and without
    // one the wait could end quietly, as in the test above.
    const STDebugListenResult listening = channel.Listen();

    // The failure is expected, so it is collected here instead of failing this test.
    const std::vector<std::string> vFailures =
        ReportedFailures([&] { channel.WaitUntilDrained(std::chrono::milliseconds(20)); });

    ASSERT_EQ(vFailures.size(), 1u);
    EXPECT_NE(vFailures.front().find("simulated debug channel still held 1 message(s) after 20 ms"), std::string::npos)
        << vFailures.front();
}

TEST(DebugCaptureThreads, ListenFailuresLeaveTheirLine)
{
    const std::pair<EDebugListenStatus, const char*> kCases[] = {
        {EDebugListenStatus::eAlreadyRunning, "Debugger Already Running\n"},
        {EDebugListenStatus::eEventFailed, "CreateEvent failed\n"},
        {EDebugListenStatus::eMappingFailed, "CreateFileMapping failed\n"},
        {EDebugListenStatus::eMapViewFailed, "MapViewOfFile failed\n"},
    };
    for (const auto& [eStatus, szLine] : kCases) {
        SCOPED_TRACE(szLine);
        const TempDir folder;
        STTestPlatform test = MakeTestPlatform();
        test.platform.m_pDebugChannel = std::make_shared<FakeDebugChannel>(std::vector<STDebugMessage>{}, eStatus);
        ClDebugCapture capture(test.platform);
        capture.Start(folder.Folder(), "log.txt");
        // Known as soon as the capture starts, for the run to say that it records nothing.
        const std::string strFailure = capture.ListenFailure();
        // The failure text starts with the log's line without its line feed, followed by a colon,
        // as in "CreateEvent failed: ".
        EXPECT_TRUE(strFailure.starts_with(std::string(szLine, std::strlen(szLine) - 1) + ": ")) << strFailure;
        EXPECT_TRUE(strFailure.ends_with("this run records no debug output")) << strFailure;
        capture.Stop();
        // The file holds the failure line alone: a capture that never listened writes no closing
        // line.
        EXPECT_EQ(ReadFileText(folder.Path() / "log.txt"), szLine);
    }
    // The counterpart: with a channel that can be listened to, the failure text is empty.
    const TempDir folder;
    STTestPlatform test = MakeTestPlatform();
    ClDebugCapture capture(test.platform);
    capture.Start(folder.Folder(), "log.txt");
    EXPECT_EQ(capture.ListenFailure(), "");
}

// A debug log that fills the disk keeps the messages written before the fault, ends where one of its
// writes ended, and its error says it is incomplete.
TEST(DebugCaptureThreads, FullDiskKeepsTheBeginningOfTheLog)
{
    ClSmallTmpfs disk;
    if (!disk.IsMounted())
        GTEST_SKIP() << "needs a file system of a few pages of its own, " << disk.Reason();
    disk.Fill(1);
    STTestPlatform test = MakeTestPlatform();
    ClDebugCapture capture(test.platform);
    const std::filesystem::path path = disk.Path() / "Debuglog.txt";
    capture.Start(disk.Folder(), "Debuglog.txt");
    // Each logged line is 35 bytes of prefix and 100 of message, so the forty lines come to 5400
    // bytes, more than a page of 4096.
    const std::string strMessage = std::string(99, 'm') + '\n';
    std::string strSent;
    for (int nMessage = 0; nMessage < 40; ++nMessage) {
        test.pDebugChannel->Send(strMessage);
        strSent += "PID 4242 [2026-Mar-05 09:08:07] => " + strMessage;
    }
    test.pDebugChannel->WaitUntilDrained();
    capture.Stop();

    EXPECT_EQ(capture.WriteError(), path.string() + ": No space left on device; the log is incomplete");
    const std::string strKept = ReadFileText(path);
    // The sent size divided by 40 is one line, 135 bytes. With pages of 4096 bytes the log must
    // keep more than 3961, so less than one line of the page may go unused.
    EXPECT_GT(strKept.size(), static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) - strSent.size() / 40);
    EXPECT_TRUE(strSent.starts_with(strKept));
    // Prefix and message are written separately, so a log cut off between writes ends after either
    // of them.
    EXPECT_TRUE(strKept.ends_with("\n") || strKept.ends_with("=> ")) << strKept.substr(strKept.size() - 20);
}

// Waits (bounded, 30 s unless told: generous for a busy machine) until a file holds a text.
bool WaitForText(const std::filesystem::path& path, const std::string& strText, int nTries = 3000)
{
    for (int nTry = 0; nTry < nTries; ++nTry) {
        // The file may not have been made yet when the waiting starts.
        if (std::filesystem::exists(path) && ReadFileText(path).find(strText) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A run over the real channel (under a name of the test's own) records what this process and a child
// process send, and the report shows it escaped.
TEST(DebugCaptureChannelThreads, RunRecordsThisProcessAndAChild)
{
    TempDir output;
    STTestPlatform test = MakeTestPlatform();
    // The process id in the name keeps test processes running side by side off each other's
    // channel.
    const std::string strChannel = "zxtest" + std::to_string(getpid());
    const auto pChannel = CreateLinuxDebugChannel(strChannel);
    test.platform.m_pDebugChannel = pChannel;
    RecordingRunner runner;
    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    const std::filesystem::path debugLog = diagnostics.GetRunFolder() / "Debuglog.txt";

    STProcessResult child;
    // The hook is called from within the run, which lets the test send while the capture is on. It
    // holds references to locals, so these must outlive the run.
    runner.onReport = [&](const std::string& strMessage) {
        if (strMessage != "Enable Debug logging")
            return;
        // A text sent before the listener is up is dropped; knock until one arrives.
        bool bListening = false;
        for (int nTry = 0; nTry < 600 && !bListening; ++nTry) {
            pChannel->Send("knock\n");
            // Ten tries of 10 ms give each knock about 100 ms to arrive before the next is sent.
            bListening = WaitForText(debugLog, "=> knock\n", 10);
        }
        // A failed assertion in here leaves just the hook; the run itself goes on.
        ASSERT_TRUE(bListening);
        pChannel->Send("from <test> & co\n");
        // The child gets its text in two pieces, which must come out joined on one line under the
        // child's own process id.
        child = RunProcess({ZX_DEBUG_SEND_PROGRAM, strChannel, "from ", "\"child\"\n"});
        // The hook must not return earlier, or the run could go on to end its capture before the
        // child's text is recorded.
        ASSERT_TRUE(WaitForText(debugLog, "from \"child\"\n"));
    };
    diagnostics.Run();

    ASSERT_EQ(child.nExitCode, 0) << child.strErr;
    const std::string strLog = ReadFileText(debugLog);
    const std::string strOwnPrefix = "PID " + std::to_string(getpid()) + " [";
    const std::string strChildPrefix = "PID " + std::to_string(child.nPid) + " [";
    EXPECT_NE(strLog.find(strOwnPrefix), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("] => from <test> & co\n"), std::string::npos) << strLog;
    // The child's text is looked for from its prefix onwards, which ties it to the child's process
    // id.
    const std::size_t nChildLine = strLog.find(strChildPrefix);
    ASSERT_NE(nChildLine, std::string::npos) << strLog;
    EXPECT_NE(strLog.find("] => from \"child\"\n", nChildLine), std::string::npos) << strLog;
    EXPECT_TRUE(strLog.ends_with("End Debug Capture\n"));

    const std::string strReport = ReadFileText(diagnostics.GetRunFolder() / "ScannerDiagnose.htm");
    EXPECT_NE(strReport.find("] =&gt; from &lt;test&gt; &amp; co\n"), std::string::npos);
    EXPECT_NE(strReport.find("] =&gt; from &quot;child&quot;\n"), std::string::npos);
}

// Beside another capture of the real channel a run records no debug output and says so in a warning; once
// the other capture has ended, the next run listens again and has nothing to warn of.
TEST(DebugCaptureChannelThreads, RunBesideAnotherCaptureWarnsThatItRecordsNothing)
{
    const std::string strWarning =
        "Debugger Already Running: another capture holds the debug channel; this run records no debug output";
    const auto pChannel = CreateLinuxDebugChannel("zxtestbusy" + std::to_string(getpid()));
    // Kept in an optional so that the second round can let go of the channel by resetting it; the
    // held round therefore has to come first.
    std::optional<STDebugListenResult> neighbour = pChannel->Listen();
    ASSERT_EQ(neighbour->eStatus, EDebugListenStatus::eOk);
    for (const bool bHeld : {true, false}) {
        SCOPED_TRACE(bHeld ? "held" : "free");
        if (!bHeld)
            neighbour.reset();
        TempDir output;
        STTestPlatform test = MakeTestPlatform();
        test.platform.m_pDebugChannel = pChannel;
        RecordingRunner runner;
        ClDiagnostics diagnostics(runner, output.Path(), test.platform);
        diagnostics.Run();

        const auto warning = std::find(runner.vReports.begin(), runner.vReports.end(),
                                       std::make_pair(strWarning, EDiagResult{eDiagWarning}));
        EXPECT_EQ(warning != runner.vReports.end(), bHeld);
        if (bHeld) {
            EXPECT_EQ(warning - runner.vReports.begin(), 1) << "right after the start";
        }
        const std::string strStatus = ReadFileText(diagnostics.GetRunFolder() / "Statuslog.txt");
        EXPECT_EQ(strStatus.find("(Warning) " + strWarning + " \n") != std::string::npos, bHeld) << strStatus;
        const std::string strLog = ReadFileText(diagnostics.GetRunFolder() / "Debuglog.txt");
        // A run refused the channel still makes its log, with the failure line alone; the free run
        // records no message and just closes its log.
        EXPECT_EQ(strLog, bHeld ? "Debugger Already Running\n" : "End Debug Capture\n");
    }
}

} // namespace
