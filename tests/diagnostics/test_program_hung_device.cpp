// The console program over WN10 scanners one of whose ZUCStartCapture calls never returns, the bound
// shortened: the run names the scanner the call hung in by the SDK's own account of it, names the
// scanners its test never reached after it as such, and never puts a serial of the bus on a scanner the
// SDK did not identify; where the SDK tells no serial, the scanner the call hung in counts among those
// not tested all the same. A later family's step that needs the SDK says it was set aside, and after which
// call in which test, rather than repeat the time-out as if its own call had hung.

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "platform/DeviceFamilies.h"
#include "support/HeldDeviceStep.h"
#include "support/InterruptedRun.h"
#include "support/RunFixtureProcess.h"
#include "support/TextSearch.h"

// Named: the unity build joins this file with others whose helpers bear the same names.
namespace program_hung_device {

namespace fs = std::filesystem;

constexpr const char* kLibrary = "libzelmorixunifiedcapturesdk.so";
constexpr std::chrono::seconds kEndLimit = kSanitizerSlowdown * std::chrono::seconds(60);

struct STHungDeviceCase
{
    const char* szName;
    // The scanners' serials on the bus, in bus order, and those the SDK's information names, in the SDK's
    // order ("" when it names none).
    std::vector<std::string> vBusSerials;
    const char* szSdkSerials;
    ClHeldDeviceStep::EHold eHold;
    // Lines the run fails on, "{call}" standing for the given-up call's account.
    std::vector<std::string> vNamed;
    // Texts no line of the run's output holds.
    std::vector<std::string> vNever;
};

const std::string kWhere = "UnifiedCaptureSDK Test WN10, device ";
const std::string kWN10 = "WN10 5a4d:0034 (SN ";

// "device 2 of the 3 its library listed (SN WB)", the place of the device the call hung in.
std::string Where(unsigned nHeld, unsigned nListed, const std::string& strId)
{
    return kWhere + std::to_string(nHeld) + " of the " + std::to_string(nListed) + " its library listed (" + strId +
           ")";
}

// The lines that name the given-up call in strWhere, the scanner it hung in by its serial, and those of
// vNotReached as not reached after it.
std::vector<std::string> HungIn(const std::string& strSerial, const std::string& strWhere,
                                const std::vector<std::string>& vNotReached = {})
{
    std::vector<std::string> vLines = {"{call}, in " + strWhere,
                                       kWN10 + strSerial + ") was not tested: its test did not end, as {call}, in " +
                                           strWhere};
    for (const std::string& strNotReached : vNotReached)
        vLines.push_back(kWN10 + strNotReached + ") was not tested: {call}, in " + strWhere +
                         ", and the test reached no device after it");
    return vLines;
}

// The lines of a call given up where the SDK told no serial: strCount ("2 of 3 WN10 listed were") not
// tested, every listed scanner named.
std::vector<std::string> Counted(const std::string& strCount, const std::string& strListed, const std::string& strWhere)
{
    return {"{call}, in " + strWhere,
            strCount + " not tested, and the library did not tell which listed device is which (listed: " + strListed +
                "); {call}, in " + strWhere + ", and the test reached no device after it"};
}

const std::vector<std::string> kTwo = {"WA", "WB"};
const std::vector<std::string> kThree = {"WA", "WB", "WC"};
// No serial of the bus is put on a scanner the SDK did not identify.
const std::vector<std::string> kNoBusSerialNamed = {"(SN WA) was not tested",
                                                    "(SN WB) was not tested",
                                                    "(SN WC) was not tested",
                                                    "(SN WA)\n",
                                                    "(SN WB)\n",
                                                    "(SN WC)\n"};
const std::string kCountedTwo = "SN WA, SN WB";
const std::string kCountedThree = "SN WA, SN WB, SN WC";

using EHold = ClHeldDeviceStep::EHold;

// Two and three scanners, each one's capture held, the SDK telling their serials or not: the scanner
// the call hung in is never among those tested.
const std::vector<STHungDeviceCase> kCases = {
    {"FirstOfTwo",
     kTwo,
     "WA,WB",
     EHold::eFirstStartCaptureCall,
     HungIn("WA", Where(1, 2, "SN WA"), {"WB"}),
     {"listed was not tested"}},
    {"SecondOfTwo",
     kTwo,
     "WA,WB",
     EHold::eSecondStartCaptureCall,
     HungIn("WB", Where(2, 2, "SN WB")),
     {"(SN WA) was not tested", "listed was not tested"}},
    {"FirstOfThree",
     kThree,
     "WA,WB,WC",
     EHold::eFirstStartCaptureCall,
     HungIn("WA", Where(1, 3, "SN WA"), {"WB", "WC"}),
     {"listed was not tested"}},
    {"SecondOfThree",
     kThree,
     "WA,WB,WC",
     EHold::eSecondStartCaptureCall,
     HungIn("WB", Where(2, 3, "SN WB"), {"WC"}),
     {"(SN WA) was not tested", "listed was not tested"}},
    {"ThirdOfThree",
     kThree,
     "WA,WB,WC",
     EHold::eThirdStartCaptureCall,
     HungIn("WC", Where(3, 3, "SN WC")),
     {"(SN WA) was not tested", "(SN WB) was not tested", "listed was not tested"}},
    // Which listed scanner is which the SDK does not tell: every listed one is named with the count.
    {"FirstOfTwoNoSerialTold", kTwo, "", EHold::eFirstStartCaptureCall,
     Counted("2 of 2 WN10 listed were", kCountedTwo, Where(1, 2, "Device 01")), kNoBusSerialNamed},
    {"SecondOfTwoNoSerialTold", kTwo, "", EHold::eSecondStartCaptureCall,
     Counted("1 of 2 WN10 listed was", kCountedTwo, Where(2, 2, "Device 02")), kNoBusSerialNamed},
    {"FirstOfThreeNoSerialTold", kThree, "", EHold::eFirstStartCaptureCall,
     Counted("3 of 3 WN10 listed were", kCountedThree, Where(1, 3, "Device 01")), kNoBusSerialNamed},
    {"SecondOfThreeNoSerialTold", kThree, "", EHold::eSecondStartCaptureCall,
     Counted("2 of 3 WN10 listed were", kCountedThree, Where(2, 3, "Device 02")), kNoBusSerialNamed},
    {"ThirdOfThreeNoSerialTold", kThree, "", EHold::eThirdStartCaptureCall,
     Counted("1 of 3 WN10 listed was", kCountedThree, Where(3, 3, "Device 03")), kNoBusSerialNamed},
    {"SdkListsTheSecondScannerFirst",
     kTwo,
     "WB,WA",
     EHold::eFirstStartCaptureCall,
     HungIn("WB", Where(1, 2, "SN WB"), {"WA"}),
     {"listed was not tested"}},
};

void PrintTo(const STHungDeviceCase& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

std::string Replaced(std::string strText, const std::string& strCall)
{
    const std::string strMark = "{call}";
    for (std::size_t nAt = strText.find(strMark); nAt != std::string::npos; nAt = strText.find(strMark, nAt))
        strText.replace(nAt, strMark.size(), strCall);
    return strText;
}

// The program with the fake unified-capture SDK and the probe libraries, one HB1 camera listed after the
// scanners: its plug-in test comes after theirs and needs the same SDK.
class ClHungDeviceRun
{
public:
    explicit ClHungDeviceRun(const STHungDeviceCase& c)
        : m_Run({ZX_DIAGNOSTIC_PROGRAM, {}, ZX_UC_SCENARIO_LIBRARY, {FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR}},
                static_cast<unsigned>(c.vBusSerials.size()), c.eHold, ClHeldDeviceStep::EFamily::eWN10,
                {DeviceIds::kHB1.nProductId}, c.vBusSerials),
          m_strSdkSerials(c.szSdkSerials)
    {}

    // Runs the program to its end, unattended; false when the call was never held or the run did not end.
    bool Run()
    {
        ClStartedProgram program = m_Run.Start({"--cli", "--path", m_Run.output.Path().string()}, false,
                                               {kShortCallBound.Setting(), "ZX_UC_SERIALS=" + m_strSdkSerials});
        const bool bHeld = m_Run.WaitUntilHeld();
        const bool bEnded = bHeld && program.WaitForEnd(kEndLimit);
        m_Run.Release();
        result = program.Finish();
        return bHeld && bEnded;
    }

    // The given-up call's account as the status log words it ("ZUCStartCapture of libx.so had not
    // returned after 1.5 s"); empty when it has none.
    std::string GivenUpCall() const
    {
        std::smatch call;
        const std::regex pattern(std::string("ZUCStartCapture of ") + kLibrary +
                                 " had not returned after [0-9]+\\.[0-9] s");
        return std::regex_search(strStatus, call, pattern) ? call.str() : std::string();
    }

    void ReadRunFiles()
    {
        const fs::path runFolder = OnlyRunFolder(m_Run.output.Path());
        ASSERT_FALSE(runFolder.empty()) << "not one run folder";
        strStatus = ReadFileText(runFolder / "Statuslog.txt");
        strReport = ReadFileText(runFolder / "ScannerDiagnose.htm");
    }

    const ClHeldDeviceStep& Held() const { return m_Run; }

    STProcessResult result;
    std::string strStatus;
    std::string strReport;

private:
    ClHeldDeviceStep m_Run;
    std::string m_strSdkSerials;
};

std::string NeedsRoot()
{
    return geteuid() == 0 ? "" : "needs root to mount the USB fixture in a namespace of its own";
}

class HungDeviceNamedThreads : public testing::TestWithParam<STHungDeviceCase>
{};

TEST_P(HungDeviceNamedThreads, TheScannerTheCallHungInAndThoseNotReachedAreNamedAsTheSdkKnowsThem)
{
    if (const std::string strWhy = NeedsRoot(); !strWhy.empty())
        GTEST_SKIP() << strWhy;
    const STHungDeviceCase& c = GetParam();
    ClHungDeviceRun run(c);
    ASSERT_TRUE(run.Run()) << "the held ZUCStartCapture never came into the SDK, or the run did not end\n"
                           << run.result.strOut << run.result.strErr;
    ASSERT_NO_FATAL_FAILURE(run.ReadRunFiles());
    const std::string& strOut = run.result.strOut;
    EXPECT_EQ(run.result.nExitCode, 1) << strOut << run.result.strErr;
    EXPECT_TRUE(Contains(strOut, "[Failed] Finished\n")) << strOut;
    const std::string strCall = run.GivenUpCall();
    ASSERT_FALSE(strCall.empty()) << run.strStatus;
    for (const std::string& strNamed : c.vNamed) {
        const std::string strLine = Replaced(strNamed, strCall);
        EXPECT_TRUE(Contains(strOut, "[Failed] " + strLine + "\n")) << strLine << "\n" << strOut;
        EXPECT_TRUE(Contains(run.strStatus, "(Failed) " + strLine)) << strLine;
        EXPECT_TRUE(Contains(run.strReport, strLine)) << strLine;
    }
    for (const std::string& strNever : c.vNever)
        EXPECT_FALSE(Contains(strOut, strNever)) << strNever << "\n" << strOut;
    EXPECT_EQ(run.Held().SdkCalls().back(), "ZUCStartCapture held") << "the SDK was called after the held call";

    // The HB1 step after the scanners' made no call into the SDK set aside, and says so.
    const std::size_t nHB1 = run.strStatus.find("=== UnifiedCaptureSDK Test HB1 ===");
    ASSERT_NE(nHB1, std::string::npos) << run.strStatus;
    const std::string strHB1 = run.strStatus.substr(nHB1, run.strStatus.find("===", nHB1 + 40) - nHB1);
    const std::string strSetAside = std::string(kLibrary) + " was set aside after " + strCall + ", in " + kWhere;
    EXPECT_TRUE(Contains(strHB1, "ERROR: " + strSetAside)) << strHB1;
    EXPECT_TRUE(Contains(strHB1, "; no further call went into it\n")) << strHB1;
    EXPECT_FALSE(Contains(strHB1, "The operation timed out.")) << strHB1;
    EXPECT_FALSE(Contains(strHB1, "ERROR: " + strCall)) << strHB1;
    EXPECT_TRUE(Contains(strOut, "[Failed] Testing OmniDevice Plugin HB1\n")) << strOut;
    EXPECT_TRUE(Contains(strOut, " was not tested: " + strSetAside)) << "the camera's cause\n" << strOut;
}

INSTANTIATE_TEST_SUITE_P(Scanners, HungDeviceNamedThreads, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<STHungDeviceCase>& info) { return info.param.szName; });

} // namespace program_hung_device
