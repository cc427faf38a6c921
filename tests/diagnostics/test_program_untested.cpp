// The real program in whole console runs over the maker's devices on a fixture of the USB buses, with
// the fake unified-capture SDK finding some of them: every listed device no test reached is named in a
// Failed step, and the console, the status log, the exit status and the report's verdict agree. The
// program runs in a mount namespace of its own, where the fixture stands in for the kernel's buses.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "devicetest/DiagLogger.h"
#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "platform/ZelmorixIds.h"
#include "support/LoadSegmentsEnd.h"
#include "support/ProgramInNamespace.h"
#include "support/SysfsUsbTree.h"
#include "support/TempDir.h"
#include "support/TextSearch.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kKM2 = 0x0012;
constexpr std::uint16_t kKM1 = 0x0013;
constexpr std::uint16_t kWN10 = 0x0034;
constexpr std::uint16_t kHB1 = 0x0072;
constexpr std::uint16_t kPR10 = 0x0011;
constexpr std::uint16_t kKM10 = 0x0026;
constexpr std::uint16_t kQNS1 = 0x0100;
const std::string kKM2LibraryTestsShut =
    "\"Testing PrintCaptureAPI KM2\", \"Testing OmniDevice Plugin KM2\" did not run, as they need "
    "libzelmorixprintcapturekm2.so, libzelmorixuckm2plugin.so, not found on the loader's path";
const std::string kVerdictFailed = "<br><b><font size=3   color=red>failed</font></b></br>";

// The unified-capture SDK's core library on the loader's path: whole, absent, or a copy cut short.
enum class ECoreLibrary
{
    eWhole,
    eMissing,
    eCutShort,
};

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

// A whole console run of the program over the maker's devices on bus 1, one device each, with serials
// "S-1", "S-2", ...; the fake SDK finds what the scenario says ("<plug-in product id>:<count>").
class ClRunOverBus
{
public:
    STProgramRun Run(const std::vector<std::uint16_t>& vListed, const std::string& strScenario, ECoreLibrary eCore)
    {
        AddListedDevices(m_Sys, vListed);
        std::vector<fs::path> vFolders = {ZX_PROBE_LIBRARY_DIR};
        if (eCore == ECoreLibrary::eWhole)
            vFolders.insert(vFolders.begin(), FakeUnifiedCaptureFolder());
        if (eCore == ECoreLibrary::eCutShort) {
            fs::copy_file(FakeUnifiedCaptureFolder() / "libzelmorixunifiedcapturesdk.so", CutCore());
            fs::resize_file(CutCore(), 700);
            vFolders.insert(vFolders.begin(), m_Cut.Path());
        }
        const STProgramInNamespace setup{ZX_DIAGNOSTIC_PROGRAM,  m_Sys.Path(), ZX_UC_SCENARIO_LIBRARY,
                                         vFolders,               m_Work.Path(),
                                         {"ZX_UC_SCENARIO=" + strScenario}};
        return RunProgramInNamespace(setup, m_Output.Path());
    }

    fs::path CutCore() const { return m_Cut.Path() / "libzelmorixunifiedcapturesdk.so"; }

private:
    TempDir m_Sys;
    TempDir m_Work;
    TempDir m_Output;
    TempDir m_Cut;
};

std::string NeedsRoot()
{
    return geteuid() == 0 ? "" : "needs root to mount the USB fixture in a namespace of its own";
}

// The run named each device or count as a Failed step on the console and in the status log, and at the
// top of its report, right under the verdict and above every section and image; nothing passed.
void ExpectNamedOnEveryChannel(const STProgramRun& run, std::size_t nListed, const std::vector<std::string>& vNamed)
{
    const std::string& strOut = run.process.strOut;
    ASSERT_FALSE(run.folder.empty()) << strOut << run.process.strErr;
    ASSERT_EQ(run.files.count("Statuslog.txt"), 1u);
    ASSERT_EQ(run.files.count("ScannerDiagnose.htm"), 1u);
    const std::string& strLog = run.files.at("Statuslog.txt");
    const std::string& strReport = run.files.at("ScannerDiagnose.htm");

    EXPECT_TRUE(Contains(strOut, "[Passed] Connected ZELMORIX devices: " + std::to_string(nListed) + "\n")) << strOut;
    for (const std::string& strNamed : vNamed) {
        EXPECT_TRUE(Contains(strOut, "[Failed] " + strNamed + "\n")) << strOut;
        EXPECT_TRUE(Contains(strLog, "(Failed) " + strNamed)) << strLog;
        EXPECT_TRUE(Contains(strReport, "ERROR: " + HtmlEscape(strNamed) + "</font>")) << strNamed;
    }
    const bool bPasses = vNamed.empty();
    EXPECT_EQ(Contains(strOut, " not found by the SDK") || Contains(strOut, " was not tested: "), !bPasses) << strOut;
    EXPECT_EQ(run.process.nExitCode, bPasses ? 0 : 1) << strOut << run.process.strErr;
    EXPECT_TRUE(Contains(strOut, bPasses ? "[Passed] Finished\n" : "[Failed] Finished\n")) << strOut;
    EXPECT_TRUE(Contains(strLog, bPasses ? "(Passed) Finished" : "(Failed) Finished")) << strLog;
    EXPECT_TRUE(Contains(strReport, bPasses ? "color=green>passed</font>" : "color=red>failed</font>"));
    EXPECT_FALSE(Contains(strReport, bPasses ? "color=red>failed</font>" : "color=green>passed</font>"));
    EXPECT_EQ(Contains(strReport, "Untested ZELMORIX Devices"), !bPasses);
    if (bPasses)
        return;
    // Read at a glance: the section is the report's first, its rows before any other section or image.
    const std::size_t nSection = strReport.find(kVerdictFailed + "Untested ZELMORIX Devices</font><br>\n");
    EXPECT_NE(nSection, std::string::npos) << strReport;
    std::size_t nLastRow = 0;
    for (const std::string& strNamed : vNamed)
        nLastRow = std::max(nLastRow, strReport.find(HtmlEscape(strNamed)));
    EXPECT_LT(nLastRow, strReport.find("<img ")) << strReport;
    EXPECT_LT(nLastRow, strReport.find("Operating System")) << strReport;
}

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

