// A whole run with a simulated WN1 attached: the run lists it and opens its gate.

#include "diagnostics/Diagnostics.h"
#include "support/RunFixture.h"
#include "support/SimWN1Device.h"
#include "support/TempDir.h"
#include "usb/ZelmorixIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

namespace {

TEST(WN1Run, TheScannerIsInTheTreeAndTheDeviceTableAndOpensItsGate)
{
    TempDir output;
    STTestPlatform test = MakeTestPlatform();
    const SimWN1 wn1 = AddSimulatedWN1(test);
    RecordingRunner runner;
    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    diagnostics.Run();

    const auto reported = [&](const std::string& message) -> std::optional<EDiagResult> {
        const auto it = std::find_if(runner.vReports.begin(), runner.vReports.end(),
                                     [&](const auto& report) { return report.first == message; });
        return it == runner.vReports.end() ? std::nullopt : std::optional<EDiagResult>{it->second};
    };
    EXPECT_EQ(eDiagPassed, reported("Get USB device tree"));
    EXPECT_EQ(eDiagPassed, reported("Connected ZELMORIX devices: 1"));
    EXPECT_EQ(eDiagWarning, reported("Testing scanner: WN1: the WN1 device test is not available in this build"));

    char id[16];
    std::snprintf(id, sizeof id, "%04x:0032", ZELMORIX_VID);
    const std::string html = ReadFileText(diagnostics.GetRunFolder() / "ScannerDiagnose.htm");
    EXPECT_NE(std::string::npos, html.find("<td>ZELMORIX</td><td>ZELMORIX Fingerprint Scanner WN1</td><td>" +
                                           std::string(id) + "</td><td>12345678</td>"))
        << html;
    EXPECT_NE(std::string::npos, html.find("<td>ZELMORIX (12345678)</td>")) << html;
    EXPECT_EQ(0, wn1.hid->OpenSessions());
}

} // namespace
