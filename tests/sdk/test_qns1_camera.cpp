// The QNS1 camera test's device operations over the fake camera SDK: counting the thermal cameras
// and reading one camera's serial number, which only the listed cameras may give.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "devicetest/DiagLogger.h"
#include "fakes/camerasdk/FakeCameraControl.h"
#include "foundation/Exception.h"
#include "sdk/CameraSDKWrapper.h"
#include "sdk/ScannerDiagnosticQNS1.h"
#include "support/QNS1FlashBuilder.h"
#include "support/RecordingLogger.h"
#include "support/TempDir.h"

namespace {

std::size_t CountCalls(const std::vector<std::string>& vLog, const std::string& strStart)
{
    std::size_t nCount = 0;
    for (const std::string& strLine : vLog)
        nCount += strLine.starts_with(strStart) ? 1 : 0;
    return nCount;
}

// The QNS1 test keeps its wrapper when the load fails: no entry point bound before the missing one may
// lead into the library the load released again.
TEST(QNS1CameraThreads, ALoadThatFailsLeavesNoEntryPointIntoTheReleasedLibrary)
{
    ClZelmorixCameraSDKWrapper camera;
    const std::string strVariant =
        FakeSdkFile(EFakeSdk::eCamera, FakeSdkVariantFolder(EFakeSdk::eCamera, "without-feature-integer")).string();
    EXPECT_THROW(camera.Load(nullptr, strVariant.c_str()), ClException);
    EXPECT_FALSE(camera.IsLoaded());
    EXPECT_EQ(camera.ZCMInitialize, nullptr);
    EXPECT_EQ(camera.ZCMEnumerateDevices, nullptr);
    EXPECT_EQ(camera.ZCMCreateDeviceHandle, nullptr);
}

TEST(QNS1CameraThreads, OpenReadsOnlyListedCameras)
{
    ClFakeCameraSdk fake(FakeSdkFile(EFakeSdk::eCamera));
    fake.SetCameras(400, 2);
    fake.SetFlash(400, 1, QNS1FlashBuilder().Serial("QNS1 XY000042").Build());
    TempDir output;
    RecordingLogger logger;
    ClScannerDiagnosticQNS1 test(&logger, output.Folder(), false);
    test.Initialize();
    ASSERT_EQ(test.GetDeviceCount(), 2u);
    EXPECT_EQ(test.Open(1), "QNS1 XY000042");
    EXPECT_EQ(test.Open(0), ""); // erased
    EXPECT_EQ(test.Open(2), "");
    EXPECT_EQ(CountCalls(fake.CallLog(), "ZCMCreateDeviceHandle"), 2u);
    EXPECT_EQ(fake.OpenHandles(), 0u);

    fake.ScriptAnswer("ZCMCreateDeviceHandle", -5);
    EXPECT_EQ(test.Open(1), "");
    EXPECT_EQ(fake.OpenHandles(), 0u);
}

} // namespace
