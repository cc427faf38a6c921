#pragma once

// Test-side handle on one fake SDK library: opens the file by its full path (so a wrapper opening
// the same file shares its log and scripts), binds the ZXFake* controls and resets them at both
// ends of its life. It holds a reference on the library while it lives: let it go before checking
// that a wrapper released the library. Link zx_fake_control and depend on zx_sdk_fakes.
//
//   ClFakeLibrary fake(FakeSdkFile(EFakeSdk::eCalibrate));
//   fake.ScriptAnswer("Calibrate", -5);                 // the next Calibrate answers -5
//   fake.HoldCall("Calibrate");                         // the next Calibrate waits for ReleaseHolds
//   ... use a wrapper ...
//   EXPECT_EQ(fake.CallLog(), (std::vector<std::string>{"CalibrateCreate", ...}));

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/control/FakeControl.h"
#include "foundation/DynamicLibraryLoader.h"

enum class EFakeSdk
{
    eCalibrate,
    ePRScan,
    ePrintCapture,
    eKMScan,
    eCamera,
};

// The folder of the complete fake, where the wrapper's default search finds it from the sdk tests:
// the SDK's own search folder, beside the executable (KM) or the camera's "zelmorixcamerasdk".
std::filesystem::path FakeSdkFolder(EFakeSdk eSdk);
// The folder of a variant built from the same source, e.g. "without-optional".
std::filesystem::path FakeSdkVariantFolder(EFakeSdk eSdk, std::string_view variant);
// The library's file name, e.g. "libzelmorixcalibratesdk.so".
std::string FakeSdkFileName(EFakeSdk eSdk);
// The Windows name the wrappers are given, e.g. "zelmorixcalibratesdk.dll".
std::string FakeSdkWindowsName(EFakeSdk eSdk);
// Folder / file name.
std::filesystem::path FakeSdkFile(EFakeSdk eSdk, const std::filesystem::path& folder);
std::filesystem::path FakeSdkFile(EFakeSdk eSdk);

// The call log a fake's log getter answers, one entry per line.
std::vector<std::string> ReadCallLog(ZXFakeGetCallLogFn* pGetCallLog);

class ClFakeLibrary
{
public:
    explicit ClFakeLibrary(const std::filesystem::path& file);
    ~ClFakeLibrary();

    ClFakeLibrary(const ClFakeLibrary&) = delete;
    ClFakeLibrary& operator=(const ClFakeLibrary&) = delete;

    void Reset();
    // nCount < 0: the call writes back its true count (FakeControl.h).
    void ScriptAnswer(std::string_view entryPoint, std::int64_t nValue, std::int64_t nCount = -1);
    std::vector<std::string> CallLog() const;
    // The next call of the entry point waits at its start until ReleaseHolds (FakeControl.h).
    void HoldCall(std::string_view entryPoint);
    // True once a call of the entry point waits in its hold; false when none did within timeout.
    bool WaitUntilHeld(std::string_view entryPoint, std::chrono::milliseconds timeout) const;
    bool IsHeld(std::string_view entryPoint) const { return WaitUntilHeld(entryPoint, {}); }
    // Lets every held call go; true once each has left the fake.
    bool ReleaseHolds();

private:
    ClDynamicLibraryLoader m_Library;
    ZXFakeResetFn* m_pReset = nullptr;
    ZXFakeScriptAnswerFn* m_pScriptAnswer = nullptr;
    ZXFakeGetCallLogFn* m_pGetCallLog = nullptr;
    ZXFakeHoldCallFn* m_pHoldCall = nullptr;
    ZXFakeWaitForHeldFn* m_pWaitForHeld = nullptr;
    ZXFakeReleaseHoldsFn* m_pReleaseHolds = nullptr;
};
