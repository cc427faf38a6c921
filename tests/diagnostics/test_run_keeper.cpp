// The report of a run whose process ended before it wrote its report, completed by the keeper from
// the records the run sent: whole, failed, with a line saying how the process ended and what was under
// way, the devices no test reached, the debug log, and the status log ended as a run's own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PluginRunFixture.h"
#include "devicetest/DiagLogger.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/KeeperTeller.h"
#include "diagnostics/RunKeeper.h"
#include "platform/DebugChannel.h"
#include "platform/FaultCatch.h"
#include "platform/KeeperLink.h"
#include "platform/ZelmorixIds.h"
#include "support/KeeperSocket.h"
#include "support/TempDir.h"
#include "support/TextSearch.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kKeptLibrary = "libzelmorixunifiedcapturesdk.so";
constexpr const char* kKeptStep = "Testing OmniDevice Plugin PR10";
constexpr const char* kKeptWhere = "UnifiedCaptureSDK Test PR10";
const std::string kKeptHead = "<html><body>\n<H1>Head</H1>\n";
const std::string kKeptSectionSoFar = "<br><font size=3 color=blue>Operating System</font><br>\nDebian<br>\n";

// The status log's lines without their time stamps.
std::vector<std::string> UnstampedLines(const std::string& strLog)
{
    // A stamp such as "[2026-01-02 03:04:05] " is 22 characters: two brackets, 19 for date and
    // time, and a space. The cut is limited to the line's length because substr throws when it
    // starts past the end.
    std::vector<std::string> vLines;
    std::istringstream log(strLog);
    for (std::string strLine; std::getline(log, strLine);)
        vLines.push_back(strLine.starts_with('[') ? strLine.substr(std::min<std::size_t>(22, strLine.size()))
                                                  : strLine);
    return vLines;
}

// Feeds every record that came so far to the kept run.
void TakeAll(const ClKeeperSocket& socket, ClKeptRun& kept)
{
    // A wait of 0 stops the loop as soon as nothing is queued, so a test must send its records
    // before it calls this. A descriptor that came with a record is handed over to the kept run.
    while (const auto received = socket.Receive(0))
        kept.Take(received->strRecord.data(), received->strRecord.size(), received->bCutShort, received->nFd);
}

// The field order is the number, the maker's-code flag, the call, the library and the place. The
// two middle texts need an end mark, while the place runs to the end of the record. IsCallBegun
// reads the same order and widths.
void TellCallBegun(std::uint32_t nId, const char* szCall, bool bMakersCode = true,
                   const std::string& strWhere = kKeptWhere)
{
    const std::uint8_t nMakersCode = bMakersCode ? 1 : 0;
    SendKeeperRecord(EKeeperRecord::eCallBegun,
                     {KeeperField(nId), KeeperField(nMakersCode), szCall, kKeeperTextEnd,
                      bMakersCode ? kKeptLibrary : "the load check", kKeeperTextEnd, strWhere});
}

// Carries just the number, so it must be the one given to TellCallBegun for the call that is to
// end.
void TellCallEnded(std::uint32_t nId)
{
    SendKeeperRecord(EKeeperRecord::eCallEnded, {KeeperField(nId)});
}

// The signal goes as 32 bits and the thread kind as one byte. The kind decides whom the failed
// line blames: the maker's library or the program itself.
void TellFault(int nSignal, EFaultThread eThread)
{
    const std::int32_t nCode = nSignal;
    const auto nThread = static_cast<std::uint8_t>(eThread);
    SendKeeperRecord(EKeeperRecord::eFault, {KeeperField(nCode), KeeperField(nThread)});
}

// Names no call: the kept run ties the signal to the call that is under way, so a TellCallBegun
// has to come first.
void TellCallFaulted(int nSignal)
{
    const std::int32_t nCode = nSignal;
    SendKeeperRecord(EKeeperRecord::eCallFaulted, {KeeperField(nCode)});
}

