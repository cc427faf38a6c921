// The real program in whole console runs over the maker's devices on a fixture of the USB buses, with
// the fake unified-capture SDK finding some of them: every listed device no test reached is named in a
// Failed step, and the console, the status log, the exit status and the report's verdict agree. The
// program runs in a mount namespace of its own, where the fixture stands in for the kernel's buses.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "platform/ZelmorixIds.h"
#include "support/ProgramInNamespace.h"
#include "support/SysfsUsbTree.h"
#include "support/TempDir.h"
#include "support/TextSearch.h"

namespace {

struct STWholeRunCase
{
    const char* szName;
    // The maker's product ids on bus 1, one device each.
    std::vector<std::uint16_t> vListed;
    // What the fake SDK finds: "<plug-in product id>:<count>"; empty: no scenario.
    std::string strScenario;
    std::vector<std::string> vNamed;
};

void PrintTo(const STWholeRunCase& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

constexpr std::uint16_t kKM2 = 0x0012;
constexpr std::uint16_t kKM1 = 0x0013;
constexpr std::uint16_t kWN10 = 0x0034;
constexpr std::uint16_t kHB1 = 0x0072;

const std::vector<STWholeRunCase> kCases = {
    {"OneOfFourWN10Found", {kWN10, kWN10, kWN10, kWN10}, "0034:1", {"3 of 4 WN10 listed were not found by the SDK"}},
    {"ThreeOfFourWN10Found", {kWN10, kWN10, kWN10, kWN10}, "0034:3", {"1 of 4 WN10 listed was not found by the SDK"}},
    {"TwoOfThreeHB1Found", {kHB1, kHB1, kHB1}, "1001:2", {"1 of 3 HB1 listed was not found by the SDK"}},
    {"EveryWN10Found", {kWN10, kWN10}, "0034:2", {}},
    {"DevicesOfNoFamily",
     {0x0025, 0x0099},
     "",
     {"ZELMORIX 5a4d:0025 (SN S-1) was not tested: no test of this program knows it",
      "ZELMORIX 5a4d:0099 (SN S-2) was not tested: no test of this program knows it"}},
};

// The console, the status log, the exit status and the report agree: each named device is a Failed step,
// and the run passes only when none is named.
void ExpectNamedOnEveryChannel(const STProgramRun& run, std::size_t nListed, const std::vector<std::string>& vNamed)
{
    const std::string& strOut = run.process.strOut;
    ASSERT_FALSE(run.folder.empty()) << strOut << run.process.strErr;
    ASSERT_EQ(run.files.count("Statuslog.txt"), 1u);
    ASSERT_EQ(run.files.count("ScannerDiagnose.htm"), 1u);
    const std::string& strLog = run.files.at("Statuslog.txt");
    const std::string& strReport = run.files.at("ScannerDiagnose.htm");

    EXPECT_TRUE(Contains(strOut, "[Passed] Connected ZELMORIX devices: " + std::to_string(nListed) + "\n"))
        << strOut;
    for (const std::string& strNamed : vNamed) {
        EXPECT_TRUE(Contains(strOut, "[Failed] " + strNamed + "\n")) << strOut;
        EXPECT_TRUE(Contains(strLog, "(Failed) " + strNamed)) << strLog;
        EXPECT_TRUE(Contains(strReport, strNamed)) << strNamed;
    }
    // Every device step the SDK's devices ran passed: the named devices alone decide the verdict.
    EXPECT_FALSE(Contains(strOut, "[Warning]")) << strOut;
    const bool bPasses = vNamed.empty();
    EXPECT_EQ(Contains(strOut, " not found by the SDK") || Contains(strOut, " was not tested: "), !bPasses) << strOut;
    EXPECT_EQ(run.process.nExitCode, bPasses ? 0 : 1) << strOut << run.process.strErr;
    EXPECT_TRUE(Contains(strOut, bPasses ? "[Passed] Finished\n" : "[Failed] Finished\n")) << strOut;
    EXPECT_TRUE(Contains(strLog, bPasses ? "(Passed) Finished" : "(Failed) Finished")) << strLog;
    EXPECT_TRUE(Contains(strReport, bPasses ? "color=green>passed</font>" : "color=red>failed</font>"));
    EXPECT_FALSE(Contains(strReport, bPasses ? "color=red>failed</font>" : "color=green>passed</font>"));
}

// A sysfs tree with the maker's devices of these product ids on the ports of bus 1, serials S-1, S-2, ...
void AddListedDevices(const TempDir& sys, const std::vector<std::uint16_t>& vListed)
{
    AddSysfsUsbDevice(sys, {"usb1", 0x1d6b, 0x0002, static_cast<int>(vListed.size()), "480", 1});
    for (std::size_t n = 0; n < vListed.size(); ++n) {
        const std::string strNumber = std::to_string(n + 1);
        AddSysfsUsbDevice(sys, {"1-" + strNumber, ZELMORIX_VID, vListed[n], 0, "480", static_cast<int>(n + 2),
                                "ZELMORIX", "Scanner", "S-" + strNumber});
    }
}

class UntestedProgramThreads : public testing::TestWithParam<STWholeRunCase>
{};

TEST_P(UntestedProgramThreads, EveryListedDeviceNoTestReachedFailsTheRunOnEveryChannel)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    const STWholeRunCase& c = GetParam();
    ASSERT_EQ(ZELMORIX_VID, 0x5a4d) << "the expected texts spell the maker's id";
    TempDir sys;
    AddListedDevices(sys, c.vListed);
    TempDir work;
    TempDir output;
    const STProgramInNamespace setup{ZX_DIAGNOSTIC_PROGRAM,
                                     sys.Path(),
                                     ZX_UC_SCENARIO_LIBRARY,
                                     {FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR},
                                     work.Path(),
                                     {"ZX_UC_SCENARIO=" + c.strScenario}};
    const STProgramRun run = RunProgramInNamespace(setup, output.Path());
    if (run.NamespaceRefused())
        GTEST_SKIP() << "needs a mount namespace of its own: " << run.process.strErr;
    ExpectNamedOnEveryChannel(run, c.vListed.size(), c.vNamed);
}

INSTANTIATE_TEST_SUITE_P(Buses, UntestedProgramThreads, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<STWholeRunCase>& info) { return info.param.szName; });

