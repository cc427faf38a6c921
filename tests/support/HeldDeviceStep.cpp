#include "support/HeldDeviceStep.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/ZelmorixIds.h"
#include "support/InterruptedRun.h"
#include "support/SysfsUsbTree.h"
#include "support/TextSearch.h"

namespace fs = std::filesystem;

namespace {

// The WN10 scanner's product id, as its plug-in lists it.
constexpr std::uint16_t kWN10 = 0x0034;

} // namespace

ClHeldDeviceStep::ClHeldDeviceStep(STProgramInNamespace setup, unsigned nScanners, EHold eHold)
    : m_Setup(std::move(setup)), m_Hold(work.Path() / "hold")
{
    AddSysfsUsbDevice(m_Sys, {"usb1", 0x1d6b, 0x0002, static_cast<int>(nScanners), "480", 1});
    for (unsigned n = 1; n <= nScanners; ++n) {
        const std::string strNumber = std::to_string(n);
        AddSysfsUsbDevice(m_Sys, {"1-" + strNumber, ZELMORIX_VID, kWN10, 0, "480", static_cast<int>(n + 1), "ZELMORIX",
                                  "Scanner", "S-" + strNumber});
    }
    m_Setup.sysfsRoot = m_Sys.Path();
    m_Setup.workingFolder = work.Path();
    m_Setup.vExtraEnvironment.push_back("ZX_UC_SCENARIO=" + LowerHex4(kWN10) + ":" + std::to_string(nScanners));
    const char* const szHoldVariable =
        eHold == EHold::eFirstCapture ? "ZX_UC_HOLD_CAPTURE=" : "ZX_UC_HOLD_AFTER_STEPS=";
    m_Setup.vExtraEnvironment.push_back(szHoldVariable + m_Hold.string());
    std::ofstream(m_Hold).flush();
}

ClStartedProgram ClHeldDeviceStep::Start(const std::vector<std::string>& vProgramArgs, bool bTerminal,
                                         const std::vector<std::string>& vEnvironment) const
{
    STNamespaceCommand command = NamespaceCommand(m_Setup, vProgramArgs);
    command.vEnvironment.insert(command.vEnvironment.end(), vEnvironment.begin(), vEnvironment.end());
    return ClStartedProgram(shm.Command(command.vArgs),
                            {work.Path(), command.vEnvironment, ClStartedProgram::EOutput::ePipe, bTerminal});
}

bool ClHeldDeviceStep::WaitUntilHeld(std::chrono::milliseconds limit) const
{
    fs::path entered = m_Hold;
    entered += ".entered";
    return WaitForFile(entered, limit);
}

void ClHeldDeviceStep::Release() const
{
    fs::remove(m_Hold);
}

void ClHeldDeviceStep::ExpectAbortedAfterTheHeldScanner(const fs::path& outputFolder) const
{
    const std::vector<fs::path> vRuns{fs::directory_iterator(outputFolder), fs::directory_iterator()};
    ASSERT_EQ(vRuns.size(), 1u);
    const fs::path run = vRuns.front();
    ExpectAbortedRunFiles(run);
    const std::string strStatus = ReadFileText(run / "Statuslog.txt");
    EXPECT_FALSE(Contains(strStatus, "Disable Debug logging")) << "a step after the interrupt";
    const std::string strReport = ReadFileText(run / "ScannerDiagnose.htm");
    EXPECT_TRUE(Contains(strReport, "UnifiedCaptureSDK Test WN10")) << "the step under way is reported";
    EXPECT_EQ(Occurrences(strReport, "Successful closed scanner."), 1u) << "scanners opened after the held one";
}