// A run folder as a run leaves it when its process ends in a device step: a status log and a debug log
// written so far, and the run's records up to the step.
class KeptRunTest : public ::testing::Test
{
protected:
    // The socket member exists before this body runs, so the records sent here wait in it. The
    // kept run knows nothing of them until a test calls TakeAll.
    KeptRunTest()
    {
        EXPECT_EQ(output.Folder().WriteFile("Statuslog.txt", "[2026-01-02 03:04:05] (Passed) Start Diagnose Tests \n"),
                  "");
        EXPECT_EQ(output.Folder().WriteFile("Debuglog.txt", "sdk <says> hello\n"), "");
        // The 4000 ms given here come back as Bound() and as the "4.0 s" in the line for a stalled
        // process.
        TellKeeperRunBegun(output.Folder(), kKeptHead, 4000ms);
        // The mirror starts at the head's length because the head already went with the run's
        // begin; what Grew gets is the report text after it.
        ClReportMirror mirror(kKeptHead.size());
        mirror.Grew(kKeptSectionSoFar);
        SetFaultStep(kKeptStep);
        // One line for one device: the two literals join into a single string. It is told ahead of
        // the tests, so it is on hand if the process ends during them.
        TellKeeperUntested({"PR10 5a4d:0011 (SN P-1) was not tested to the end: the run's process ended before its "
                            "tests were done"});
    }

    std::string Report() const { return ReadFileText(output.Path() / "ScannerDiagnose.htm"); }
    std::string StatusLog() const { return ReadFileText(output.Path() / "Statuslog.txt"); }

    // The order matters: the folder is made first and destroyed last, so it outlasts the socket
    // and the kept run that work with it.
    TempDir output;
    ClKeeperSocket socket;
    ClKeptRun kept;
};

struct STEndCase
{
    // Shown in the trace when a case fails.
    const char* szName;
    // The records after the step began.
    void (*tell)();
    // How the process ended, with the exit status or the signal as the number; the stalled cases
    // pass 0.
    STRunProcessEnd end;
    // Plain text, as the status log holds it. The test escapes it before it looks in the report.
    std::string strFailed;
};

// The cases differ in what was under way. A call still open is blamed with its own place; once it
// has ended, the place falls back to the step. A signal from outside between calls blames the
// process alone, while a fault in a maker's thread still blames the library.
const STEndCase kEndCases[] = {
    {"a maker's call exits",
     [] { TellCallBegun(1, "ZUCStartCapture"); },
     {STRunProcessEnd::EHow::eExited, 0},
     "ZUCStartCapture of libzelmorixunifiedcapturesdk.so ended the process with exit status 0, in "
     "UnifiedCaptureSDK Test PR10"},
    {"killed in a maker's call",
     [] { TellCallBegun(1, "ZUCStartCapture"); },
     {STRunProcessEnd::EHow::eSignal, SIGKILL},
     "ZUCStartCapture of libzelmorixunifiedcapturesdk.so ended the process by SIGKILL (Killed), in "
     "UnifiedCaptureSDK Test PR10"},
    {"a maker's thread faults during a call",
     [] {
         // The first call is begun and ended to show that the line names the call open at the
         // fault, ZUCStartCapture, and not an earlier one.
         TellCallBegun(1, "ZUCOpenDevice");
         TellCallEnded(1);
         TellCallBegun(2, "ZUCStartCapture");
         TellFault(SIGSEGV, EFaultThread::eMakersThread);
     },
     {STRunProcessEnd::EHow::eSignal, SIGSEGV},
     "A thread of libzelmorixunifiedcapturesdk.so ended the process by SIGSEGV (Segmentation fault), during "
     "ZUCStartCapture, in UnifiedCaptureSDK Test PR10"},
    {"a maker's thread faults between calls",
     [] {
         // With the call ended before the fault, the line says "after ZUCStartCapture" and gives
         // the step, since the call's own place no longer holds.
         TellCallBegun(1, "ZUCStartCapture");
         TellCallEnded(1);
         TellFault(SIGSEGV, EFaultThread::eMakersThread);
     },
     {STRunProcessEnd::EHow::eSignal, SIGSEGV},
     "A thread of libzelmorixunifiedcapturesdk.so ended the process by SIGSEGV (Segmentation fault), after "
     "ZUCStartCapture, in Testing OmniDevice Plugin PR10"},
    {"killed between calls",
     [] {
         // The same ended call as in the case above, but no fault record: SIGKILL comes from
         // outside, so the line does not mention the library.
         TellCallBegun(1, "ZUCStartCapture");
         TellCallEnded(1);
     },
     {STRunProcessEnd::EHow::eSignal, SIGKILL},
     "The run's process ended by SIGKILL (Killed) in Testing OmniDevice Plugin PR10"},
    {"killed while the checks wait on their processes",
     [] { TellCallBegun(1, "the test load", false, ""); },
     {STRunProcessEnd::EHow::eSignal, SIGKILL},
     "The run's process ended by SIGKILL (Killed) in Testing OmniDevice Plugin PR10"},
    {"stalled after a give-up",
     [] {
         // The give-up is told while the call is open and the call's end follows. The failed line
         // repeats the give-up's text, so its first "4.0 s" is the run's bound and its second
         // comes from that text.
         TellCallBegun(1, "ZUCStartCapture");
         RecordGivenUpCall({kKeptLibrary, "ZUCStartCapture",
                            "ZUCStartCapture of libzelmorixunifiedcapturesdk.so had not returned after 4.0 s",
                            kKeptWhere});
         TellCallEnded(1);
     },
     {STRunProcessEnd::EHow::eStalled, 0},
     "The run's process made no progress for 4.0 s after ZUCStartCapture of libzelmorixunifiedcapturesdk.so had "
     "not returned after 4.0 s; it was ended, in Testing OmniDevice Plugin PR10"},
    // The waiter stopped before it told the give-up: the parked thread keeps a lock it needed.
    {"stalled after a call faulted",
     [] {
         // The call never ends here. The fault record alone is enough for the line to say how the
         // call ended and that the stall followed it.
         TellCallBegun(1, "ZUCStartCapture");
         TellCallFaulted(SIGABRT);
     },
     {STRunProcessEnd::EHow::eStalled, 0},
     "The run's process made no progress for 4.0 s after ZUCStartCapture of libzelmorixunifiedcapturesdk.so ended "
     "by SIGABRT (abort); it was ended, in Testing OmniDevice Plugin PR10"},
};

