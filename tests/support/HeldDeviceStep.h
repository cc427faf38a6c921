#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/PrivateSharedMemory.h"
#include "support/ProgramInNamespace.h"
#include "support/RunFixtureProcess.h"
#include "support/TempDir.h"

// A whole run of the real program in a mount namespace of its own (ProgramInNamespace) over WN10
// scanners on the USB fixture, which the fake unified-capture SDK finds: the WN10 plug-in test is the
// run's only device step, so its last, and the first scanner's capture holds the run in it until
// Release. A test interrupts a run that is surely inside its last device step, at its first device.
// Held after the steps instead, the run waits where its tests are done and its report is to come.
class ClHeldDeviceStep
{
public:
    enum class EHold
    {
        eFirstCapture,
        eAfterTheSteps,
    };

    // setup names the program, the unified-capture scenario library (tests/diagnostics/uc-scenario) and the
    // library folders; the USB fixture, the working folder and the scenario are this object's.
    ClHeldDeviceStep(STProgramInNamespace setup, unsigned nScanners, EHold eHold = EHold::eFirstCapture);

    // The program with vProgramArgs, at a pseudo-terminal of its own when bTerminal; vEnvironment holds
    // more "NAME=value" entries.
    ClStartedProgram Start(const std::vector<std::string>& vProgramArgs, bool bTerminal,
                           const std::vector<std::string>& vEnvironment = {}) const;
    // Waits until the run waits in the held capture; false when it did not get there in time.
    bool WaitUntilHeld(std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    void Release() const;

    // The only run folder below outputFolder is that of a run ended as "Aborted" right after the held
    // scanner: that one was tested and closed, no other opened, no step came after, and the report holds
    // what was gathered.
    void ExpectAbortedAfterTheHeldScanner(const std::filesystem::path& outputFolder) const;

    // The console's output folder, and the working and home folder.
    const TempDir output;
    const TempDir work;
    // The run's debug channel, met by no run of another test.
    const ClPrivateSharedMemory shm;

private:
    TempDir m_Sys;
    STProgramInNamespace m_Setup;
    std::filesystem::path m_Hold;
};
