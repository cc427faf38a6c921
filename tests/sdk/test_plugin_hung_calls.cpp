// The plug-in tests when a call into the unified-capture SDK never returns (a hung device or driver):
// the run's interrupt and the bound end the wait, the SDK takes no further call, and the devices left
// are named with that call.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "PluginTestFixture.h"
#include "devicetest/LibraryThread.h"
#include "foundation/Exception.h"
#include "platform/ZelmorixIds.h"
#include "sdk/ScannerDiagnosticHB1Plugin.h"
#include "support/Eventually.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kUnifiedCaptureLibrary = "libzelmorixunifiedcapturesdk.so";

class PluginHungCallThreads : public PluginTestFixture
{
protected:
    void SetUp() override
    {
        fake.AddPlugin("Plug A", {1, 0, 0, 0}, "");
        for (const char* szName : {"Dev 1", "Dev 2"})
            AddDevice(ZUCDeviceFilter(ZELMORIX_VID, 0x0034), szName);
        std::ofstream(hold).flush();
    }
    // The held call comes back and its thread ends before the fixture counts the threads.
    void TearDown() override
    {
        std::filesystem::remove(hold);
        EXPECT_TRUE(zx_test::Eventually([this] { return ThreadCount() == m_nThreads; }))
            << "a thread still runs after the held call came back";
        EXPECT_TRUE(fake.WaitForQuietCaptures(std::chrono::seconds(10)));
        PluginTestFixture::TearDown();
    }

    // The SDK's calls since the held one began; empty when it was never held.
    std::vector<std::string> CallsFromTheHeldOne(const std::string& strEntry) const
    {
        const std::vector<std::string> vCalls = fake.CallLog();
        const auto it = std::find(vCalls.begin(), vCalls.end(), strEntry + " held");
        return it == vCalls.end() ? std::vector<std::string>{} : std::vector<std::string>(it, vCalls.end());
    }

    const std::filesystem::path hold = output.Path() / "hold";

private:
    const std::size_t m_nThreads = ThreadCount();
};

struct STHeldCase
{
    const char* szEntry;
    // The held call fails the first scanner (true) or the test before any scanner (false).
    bool bAtADevice;
};

class PluginHungCallBoundThreads : public PluginHungCallThreads, public ::testing::WithParamInterface<STHeldCase>
{};

// Past the bound the call fails its scanner, or the test, naming the call; the SDK takes no further call
// (not even a close or its uninitialise), the second scanner stays untested with that cause, and a later
// test of the same run is refused at once.
TEST_P(PluginHungCallBoundThreads, TheCallIsGivenUpAndTheSdkTakesNoMore)
{
    const STHeldCase& testCase = GetParam();
    fake.HoldCall(testCase.szEntry, hold);
    ClLibraryThreads threads(300ms);
    STFoundDevices found;
    std::optional<STLibraryNotLoaded> notLoaded;
    {
        ClScannerDiagnosticWN10Plugin test(&log, output.Folder(), Context());
        test.SetLibraryThreads(&threads);
        test.SetFoundDeviceList(&found);
        test.SetLibraryNotLoadedNote(&notLoaded);
        try {
            EXPECT_EQ(test.Run(), eDiagFailed);
            EXPECT_TRUE(testCase.bAtADevice) << "the test went on to its scanners";
        } catch (const ClExLibraryCallHung& e) {
            EXPECT_FALSE(testCase.bAtADevice) << "the test left at a scanner";
            log.LogError(e.what());
        }
    }
    const std::string strText = std::string(testCase.szEntry) + " of " + kUnifiedCaptureLibrary + " had not returned after";
    const std::vector<std::string> vErrors = Lines("Error: ");
    ASSERT_FALSE(vErrors.empty());
    EXPECT_NE(vErrors.back().find(strText), std::string::npos) << vErrors.back();
    EXPECT_EQ(CallsFromTheHeldOne(testCase.szEntry), std::vector<std::string>{std::string(testCase.szEntry) + " held"})
        << "the SDK was called after the call it never returned from";
    EXPECT_TRUE(DeviceCalls("Dev 2").empty()) << "the second scanner was opened";
    EXPECT_EQ(found, testCase.bAtADevice ? (STFoundDevices{{{ZELMORIX_VID, 0x0034}}, 0}) : STFoundDevices{});
    ASSERT_TRUE(notLoaded.has_value());
    EXPECT_TRUE(notLoaded->bCallHung);
    EXPECT_EQ(notLoaded->strLibrary, kUnifiedCaptureLibrary);
    EXPECT_TRUE(notLoaded->Text().starts_with(strText)) << notLoaded->Text();

    // The next family's test of the run meets the SDK still given up on.
    const std::size_t nCalls = fake.CallLog().size();
    std::optional<STLibraryNotLoaded> laterNote;
    {
        ClScannerDiagnosticKM1Plugin later(&log, output.Folder(), Context());
        later.SetLibraryThreads(&threads);
        later.SetLibraryNotLoadedNote(&laterNote);
        EXPECT_THROW(later.Run(), ClExLibraryCallHung);
    }
    EXPECT_EQ(fake.CallLog().size(), nCalls) << "a later test called the SDK";
    ASSERT_TRUE(laterNote.has_value());
    // It made no call: it says the SDK was set aside, and after which call.
    EXPECT_TRUE(laterNote->Text().starts_with(kUnifiedCaptureLibrary + std::string(" was set aside after ") + strText))
        << laterNote->Text();
}

