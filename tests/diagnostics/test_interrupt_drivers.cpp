// The run's interrupt reaches every driver's test: made before a test goes on to its first device, the
// test ends there, with no device opened and its library let go. Each row puts a device its test
// would open on the simulated platform and in the library's fake, so a test that never asks the
// interrupt opens it.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "devicetest/RunInterruption.h"
#include "diagnostics/SystemDiagnostic.h"
#include "fakes/camerasdk/FakeCameraControl.h"
#include "fakes/kmscanapi/KMScanDevices.h"
#include "fakes/kmscanapi/KMScanFake.h"
#include "fakes/printcaptureapi/FakePrintCapture.h"
#include "fakes/prscanapi/PRScanFake.h"
#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "foundation/FileSystem.h"
#include "platform/ZelmorixIds.h"
#include "sdk/PrintCaptureAbi.h"
#include "support/InterruptedReport.h"
#include "support/QNS1FlashBuilder.h"
#include "support/RunFixture.h"
#include "support/SimKM1Device.h"
#include "support/SimWN1Device.h"
#include "support/TempDir.h"
#include "support/TextSearch.h"
#include "../scanapi/PR10ScanFixture.h"

namespace {

// The device one driver's test would open: on the platform and in its library's fake.
class ClInterruptScene
{
public:
    // The test owns its scene through a pointer to this base, so the virtual destructor is what
    // lets the fake library or simulated device inside a derived scene be torn down.
    virtual ~ClInterruptScene() = default;
    // The calls of the test's library so far; empty where the test reaches the device over USB itself.
    virtual std::vector<std::string> CallLog() const { return {}; }
    // Sessions open on the simulated device a raw-USB test reaches.
    virtual int OpenSessions() const { return 0; }
};

// Puts one simulated device per product on controller 0, on ports counted from 1. For {0x0013,
// 0x0026}, 0x0013 goes to port 1 with serial S1 and 0x0026 to port 2 with serial S2.
void AttachScanners(STTestPlatform& test, const std::vector<std::uint16_t>& vProducts)
{
    // The controller is given the number of products, which is also the highest port the loop
    // below attaches to.
    SimUsbHub& root = test.pUsb->AddController(0, static_cast<std::uint32_t>(vProducts.size()));
    std::uint32_t nPort = 0;
    for (const std::uint16_t nProduct : vProducts) {
        ++nPort;
        root.Attach(nPort, SimUsbDevice::Make(ZELMORIX_VID, nProduct, "", "Scanner", "S" + std::to_string(nPort)));
    }
}

// The same vendor and product pair is used on the simulated bus and in the fake, so both sides
// describe one scanner.
class ClUnifiedCaptureScene final : public ClInterruptScene
{
public:
    explicit ClUnifiedCaptureScene(STTestPlatform& test)
    {
        AttachScanners(test, {0x0034});
        fake.AddPlugin("Plug A", {1, 2, 3, 40}, "First plug-in");
        // The index returned here ties the info text, the finger event and the image below to this
        // scanner.
        const unsigned nDevice = fake.AddDevice(ZUCDeviceFilter(ZELMORIX_VID, 0x0034), "WN10 C");
        fake.SetFeatureText(nDevice, ZUC_FEAT_ID_INFO, "info <WN10 C>");
        fake.AddEvent(nDevice, ZUC_EVENT_FINGER_RESULT);
        fake.AddImageItem(nDevice, ZUC_IMAGE_FINGER, MakeBmpFile(4, 3));
    }

    std::vector<std::string> CallLog() const override { return fake.CallLog(); }

private:
    ClFakeUnifiedCapture fake;
};

// Serves both print capture rows: the fake lists scanners under KM1 and under KM10, and the row's
// driver picks the name it tests.
class ClPrintCaptureScene final : public ClInterruptScene
{
public:
    explicit ClPrintCaptureScene(STTestPlatform& test)
    {
        AttachScanners(test, {0x0013, 0x0026}); // KM1 KM10
        for (const char* szName : {"KM1 A", "KM1 B"})
            printCapture.AddScanner("KM1", szName);
        printCapture.AddScanner("KM10", "KM10 A");
        printCapture.SetVersion(ZQVPR_VERSION_API, "1.2");
        printCapture.SetVersion(ZQVPR_VERSION_LIBRARY, "3.4");
        printCapture.SetVersion(ZQVPR_VERSION_HARDWARE, "5");
        printCapture.SetVersion(ZQVPR_VERSION_FIRMWARE, "6");
        printCapture.AddPollResult(0.5, 0, 0);
        printCapture.SetReadBack(RawImageJson("KM10", MakeBmpFile(6, 2)));
    }

