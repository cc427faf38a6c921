#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/PrivateSharedMemory.h"
#include "support/ProgramInNamespace.h"
#include "support/RunFixtureProcess.h"
#include "support/TempDir.h"

// A whole run of the real program in a mount namespace of its own (ProgramInNamespace) over WN10
// scanners (or HB1 cameras, or PR10 scanners) on the USB fixture, which the fake unified-capture SDK
// finds: their plug-in test is the run's only device step of that SDK, and the first scanner's capture
// holds the run in it until Release. A test interrupts a run that is surely inside that step, at its
// first device. Held after the steps instead, the run waits where its tests are done and its report is
// to come. Held in the first ZUCStartCapture or ZUCUninitialize call instead (or the second or third
// ZUCStartCapture, a later scanner's), the call waits inside the SDK as on a hung device. A PR10 is scripted into the fake print-capture API and PR scan API too, for
// the family's other tests; the first uninitialise call of either can be held instead, until the
// process ends.
class ClHeldDeviceStep
{
public:
    enum class EHold
    {
        eFirstCapture,
        eAfterTheSteps,
        eFirstStartCaptureCall,
        eUninitializeCall,
        ePrintCaptureUninitializeCall,
        ePRScanUninitializeCall,
        eSecondStartCaptureCall,
        eThirdStartCaptureCall,
    };
    enum class EFamily
    {
        eWN10,
        eHB1,
        ePR10,
    };

    // setup names the program, the unified-capture scenario library (tests/diagnostics/uc-scenario) and the
    // library folders; the USB fixture, the working folder and the scenario are this object's. The
    // maker's devices of vAlsoListed (product ids) are listed after the scanners, for other steps. The
    // scanners' serials on the bus are vSerials, else S-1, S-2, ...
    ClHeldDeviceStep(STProgramInNamespace setup, unsigned nScanners, EHold eHold = EHold::eFirstCapture,
                     EFamily eFamily = EFamily::eWN10, const std::vector<std::uint16_t>& vAlsoListed = {},
                     const std::vector<std::string>& vSerials = {});

    // The program with vProgramArgs, at a pseudo-terminal of its own when bTerminal; vEnvironment holds
    // more "NAME=value" entries.
    ClStartedProgram Start(const std::vector<std::string>& vProgramArgs, bool bTerminal,
                           const std::vector<std::string>& vEnvironment = {}) const;
    // Waits until the run waits in the held capture; false when it did not get there in time.
    bool WaitUntilHeld(std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    void Release() const;
    // The fake let go of the hold by its own limit (20 s), as it says on the program's standard error:
    // the program waited that long for it.
    static bool HoldRanOut(const std::string& strErr);

    // The only run folder below outputFolder is that of a run ended as "Aborted" right after the held
    // scanner: that one was tested and closed, no other opened, no step came after, and the report holds
    // what was gathered.
    void ExpectAbortedAfterTheHeldScanner(const std::filesystem::path& outputFolder) const;
    // The fake SDK's call log, written as the program exited through its exit handlers (the console
    // program; the window's program ends without them); empty before.
    std::vector<std::string> SdkCalls() const;
    // The report of the only run below outputFolder shows the held capture stopped and the scanner closed
    // right after it, with nothing captured.
    void ExpectHeldCaptureStoppedAndClosed(const std::filesystem::path& outputFolder) const;
    // The SDK's call log shows the same: the held scanner's capture stopped and its handle destroyed, as
    // for a capture that timed out, and no other scanner opened.
    void ExpectSdkSawTheHeldCaptureStoppedAndClosed() const;
    // Held in a call of the SDK: its call log, written as the program ended, shows that call still
    // inside and no call after it.
    void ExpectNoSdkCallAfterTheHeldCall() const;

    // The console's output folder, and the working and home folder.
    const TempDir output;
    const TempDir work;
    // The run's debug channel, met by no run of another test.
    const ClPrivateSharedMemory shm;

private:
    TempDir m_Sys;
    STProgramInNamespace m_Setup;
    std::filesystem::path m_Hold;
    std::filesystem::path m_SdkCalls;
    // The SDK's entry point held, or empty.
    std::string m_strHeldSdkCall;
};