INSTANTIATE_TEST_SUITE_P(HeldCalls, PluginHungCallBoundThreads,
                         ::testing::Values(STHeldCase{"ZUCInitialize", false}, STHeldCase{"ZUCEnumerateDevices", false},
                                           STHeldCase{"ZUCCreateDeviceHandle", true},
                                           STHeldCase{"ZUCGetFeatureByteArray", true},
                                           STHeldCase{"ZUCStopCapture", true}),
                         [](const ::testing::TestParamInfo<STHeldCase>& info) { return info.param.szEntry; });

// The operator's interrupt while a call hangs ends the test at once, naming the call, without a further
// call into the SDK.
TEST_F(PluginHungCallThreads, AnInterruptWhileACallHangsEndsTheTestNamingIt)
{
    fake.HoldCall("ZUCCreateDeviceHandle", hold);
    const std::filesystem::path entered = hold.string() + ".entered";
    const ClRunInterruption interruption([&entered] { return std::filesystem::exists(entered); });
    {
        ClScannerDiagnosticWN10Plugin test(&log, output.Folder(), Context());
        test.SetInterruption(&interruption);
        EXPECT_THROW(test.Run(), ClRunInterruption::STInterrupted);
    }
    const std::vector<std::string> vErrors = Lines("Error: ");
    ASSERT_EQ(vErrors.size(), 1u) << vErrors.back();
    EXPECT_TRUE(vErrors[0].starts_with("Error: ZUCCreateDeviceHandle of " + std::string(kUnifiedCaptureLibrary) +
                                       " had not returned after"))
        << vErrors[0];
    EXPECT_EQ(CallsFromTheHeldOne("ZUCCreateDeviceHandle"), std::vector<std::string>{"ZUCCreateDeviceHandle held"});
    EXPECT_TRUE(std::filesystem::exists(hold)) << "the test waited for the held call";
}

// A face camera captures without a trigger; a capture held by the device ends when the interrupt
// stops it, as the SDK's stop ends a capture waiting on a device: the stop returns, the camera is
// closed, and no call is left hanging.
TEST_F(PluginHungCallThreads, AnInterruptedFaceCaptureHeldByTheDeviceIsStopped)
{
    const unsigned nCamera = fake.AddDevice(ZUCDeviceFilter(ZELMORIX_VID, 0x1001), "Cam 1");
    fake.SetFeatureText(nCamera, ZUC_FEAT_ID_INFO, "info Cam 1");
    fake.SetFeatureText(nCamera, ZUC_FEAT_ID_INTERNAL_CONFIGURATION, "{}");
    fake.AddEvent(nCamera, ZUC_EVENT_FACE_RESULT);
    fake.HoldCapture(nCamera, hold);
    const std::filesystem::path entered = hold.string() + ".entered";
    const ClRunInterruption interruption([&entered] { return std::filesystem::exists(entered); });
    {
        // The system clock: a held capture never lets a settling clock move on.
        ClScannerDiagnosticHB1Plugin test(&log, output.Folder(), STPluginTestContext{});
        test.SetInterruption(&interruption);
        EXPECT_THROW(test.Run(), ClRunInterruption::STInterrupted);
    }
    EXPECT_TRUE(Lines("Error: ").empty()) << Lines("Error: ").front();
    const std::vector<std::string> vCalls = DeviceCalls("Cam 1");
    ASSERT_GE(vCalls.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(vCalls.end() - 2, vCalls.end()),
              (std::vector<std::string>{"ZUCStopCapture Cam 1", "ZUCDestroyHandle Cam 1"}));
    EXPECT_TRUE(std::filesystem::exists(hold)) << "the stop waited for the device's hold to end";
}

} // namespace