TEST_F(KeptRunTest, TheFailedLineSaysHowTheProcessEndedAndWhatWasUnderWay)
{
    for (const STEndCase& c : kEndCases) {
        SCOPED_TRACE(c.szName);
        // A fresh kept run, hiding the fixture's, so that no call or fault carries over from the
        // case before. In the first round it also takes the records the fixture's constructor
        // sent.
        ClKeptRun kept;
        // Each case begins the run again in the same folder. The status log gains lines from case
        // to case, which is why it is searched below and not compared whole.
        TellKeeperRunBegun(output.Folder(), kKeptHead, 4000ms);
        SetFaultStep(kKeptStep);
        c.tell();
        TakeAll(socket, kept);
        // Complete has something to do just while a run is under way, and it ends that run, so the
        // state is checked on both sides of the call.
        ASSERT_TRUE(kept.RunUnderWay());
        const std::string strLine = kept.Complete(c.end);
        EXPECT_FALSE(kept.RunUnderWay());
        EXPECT_NE(Report().find("<b><font color=red>ERROR: " + HtmlEscape(c.strFailed) + "</font></b><br>\n"),
                  std::string::npos)
            << Report();
        EXPECT_TRUE(Contains(StatusLog(), "(Failed) " + c.strFailed + " \n")) << StatusLog();
        // The returned line speaks of the process in each case, even where the report's failed
        // line blames a call or a thread.
        EXPECT_TRUE(strLine.starts_with("The run's process ")) << strLine;
        EXPECT_TRUE(
            strLine.ends_with("; its report was completed: " + (output.Path() / "ScannerDiagnose.htm").string()))
            << strLine;
    }
}