    std::vector<std::string> CallLog() const override { return printCapture.CallLog(); }

private:
    ClFakePrintCapture printCapture;
};

// Serves the three KMScanAPI rows. Devices 0, 1 and 2 of the fake are KM1, KM2 and KM10, in the
// order their products are attached to the bus.
class ClKMScanScene final : public ClInterruptScene
{
public:
    explicit ClKMScanScene(STTestPlatform& test)
    {
        AttachScanners(test, {0x0013, 0x0012, 0x0026});
        scan.SetLibraryVersion({10, 1, 2, 3});
        scan.SetDevice(0, KM1FakeDevice());
        // Goes to index 0, the KM1; the other two devices get no extended memory here.
        scan.SetExtMemory(0, KM1CalibratedMemory());
        scan.SetDevice(1, KM2FakeDevice());
        scan.SetDevice(2, KM10FakeDevice());
    }

    std::vector<std::string> CallLog() const override { return scan.CallLog(); }

private:
    ClKMScanFake scan;
};

class ClPR10ScanScene final : public ClInterruptScene
{
public:
    explicit ClPR10ScanScene(STTestPlatform& test)
    {
        AttachScanners(test, {0x0011});
        AddPr10CalibrationFiles(scan);
        scan.SetResolution(40, 30);
    }

    std::vector<std::string> CallLog() const override { return scan.CallLog(); }

private:
    ClPRScanFake scan;
};

// Takes the platform only because MakeScene passes it to every scene. The camera exists in the
// fake SDK alone, so nothing is attached to the simulated bus.
class ClCameraScene final : public ClInterruptScene
{
public:
    explicit ClCameraScene(STTestPlatform&)
    {
        fake.SetCameras(400, 1);
        fake.SetCameras(100, 1);
        // Addresses index 0 of the 400 cameras, so it relies on the one camera set for 400 above.
        fake.SetFlash(400, 0, QNS1FlashBuilder().Build());
    }

    std::vector<std::string> CallLog() const override { return fake.CallLog(); }

private:
    // The path is built from the test program's own folder, not from the working directory, so the
    // test can be started from anywhere.
    ClFakeCameraSdk fake{FakeSdkFile(EFakeSdk::eCamera, ExecutableFolder() / "zelmorixcamerasdk")};
};

// No library is reached here, so CallLog keeps the base's empty answer and the open sessions of
// the bulk device are what the test can check.
class ClRawKM1Scene final : public ClInterruptScene
{
public:
    explicit ClRawKM1Scene(STTestPlatform& test) : km1(AddSimulatedKM1(test))
    {
        // Filled in while the scene is built, which the test does before it runs the driver.
        km1.model->eeprom = BuildKm1Eeprom({});
    }

    int OpenSessions() const override { return km1.bulk->OpenSessions(); }

private:
    SimKM1 km1;
};

// The counterpart of the raw KM1 scene for a device whose sessions are counted on its HID side.
class ClRawWN1Scene final : public ClInterruptScene
{
public:
    explicit ClRawWN1Scene(STTestPlatform& test) : wn1(AddSimulatedWN1(test)) {}

    int OpenSessions() const override { return wn1.hid->OpenSessions(); }

private:
    SimWN1 wn1;
};

// Each instantiation is a plain function of the same signature, so a row can name its scene type
// as a function pointer. A scene is built anew for each test, and no call log carries over from
// another row.
template <class TScene>
std::unique_ptr<ClInterruptScene> MakeScene(STTestPlatform& test)
{
    return std::make_unique<TScene>(test);
}

// One row of the table. Both function members are plain pointers, so the lambdas given for them
// must not capture anything.
struct STInterruptCase
{
    const char* szName;
    std::unique_ptr<ClInterruptScene> (*pMakeScene)(STTestPlatform&);
    EDiagResult (*pDriver)(ClSystemDiagnostic&);
    // The test's title in the report.
    const char* szTitle;
    // The library call that opens a device, and the library's last call once the test let it go;
    // nullptr where no library is reached, or its last call is not checked.
    const char* szOpenCall;
    // Looked at only when szOpenCall is set, since the test returns before this check otherwise.
    const char* szReleaseCall;
};

// GoogleTest finds this by argument type and prints the row's name in messages; without it the
// struct would be shown as raw bytes.
void PrintTo(const STInterruptCase& testCase, std::ostream* pStream)
{
    *pStream << testCase.szName;
}

class DriverInterruptThreads : public ::testing::TestWithParam<STInterruptCase>
{
protected:
    // Runs after the members below are initialised, so it replaces whatever loader
    // MakeTestPlatform left in the platform.
    DriverInterruptThreads() { test.platform.m_pDynamicLibrary = CreateLinuxDynamicLibrary(); }