const std::vector<STWholeRunCase> kCases = {
    {"OneOfFourWN10Found",
     {kWN10, kWN10, kWN10, kWN10},
     "0034:1",
     {"3 of 4 WN10 listed were not found by the SDK (listed: SN S-1, SN S-2, SN S-3, SN S-4)"}},
    {"ThreeOfFourWN10Found",
     {kWN10, kWN10, kWN10, kWN10},
     "0034:3",
     {"1 of 4 WN10 listed was not found by the SDK (listed: SN S-1, SN S-2, SN S-3, SN S-4)"}},
    {"TwoOfThreeHB1Found",
     {kHB1, kHB1, kHB1},
     "1001:2",
     {"1 of 3 HB1 listed was not found by the SDK (listed: SN S-1, SN S-2, SN S-3)"}},
    {"EveryWN10Found", {kWN10, kWN10}, "0034:2", {}},
    {"DevicesOfNoFamily",
     {0x0025, 0x0099},
     "",
     {"ZELMORIX 5a4d:0025 (SN S-1) was not tested: no test of this program knows it",
      "ZELMORIX 5a4d:0099 (SN S-2) was not tested: no test of this program knows it"}},
};

class UntestedProgramThreads : public testing::TestWithParam<STWholeRunCase>
{};

TEST_P(UntestedProgramThreads, EveryListedDeviceNoTestReachedFailsTheRunOnEveryChannel)
{
    if (const std::string strWhy = NeedsRoot(); !strWhy.empty())
        GTEST_SKIP() << strWhy;
    const STWholeRunCase& c = GetParam();
    ASSERT_EQ(ZELMORIX_VID, 0x5a4d) << "the expected texts spell the maker's id";
    ClRunOverBus bus;
    const STProgramRun run = bus.Run(c.vListed, c.strScenario, ECoreLibrary::eWhole);
    if (run.NamespaceRefused())
        GTEST_SKIP() << "needs a mount namespace of its own: " << run.process.strErr;
    // Every device step the SDK's devices ran passed: the named devices alone decide the verdict.
    EXPECT_FALSE(Contains(run.process.strOut, "[Warning]")) << run.process.strOut;
    // The WN10 scanners the SDK found left their images, which the untested section must stand above.
    if (c.strScenario.starts_with("0034:") && run.files.count("ScannerDiagnose.htm") == 1) {
        EXPECT_TRUE(Contains(run.files.at("ScannerDiagnose.htm"), "<img ")) << c.strScenario;
    }
    ExpectNamedOnEveryChannel(run, c.vListed.size(), c.vNamed);
}

INSTANTIATE_TEST_SUITE_P(Buses, UntestedProgramThreads, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<STWholeRunCase>& info) { return info.param.szName; });