TEST_F(KeptRunTest, TheCompletedReportIsWholeAndFailedWithWhatTheRunGathered)
{
    TellCallBegun(1, "ZUCStartCapture");
    // Takes the fixture's records along with the call, so the kept run has the folder, the head,
    // the section so far, the step and the untested device.
    TakeAll(socket, kept);
    // The debug channel as a capture killed with its process leaves it.
    const std::string strChannel = "zxkept-" + std::to_string(getpid());
    const STDebugChannelNames names = DebugChannelNames(strChannel);
    // Closing the descriptor leaves the named object in place until someone unlinks it, just as a
    // killed process would leave it. The process id in the name keeps test processes running side
    // by side apart.
    const int nBuffer = shm_open(names.strBuffer.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(nBuffer, 0);
    close(nBuffer);
    for (const std::string& strSemaphore : {names.strBufferReady, names.strDataReady}) {
        sem_t* pSemaphore = sem_open(strSemaphore.c_str(), O_CREAT, 0600, 0);
        ASSERT_NE(pSemaphore, SEM_FAILED);
        sem_close(pSemaphore);
    }
    // Has to come before Complete, which removes the channel's objects under this name.
    kept.SetDebugChannelName(strChannel);
    const std::string strLine = kept.Complete({STRunProcessEnd::EHow::eExited, 0});
    // Opened without O_CREAT, so a failure means the name is gone; the same holds for the
    // semaphores below.
    EXPECT_EQ(shm_open(names.strBuffer.c_str(), O_RDONLY | O_CLOEXEC, 0), -1) << "the channel's buffer is left";
    for (const std::string& strSemaphore : {names.strBufferReady, names.strDataReady})
        EXPECT_EQ(sem_open(strSemaphore.c_str(), 0), SEM_FAILED) << strSemaphore << " is left";

    const std::string strFailed = "ZUCStartCapture of libzelmorixunifiedcapturesdk.so ended the process with exit "
                                  "status 0, in UnifiedCaptureSDK Test PR10";
    const std::string strUntested =
        "PR10 5a4d:0011 (SN P-1) was not tested to the end: the run's process ended before its tests were done";
    // Compared whole to pin the order: the head, the failed section, the untested devices, then
    // what the run had gathered, the debug log and the closing tags. The failure stands ahead of
    // the gathered sections, and the log's angle brackets must come out escaped.
    EXPECT_EQ(Report(), kKeptHead +
                            "<br><font size=3 color=blue><br><b><font size=3   color=red>failed</font></b></br>"
                            "The Run's Process Ended</font><br>\n"
                            "<b><font color=red>ERROR: " +
                            strFailed +
                            "</font></b><br>\n"
                            "<br><font size=3 color=blue>Untested ZELMORIX Devices</font><br>\n"
                            "<b><font color=red>ERROR: " +
                            HtmlEscape(strUntested) + "</font></b><br>\n" + kKeptSectionSoFar +
                            ClDiagnostics::FormatLogBlock("Debug Log Data", "sdk <says> hello\n") + "</body></html>");
    // The returned line names the step, "Testing OmniDevice Plugin PR10", while the report's
    // failed line names the call and the place the call gave.
    EXPECT_EQ(strLine, "The run's process ended with exit status 0 in Testing OmniDevice Plugin PR10; its report was "
                       "completed: " +
                           (output.Path() / "ScannerDiagnose.htm").string());
    EXPECT_EQ(kept.CompletedReportPath(), (output.Path() / "ScannerDiagnose.htm").string());

    // The status log ends as a run's: the untested device and the Failed line as failed steps, then "Aborted"
    // and the folder.
    EXPECT_EQ(UnstampedLines(StatusLog()),
              (std::vector<std::string>{"(Passed) Start Diagnose Tests ", "(Failed) " + strUntested + " ",
                                        "(Failed) " + strFailed + " ", "(Failed) Aborted ",
                                        "(Passed) Log: " + output.Path().string() + " "}));
}

// Adds nothing to the fixture; it gives the test that starts a thread a suite name of its own.
class KeptRunChannelThreads : public KeptRunTest
{};

// A process the run's process started may hold the debug channel a moment past that process's end: the
// objects still go once it lets them go, here once the report is written.
TEST_F(KeptRunChannelThreads, TheChannelHeldAMomentLongerStillGoes)
{
    TakeAll(socket, kept);
    const std::string strChannel = "zxkept-held-" + std::to_string(getpid());
    const STDebugChannelNames names = DebugChannelNames(strChannel);
    const int nHeld = shm_open(names.strBuffer.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(nHeld, 0);
    // Zeroed because an F_OFD_ lock needs l_pid to be 0. The zero start and length make the lock
    // cover the whole object.
    flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // An open-file-description lock conflicts with other opens even inside one process. A classic
    // record lock belongs to the process and would not hold off the kept run, which works in this
    // same process.
    ASSERT_EQ(fcntl(nHeld, F_OFD_SETLK, &lock), 0);
    const std::filesystem::path report = output.Path() / "ScannerDiagnose.htm";
    // Lets go once the report exists, so the channel is held while the report is being written.
    // The 30 s limit lets the thread end, and join return, even if no report appears.
    std::thread holder([nHeld, report] {
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (!std::filesystem::exists(report) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);
        // The last descriptor of that open, so closing it releases the lock as well.
        close(nHeld);
    });
    kept.SetDebugChannelName(strChannel);
    kept.Complete({STRunProcessEnd::EHow::eSignal, SIGKILL});
    // Joined before the check, so the holder has let go by the time the name is looked up.
    holder.join();
    const int nLeft = shm_open(names.strBuffer.c_str(), O_RDONLY | O_CLOEXEC, 0);
    EXPECT_EQ(nLeft, -1) << "the channel's buffer is left";
    // Reached just when the check above failed; removes the object so that it does not outlive the
    // test.
    if (nLeft >= 0) {
        close(nLeft);
        shm_unlink(names.strBuffer.c_str());
    }
}

// The run says its first step before it says it has begun.
TEST_F(KeptRunTest, TheStepToldBeforeTheRunBeganIsItsStep)
{
    // Drains the fixture's records into the other kept run, so that the fresh one sees nothing but
    // the two sent below.
    TakeAll(socket, kept);
    ClKeptRun fresh;
    // Sent ahead of the run's begin on purpose: the begin must not wipe a step that is already
    // known.
    SetFaultStep("Start Diagnose Tests");
    TellKeeperRunBegun(output.Folder(), kKeptHead, 4000ms);
    TakeAll(socket, fresh);
    EXPECT_TRUE(fresh.Complete({STRunProcessEnd::EHow::eSignal, SIGKILL})
                    .starts_with("The run's process ended by SIGKILL (Killed) in Start Diagnose Tests; "));
}

TEST_F(KeptRunTest, AFaultOfTheProgramsOwnKeepsTheHandlersLineAlone)
{
    // A fault in the program's own thread blames no library: the line says "The program ended by"
    // and names the step.
    TellFault(SIGSEGV, EFaultThread::eProgram);
    TakeAll(socket, kept);
    kept.Complete({STRunProcessEnd::EHow::eSignal, SIGSEGV});
    const std::string strFailed = "The program ended by SIGSEGV (Segmentation fault) in " + std::string(kKeptStep);
    EXPECT_NE(Report().find("ERROR: " + strFailed + "</font>"), std::string::npos) << Report();
    // The report gets the line but the status log must not, or a run whose fault handler had
    // logged it would show it twice.
    EXPECT_EQ(StatusLog().find(strFailed), std::string::npos) << "the handler wrote it already:\n" << StatusLog();
}

TEST_F(KeptRunTest, ARecordCutShortOrOfAnUnknownKindChangesNothing)
{
    TellCallBegun(1, "ZUCStartCapture");
    TakeAll(socket, kept);
    // A step cut short, a call that lost its fields, a kind of a later program, nothing at all.
    const std::string strStep = std::string(1, static_cast<char>(EKeeperRecord::eStep)) + "Another step";
    kept.Take(strStep.data(), strStep.size(), true);
    // The call's number takes four bytes and just one is here. It equals the first byte of number
    // 1 on a little-endian machine, so a lenient reader would end the open call.
    const std::string strEnded = std::string(1, static_cast<char>(EKeeperRecord::eCallEnded)) + "\x01";
    kept.Take(strEnded.data(), strEnded.size());
    const std::string strUnknown = std::string(1, static_cast<char>(200)) + "later";
    kept.Take(strUnknown.data(), strUnknown.size());
    // An empty record has no kind byte to read, and its pointer is null.
    kept.Take(nullptr, 0);
    // A run begun that lost its folder's path: the folder passed with it is let go.
    const int nFolder = open(output.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The 64-bit number that opens the record's fields is present, but the path that should follow
    // is not.
    const std::uint64_t nHead = 1;
    const std::string strBegun =
        std::string(1, static_cast<char>(EKeeperRecord::eRunBegun)) + std::string(KeeperField(nHead));
    kept.Take(strBegun.data(), strBegun.size(), false, nFolder);
    // F_GETFD fails on a closed descriptor. The check comes straight after Take, before anything
    // else can open a file and be given the same number.
    EXPECT_EQ(fcntl(nFolder, F_GETFD), -1) << "the passed descriptor is still open";

    ASSERT_TRUE(kept.RunUnderWay());
    // The step is still the fixture's and not "Another step", and the report below still finds
    // call 1 open: all the bad records were dropped.
    const std::string strLine = kept.Complete({STRunProcessEnd::EHow::eSignal, SIGKILL});
    EXPECT_TRUE(strLine.starts_with("The run's process ended by SIGKILL (Killed) in Testing OmniDevice Plugin PR10; "))
        << strLine;
    EXPECT_NE(Report().find("ERROR: ZUCStartCapture of libzelmorixunifiedcapturesdk.so ended the process by SIGKILL "
                            "(Killed), in UnifiedCaptureSDK Test PR10"),
              std::string::npos)
        << Report();
}

TEST_F(KeptRunTest, TheStallWatchRunsOnlyAfterAGiveUpAndRestartsWithEachRecord)
{
    TakeAll(socket, kept);
    // The bound came with the run's begin.
    EXPECT_EQ(kept.Bound(), 4000ms);
    EXPECT_FALSE(kept.StalledSince()) << "no give-up yet";
    {
        // A kept run of its own, so the fault does not start the stall watch in the fixture's one.
        // The queue was drained above, so it sees just the three records sent here.
        ClKeptRun faulted;
        TellKeeperRunBegun(output.Folder(), kKeptHead, 4000ms);
        TellCallBegun(1, "ZUCStartCapture");
        TellCallFaulted(SIGABRT);
        TakeAll(socket, faulted);
        EXPECT_TRUE(faulted.StalledSince()) << "a call that faulted is given up on next";
    }
    // The give-up starts the watch by itself; no begun call is needed for it.
    RecordGivenUpCall(
        {kKeptLibrary, "ZUCStartCapture", "ZUCStartCapture of x had not returned after 4.0 s", kKeptWhere});
    TakeAll(socket, kept);
    const auto since = kept.StalledSince();
    ASSERT_TRUE(since);
    // Lets the clock move on, since the comparison below is strict and two records taken in quick
    // succession might get equal times.
    std::this_thread::sleep_for(2ms);
    // An empty list still makes a record, and any record counts as progress.
    TellKeeperUntested({});
    TakeAll(socket, kept);
    ASSERT_TRUE(kept.StalledSince());
    EXPECT_GT(*kept.StalledSince(), *since) << "a record after the give-up is progress";
    // The run's end stops the watch and leaves nothing to complete. The process's exit comes as a
    // separate record, which is where AnnouncedExit gets its 3.
    TellKeeperRunEnded(0);
    TellKeeperProcessEnds(3);
    TakeAll(socket, kept);
    EXPECT_FALSE(kept.StalledSince()) << "the run ended";
    EXPECT_FALSE(kept.RunUnderWay());
    EXPECT_EQ(kept.AnnouncedExit(), 3);
    EXPECT_EQ(kept.Complete({STRunProcessEnd::EHow::eExited, 3}), "") << "a run that wrote its report";
}

} // namespace

namespace {

// Whole runs over a WN1 and a WN10 scanner through the fake SDK, telling a keeper; the report is then
// completed from the records as if the process had ended at a chosen one.
class KeptPluginRunThreads : public PluginRunFixture
{
protected:
    // Each scanner is set up twice under the same vendor and product id: on the simulated USB hub,
    // and in the fake SDK with one finger event and one 4 by 3 image to capture. The WN1 comes
    // first, and the tests below count on its test running first.
    KeptPluginRunThreads()
    {
        fake.AddPlugin("Plug A", {1, 2, 3, 40}, "First plug-in");
        SimUsbHub& root = test.pUsb->AddController(0, 8);
        std::uint32_t nPort = 1;
        for (const auto& [nProductId, szName] : {std::pair{0x0032, "WN1 A"}, std::pair{0x0034, "WN10 C"}}) {
            const auto nId = static_cast<std::uint16_t>(nProductId);
            root.Attach(nPort++, SimUsbDevice::Make(ZELMORIX_VID, nId, "", "Scanner", "S1"));
            const unsigned nDevice = fake.AddDevice(ZUCDeviceFilter(ZELMORIX_VID, nId), szName);
            fake.AddEvent(nDevice, ZUC_EVENT_FINGER_RESULT);
            fake.AddImageItem(nDevice, ZUC_IMAGE_FINGER, MakeBmpFile(4, 3));
        }
    }

    // The records of one whole run, read as it goes (a run's records fill the socket's buffer).
    std::vector<ClKeeperSocket::STReceived> RunTelling()
    {
        // Filled by the reader thread and read here after the join, so it needs no lock.
        std::vector<ClKeeperSocket::STReceived> vRecords;
        const ClKeeperSocket socket;
        // Started before the run, or the sender would face a full socket with nobody reading. The
        // wait of up to 120000 ms bridges pauses in the run; the loop ends when the run's end is
        // shut.
        std::thread reader([&] {
            while (auto received = socket.Receive(120000))
                vRecords.push_back(std::move(*received));
        });
        {
            // The scope destroys the diagnostics before the socket is shut, so whatever they still
            // send on the way out is received. The run folder is read while they exist.
            ClDiagnostics diagnostics(runner, output.Path(), test.platform);
            diagnostics.Run();
            runFolder = diagnostics.GetRunFolder();
        }
        // Ends the reader's loop at once; without it, join would wait for the receive to time out.
        socket.ShutTheRunEnd();
        reader.join();
        // What telling costs a run.
        std::size_t nBytes = 0;
        for (const ClKeeperSocket::STReceived& record : vRecords)
            nBytes += record.strRecord.size();
        RecordProperty("records", static_cast<int>(vRecords.size()));
        RecordProperty("record_bytes", static_cast<int>(nBytes));
        return vRecords;
    }

    // Set by RunTelling, so it is empty until a run has been made; the tests check this before
    // they use it.
    std::filesystem::path runFolder;
};

bool IsCallBegun(const ClKeeperSocket::STReceived& record, std::string_view strCall, std::string* pWhere = nullptr)
{
    if (record.Kind() != EKeeperRecord::eCallBegun)
        return false;
    // The fields must be read in the order they were sent, so the number, the flag and the library
    // are read just to step past them.
    ClKeeperFields fields = record.Fields();
    fields.Number<std::uint32_t>();
    fields.Number<std::uint8_t>();
    const auto call = fields.Text();
    fields.Text();
    const auto where = fields.Text();
    // Written for each begun call, whether or not its name matches. When the search stops at a
    // match, the text left is the matching call's place.
    if (pWhere != nullptr && where)
        *pWhere = std::string(*where);
    // A record without a readable name holds no value and so equals no name.
    return call == strCall;
}

bool IsStep(const ClKeeperSocket::STReceived& record, std::string_view strStep)
{
    return record.Kind() == EKeeperRecord::eStep && record.Fields().Text() == strStep;
}

// The kept run of the records up to and including the first that cut says is the last.
template <class TCut>
std::unique_ptr<ClKeptRun> KeptUpTo(const std::vector<ClKeeperSocket::STReceived>& vRecords, TCut cut)
{
    auto pKept = std::make_unique<ClKeptRun>();
    for (const ClKeeperSocket::STReceived& record : vRecords) {
        // Take keeps or closes the descriptor it is given, so it gets a duplicate and the list's
        // own stays open. Records without a descriptor pass -1.
        pKept->Take(record.strRecord.data(), record.strRecord.size(), record.bCutShort,
                    record.nFd >= 0 ? dup(record.nFd) : -1);
        // Asked after Take, so the record that matches is part of what the kept run knows.
        if (cut(record))
            return pKept;
    }
    // With no match the test fails here, but it still gets a kept run, fed with all the records,
    // so the caller has no null pointer to handle.
    ADD_FAILURE() << "no record to end the run at";
    return pKept;
}

constexpr const char* kToTheEnd = "was not tested to the end: the run's process ended before its tests were done";
// Neither text contains the other: one goes on with "to the end", this one with a colon. The
// closing "<" ties it to the end of the line in the report, so the two can be counted apart.
constexpr const char* kNotTested = "was not tested: the run's process ended before its tests<";

TEST_F(KeptPluginRunThreads, ARunEndedInAMakersCallIsCompletedWithWhatItHadGathered)
{
    const std::vector<ClKeeperSocket::STReceived> vRecords = RunTelling();
    ASSERT_FALSE(runFolder.empty());
    std::string strWhere;
    // The first ZUCStartCapture is the one for the WN1, so the cut falls inside that scanner's
    // test. strWhere then holds the place the call gave, which the checks below compare with.
    const auto pKept = KeptUpTo(vRecords, [&strWhere](const ClKeeperSocket::STReceived& record) {
        return IsCallBegun(record, "ZUCStartCapture", &strWhere);
    });
    ASSERT_TRUE(pKept->RunUnderWay());
    const std::string strLine = pKept->Complete({STRunProcessEnd::EHow::eExited, 0});
    EXPECT_TRUE(Contains(strLine, "; its report was completed: " + (runFolder / "ScannerDiagnose.htm").string()))
        << strLine;

    const std::string strReport = ReadFileText(runFolder / "ScannerDiagnose.htm");
    EXPECT_TRUE(Contains(strWhere, "WN1")) << strWhere;
    // The same place appears escaped in the report and plain in the status log.
    EXPECT_TRUE(Contains(strReport, "color=red>failed</font></b></br>The Run's Process Ended</font><br>\n"
                                    "<b><font color=red>ERROR: ZUCStartCapture of libzelmorixunifiedcapturesdk.so "
                                    "ended the process with exit status 0, in " +
                                        HtmlEscape(strWhere) + "</font>"))
        << strReport;
    EXPECT_FALSE(Contains(strReport, ">passed<"));
    // The WN1 scanner's test was under way, the WN10's had not begun.
    EXPECT_EQ(Occurrences(strReport, kToTheEnd), 1u) << strReport;
    // One device for each wording, so the scanner whose test had begun is told apart from the one
    // that was still waiting.
    EXPECT_EQ(Occurrences(strReport, kNotTested), 1u) << strReport;
    // What the run had written: the system sections and the WN1 test's title, not the WN10 test's.
    EXPECT_TRUE(Contains(strReport, "UnifiedCaptureSDK Test WN1</font>"));
    EXPECT_FALSE(Contains(strReport, "UnifiedCaptureSDK Test WN10</font>"));
    EXPECT_TRUE(Contains(strReport, "Connected SmartCards"));
    EXPECT_EQ(Occurrences(strReport, "Debug Log Data"), 1u);
    // The debug log block is the last section and the closing tags follow it directly.
    EXPECT_TRUE(strReport.ends_with("</pre><br><br>\n</body></html>"));

    const std::string strLog = ReadFileText(runFolder / "Statuslog.txt");
    EXPECT_TRUE(Contains(strLog, "(Failed) ZUCStartCapture of libzelmorixunifiedcapturesdk.so ended the process "
                                 "with exit status 0, in " +
                                     strWhere + " \n"))
        << strLog;
    const std::vector<std::string> vLines = UnstampedLines(strLog);
    // Stops the test before the next line reaches for the last but one entry of a shorter list.
    ASSERT_GE(vLines.size(), 2u);
    EXPECT_EQ(vLines[vLines.size() - 2], "(Failed) Aborted ");
    EXPECT_EQ(vLines.back(), "(Passed) Log: " + runFolder.string() + " ");
}

TEST_F(KeptPluginRunThreads, ARunEndedBeforeItsDevicesWereListedNamesNoneAsUntested)
{
    const std::vector<ClKeeperSocket::STReceived> vRecords = RunTelling();
    ASSERT_FALSE(runFolder.empty());
    // Cut at the start of this step, when the run has not yet told which devices are to be tested.
    const auto pKept = KeptUpTo(
        vRecords, [](const ClKeeperSocket::STReceived& record) { return IsStep(record, "Get USB device tree"); });
    const std::string strLine = pKept->Complete({STRunProcessEnd::EHow::eSignal, SIGKILL});
    EXPECT_TRUE(strLine.starts_with("The run's process ended by SIGKILL (Killed) in Get USB device tree; ")) << strLine;
    const std::string strReport = ReadFileText(runFolder / "ScannerDiagnose.htm");
    EXPECT_TRUE(Contains(strReport, "ERROR: The run's process ended by SIGKILL (Killed) in Get USB device tree<"))
        << strReport;
    // With no device list told there is no such section at all, and the smart card section, which
    // comes later in a run, is absent too.
    EXPECT_FALSE(Contains(strReport, "Untested ZELMORIX Devices"));
    EXPECT_FALSE(Contains(strReport, "Connected SmartCards"));
}

} // namespace

namespace {

// A run that wrote its report says so last: a keeper that sees its process end then completes nothing.
TEST_F(KeptPluginRunThreads, ARunThatWroteItsReportLeavesNothingToComplete)
{
    const std::vector<ClKeeperSocket::STReceived> vRecords = RunTelling();
    ASSERT_FALSE(runFolder.empty());
    // Read before the kept run gets any record, as the text to compare with at the end.
    const std::string strReport = ReadFileText(runFolder / "ScannerDiagnose.htm");
    // Takes the whole list, including the run's end. The descriptors go over without a duplicate
    // because each record is used just this once.
    ClKeptRun kept;
    for (const ClKeeperSocket::STReceived& record : vRecords)
        kept.Take(record.strRecord.data(), record.strRecord.size(), record.bCutShort, record.nFd);
    EXPECT_FALSE(kept.RunUnderWay());
    EXPECT_FALSE(kept.StalledSince());
    // Empty even for a plain exit with status 0, the same end that makes a failed report when a
    // run is still under way.
    EXPECT_EQ(kept.Complete({STRunProcessEnd::EHow::eExited, 0}), "");
    // Shows that Complete did not touch the report the run wrote itself.
    EXPECT_EQ(ReadFileText(runFolder / "ScannerDiagnose.htm"), strReport);
}

} // namespace
