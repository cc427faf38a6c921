// The KM scan-API drivers in a program with no scan library in reach: the KM2 driver writes only its
// error line, the KM1 driver first shows that no function log was written.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "diagnostics/SystemDiagnostic.h"
#include "support/RunFixture.h"
#include "support/TempDir.h"

namespace {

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
    }
}

} // namespace
