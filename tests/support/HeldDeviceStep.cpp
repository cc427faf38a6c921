/*
 * Sets up a USB tree, a hold file and a scenario environment so that a run of the program stops at
 * a chosen point, then checks what that run left behind. The constructor puts everything fixed
 * into m_Setup, and Start turns it into a command with the caller's arguments and entries added.
 * The hold file links both sides: a ".entered" file beside it tells WaitUntilHeld that the run got
 * there, and Release removes the hold file itself. The Expect methods read the run folder or the
 * SDK's call log from disk, so they belong after the program has ended.
 */
#include "support/HeldDeviceStep.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/DeviceFamilies.h"
#include "platform/ZelmorixIds.h"
#include "support/InterruptedRun.h"
#include "support/SysfsUsbTree.h"
#include "support/TextSearch.h"

namespace fs = std::filesystem;

namespace {

// The product id on the bus, and the one the family's plug-in lists the device under.
struct STListedAs
{
    std::uint16_t nBus;
    std::uint16_t nPlugin;
};

// HB1 is the one family whose two ids come from different constants. The bus id goes into the USB
// tree and the plug-in id into the scenario, so mixing them up would describe two different
// devices.
STListedAs ListedAs(ClHeldDeviceStep::EFamily eFamily)
{
    if (eFamily == ClHeldDeviceStep::EFamily::eHB1)
        return {DeviceIds::kHB1.nProductId, DeviceIds::kHB1Plugin.nProductId};
    if (eFamily == ClHeldDeviceStep::EFamily::ePR10)
        return {DeviceIds::kPR10.nProductId, DeviceIds::kPR10.nProductId};
    return {DeviceIds::kWN10.nProductId, DeviceIds::kWN10.nProductId};
}

// The fake unified-capture SDK's entry point eHold holds, or none.
std::string HeldSdkCall(ClHeldDeviceStep::EHold eHold)
{
    // All three start-capture holds give the same bare name. HoldSetting adds which call is meant,
    // and the log checks compare with the name alone.
    if (eHold == ClHeldDeviceStep::EHold::eFirstStartCaptureCall ||
        eHold == ClHeldDeviceStep::EHold::eSecondStartCaptureCall ||
        eHold == ClHeldDeviceStep::EHold::eThirdStartCaptureCall)
        return "ZUCStartCapture";
    if (eHold == ClHeldDeviceStep::EHold::eUninitializeCall)
        return "ZUCUninitialize";
    // Empty for a hold that is not in a call of this SDK; ExpectNoSdkCallAfterTheHeldCall refuses
    // to run on it.
    return {};
}

// The scenario's environment entry that holds the run as eHold says; hold is the file it waits on.
std::string HoldSetting(ClHeldDeviceStep::EHold eHold, const fs::path& hold)
{
    switch (eHold) {
        case ClHeldDeviceStep::EHold::eFirstCapture:
            return "ZX_UC_HOLD_CAPTURE=" + hold.string();
        case ClHeldDeviceStep::EHold::eAfterTheSteps:
            return "ZX_UC_HOLD_AFTER_STEPS=" + hold.string();
        case ClHeldDeviceStep::EHold::eFirstStartCaptureCall:
        case ClHeldDeviceStep::EHold::eUninitializeCall:
            return "ZX_UC_HOLD_CALL=" + HeldSdkCall(eHold) + ":" + hold.string();
        case ClHeldDeviceStep::EHold::eSecondStartCaptureCall:
            // With the hold file /w/hold this gives "ZX_UC_HOLD_CALL=ZUCStartCapture#2:/w/hold";
            // the cases without a number name the first call.
            return "ZX_UC_HOLD_CALL=" + HeldSdkCall(eHold) + "#2:" + hold.string();
        case ClHeldDeviceStep::EHold::eThirdStartCaptureCall:
            return "ZX_UC_HOLD_CALL=" + HeldSdkCall(eHold) + "#3:" + hold.string();
        case ClHeldDeviceStep::EHold::ePrintCaptureUninitializeCall:
            // This entry and the next name no hold file, so Release has no bearing on them.
            return "ZX_PR10_HOLD_CALL=ZqvPRUninitialize";
        case ClHeldDeviceStep::EHold::ePRScanUninitializeCall:
            return "ZX_PR10_HOLD_CALL=PRScanAPIUninitialize";
    }
    return {};
}

} // namespace

