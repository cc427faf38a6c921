#pragma once

// Test-side handle on the fake PR scan API (FakePRScanApiControl.h): opens the file (by default the
// complete fake on the API's search list), so a wrapper loading it shares the scenario, and resets
// the scenario at both ends of its life. Link zx_fake_prscanapi_control and depend on zx_sdk_fakes.
//
//   ClPRScanFake fake;
//   fake.SetSerial("12345678 AB");
//   fake.ScriptAnswer("PRScanAPISetGain", -5);          // the next SetGain answers -5

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/control/FakeLibrary.h"
#include "fakes/prscanapi/FakePRScanApiControl.h"
#include "foundation/DynamicLibraryLoader.h"

class ClPRScanFake
{
public:
    explicit ClPRScanFake(const std::filesystem::path& file = FakeSdkFile(EFakeSdk::ePRScan));
    ~ClPRScanFake();

    ClPRScanFake(const ClPRScanFake&) = delete;
    ClPRScanFake& operator=(const ClPRScanFake&) = delete;

    // The default scenario, the call log and scripts emptied.
    void Reset();
    void SetDevices(const std::vector<std::uint32_t>& ids);
    void SetSerial(const std::string& text);
    void SetVersion(const std::string& text);
    void SetFile(const std::string& name, const std::vector<std::uint8_t>& bytes);
    void SetResolution(std::int32_t width, std::int32_t height);
    void SetUsbPowered(std::int32_t value);
    void SetHostile(std::int32_t flags);
    void ScriptAnswer(std::string_view entryPoint, std::int64_t value);
    // A call that never returns until released (FakeControl.h); the destructor releases it.
    void HoldCall(std::string_view entryPoint) { m_Common.HoldCall(entryPoint); }
    bool WaitUntilHeld(std::string_view entryPoint, std::chrono::milliseconds timeout) const
    {
        return m_Common.WaitUntilHeld(entryPoint, timeout);
    }
    bool IsHeld(std::string_view entryPoint) const { return m_Common.IsHeld(entryPoint); }
    bool ReleaseHolds() { return m_Common.ReleaseHolds(); }
    std::vector<std::string> CallLog() const;
    // The logged calls of one entry point.
    std::vector<std::string> Calls(std::string_view entryPoint) const;

private:
    ClFakeLibrary m_Common;
    ClDynamicLibraryLoader m_Library;
    PRFakeResetFn* m_pReset = nullptr;
    PRFakeSetDevicesFn* m_pSetDevices = nullptr;
    PRFakeSetTextFn* m_pSetSerial = nullptr;
    PRFakeSetTextFn* m_pSetVersion = nullptr;
    PRFakeSetFileFn* m_pSetFile = nullptr;
    PRFakeSetResolutionFn* m_pSetResolution = nullptr;
    PRFakeSetValueFn* m_pSetUsbPowered = nullptr;
    PRFakeSetValueFn* m_pSetHostile = nullptr;
};
