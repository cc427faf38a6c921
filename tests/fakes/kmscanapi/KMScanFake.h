#pragma once

// Test-side handle on the fake scan library (FakeKMScanApiControl.h): opens the file (by default
// the one a bare-name load of the scan library finds, beside the test executable), so a wrapper
// loading it shares the scenario, and resets the scenario at both ends of its life. Link
// zx_fake_kmscanapi_control and depend on zx_sdk_fakes.
//
//   ClKMScanFake fake;
//   fake.SetDevice(0, KM1Device());                     // a KM1 on interface 0
//   fake.FailCall("kmScanSetDiodesStatus", 2, 121);     // its 2nd call fails, last error 121
//   fake.HoldCall("kmScanGetImage", 1);                  // the first capture waits for ReleaseHolds

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/control/FakeLibrary.h"
#include "fakes/kmscanapi/FakeKMScanApiControl.h"
#include "foundation/DynamicLibraryLoader.h"

struct STKMFakeDevice
{
    std::uint8_t nModel = 1;
    std::array<std::uint8_t, 8> serial{'0', '1', '2', '3', '4', '5', '6', '7'};
    std::array<std::uint16_t, 4> hardware{6, 0, 5, 0};
    std::array<std::uint16_t, 4> firmware{18, 0, 60, 0};
    std::int32_t nFlags = 0; // KMFAKE_FAIL_OPEN, KMFAKE_FAIL_INFO
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
};

// The file a bare-name load of the scan library opens from this executable.
std::filesystem::path KMScanFakeBesideExecutable();

class ClKMScanFake
{
public:
    explicit ClKMScanFake(const std::filesystem::path& file = KMScanFakeBesideExecutable());
    ~ClKMScanFake();

    ClKMScanFake(const ClKMScanFake&) = delete;
    ClKMScanFake& operator=(const ClKMScanFake&) = delete;

    void Reset();
    void SetDevice(int nInterface, const STKMFakeDevice& device);
    void SetInterfaceStatus(int nInterface, std::int32_t nStatus);
    void SetLibraryVersion(const std::array<std::uint16_t, 4>& version);
    // nCall from 1; 0 makes every call fail.
    void FailCall(std::string_view entryPoint, int nCall, std::int32_t nLastError);
    void SetExtMemory(int nInterface, const std::vector<std::uint8_t>& memory);
    std::vector<std::uint8_t> ExtMemory(int nInterface) const;
    void SetRawImageSize(int nInterface, std::int32_t nWidth, std::int32_t nHeight);
    void QueueFrame(int nInterface, const std::vector<std::uint8_t>& frame);
    void SetPinWord(int nInterface, std::uint32_t nWord);
    int OpenHandleCount() const;
    // nCall from 1; 0 holds every call. The holds end with ReleaseHolds, Reset or this object.
    void HoldCall(std::string_view entryPoint, int nCall);
    void ReleaseHolds();
    // Whether nHeld calls are held within the bound.
    bool WaitUntilHeld(int nHeld, std::chrono::milliseconds bound) const;
    // Whether nEnded held calls have returned (since the reset) within the bound.
    bool WaitUntilHeldCallsEnded(int nEnded, std::chrono::milliseconds bound) const;
    // The scripted answers of control/FakeControl.h (kmScanGetVersion, kmScanGlobalSetOptions).
    void ScriptAnswer(std::string_view entryPoint, std::int64_t nValue);
    std::vector<std::string> CallLog() const;

private:
    ClFakeLibrary m_Common;
    ClDynamicLibraryLoader m_Library;
    KMFakeResetFn* m_pReset = nullptr;
    KMFakeSetDeviceFn* m_pSetDevice = nullptr;
    KMFakeSetInterfaceStatusFn* m_pSetInterfaceStatus = nullptr;
    KMFakeSetLibraryVersionFn* m_pSetLibraryVersion = nullptr;
    KMFakeFailCallFn* m_pFailCall = nullptr;
    KMFakeSetExtMemoryFn* m_pSetExtMemory = nullptr;
    KMFakeGetExtMemoryFn* m_pGetExtMemory = nullptr;
    KMFakeSetRawImageSizeFn* m_pSetRawImageSize = nullptr;
    KMFakeQueueFrameFn* m_pQueueFrame = nullptr;
    KMFakeSetPinWordFn* m_pSetPinWord = nullptr;
    KMFakeOpenHandleCountFn* m_pOpenHandleCount = nullptr;
    KMFakeHoldCallFn* m_pHoldCall = nullptr;
    KMFakeReleaseHoldsFn* m_pReleaseHolds = nullptr;
    KMFakeWaitForHoldsFn* m_pWaitForHolds = nullptr;
};
