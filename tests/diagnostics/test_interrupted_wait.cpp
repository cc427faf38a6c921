// Ctrl-C while the console run waits for a capture that never delivers: the wait asks the interrupt on
// each poll, so the run ends within moments rather than at the wait's bound; the capture's stop ends it
// also for cameras, which capture without a trigger.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "support/HeldDeviceStep.h"
#include "support/InterruptedRun.h"
#include "support/RunFixtureProcess.h"

namespace {

using std::chrono::steady_clock;

// Compared with the console output word for word, line end included, so a change to the program's
// wording must be made here too.
const std::string kCtrlCNotice =
    "Interrupted: the run ends at its next step or device; interrupt again to end it now.\n";

TEST(InterruptedWaitThreads, CtrlCDuringACaptureThatNeverDeliversEndsTheRunWithinMoments)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    // Three scanners, with the hold and the device family left at their defaults.
    const ClHeldDeviceStep run(
        {ZX_DIAGNOSTIC_PROGRAM, {}, ZX_UC_SCENARIO_LIBRARY, {FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR}}, 3);
    ClStartedProgram program = run.Start({"--cli", "--path", run.output.Path().string()}, true);
    // The interrupt must land inside the held capture; typed earlier, it would test some other
    // step.
    ASSERT_TRUE(run.WaitUntilHeld());
    // Taken before the key is typed, so the measured time includes the delivery of the interrupt.
    // The steady clock is not moved by changes to the system time.
    const steady_clock::time_point interrupted = steady_clock::now();
    // The byte a terminal turns into SIGINT when Ctrl-C is pressed.
    program.Type("\x03");
    // Kept in a variable rather than asserted, so that the hold is released and the program
    // collected even when the run did not end in time.
    const bool bEnded = program.WaitForEnd(kInterruptedRunEnd);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - interrupted);
    // Lets a run that did not end go on.
    run.Release();
    const STProcessResult result = program.Finish();

    ::testing::Test::RecordProperty("ended_ms", static_cast<int>(took.count()));
    EXPECT_TRUE(bEnded) << "still running " << took.count() << " ms after the interrupt";
    // No signal and exit code 1 together mean that the program wound down by itself instead of
    // being killed by the interrupt.
    EXPECT_EQ(result.nSignal, 0);
    EXPECT_EQ(result.nExitCode, 1) << result.strOut << result.strErr;
    EXPECT_NE(result.strOut.find(kCtrlCNotice), std::string::npos) << result.strOut;
    EXPECT_NE(result.strOut.find("[Failed] Aborted\n"), std::string::npos) << result.strOut;
    run.ExpectAbortedAfterTheHeldScanner(run.output.Path());
    run.ExpectHeldCaptureStoppedAndClosed(run.output.Path());
    run.ExpectSdkSawTheHeldCaptureStoppedAndClosed();
}

// The same course as the scanner test, with two HB1 cameras and the first capture held.
TEST(InterruptedWaitThreads, CtrlCDuringAHeldCameraCaptureEndsTheRunWithinMoments)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    const ClHeldDeviceStep run(
        {ZX_DIAGNOSTIC_PROGRAM, {}, ZX_UC_SCENARIO_LIBRARY, {FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR}}, 2,
        ClHeldDeviceStep::EHold::eFirstCapture, ClHeldDeviceStep::EFamily::eHB1);
    ClStartedProgram program = run.Start({"--cli", "--path", run.output.Path().string()}, true);
    ASSERT_TRUE(run.WaitUntilHeld());
    const steady_clock::time_point interrupted = steady_clock::now();
    program.Type("\x03");
    const bool bEnded = program.WaitForEnd(kInterruptedRunEnd);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - interrupted);
    // Comes after the end was waited for and timed, so releasing the hold cannot be what ended the
    // run in time.
    run.Release();
    const STProcessResult result = program.Finish();

    ::testing::Test::RecordProperty("ended_ms", static_cast<int>(took.count()));
    EXPECT_TRUE(bEnded) << "the run had not ended " << took.count()
                        << " ms after the interrupt, the first camera's capture held";
    // Tells a capture ended by its stop from one that ended because the hold itself expired.
    EXPECT_FALSE(ClHeldDeviceStep::HoldRanOut(result.strErr)) << "the stop waited for the hold";
    EXPECT_EQ(result.nSignal, 0);
    EXPECT_EQ(result.nExitCode, 1) << result.strOut << result.strErr;
    EXPECT_NE(result.strOut.find("[Failed] Aborted\n"), std::string::npos) << result.strOut;
    // A default-built directory iterator is the end marker, so this collects every entry of the
    // output folder.
    const std::vector<std::filesystem::path> vRuns{std::filesystem::directory_iterator(run.output.Path()),
                                                   std::filesystem::directory_iterator()};
    // Exactly one run folder is expected, and front() below needs at least one.
    ASSERT_EQ(vRuns.size(), 1u);
    ExpectAbortedRunFiles(vRuns.front());
    run.ExpectSdkSawTheHeldCaptureStoppedAndClosed();
}

} // namespace
