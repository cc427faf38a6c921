// The real program in a whole console run with three WN10 that the fake unified-capture SDK names
// alike: each keeps its own image, and the report and the status log name the file each was saved in.
// The program runs in a mount namespace of its own, where a fixture of the USB devices stands in for
// the kernel's and the fake is scripted before the program starts.

#include <array>
#include <cstdint>
#include <set>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "platform/DeviceFamilies.h"
#include "support/ProgramInNamespace.h"
#include "support/SysfsUsbTree.h"
#include "support/TempDir.h"
#include "support/TextSearch.h"

namespace {

// The width in a BMP file's information header; 0 for a file too short to hold one.
std::int32_t BmpWidth(const std::string& strFile)
{
    constexpr std::size_t kWidthAt = 18;
    if (strFile.size() < kWidthAt + 4)
        return 0;
    std::uint32_t nWidth = 0;
    for (std::size_t nByte = 0; nByte < 4; ++nByte)
        nWidth |= static_cast<std::uint32_t>(static_cast<unsigned char>(strFile[kWidthAt + nByte])) << (8 * nByte);
    return static_cast<std::int32_t>(nWidth);
}

TEST(AlikeNamedScannersThreads, EachKeepsItsImageUnderTheNameTheReportAndTheStatusLogGive)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    const TempDir sys;
    const TempDir work;
    const TempDir output;
    AddSysfsUsbDevice(sys, {"usb1", 0x1d6b, 0x0002, 4, "480", 1});
    for (const char* szPort : {"1-1", "1-2", "1-3"}) {
        AddSysfsUsbDevice(sys, {szPort, DeviceIds::kWN10.nVendorId, DeviceIds::kWN10.nProductId, 0, "480", 2,
                                std::nullopt, "WN10", std::string("SN") + szPort});
    }

    const STProgramRun run = RunProgramInNamespace(
        {ZX_DIAGNOSTIC_PROGRAM, sys.Path(), ZX_ALIKE_WN10_SCENARIO_LIBRARY,
         {FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR}, work.Path()},
        output.Path());
    if (run.NamespaceRefused())
        GTEST_SKIP() << "needs a mount namespace of its own: " << run.process.strErr;
    const std::string& strOut = run.process.strOut;
    ASSERT_EQ(Occurrences(strOut, "[Passed] Testing OmniDevice Plugin WN10\n"), 1u) << strOut << run.process.strErr;
    ASSERT_EQ(run.files.count("ScannerDiagnose.htm"), 1u) << strOut;
    ASSERT_EQ(run.files.count("Statuslog.txt"), 1u) << strOut;
    const std::string& strReport = run.files.at("ScannerDiagnose.htm");
    const std::string& strLog = run.files.at("Statuslog.txt");
    EXPECT_EQ(Occurrences(strLog, "Found 3 supported ZELMORIX GD10 / WN10 scanner.\n"), 1u) << strLog;

    // In the order the SDK lists them: the first keeps the plain name, the others are numbered.
    const std::array<std::string, 3> kFiles = {"ZUC_WN10_01_Captured.bmp", "ZUC_WN10_01_Captured-1.bmp",
                                               "ZUC_WN10_01_Captured-2.bmp"};
    std::set<std::string> images;
    for (const auto& [strName, strContent] : run.files) {
        if (strName.ends_with(".bmp"))
            images.insert(strName);
    }
    EXPECT_EQ(images, std::set<std::string>(kFiles.begin(), kFiles.end()));
    std::size_t nLast = 0;
    for (std::size_t nScanner = 0; nScanner < kFiles.size(); ++nScanner) {
        const std::string& strFile = kFiles[nScanner];
        SCOPED_TRACE(strFile);
        ASSERT_EQ(run.files.count(strFile), 1u);
        EXPECT_EQ(BmpWidth(run.files.at(strFile)), static_cast<std::int32_t>(4 + nScanner));
        const std::string strSaved = "Image 'Captured WN10 01' saved: " + strFile + "\n";
        EXPECT_EQ(Occurrences(strLog, strSaved), 1u) << strLog;
        const std::size_t nAt = strLog.find(strSaved);
        EXPECT_TRUE(nAt != std::string::npos && nAt >= nLast) << "saved out of the SDK's order";
        nLast = nAt;
        EXPECT_EQ(Occurrences(strReport, "src=\"" + strFile + "\""), 1u);
    }
}

} // namespace
