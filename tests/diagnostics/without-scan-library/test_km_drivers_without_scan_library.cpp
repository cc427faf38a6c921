// The KM scan-API drivers in a program with no scan library in reach: the KM2 driver writes only its
// error line, the KM1 driver first shows that no function log was written, and each notes the library
// with the loader's cause. A failed load stands for the rest of its run.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "diagnostics/SystemDiagnostic.h"
#include "support/ChildProcess.h"
#include "support/RunFixture.h"
#include "support/TempDir.h"

namespace {

const std::string kMissing = "libkmScanAPI.so: cannot open shared object file: No such file or directory";

void ExpectScanLibraryNotedMissing(const std::optional<STLibraryNotLoaded>& note)
{
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->strLibrary, "libkmScanAPI.so");
    EXPECT_EQ(note->strCause, kMissing);
}

// The scan library missing when the first test asks for it, and installed right after: every later load
// opens the fake.
class ClInstalledAfterTheFirstLoad final : public IDynamicLibrary
{
public:
    ModuleHandle Load(const std::string& strNameOrPath) override
    {
        ++nLoads;
        return m_pReal->Load(nLoads == 1 ? strNameOrPath : std::string(ZX_KM_SCAN_FAKE));
    }
    bool Free(ModuleHandle hModule) override { return m_pReal->Free(hModule); }
    void* FindSymbol(ModuleHandle hModule, const std::string& strSymbol) override
    {
        return m_pReal->FindSymbol(hModule, strSymbol);
    }
    std::optional<std::string> ModulePath(ModuleHandle hModule) override { return m_pReal->ModulePath(hModule); }

    int nLoads = 0;

private:
    std::shared_ptr<IDynamicLibrary> m_pReal = CreateLinuxDynamicLibrary();
};

TEST(KMDriversWithoutScanLibrary, KM2WritesOnlyTheErrorLineAndKM1ShowsTheMissingLogFirst)
{
    TempDir output;
    STTestPlatform test = MakeTestPlatform();
    test.platform.m_pDynamicLibrary = CreateLinuxDynamicLibrary();
    struct Case
    {
        const char* szName;
        EDiagResult (ClSystemDiagnostic::*pDriver)();
        std::string strTitle;
        std::string strAfterTitle;
    };
    const Case kCases[] = {
        {"KM2", &ClSystemDiagnostic::TestKM2ScanAPI, "KMScanAPI Test KM2", "<b><font color=red>ERROR: "},
        {"KM1", &ClSystemDiagnostic::TestKM1ScanAPI, "KMScanAPI Test KM1",
         "<br><font color=green>Function Log Data</font><br><pre style=\"border:1px solid green\">\n"
         "Error: File does not exist.</pre><br><br>\n<b><font color=red>ERROR: "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        std::ostringstream statusLog;
        ClSystemDiagnostic report(statusLog, output.Folder(), test.platform);
        EXPECT_EQ((report.*c.pDriver)(), eDiagFailed);
        const std::string strHtml = report.GetHtml();
        const std::size_t nTitle = strHtml.find(c.strTitle);
        ASSERT_NE(nTitle, std::string::npos) << strHtml;
        const std::size_t nBody = strHtml.find('\n', nTitle) + 1;
        EXPECT_EQ(strHtml.substr(nBody, c.strAfterTitle.size()), c.strAfterTitle) << strHtml;
        EXPECT_NE(strHtml.find("libkmScanAPI.so"), std::string::npos) << strHtml;
        EXPECT_EQ(strHtml.find("Function Log Data", nBody + c.strAfterTitle.size()), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(output.Path() / "Functionlog.txt"));
        ExpectScanLibraryNotedMissing(report.LibraryNotLoaded());
    }
}

// Installed after the KM2 test of a run failed to load it, the library stays failed for that run's KM10
// test, as the library object is the process's: the run names both scanners alike. The next run loads it.
TEST(KMDriversWithoutScanLibrary, AFailedLoadStandsForTheRestOfItsRunAndTheNextRunTriesAgain)
{
    ExpectPassesInChild([] {
        TempDir output;
        STTestPlatform test = MakeTestPlatform();
        const auto pLoader = std::make_shared<ClInstalledAfterTheFirstLoad>();
        test.platform.m_pDynamicLibrary = pLoader;
        std::ostringstream statusLog;
        {
            ClSystemDiagnostic run(statusLog, output.Folder(), test.platform);
            for (EDiagResult (ClSystemDiagnostic::*pDriver)() :
                 {&ClSystemDiagnostic::TestKM2ScanAPI, &ClSystemDiagnostic::TestKM10ScanAPI}) {
                EXPECT_EQ((run.*pDriver)(), eDiagFailed);
                ExpectScanLibraryNotedMissing(std::exchange(run.LibraryNotLoaded(), std::nullopt));
            }
        }
        EXPECT_EQ(pLoader->nLoads, 1);
        EXPECT_EQ(statusLog.str().find("Zelmorix KMScanAPI initialized."), std::string::npos) << statusLog.str();

        ClSystemDiagnostic nextRun(statusLog, output.Folder(), test.platform);
        EXPECT_EQ(nextRun.TestKM10ScanAPI(), eDiagFailed);
        EXPECT_FALSE(nextRun.LibraryNotLoaded().has_value()) << nextRun.LibraryNotLoaded()->strCause;
        EXPECT_NE(statusLog.str().find("Zelmorix KMScanAPI initialized."), std::string::npos) << statusLog.str();
        EXPECT_NE(statusLog.str().find("Installed Zelmorix KM Scanner not found."), std::string::npos);
    });
}

} // namespace