// The class declares work before m_Hold and m_SdkCalls, so its folder exists when their paths are
// built from it; keep that order.
ClHeldDeviceStep::ClHeldDeviceStep(STProgramInNamespace setup, unsigned nScanners, EHold eHold, EFamily eFamily,
                                   const std::vector<std::uint16_t>& vAlsoListed,
                                   const std::vector<std::string>& vSerials)
    : m_Setup(std::move(setup)), m_Hold(work.Path() / "hold"), m_SdkCalls(work.Path() / "sdk-calls.log"),
      m_strHeldSdkCall(HeldSdkCall(eHold))
{
    const STListedAs listed = ListedAs(eFamily);
    // Scanners come first, then the other devices. Two scanners and one other give three entries,
    // at 1-1, 1-2 and 1-3.
    std::vector<std::uint16_t> vProducts(nScanners, listed.nBus);
    vProducts.insert(vProducts.end(), vAlsoListed.begin(), vAlsoListed.end());
    AddSysfsUsbDevice(m_Sys, {"usb1", 0x1d6b, 0x0002, static_cast<int>(vProducts.size()), "480", 1});
    // n counts from 1 to match the port names, hence the n - 1 indexes. The root entry has device
    // number 1, so port 1-n gets n + 1. Serials go by position: with one serial given and two
    // devices, the second is "S-2".
    for (std::size_t n = 1; n <= vProducts.size(); ++n) {
        const std::string strNumber = std::to_string(n);
        AddSysfsUsbDevice(m_Sys, {"1-" + strNumber, ZELMORIX_VID, vProducts[n - 1], 0, "480", static_cast<int>(n + 1),
                                  "ZELMORIX", "Scanner", n <= vSerials.size() ? vSerials[n - 1] : "S-" + strNumber});
    }
    m_Setup.sysfsRoot = m_Sys.Path();
    m_Setup.workingFolder = work.Path();
    // The scenario counts the scanners alone; devices of vAlsoListed are on the bus but not in
    // this number.
    m_Setup.vExtraEnvironment.push_back("ZX_UC_SCENARIO=" + LowerHex4(listed.nPlugin) + ":" +
                                        std::to_string(nScanners));
    m_Setup.vExtraEnvironment.push_back(HoldSetting(eHold, m_Hold));
    m_Setup.vExtraEnvironment.push_back("ZX_UC_CALL_LOG=" + m_SdkCalls.string());
    if (eFamily == EFamily::ePR10)
        m_Setup.vExtraEnvironment.push_back("ZX_PR10_APIS=1");
    // Opening the stream creates the file, empty, so it is there before any Start can hand its
    // path to a run.
    std::ofstream(m_Hold).flush();
}

ClStartedProgram ClHeldDeviceStep::Start(const std::vector<std::string>& vProgramArgs, bool bTerminal,
                                         const std::vector<std::string>& vEnvironment) const
{
    // The command is built anew for each start and the extra entries go into that copy, so they do
    // not carry over to a later start.
    STNamespaceCommand command = NamespaceCommand(m_Setup, vProgramArgs);
    command.vEnvironment.insert(command.vEnvironment.end(), vEnvironment.begin(), vEnvironment.end());
    return ClStartedProgram(shm.Command(command.vArgs),
                            {work.Path(), command.vEnvironment, ClStartedProgram::EOutput::ePipe, bTerminal});
}

bool ClHeldDeviceStep::WaitUntilHeld(std::chrono::milliseconds limit) const
{
    fs::path entered = m_Hold;
    // Unlike /, += adds no separator: /w/hold becomes /w/hold.entered, a file beside the hold
    // file.
    entered += ".entered";
    return WaitForFile(entered, limit);
}

void ClHeldDeviceStep::Release() const
{
    // Removing a file that is already gone is no error, so a second Release does nothing.
    fs::remove(m_Hold);
}

bool ClHeldDeviceStep::HoldRanOut(const std::string& strErr)
{
    // Rests on the fake's exact wording: if that message changes, this returns false without any
    // test failing.
    return Contains(strErr, " was not removed in 20 s");
}

