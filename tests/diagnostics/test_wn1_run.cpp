// A whole run with a simulated WN1 attached: the run lists it, opens its gate and tests it over HID
// down to the raw image saved in the run folder.

#include "diagnostics/Diagnostics.h"
#include "support/RunFixture.h"
#include "support/SimWN1Device.h"
#include "support/TempDir.h"
#include "platform/ZelmorixIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(WN1RunThreads, TheScannerIsInTheTreeAndTheDeviceTableAndOpensItsGate)
{
    TempDir output;
    STTestPlatform test = MakeTestPlatform();
    const SimWN1 wn1 = AddSimulatedWN1(test);
    RecordingRunner runner;
    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    diagnostics.Run();

    const auto reported = [&](const std::string& message) { return runner.ResultOf(message); };
    EXPECT_EQ(eDiagPassed, reported("Get USB device tree"));
    EXPECT_EQ(eDiagPassed, reported("Connected ZELMORIX devices: 1"));
    EXPECT_EQ(eDiagPassed, reported("Testing scanner: WN1"));
    EXPECT_EQ(std::nullopt, reported("Testing scanner: WN1: the WN1 device test is not available in this build"));

    char id[16];
    std::snprintf(id, sizeof id, "%04x:0032", ZELMORIX_VID);
    const std::string html = ReadFileText(diagnostics.GetRunFolder() / "ScannerDiagnose.htm");
    EXPECT_NE(std::string::npos, html.find("<td>ZELMORIX</td><td>ZELMORIX Fingerprint Scanner WN1</td><td>" +
                                           std::string(id) + "</td><td>12345678</td>"))
        << html;
    EXPECT_NE(std::string::npos, html.find("<td>ZELMORIX (12345678)</td>")) << html;
    for (const char* szLine : {"Test WN1", "Successful opened WN Scanner [0] SN: WN1 12345678",
                               "Firmware version: 1.2.3.4", "Image dimension 256x360"})
        EXPECT_NE(std::string::npos, html.find(szLine)) << szLine;
    EXPECT_NE(std::string::npos, html.find("RAW_WN1_12345678_Raw.bmp")) << html;

    // The saved frame is the scanner's first image, row 0 stored first.
    const std::string bmp = ReadFileText(diagnostics.GetRunFolder() / "RAW_WN1_12345678_Raw.bmp");
    std::uint32_t nOffset = 0;
    ASSERT_GT(bmp.size(), 14u);
    std::memcpy(&nOffset, bmp.data() + 10, sizeof nOffset);
    ASSERT_LE(nOffset, bmp.size());
    EXPECT_EQ(wn1.model->images[0], std::vector<std::uint8_t>(bmp.begin() + nOffset, bmp.end()));
    EXPECT_EQ(1u, wn1.model->Captures());
    EXPECT_TRUE(wn1.model->Violations().empty());
    EXPECT_EQ(0, wn1.hid->OpenSessions());
}

// A WN1 under another maker's id is one of the maker's devices: it opens the gate, its test reaches it over
// HID, and the run passes with nothing named as untested.
TEST(WN1RunThreads, AScannerUnderItsSecondIdIsCountedAndTested)
{
    TempDir output;
    STTestPlatform test = MakeTestPlatform();
    const SimWN1 wn1 = AddSimulatedWN1(test, "/dev/hidraw0", 0x2D38, 0x07DA);
    RecordingRunner runner;
    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    diagnostics.Run();

    EXPECT_EQ(eDiagPassed, runner.ResultOf("Testing scanner: WN1"));
    EXPECT_EQ(1u, wn1.model->Captures());
    // From the device count on, every step passed: none names the scanner as untested.
    const auto count = std::find_if(runner.vReports.begin(), runner.vReports.end(), [](const auto& report) {
        return report.first == "Connected ZELMORIX devices: 1";
    });
    ASSERT_NE(count, runner.vReports.end());
    for (auto it = count; it != runner.vReports.end() && it->first != "Finished"; ++it)
        EXPECT_EQ(eDiagPassed, it->second) << it->first;
    const std::string html = ReadFileText(diagnostics.GetRunFolder() / "ScannerDiagnose.htm");
    EXPECT_NE(std::string::npos, html.find("<td>2d38:07da</td><td>12345678</td>")) << html;
    EXPECT_NE(std::string::npos, html.find("Successful opened WN Scanner [0] SN: WN1 12345678")) << html;
}

} // namespace
