// A whole run with a simulated KM1 attached: the run lists it and opens its gate; the driver's own
// listing finds it too.

#include "diagnostics/Diagnostics.h"
#include "support/RunFixture.h"
#include "support/SimKM1Device.h"
#include "support/TempDir.h"
#include "usb/KM1Scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

namespace {

TEST(KM1Run, TheScannerIsInTheTreeAndTheDeviceTableAndOpensItsGate)
{
    TempDir output;
    STTestPlatform test = MakeTestPlatform();
    const SimKM1 km1 = AddSimulatedKM1(test);
    RecordingRunner runner;
    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    diagnostics.Run();

    const auto reported = [&](const std::string& message) { return runner.ResultOf(message); };
    EXPECT_EQ(eDiagPassed, reported("Get USB device tree"));
    EXPECT_EQ(eDiagPassed, reported("Connected ZELMORIX devices: 1"));
    EXPECT_EQ(eDiagWarning, reported("Testing scanner: KM1 / GX1: the KM1 device test is not available in this build"));

    char id[16];
    std::snprintf(id, sizeof id, "%04x:0027", ZELMORIX_VID);
    const std::string html = ReadFileText(diagnostics.GetRunFolder() / "ScannerDiagnose.htm");
    EXPECT_NE(std::string::npos,
              html.find("<td>ZELMORIX</td><td>ZELMORIX KM1</td><td>" + std::string(id) + "</td><td>KM12345678</td>"))
        << html;
    EXPECT_EQ(0, km1.bulk->OpenSessions());

    std::list<STUSBDeviceEntry> list;
    ClKM1Scanner(test.platform).EnumerateScanners(list, ClKM1Scanner::kAllKM1, true, false);
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ("KM1 12345678", list.front().m_strSerialNumber);
}

} // namespace