// The plug-ins are on the loader's path, so their probes pass and their tests run, but the SDK's core
// library is missing or cut short: the devices are named with it and the loader's cause, never as not
// found by the SDK, which would send support to the cables.
TEST(UntestedProgramThreads, DevicesOfAFamilyWhoseLibraryDidNotLoadAreNamedWithItAndTheCause)
{
    if (const std::string strWhy = NeedsRoot(); !strWhy.empty())
        GTEST_SKIP() << strWhy;
    const auto missing = [](const std::string& strLibrary) {
        return strLibrary + " did not load: " + strLibrary + ": cannot open shared object file: No such file or directory";
    };
    const std::string kCore = "libzelmorixunifiedcapturesdk.so";
    const struct
    {
        const char* szCase;
        std::vector<std::uint16_t> vListed;
        ECoreLibrary eCore;
        // The text each device is named with; "{core}" stands for the copy cut short.
        std::string strReason;
    } cases[] = {
        {"core library missing", {kWN10, kWN10}, ECoreLibrary::eMissing, missing(kCore)},
        {"core library cut short",
         {kWN10, kWN10},
         ECoreLibrary::eCutShort,
         kCore + " did not load: {core}: Exec format error, cut short at 700 bytes, its loadable segments reach byte " +
             std::to_string(LoadSegmentsEnd(FakeUnifiedCaptureFolder() / kCore))},
        // The PR10 family's other libraries are not on the path either: each is named.
        {"core library missing, five PR10",
         {kPR10, kPR10, kPR10, kPR10, kPR10},
         ECoreLibrary::eMissing,
         missing("libzelmorixprscanapi.so") + "; " + missing("libzelmorixprintcaptureapi.so") + "; " + missing(kCore)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szCase);
        ClRunOverBus bus;
        const STProgramRun run = bus.Run(c.vListed, "", c.eCore);
        if (run.NamespaceRefused())
            GTEST_SKIP() << "needs a mount namespace of its own: " << run.process.strErr;
        std::string strReason = c.strReason;
        if (const std::size_t nAt = strReason.find("{core}"); nAt != std::string::npos)
            strReason.replace(nAt, 6, bus.CutCore().string());
        const char* szFamily = c.vListed.front() == kPR10 ? "PR10 5a4d:0011" : "WN10 5a4d:0034";
        std::vector<std::string> vNamed;
        for (std::size_t n = 1; n <= c.vListed.size(); ++n)
            vNamed.push_back(std::string(szFamily) + " (SN S-" + std::to_string(n) + ") was not tested: " + strReason);
        ExpectNamedOnEveryChannel(run, c.vListed.size(), vNamed);
        EXPECT_FALSE(Contains(run.process.strOut, "not found by the SDK")) << run.process.strOut;
    }
}

// A program file that readies the namespace's /opt with the shell commands, then starts the program with
// its arguments, the scenario preloaded into it alone (before what the namespace preloads into all).
fs::path PreparingProgram(const TempDir& folder, const std::string& strCommands, const fs::path& scenario = {})
{
    std::string strScript = "#!/bin/sh\nset -e\n" + strCommands + "\n";
    if (!scenario.empty())
        strScript += "export LD_PRELOAD='" + scenario.string() + "'${LD_PRELOAD:+:$LD_PRELOAD}\n";
    strScript += "exec '" + std::string(ZX_DIAGNOSTIC_PROGRAM) + "' \"$@\"\n";
    const fs::path script = folder.WriteFile("program", strScript);
    fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
    return script;
}

// The WN10 plug-in lies on the loader's path, but the loader cannot load it: each device is named with
// the loader's own cause, which agrees with the warning a damaged file gets; "not found on the loader's
// path" would send the user looking for a file that is there.
TEST(UntestedProgramThreads, APlugInTheLoaderFoundAndCouldNotLoadIsNamedWithTheLoadersCause)
{
    if (const std::string strWhy = NeedsRoot(); !strWhy.empty())
        GTEST_SKIP() << strWhy;
    ASSERT_EQ(ZELMORIX_VID, 0x5a4d) << "the expected texts spell the maker's id";
    const std::string kPlugIn = "libzelmorixucwn10plugin.so";
    const struct
    {
        const char* szCase;
        // Makes the plug-in file in the folder the loader searches.
        void (*make)(const fs::path& plugIn);
        // The loader's cause; "{plug-in}" stands for the file.
        std::string strCause;
        // The run warns of a damaged file with the same account.
        bool bDamaged;
    } cases[] = {
        {"needs a library that is absent",
         [](const fs::path& plugIn) { fs::copy_file(fs::path(ZX_NEEDING_DIR) / "libzelmorixuckm2plugin.so", plugIn); },
         "libzxneeded.so: cannot open shared object file: No such file or directory", false},
        {"zero bytes", [](const fs::path& plugIn) { std::ofstream{plugIn}; },
         "{plug-in}: Exec format error, cut short at 0 bytes, inside its ELF header", true},
        {"text", [](const fs::path& plugIn) { std::ofstream{plugIn} << std::string(100, 'x'); },
         "{plug-in}: invalid ELF header", false},
        {"a program", [](const fs::path& plugIn) { fs::copy_file(ZX_DIAGNOSTIC_PROGRAM, plugIn); },
         "libzelmorixucwn10plugin.so: cannot dynamically load position-independent executable", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szCase);
        TempDir sys;
        AddListedDevices(sys, {kWN10});
        TempDir libraries;
        const fs::path plugIn = libraries.Path() / kPlugIn;
        c.make(plugIn);
        TempDir work;
        TempDir output;
        const STProgramInNamespace setup{ZX_DIAGNOSTIC_PROGRAM, sys.Path(), {}, {libraries.Path()}, work.Path()};
        const STProgramRun run = RunProgramInNamespace(setup, output.Path());
        if (run.NamespaceRefused())
            GTEST_SKIP() << "needs a mount namespace of its own: " << run.process.strErr;
        std::string strCause = c.strCause;
        if (const std::size_t nAt = strCause.find("{plug-in}"); nAt != std::string::npos)
            strCause.replace(nAt, 9, plugIn.string());
        ExpectNamedOnEveryChannel(run, 1,
                                  {"WN10 5a4d:0034 (SN S-1) was not tested: none of its tests ran, as " + kPlugIn +
                                   " did not load: " + strCause});
        EXPECT_FALSE(Contains(run.process.strOut, "not found on the loader's path")) << run.process.strOut;
        EXPECT_EQ(Contains(run.process.strOut, "[Warning] Unable to load " + strCause + "\n"), c.bDamaged)
            << run.process.strOut;
    }
}