void ClHeldDeviceStep::ExpectAbortedAfterTheHeldScanner(const fs::path& outputFolder) const
{
    // Takes in every entry of the folder, so a stray file fails the count as a second run would.
    // The ASSERT also keeps front() off an empty vector.
    const std::vector<fs::path> vRuns{fs::directory_iterator(outputFolder), fs::directory_iterator()};
    ASSERT_EQ(vRuns.size(), 1u);
    const fs::path run = vRuns.front();
    ExpectAbortedRunFiles(run);
    const std::string strStatus = ReadFileText(run / "Statuslog.txt");
    EXPECT_FALSE(Contains(strStatus, "Disable Debug logging")) << "a step after the interrupt";
    const std::string strReport = ReadFileText(run / "ScannerDiagnose.htm");
    EXPECT_TRUE(Contains(strReport, "UnifiedCaptureSDK Test WN10")) << "the step under way is reported";
    // None would mean the held scanner was not closed, two that another was opened and closed
    // after it.
    EXPECT_EQ(Occurrences(strReport, "Successful closed scanner."), 1u) << "scanners opened after the held one";
}

std::vector<std::string> ClHeldDeviceStep::SdkCalls() const
{
    // A log that does not exist yields no line, so the result is empty rather than an error.
    std::vector<std::string> vCalls;
    std::ifstream log(m_SdkCalls);
    for (std::string strCall; std::getline(log, strCall);)
        vCalls.push_back(strCall);
    return vCalls;
}

void ClHeldDeviceStep::ExpectHeldCaptureStoppedAndClosed(const fs::path& outputFolder) const
{
    const std::vector<fs::path> vRuns{fs::directory_iterator(outputFolder), fs::directory_iterator()};
    ASSERT_EQ(vRuns.size(), 1u);
    const std::string strReport = ReadFileText(vRuns.front() / "ScannerDiagnose.htm");
    // One unbroken string, so a line reported between the stop and the close fails the check.
    EXPECT_TRUE(Contains(strReport, "StopCapture<br>\nSuccessful closed scanner.<br>\n")) << strReport;
}

void ClHeldDeviceStep::ExpectSdkSawTheHeldCaptureStoppedAndClosed() const
{
    const std::vector<std::string> vCalls = SdkCalls();
    std::vector<std::string> vHeld;
    for (const std::string& strCall : vCalls) {
        if (strCall.ends_with(" Device 01"))
            vHeld.push_back(strCall);
        // A handle created for any other device, such as "ZUCCreateDeviceHandle Device 02", fails
        // here.
        EXPECT_FALSE(strCall.starts_with("ZUCCreateDeviceHandle ") && !strCall.ends_with(" Device 01")) << strCall;
    }
    // Needed before end() - 2 below, which would otherwise point before the first element.
    ASSERT_GE(vHeld.size(), 2u) << "no call log";
    // The trigger follows the settle time, which the interrupt may or may not have let pass.
    EXPECT_EQ(std::vector<std::string>(vHeld.end() - 2, vHeld.end()),
              (std::vector<std::string>{"ZUCStopCapture Device 01", "ZUCDestroyHandle Device 01"}))
        << "the held scanner's last calls";
    EXPECT_EQ(std::count(vHeld.begin(), vHeld.end(), "ZUCStartCapture Device 01"), 1);
}

void ClHeldDeviceStep::ExpectNoSdkCallAfterTheHeldCall() const
{
    // With an empty name the searches below would look for " held" and prove nothing.
    ASSERT_FALSE(m_strHeldSdkCall.empty()) << "no call of the SDK held";
    const std::vector<std::string> vCalls = SdkCalls();
    ASSERT_FALSE(vCalls.empty()) << "no call log";
    const std::string strHeld = m_strHeldSdkCall + " held";
    EXPECT_EQ(vCalls.back(), strHeld) << "the last call";
    EXPECT_EQ(std::count(vCalls.begin(), vCalls.end(), strHeld), 1);
    // A call that came back logs itself after the hold.
    EXPECT_EQ(std::count_if(vCalls.begin(), vCalls.end(),
                            [this](const std::string& strCall) {
                                // The "held" line itself matches, so a count of one means no
                                // return was logged; a call that came back would make it two. An
                                // earlier finished call of the same entry point counts as well, so
                                // this suits a hold on its first call. The space keeps longer
                                // names with the same beginning out.
                                return strCall == m_strHeldSdkCall || strCall.starts_with(m_strHeldSdkCall + " ");
                            }),
              1);
}