    TempDir output;
    STTestPlatform test = MakeTestPlatform();
};

TEST_P(DriverInterruptThreads, EndsTheTestBeforeItsFirstDevice)
{
    const STInterruptCase& testCase = GetParam();
    // Built before the report so that the devices are in place when the driver starts, and
    // destroyed after it, since locals go in reverse order.
    const std::unique_ptr<ClInterruptScene> pScene = testCase.pMakeScene(test);
    ClInterruptedReport interrupted(output.Folder(), test.platform);

    // A driver that returns normally or throws another type fails here. The check does not end the
    // test, so the report and the call log are still examined.
    EXPECT_THROW(testCase.pDriver(interrupted.report), ClRunInterruption::STInterrupted);

    const std::string strReport = interrupted.report.GetHtml();
    // Shows that the driver got as far as starting its test; without this, a report with nothing
    // in it would satisfy the checks that follow.
    EXPECT_TRUE(Contains(strReport, testCase.szTitle)) << strReport;
    EXPECT_FALSE(Contains(strReport, "Successful opened")) << strReport;
    EXPECT_TRUE(interrupted.report.OpenedDevices().empty());
    EXPECT_EQ(pScene->OpenSessions(), 0);
    if (testCase.szOpenCall == nullptr)
        return;
    // CallLog returns by value, so one copy is kept: begin and end taken from two calls would
    // belong to different vectors.
    const std::vector<std::string> vLog = pScene->CallLog();
    // Compares only the start of each line, so an open call counts whatever the log writes after
    // its name.
    EXPECT_EQ(std::count_if(vLog.begin(), vLog.end(),
                            [&](const std::string& strLine) { return strLine.starts_with(testCase.szOpenCall); }),
              0)
        << testCase.szOpenCall;
    if (testCase.szReleaseCall == nullptr)
        return;
    // Must stop the test on an empty log, because back() on an empty vector is undefined.
    ASSERT_FALSE(vLog.empty());
    // Compares the whole last line, so any call logged after the release fails the row.
    EXPECT_EQ(vLog.back(), testCase.szReleaseCall);
}

// The two open and release columns are either both set or both null. A row's name becomes part of
// its test name, so it must be unique and hold only letters, digits and underscores.
const STInterruptCase kInterruptCases[] = {
    {"PrintCaptureKM1", MakeScene<ClPrintCaptureScene>,
     [](ClSystemDiagnostic& report) { return report.TestPrintCaptureAPI("KM1"); }, "PrintCaptureAPI Test: KM1",
     "ZqvPROpenScanner", "ZqvPRUninitialize"},
    {"PrintCaptureFakeDetectionKM10", MakeScene<ClPrintCaptureScene>,
     [](ClSystemDiagnostic& report) { return report.TestPrintCaptureFakeDetection("KM10"); },
     "PrintCaptureAPI FakeDetection Test: KM10", "ZqvPROpenScanner", "ZqvPRUninitialize"},
    {"PluginWN10", MakeScene<ClUnifiedCaptureScene>, [](ClSystemDiagnostic& report) { return report.TestWN10Plugin(); },
     "UnifiedCaptureSDK Test WN10", "ZUCCreateDeviceHandle", "ZUCUninitialize"},
    {"ScanApiKM2", MakeScene<ClKMScanScene>, [](ClSystemDiagnostic& report) { return report.TestKM2ScanAPI(); },
     "KMScanAPI Test KM2", nullptr, nullptr},
    {"ScanApiKM1", MakeScene<ClKMScanScene>, [](ClSystemDiagnostic& report) { return report.TestKM1ScanAPI(); },
     "KMScanAPI Test KM1", nullptr, nullptr},
    {"ScanApiKM10", MakeScene<ClKMScanScene>, [](ClSystemDiagnostic& report) { return report.TestKM10ScanAPI(); },
     "KMScanAPI Test KM10", nullptr, nullptr},
    {"ScanApiPR10", MakeScene<ClPR10ScanScene>, [](ClSystemDiagnostic& report) { return report.TestPR10ScanAPI(); },
     "PRScanAPI Test PR10", "PRScanAPICreateHandle", "PRScanAPIUninitialize"},
    {"RawUsbKM1", MakeScene<ClRawKM1Scene>, [](ClSystemDiagnostic& report) { return report.TestKM1Raw(); },
     "Raw Test GX1/KM1", nullptr, nullptr},
    {"RawUsbWN1", MakeScene<ClRawWN1Scene>, [](ClSystemDiagnostic& report) { return report.TestWN1Raw(); }, "Test WN1",
     nullptr, nullptr},
    {"QNS1", MakeScene<ClCameraScene>, [](ClSystemDiagnostic& report) { return report.TestQNS1(false); }, "Test QNS1",
     "ZCMCreateDeviceHandle", "ZCMUninitialize"},
};

// Names each test after its row, as in
// Drivers/DriverInterruptThreads.EndsTheTestBeforeItsFirstDevice/QNS1, in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Drivers, DriverInterruptThreads, ::testing::ValuesIn(kInterruptCases),
                         [](const auto& info) { return std::string(info.param.szName); });

} // namespace