// A library a test needs that the loader did not find, with a copy in the maker's folder that the
// components section listed: the devices are named with the library, its cause and that copy's folder.
TEST(UntestedProgramThreads, ALibraryNotLoadedIsNamedWithTheCopyTheComponentsSectionSaw)
{
    if (const std::string strWhy = NeedsRoot(); !strWhy.empty())
        GTEST_SKIP() << strWhy;
    ASSERT_EQ(ZELMORIX_VID, 0x5a4d) << "the expected texts spell the maker's id";
    const struct
    {
        const char* szCase;
        std::uint16_t nListed;
        // The library that lies only in /opt/zelmorix/lib.
        std::string strLibrary;
        // The file copied there.
        fs::path copied;
        std::vector<fs::path> vLibraryFolders;
        // The family's other tests that stayed shut, and the hint's end: those libraries have no copy.
        std::string strShut;
        std::string strUnseen;
    } cases[] = {
        {"scan library of a KM2",
         kKM2,
         "libkmScanAPI.so",
         fs::path(ZX_PROBE_LIBRARY_DIR) / "libkmScanAPI.so",
         {},
         "; " + kKM2LibraryTestsShut,
         "; no copy of libzelmorixprintcapturekm2.so, libzelmorixuckm2plugin.so was seen"},
        {"core of the unified-capture SDK under a WN10 plug-in",
         kWN10,
         "libzelmorixunifiedcapturesdk.so",
         FakeUnifiedCaptureFolder() / "libzelmorixunifiedcapturesdk.so",
         {ZX_PROBE_LIBRARY_DIR},
         "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szCase);
        TempDir sys;
        AddListedDevices(sys, {c.nListed});
        TempDir work;
        TempDir output;
        const fs::path program = PreparingProgram(work, "mkdir /opt/zelmorix/lib && cp '" + c.copied.string() +
                                                            "' /opt/zelmorix/lib/" + c.strLibrary);
        const STProgramInNamespace setup{program, sys.Path(), {}, c.vLibraryFolders, work.Path()};
        const STProgramRun run = RunProgramInNamespace(setup, output.Path());
        if (run.NamespaceRefused())
            GTEST_SKIP() << "needs a mount namespace of its own: " << run.process.strErr;
        ASSERT_EQ(run.files.count("Statuslog.txt"), 1u) << run.process.strOut << run.process.strErr;
        EXPECT_TRUE(Contains(run.files.at("Statuslog.txt"), "/opt/zelmorix/lib/" + c.strLibrary))
            << "listed by the components section";
        const std::string strFamily = c.nListed == kKM2 ? "KM2 5a4d:0012" : "WN10 5a4d:0034";
        ExpectNamedOnEveryChannel(
            run, 1,
            {strFamily + " (SN S-1) was not tested: " + c.strLibrary + " did not load: " + c.strLibrary +
             ": cannot open shared object file: No such file or directory" + c.strShut + "; a copy of " +
             c.strLibrary + " is in /opt/zelmorix/lib: add that folder to LD_LIBRARY_PATH or to a file in "
             "/etc/ld.so.conf.d" + c.strUnseen});
    }
}

// Without the maker's folder the components step fails the run, whose every device passed, with the
// section's own words; the section names the folder it looked for.
TEST(UntestedProgramThreads, AMissingMakersFolderIsNamedByTheComponentsSection)
{
    if (const std::string strWhy = NeedsRoot(); !strWhy.empty())
        GTEST_SKIP() << strWhy;
    TempDir sys;
    AddListedDevices(sys, {kWN10});
    TempDir work;
    TempDir output;
    const fs::path program = PreparingProgram(work, "rmdir /opt/zelmorix", ZX_UC_SCENARIO_LIBRARY);
    const STProgramInNamespace setup{program,     sys.Path(),
                                     {},          {FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR},
                                     work.Path(), {"ZX_UC_SCENARIO=0034:1"}};
    const STProgramRun run = RunProgramInNamespace(setup, output.Path());
    if (run.NamespaceRefused())
        GTEST_SKIP() << "needs a mount namespace of its own: " << run.process.strErr;
    const std::string& strOut = run.process.strOut;
    EXPECT_TRUE(Contains(strOut, "[Passed] Testing OmniDevice Plugin WN10\n")) << strOut;
    EXPECT_TRUE(Contains(strOut, "[Failed] Get ZELMORIX Components\n")) << strOut;
    EXPECT_EQ(run.process.nExitCode, 1) << strOut << run.process.strErr;
    ASSERT_EQ(run.files.count("Statuslog.txt"), 1u) << strOut << run.process.strErr;
    const std::string& strLog = run.files.at("Statuslog.txt");
    const std::size_t nSection = strLog.find("Zelmorix Components");
    ASSERT_NE(nSection, std::string::npos) << strLog;
    EXPECT_TRUE(Contains(strLog.substr(nSection),
                         "ERROR: Failed to get Zelmorix components directory!\nLooked for the components in "
                         "/opt/zelmorix\n"))
        << strLog;
    // Every device was tested: the components step alone fails the run.
    EXPECT_FALSE(Contains(strOut, "was not tested") || Contains(strOut, "not found by the SDK")) << strOut;
    EXPECT_TRUE(Contains(strOut, "[Failed] Finished\n")) << strOut;
    ASSERT_EQ(run.files.count("ScannerDiagnose.htm"), 1u);
    EXPECT_TRUE(Contains(run.files.at("ScannerDiagnose.htm"), kVerdictFailed));
}

// The KM2 plug-in is asked for KM2 and KM1 ids. With two KM2 and a KM1 listed, and the SDK and the scan
// library each finding one KM2 and the KM1, the KM1 found counts as a KM1: the second KM2 is named.
// Only the KM libraries the scenario serves lie on the loader's path, so no other test of the families runs.
TEST(UntestedProgramKMThreads, TheKM1TheKM2PluginFoundLeavesTheSecondKM2Untested)
{
    if (const std::string strWhy = NeedsRoot(); !strWhy.empty())
        GTEST_SKIP() << strWhy;
    ASSERT_EQ(ZELMORIX_VID, 0x5a4d) << "the expected texts spell the maker's id";
    TempDir sys;
    AddListedDevices(sys, {kKM2, kKM2, kKM1});
    TempDir libraries;
    for (const char* szLibrary : {"libzelmorixuckm2plugin.so", "libzelmorixuckm1plugin.so", "libkmScanAPI.so"})
        fs::create_symlink(fs::path(ZX_PROBE_LIBRARY_DIR) / szLibrary, libraries.Path() / szLibrary);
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
    EXPECT_FALSE(Contains(strOut, "[Warning]")) << strOut;
    ASSERT_EQ(run.files.count("Statuslog.txt"), 1u) << strOut << run.process.strErr;
    const std::string& strLog = run.files.at("Statuslog.txt");
    EXPECT_TRUE(Contains(strLog, "Found 1 Zelmorix KM Scanner.")) << strLog;
    // The plug-in's own count line: what it found under both ids.
    EXPECT_TRUE(Contains(strLog, "Found 2 supported ZELMORIX KM2 scanner.\n - KM2 01\n - KM1 01\n")) << strLog;

    ExpectNamedOnEveryChannel(run, 3,
                              {"1 of 2 KM2 listed was not found by the SDK (listed: SN S-1, SN S-2); \"Testing "
                               "PrintCaptureAPI KM2\" did not run, as it needs libzelmorixprintcapturekm2.so, not found "
                               "on the loader's path"});
}

// A KM2 or KM10 with no maker software at all runs its scan-library test, which has no gate; a QNS1 whose
// camera SDK folder is empty has its test loading the library the probe found by name, which is no camera
// SDK. Each device is named with the library and the loader's cause, never as not found by the SDK. The
// scan library is loaded once per process: the KM10 step after the KM2 step meets the same failure.
TEST(UntestedProgramKMThreads, ScannersWhoseLibraryDidNotLoadAreNamedWithItAndTheCause)
{
    if (const std::string strWhy = NeedsRoot(); !strWhy.empty())
        GTEST_SKIP() << strWhy;
    ASSERT_EQ(ZELMORIX_VID, 0x5a4d) << "the expected texts spell the maker's id";
    const std::string kScanLibrary =
        "libkmScanAPI.so did not load: libkmScanAPI.so: cannot open shared object file: No such file or directory";
    // Their families' other tests stayed shut, and are named too.
    const std::string kKM2Shut = "; " + kKM2LibraryTestsShut;
    const std::string kKM10Shut = "; \"Testing PrintCaptureAPI KM10 FakeFingerDetection\" did not run, as it needs "
                                  "libzelmorixprintcapturekm10.so, libzelmorixfakefingerdetectionkm10.so, not found on "
                                  "the loader's path";
    const struct
    {
        const char* szCase;
        std::vector<std::uint16_t> vListed;
        // Put on the loader's path from the probe libraries; the run finds nothing else of the maker's.
        std::vector<std::string> vLibraries;
        std::vector<std::string> vNamed;
        // The steps whose own sections in the status log carry the loader's failure.
        std::vector<std::string> vFailedSections;
    } cases[] = {
        {"KM2", {kKM2}, {}, {"KM2 5a4d:0012 (SN S-1) was not tested: " + kScanLibrary + kKM2Shut}, {"KMScanAPI Test KM2"}},
        {"KM10", {kKM10}, {}, {"KM10 5a4d:0026 (SN S-1) was not tested: " + kScanLibrary + kKM10Shut},
         {"KMScanAPI Test KM10"}},
        {"KM2, then KM10 in the same run",
         {kKM2, kKM10},
         {},
         {"KM2 5a4d:0012 (SN S-1) was not tested: " + kScanLibrary + kKM2Shut,
          "KM10 5a4d:0026 (SN S-2) was not tested: " + kScanLibrary + kKM10Shut},
         {"KMScanAPI Test KM2", "KMScanAPI Test KM10"}},
        {"QNS1",
         {kQNS1},
         {"libzelmorixcamerasdk.so", "libzelmorixcamerathermalplugin.so", "libzelmorixcamerarsd400plugin.so"},
         {"QNS1 5a4d:0100 (SN S-1) was not tested: libzelmorixcamerasdk.so did not load: {probe}: undefined "
          "symbol: ZCMInitialize"},
         {"Test QNS1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szCase);
        TempDir sys;
        AddListedDevices(sys, c.vListed);
        TempDir libraries;
        for (const std::string& strLibrary : c.vLibraries)
            fs::create_symlink(fs::path(ZX_PROBE_LIBRARY_DIR) / strLibrary, libraries.Path() / strLibrary);
        TempDir work;
        TempDir output;
        const STProgramInNamespace setup{ZX_DIAGNOSTIC_PROGRAM, sys.Path(), {}, {libraries.Path()}, work.Path()};
        const STProgramRun run = RunProgramInNamespace(setup, output.Path());
        if (run.NamespaceRefused())
            GTEST_SKIP() << "needs a mount namespace of its own: " << run.process.strErr;
        std::vector<std::string> vNamed = c.vNamed;
        for (std::string& strNamed : vNamed) {
            if (const std::size_t nAt = strNamed.find("{probe}"); nAt != std::string::npos)
                strNamed.replace(nAt, 7, (libraries.Path() / "libzelmorixcamerasdk.so").string());
        }
        ExpectNamedOnEveryChannel(run, c.vListed.size(), vNamed);
        EXPECT_FALSE(Contains(run.process.strOut, "not found by the SDK")) << run.process.strOut;
        ASSERT_EQ(run.files.count("Statuslog.txt"), 1u);
        const std::string& strLog = run.files.at("Statuslog.txt");
        for (const std::string& strSection : c.vFailedSections) {
            const std::size_t nSection = strLog.find("=== " + strSection + " ===");
            ASSERT_NE(nSection, std::string::npos) << strLog;
            const std::size_t nNext = strLog.find("=== ", nSection + 4 + strSection.size() + 4);
            const std::string strBody = strLog.substr(nSection, nNext - nSection);
            EXPECT_TRUE(Contains(strBody, "ERROR: ")) << strBody;
            EXPECT_TRUE(Contains(strBody, c.vLibraries.empty() ? "libkmScanAPI.so: cannot open shared object file"
                                                                : "undefined symbol: ZCMInitialize"))
                << strBody;
        }
    }
}

// A device with more than one road to its tests: its line names every cause that kept each of them from
// it, also where another test of the family ran and counted, and every file named as missing with the
// folder the components section saw a copy of it in. "Not found by the SDK" alone would send support to
// the cables while a file is missing.
TEST(UntestedProgramThreads, EveryCauseThatKeptADeviceFromItsTestsIsNamed)
{
    if (const std::string strWhy = NeedsRoot(); !strWhy.empty())
        GTEST_SKIP() << strWhy;
    ASSERT_EQ(ZELMORIX_VID, 0x5a4d) << "the expected texts spell the maker's id";
    const fs::path probes = ZX_PROBE_LIBRARY_DIR;
    const fs::path fakes = probes.parent_path();
    const std::string kNeeded = std::string(ZX_NEEDING_DIR) + "/libzxneeded.so";
    const std::string kAddFolder = ": add that folder to LD_LIBRARY_PATH or to a file in /etc/ld.so.conf.d";
    const auto kMissing = [](const std::string& strLibrary) {
        return strLibrary + " did not load: " + strLibrary + ": cannot open shared object file: No such file or directory";
    };
    const struct
    {
        const char* szCase;
        std::vector<std::uint16_t> vListed;
        // Linked under the name into a folder on the loader's path.
        std::vector<std::pair<fs::path, std::string>> vLinks;
        // More folders on the loader's path.
        std::vector<fs::path> vFolders;
        // Shell commands that ready the namespace's /opt.
        std::string strPrepare;
        std::vector<std::string> vNamed;
    } cases[] = {
        // The PR scan API lists one of them; the plug-in's probe failed, and a copy lies off the path.
        {"two PR10 without their plug-in beside the scan API and print-capture API",
         {kPR10, kPR10},
         {{probes / "libzelmorixprintcapturepr10.so", "libzelmorixprintcapturepr10.so"}},
         {fakes / "ZelmorixPRScanAPI/Release MT/x64", fakes / "ZelmorixPrintCaptureAPI/Release MT/x64"},
         "mkdir /opt/zelmorix/lib && cp '" + (probes / "libzelmorixucpr10plugin.so").string() + "' /opt/zelmorix/lib/",
         {"1 of 2 PR10 listed was not found by the SDK (listed: SN S-1, SN S-2); \"Testing OmniDevice Plugin PR10\" "
          "did not run, as it needs libzelmorixucpr10plugin.so, not found on the loader's path; a copy of "
          "libzelmorixucpr10plugin.so is in /opt/zelmorix/lib" +
          kAddFolder}},
        {"a KM1 and a WN1 without any library of the maker",
         {kKM1, 0x0032},
         {},
         {},
         "",
         {"KM1 5a4d:0013 (SN S-1) was not tested: it is listed on the bus, but \"Testing scanner: KM1 / GX1\" found "
          "no device node of it or could not open it; \"Testing KMScanAPI KM1 / GX1\", \"Testing PrintCaptureAPI KM1 "
          "/ GX1\", \"Testing OmniDevice Plugin KM1 / GX1\" did not run, as they need libzelmorixprintcapturekm1.so, "
          "libzelmorixuckm1plugin.so, not found on the loader's path",
          "WN1 5a4d:0032 (SN S-2) was not tested: it is listed on the bus, but \"Testing scanner: WN1\" found no "
          "device node of it or could not open it; \"Testing PrintCaptureAPI WN1\", \"Testing OmniDevice Plugin "
          "WN1\" did not run, as they need libzelmorixprintcapturewn1.so, libzelmorixucwn1plugin.so, not found on "
          "the loader's path"}},
        // The scan library and the calibration SDK load and list no KM1; the print-capture API and the SDK's
        // core are missing.
        {"a KM1 without node, the SDK missing",
         {kKM1},
         {{probes / "libzelmorixprintcapturekm1.so", "libzelmorixprintcapturekm1.so"},
          {probes / "libzelmorixuckm1plugin.so", "libzelmorixuckm1plugin.so"},
          {probes / "libkmScanAPI.so", "libkmScanAPI.so"}},
         {fakes / "ZelmorixCalibrateSDK/Release MT/x64"},
         "",
         {"1 of 1 KM1 listed was not found by the SDK (listed: SN S-1); \"Testing scanner: KM1 / GX1\" found no "
          "device node of it or could not open it; " +
          kMissing("libzelmorixprintcaptureapi.so") + "; " + kMissing("libzelmorixunifiedcapturesdk.so")}},
        {"a plug-in whose missing dependency lies in the maker's folder",
         {kWN10},
         {{fs::path(ZX_NEEDING_DIR) / "libzelmorixuckm2plugin.so", "libzelmorixucwn10plugin.so"}},
         {},
         "mkdir /opt/zelmorix/lib && cp '" + kNeeded + "' /opt/zelmorix/lib/",
         {"WN10 5a4d:0034 (SN S-1) was not tested: none of its tests ran, as libzelmorixucwn10plugin.so did not "
          "load: libzxneeded.so: cannot open shared object file: No such file or directory; a copy of "
          "libzxneeded.so is in /opt/zelmorix/lib" +
          kAddFolder}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szCase);
        TempDir sys;
        AddListedDevices(sys, c.vListed);
        TempDir libraries;
        for (const auto& [target, strName] : c.vLinks)
            fs::create_symlink(target, libraries.Path() / strName);
        std::vector<fs::path> vFolders = {libraries.Path()};
        vFolders.insert(vFolders.end(), c.vFolders.begin(), c.vFolders.end());
        TempDir work;
        TempDir output;
        const fs::path program = PreparingProgram(work, c.strPrepare);
        const STProgramInNamespace setup{program, sys.Path(), {}, vFolders, work.Path()};
        const STProgramRun run = RunProgramInNamespace(setup, output.Path());
        if (run.NamespaceRefused())
            GTEST_SKIP() << "needs a mount namespace of its own: " << run.process.strErr;
        ExpectNamedOnEveryChannel(run, c.vListed.size(), c.vNamed);
    }
}

// A KM2 its plug-in test reached goes untested by nothing, but its scan-library test could not load the
// library that lies only in the maker's folder: that step's own error line says where the copy lies.
TEST(UntestedProgramKMThreads, AStepsOwnErrorLineNamesTheCopyOfTheLibraryItCouldNotLoad)
{
    if (const std::string strWhy = NeedsRoot(); !strWhy.empty())
        GTEST_SKIP() << strWhy;
    TempDir sys;
    AddListedDevices(sys, {kKM2});
    TempDir libraries;
    fs::create_symlink(fs::path(ZX_PROBE_LIBRARY_DIR) / "libzelmorixuckm2plugin.so",
                       libraries.Path() / "libzelmorixuckm2plugin.so");
    TempDir work;
    TempDir output;
    const fs::path program = PreparingProgram(
        work, "mkdir /opt/zelmorix/lib && cp '" + std::string(ZX_PROBE_LIBRARY_DIR) + "/libkmScanAPI.so' /opt/zelmorix/lib/",
        ZX_UC_SCENARIO_LIBRARY);
    const STProgramInNamespace setup{program,     sys.Path(),
                                     {},          {FakeUnifiedCaptureFolder(), libraries.Path()},
                                     work.Path(), {"ZX_UC_SCENARIO=0012:1"}};
    const STProgramRun run = RunProgramInNamespace(setup, output.Path());
    if (run.NamespaceRefused())
        GTEST_SKIP() << "needs a mount namespace of its own: " << run.process.strErr;
    const std::string& strOut = run.process.strOut;
    EXPECT_TRUE(Contains(strOut, "[Passed] Testing OmniDevice Plugin KM2\n")) << strOut;
    EXPECT_TRUE(Contains(strOut, "[Failed] Testing scanner: KM2\n")) << strOut;
    EXPECT_FALSE(Contains(strOut, "was not tested") || Contains(strOut, "not found by the SDK")) << strOut;
    ASSERT_EQ(run.files.count("Statuslog.txt"), 1u) << strOut << run.process.strErr;
    const std::string& strLog = run.files.at("Statuslog.txt");
    const std::size_t nSection = strLog.find("=== KMScanAPI Test KM2 ===");
    ASSERT_NE(nSection, std::string::npos) << strLog;
    EXPECT_TRUE(Contains(strLog.substr(nSection),
                         "ERROR: libkmScanAPI.so: cannot open shared object file: No such file or directory; a copy "
                         "of libkmScanAPI.so is in /opt/zelmorix/lib: add that folder to LD_LIBRARY_PATH or to a "
                         "file in /etc/ld.so.conf.d"))
        << strLog.substr(nSection);
    ASSERT_EQ(run.files.count("ScannerDiagnose.htm"), 1u);
    EXPECT_TRUE(Contains(run.files.at("ScannerDiagnose.htm"), "a copy of libkmScanAPI.so is in /opt/zelmorix/lib"));
}

// A WN1 also reports another maker's vendor id, which the WN1 driver and the udev rule serve. Beside a
// WN10 the SDK finds, such a WN1 is counted and runs its family's steps; no HID node of it lies in the
// fixture and the SDK lists no WN1, so no test reaches it, and it is named: the run fails instead of
// passing it by.
TEST(UntestedProgramThreads, AWN1UnderItsSecondIdIsCountedAndNamedWhenNoTestReachedIt)
{
    if (const std::string strWhy = NeedsRoot(); !strWhy.empty())
        GTEST_SKIP() << strWhy;
    ASSERT_EQ(ZELMORIX_VID, 0x5a4d) << "the expected texts spell the maker's id";
    TempDir sys;
    AddSysfsUsbDevice(sys, {"usb1", 0x1d6b, 0x0002, 2, "480", 1});
    AddSysfsUsbDevice(sys, {"1-1", ZELMORIX_VID, kWN10, 0, "480", 2, "ZELMORIX", "Scanner", "S-1"});
    AddSysfsUsbDevice(sys, {"1-2", 0x2D38, 0x07DA, 0, "480", 3, "Other", "Fingerprint", "S-2"});
    TempDir work;
    TempDir output;
    const STProgramInNamespace setup{ZX_DIAGNOSTIC_PROGRAM,
                                     sys.Path(),
                                     ZX_UC_SCENARIO_LIBRARY,
                                     {FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR},
                                     work.Path(),
                                     {"ZX_UC_SCENARIO=0034:1"}};
    const STProgramRun run = RunProgramInNamespace(setup, output.Path());
    if (run.NamespaceRefused())
        GTEST_SKIP() << "needs a mount namespace of its own: " << run.process.strErr;
    const std::string& strOut = run.process.strOut;
    EXPECT_TRUE(Contains(strOut, "[Passed] Testing OmniDevice Plugin WN10\n")) << strOut;
    for (const char* szStep : {"Testing scanner: WN1", "Testing PrintCaptureAPI WN1", "Testing OmniDevice Plugin WN1"})
        EXPECT_TRUE(Contains(strOut, std::string("] ") + szStep + "\n")) << szStep << "\n" << strOut;
    const std::string kPrintCapture = "libzelmorixprintcaptureapi.so";
    ExpectNamedOnEveryChannel(run, 2,
                              {"1 of 1 WN1 listed was not found by the SDK (listed: SN S-2); \"Testing scanner: WN1\" "
                               "found no device node of it or could not open it; " + kPrintCapture +
                               " did not load: " + kPrintCapture +
                               ": cannot open shared object file: No such file or directory"});
}

} // namespace
