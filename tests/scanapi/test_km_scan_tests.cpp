// The KM scan-API device tests over the fake scan library (and, for KM1, the fake calibration SDK):
// the handle chosen by product id, the function log, opening by list index with the raw serial,
// the KM1 check of the stored calibration and the KM1 capture's size protocol with the SDK.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KMScanTestSupport.h"
#include "fakes/calibratesdk/FakeCalibrateSdk.h"
#include "fakes/control/FakeLibrary.h"
#include "fakes/kmscanapi/KMScanDevices.h"
#include "foundation/Bitmap.h"
#include "scanapi/RDKM10ScanAPIWrapper.h"
#include "scanapi/RDKM1ScanAPIWrapper.h"
#include "scanapi/RDKM2ScanAPIWrapper.h"
#include "scanapi/ScannerDiagnosticKM1API.h"
#include "scanapi/ScannerDiagnosticKMBase.h"
#include "support/RecordingLogger.h"
#include "support/TempDir.h"

namespace {

// The base with any product id and no capture of its own.
class ClProductTest final : public ClScannerDiagnosticKMBase
{
public:
    ClProductTest(ClDiagLogger* pLogger, const ClRunFolder& folder, std::int32_t nProductId)
        : ClScannerDiagnosticKMBase(pLogger, folder)
    {
        // The base constructor takes no product id, so it is stored in the inherited field here.
        // It has to be there before Initialize, which picks the scan handle by it.
        m_nProductId = nProductId;
    }
    // Leaves the bitmap untouched, since the tests on this class go no further than listing,
    // opening and closing.
    void Capture(ClBitmap&) override {}
};

// Binary mode keeps the bytes as written, so comparisons against "\n" hold on platforms that
// translate line ends. A file that cannot be opened reads as an empty string.
std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Compares whole lines, so a longer line that merely contains the text does not count. Position
// and repeats are not checked.
bool HasExactLine(const std::vector<std::string>& vLines, const std::string& strLine)
{
    return std::find(vLines.begin(), vLines.end(), strLine) != vLines.end();
}

class KMScanTestFixture : public KMScanFixture
{
protected:
    // Both members are built before those of a derived fixture and destroyed after them, so a test
    // object may keep the logger's address for its whole life.
    RecordingLogger m_Logger;
    TempDir m_Output;
};

TEST_F(KMScanTestFixture, TheProductIdChoosesTheHandleAndAnUnknownOneLoadsNothing)
{
    struct Case
    {
        std::int32_t nProductId;
        // A type cannot be stored in a table, so each row carries a lambda with its own
        // dynamic_cast. The lambdas capture nothing and therefore convert to this plain function
        // pointer.
        bool (*isFamily)(ClRDKMScanAPIWrapper*);
    };
    // The ids are the ones the scanner listing reports in decimal: 0x12 is 18 (KM2), 0x13 is 19
    // (KM1) and 0x26 is 38 (KM10).
    const Case kCases[] = {
        {0x12, [](ClRDKMScanAPIWrapper* p) { return dynamic_cast<ClRDKM2ScanAPIWrapper*>(p) != nullptr; }},
        {0x13, [](ClRDKMScanAPIWrapper* p) { return dynamic_cast<ClRDKM1ScanAPIWrapper*>(p) != nullptr; }},
        {0x26, [](ClRDKMScanAPIWrapper* p) { return dynamic_cast<ClRDKM10ScanAPIWrapper*>(p) != nullptr; }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.nProductId);
        ClProductTest test(&m_Logger, m_Output.Folder(), c.nProductId);
        test.Initialize();
        // A dynamic_cast of a null pointer gives null, so a handle that was never created fails
        // here as well as one of the wrong family.
        EXPECT_TRUE(c.isFamily(test.GetHandle()));
    }

    // Drops the calls made by the three good ids, so the empty call log expected below speaks for
    // the unknown id alone.
    m_Fake.Reset();
    ClProductTest unknown(&m_Logger, m_Output.Folder(), 0x27);
    const STThrown thrown = ThrownBy([&] { unknown.Initialize(); });
    EXPECT_EQ(thrown.nCode, QRK_ERROR_UNSUPPORTED_FEATURE);
    EXPECT_NE(thrown.strMessage.find("Scanner type not supported"), std::string::npos);
    EXPECT_EQ(unknown.GetHandle(), nullptr);
    EXPECT_TRUE(m_Fake.CallLog().empty());
}

TEST_F(KMScanTestFixture, InitializeReportsTheLibraryVersionAndItsFile)
{
    m_Fake.SetLibraryVersion({10, 1, 2, 3});
    ClProductTest test(&m_Logger, m_Output.Folder(), 0x12);
    test.Initialize();
    // The expected path is built from the directory of the fake itself, so the test does not
    // depend on where the build puts its output.
    const std::string strPath = (KMScanFakeBesideExecutable().parent_path() / "libkmScanAPI.so").string();
    // Comparing the whole vector also fixes the order of the three lines and rules out an extra
    // one.
    EXPECT_EQ(m_Logger.vLines,
              (std::vector<std::string>{"Info: Zelmorix KMScanAPI initialized.", "Info: KMScanAPI version: 10.1.2.3",
                                        "Info: KMScanAPI path: " + strPath}));
}

TEST_F(KMScanTestFixture, AFunctionLogAskedForBeforeInitializeStartsThereOnAFreshFile)
{
    const std::filesystem::path log = m_Output.Path() / "Functionlog.txt";
    // The temporary stream is destroyed at the end of this statement, so the old line is on disk
    // before anything else opens the file.
    std::ofstream(log) << "old run\n";
    m_Fake.SetDevice(0, KM2FakeDevice());
    {
        // The inner scope ends the test object before the log is read for the final checks.
        ClProductTest test(&m_Logger, m_Output.Folder(), 0x12);
        test.DisableFunctionLog(); // no handle yet: nothing happens
        test.EnableFunctionLog(log);
        EXPECT_EQ(ReadText(log), "old run\n") << "only kept before Initialize";
        test.Initialize();
        test.Enumerate();
        test.DisableFunctionLog();
        // This call still reaches the library but must not reach the file, which is why two calls
        // are counted in the fake below and only one in the log.
        test.Enumerate(); // not logged any more
    }
    const std::string strLog = ReadText(log);
    EXPECT_EQ(strLog.find("old run"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // fresh log begins with the interface query.
    EXPECT_EQ(strLog.rfind("kmScanGetInterfaces\n", 0), 0u) << strLog;
    const std::vector<std::string> vCalls = m_Fake.CallLog();
    EXPECT_EQ(std::count(vCalls.begin(), vCalls.end(), "kmScanGetInterfaces"), 2);
    std::size_t nLogged = 0;
    // Each search resumes one character after the last hit, so every occurrence is counted once
    // and the loop ends at npos.
    for (std::size_t nPos = strLog.find("kmScanGetInterfaces"); nPos != std::string::npos;
         nPos = strLog.find("kmScanGetInterfaces", nPos + 1))
        ++nLogged;
    EXPECT_EQ(nLogged, 1u);
}

TEST_F(KMScanTestFixture, OpenTakesTheIndexOfTheListAndReportsTheRawSerial)
{
    // The KM2 name skips the serial's first byte, so a raw serial led by a zero byte still opens.
    STKMFakeDevice second = KM2FakeDevice();
    // The zero byte ends the raw text at once, so the raw line in the log is empty while the hex
    // line still shows all eight bytes. The name becomes the KM2 digit 2 followed by 7654321.
    second.serial = {0, '7', '6', '5', '4', '3', '2', '1'};
    m_Fake.SetDevice(0, KM2FakeDevice());
    // Interfaces 1 and 2 stay empty, so list index 1 and interface number 3 differ and a mix-up of
    // the two would show.
    m_Fake.SetDevice(3, second);
    ClProductTest test(&m_Logger, m_Output.Folder(), 0x12);
    test.Initialize();
    test.Enumerate();
    ASSERT_EQ(test.GetDeviceCount(), 2u);
    m_Logger.vLines.clear();
    // Reset clears the call log but also the devices, so both are set again. The test object keeps
    // the list from Enumerate, and the first call logged afterwards is therefore the open itself.
    m_Fake.Reset();
    m_Fake.SetDevice(0, KM2FakeDevice());
    m_Fake.SetDevice(3, second);

    EXPECT_EQ(test.Open(1), "KM2 27654321");
    EXPECT_EQ(m_Fake.CallLog().at(0), "kmScanOpenDeviceOnInterface 3");
    EXPECT_EQ(m_Logger.vLines, (std::vector<std::string>{"Info: Serial number raw: ",
                                                         "Info: Serial number raw (hex): 00 37 36 35 34 33 32 31 ",
                                                         "Info: Successful opened KM Scanner [1] SN: KM2 27654321"}));
    test.Close();

    m_Logger.vLines.clear();
    // Here the first byte is the digit 2, so the raw line shows the whole serial 21234567, and the
    // name looks the same because the skipped byte is replaced by a 2.
    EXPECT_EQ(test.Open(0), "KM2 21234567");
    EXPECT_TRUE(HasExactLine(m_Logger.vLines, "Info: Serial number raw: 21234567"));
    EXPECT_TRUE(HasExactLine(m_Logger.vLines, "Info: Serial number raw (hex): 32 31 32 33 34 35 36 37 "));
    test.Close();

    // With two devices listed the valid indexes are 0 and 1, so 2 is the first one out of range.
    const STThrown beyond = ThrownBy([&] { test.Open(2); });
    EXPECT_EQ(beyond.nCode, QRK_ERROR_INVALID_PARAMETER);
    EXPECT_NE(beyond.strMessage.find("Device index is not in range."), std::string::npos);
}

// ---- KM1: the stored calibration and the calibration SDK -----------------------------------------

class KM1ApiFixture : public KMScanTestFixture
{
protected:
    KM1ApiFixture() { m_Fake.SetDevice(0, KM1FakeDevice()); }

    // Initialised, listed and opened on the first scanner; the log from then on.
    void OpenFirst()
    {
        // The order matters: Initialize creates the handle, Enumerate fills the list through it,
        // and Open takes an index into that list.
        m_Test.Initialize();
        m_Test.Enumerate();
        m_Test.Open(0);
        m_Logger.vLines.clear();
    }

    // Declared before m_Test, so the control of the fake SDK exists before the object that calls
    // the SDK and is destroyed after it.
    ClFakeLibrary m_Sdk{FakeSdkFile(EFakeSdk::eCalibrate)};
    ClScannerDiagnosticKM1API m_Test{&m_Logger, m_Output.Folder()};
};

TEST_F(KM1ApiFixture, TheCheckReportsTheStoredCalibrationAndHandsItToTheSdk)
{
    struct Case
    {
        const char* szName;
        std::uint8_t nBackground;
        bool bInformation;
        std::vector<std::string> vLines;
    };
    // A background of 255 is reported as OK and 200 as its number. The information block adds the
    // two lines about presence and date, and without it the check still passes.
    const Case kCases[] = {
        {"dated and background OK",
         255,
         true,
         {"Info: Calibration data found.", "Info: Calibration Info present.",
          "Info: Calibrated on 2024-Apr-05 13:45:10 UTC (" + kKM1CalibrationText + ")",
          "Info: Background intensity: OK", "Info: Calibration data set."}},
        {"no information block, background 200",
         200,
         false,
         {"Info: Calibration data found.", "Info: Background intensity: 200", "Info: Calibration data set."}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        m_Fake.SetExtMemory(0, KM1CalibratedMemory(c.nBackground, c.bInformation));
        OpenFirst();
        // Cleared after the open, so the single entry expected below comes from CheckDevice.
        m_Sdk.Reset();
        EXPECT_EQ(m_Test.CheckDevice(), eDiagPassed);
        EXPECT_EQ(m_Logger.vLines, c.vLines);
        // The expected record depends on the background only, so the SDK must get the same kind of
        // record with or without the information block.
        const std::vector<std::uint8_t> vRecord = KM1CalibrationRecord(c.nBackground);
        std::string strHex;
        for (const std::uint8_t b : vRecord) {
            static constexpr char kDigits[] = "0123456789abcdef";
            // High digit first and in lower case, as the fake logs it: 200 is 0xC8 and gives "c8".
            strHex += kDigits[b >> 4];
            strHex += kDigits[b & 0x0F];
        }
        const std::vector<std::string> vSdk = m_Sdk.CallLog();
        // Stops the test when the count is wrong, so that vSdk[0] is not read from an empty log.
        ASSERT_EQ(vSdk.size(), 1u);
        EXPECT_TRUE(vSdk[0].ends_with(" size=" + std::to_string(vRecord.size()) + " " + strHex)) << vSdk[0];
        // The one test object is opened again in the next round, so the device is closed first.
        m_Test.Close();
    }
}

TEST_F(KM1ApiFixture, AMaskedCallAskingForMoreRoomOnceIsMadeAgainWithTheNewSize)
{
    m_Fake.SetExtMemory(0, KM1CalibratedMemory());
    OpenFirst();
    // The check hands the stored calibration to the SDK before the capture. The Reset after it
    // removes that call from the log, leaving only the six entries of the capture.
    ASSERT_EQ(m_Test.CheckDevice(), eDiagPassed);
    m_Sdk.Reset();
    const std::uint64_t nLarger = kFakeCalibratedBytes + 512;
    // The answers are used in call order: the size query gets -21, the unmasked call 0 and the
    // first masked call -21. The repeated masked call has no scripted answer left and succeeds.
    // Each -21 takes one needed size from the two scripted below, first the normal size and then
    // 512 bytes more.
    for (const std::int64_t nCode : {-21, 0, -21})
        m_Sdk.ScriptAnswer("Calibrate", nCode);
    m_Sdk.ScriptAnswer("CalibrateNeededSize", static_cast<std::int64_t>(kFakeCalibratedBytes));
    m_Sdk.ScriptAnswer("CalibrateNeededSize", static_cast<std::int64_t>(nLarger));

    ClBitmap masked;
    m_Test.Capture(masked);
    ASSERT_FALSE(masked.IsEmpty());
    EXPECT_EQ(masked.GetHeader()->biWidth, kFakeCalibratedWidth);
    EXPECT_EQ(masked.GetHeader()->biHeight, kFakeCalibratedHeight);
    // The fake masks the corners white.
    EXPECT_EQ(masked.GetPixels()[0], 255);
    const std::vector<std::string> vSdk = m_Sdk.CallLog();
    ASSERT_EQ(vSdk.size(), 6u);
    // The input part is cut from the size query and demanded again in the other three Calibrate
    // entries, so all four calls must pass the same input and differ only in the output room.
    const std::string strIn = vSdk[1].substr(0, vSdk[1].find(" out="));
    const std::string strOption = vSdk[0].substr(0, vSdk[0].rfind(' '));
    EXPECT_EQ(vSdk, (std::vector<std::string>{strOption + " DynamicFingerMask=false", strIn + " out=null",
                                              strIn + " out=room=" + std::to_string(kFakeCalibratedBytes),
                                              strOption + " DynamicFingerMask=true",
                                              strIn + " out=room=" + std::to_string(kFakeCalibratedBytes),
                                              strIn + " out=room=" + std::to_string(nLarger)}));
    EXPECT_TRUE(HasExactLine(m_Logger.vLines, "Info: CalibrateSDK Image masking passed"));
    // The size reported is that of the image, not the room enlarged by 512 bytes.
    EXPECT_TRUE(HasExactLine(m_Logger.vLines,
                    "Info: CalibrateSDK: Output image size is " + std::to_string(kFakeCalibratedBytes) + " bytes"));
    m_Test.Close();
}

TEST_F(KM1ApiFixture, TheCaptureTakesVariableDoseThenBacklightThenDark)
{
    struct Case
    {
        const char* szName;
        std::uint8_t nModel;
        std::vector<std::string> vCaptureCalls;
    };
    // The KM1 uses a separate backlight call and takes the dark image as a variable dose of 0. The
    // 384x800 model makes all three images with one function, where just the second argument
    // changes: 129, 132, then 0.
    const Case kCases[] = {
        {"KM1",
         KMSCAN_MODEL_KM1,
         {"kmScanGetImageByVariableDose 60", "kmScanGetBacklightImage", "kmScanGetImageByVariableDose 0"}},
        {"KM1 384x800",
         KMSCAN_MODEL_KM1_384X800,
         {"kmScanGetImageOfSpecificSize 60 129 384 800", "kmScanGetImageOfSpecificSize 60 132 384 800",
          "kmScanGetImageOfSpecificSize 60 0 384 800"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        // This also removes the device set by the fixture's constructor, so the device and its
        // memory are set for each model before opening.
        m_Fake.Reset();
        m_Fake.SetDevice(0, KMFakeDevice(c.nModel, "12345678"));
        m_Fake.SetExtMemory(0, KM1CalibratedMemory());
        OpenFirst();
        ASSERT_EQ(m_Test.CheckDevice(), eDiagPassed);
        m_Logger.vLines.clear();
        // Remembers where the capture's calls begin. A Reset at this point would take the open
        // device away from the fake.
        const std::size_t nCallsBefore = m_Fake.CallLog().size();

        ClBitmap masked;
        m_Test.Capture(masked);
        const std::vector<std::string> vCalls = m_Fake.CallLog();
        std::vector<std::string> vCaptures;
        std::copy_if(vCalls.begin() + static_cast<std::ptrdiff_t>(nCallsBefore), vCalls.end(),
                     std::back_inserter(vCaptures), [](const std::string& s) {
                         // The size query shares the prefix kmScanGetImage but takes no image, so
                         // it is left out. The backlight call does not start with that prefix and
                         // needs its own test.
                         return s.starts_with("kmScanGetBacklightImage") ||
                                (s.starts_with("kmScanGetImage") && !s.starts_with("kmScanGetImageSize"));
                     });
        EXPECT_EQ(vCaptures, c.vCaptureCalls);
        std::vector<std::string> vCaptured;
        std::copy_if(m_Logger.vLines.begin(), m_Logger.vLines.end(), std::back_inserter(vCaptured),
                     [](const std::string& s) { return s.starts_with("Info: Captured "); });
        EXPECT_EQ(vCaptured, (std::vector<std::string>{"Info: Captured VarDose image", "Info: Captured Back light image",
                                                       "Info: Captured Dark image"}));
        m_Test.Close();
    }
}

} // namespace