// The KM2 plug-in is asked for KM2 and KM1 ids. With two KM2 and a KM1 listed, and the SDK and the scan
// library each finding one KM2 and the KM1, the KM1 found counts as a KM1: the second KM2 is named.
// Only the KM libraries the scenario serves lie on the loader's path, so no other test of the families runs.
TEST(UntestedProgramKMThreads, TheKM1TheKM2PluginFoundLeavesTheSecondKM2Untested)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    ASSERT_EQ(ZELMORIX_VID, 0x5a4d) << "the expected texts spell the maker's id";
    TempDir sys;
    AddListedDevices(sys, {kKM2, kKM2, kKM1});
    TempDir libraries;
    for (const char* szLibrary : {"libzelmorixuckm2plugin.so", "libzelmorixuckm1plugin.so", "libkmScanAPI.so"})
        std::filesystem::create_symlink(std::filesystem::path(ZX_PROBE_LIBRARY_DIR) / szLibrary,
                                        libraries.Path() / szLibrary);
    TempDir work;
    TempDir output;
    const STProgramInNamespace setup{ZX_DIAGNOSTIC_PROGRAM, sys.Path(), ZX_KM_SCENARIO_LIBRARY,
                                     {FakeUnifiedCaptureFolder(), libraries.Path()}, work.Path()};
    const STProgramRun run = RunProgramInNamespace(setup, output.Path());
    if (run.NamespaceRefused())
        GTEST_SKIP() << "needs a mount namespace of its own: " << run.process.strErr;
    const std::string& strOut = run.process.strOut;
    for (const char* szStep : {"Testing scanner: KM2", "Testing OmniDevice Plugin KM2", "Testing scanner: KM1 / GX1",
                               "Testing OmniDevice Plugin KM1 / GX1"})
        EXPECT_TRUE(Contains(strOut, std::string("[Passed] ") + szStep + "\n")) << szStep << "\n" << strOut;
    ASSERT_EQ(run.files.count("Statuslog.txt"), 1u) << strOut << run.process.strErr;
    const std::string& strLog = run.files.at("Statuslog.txt");
    EXPECT_TRUE(Contains(strLog, "Found 1 Zelmorix KM Scanner.")) << strLog;
    // The plug-in's own count line: what it found under both ids.
    EXPECT_TRUE(Contains(strLog, "Found 2 supported ZELMORIX KM2 scanner.\n - KM2 01\n - KM1 01\n")) << strLog;

    ExpectNamedOnEveryChannel(run, 3, {"1 of 2 KM2 listed was not found by the SDK"});
}

} // namespace
