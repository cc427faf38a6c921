#pragma once

// Test-side handle on the fake unified-capture SDK: loads the fake by its full path (so the
// wrapper under test, opening the same file, shares its scenario), binds the ZUCFake* control
// functions beside the shared log and scripts (ClFakeLibrary) and resets all of them at both ends
// of its life. See FakeUnifiedCaptureControl.h for what each knob does. Link
// zx_fake_unifiedcapture_control; it builds the fakes first.
//
//   ClFakeUnifiedCapture fake;                        // the complete fake, empty scenario
//   fake.AddPlugin("WN1Plugin", {1, 2, 3, 40}, "Plug-in of WN1");
//   const unsigned nDevice = fake.AddDevice(ZUCDeviceFilter(ZELMORIX_VID, 0x0032), "WN1 01");
//   fake.SetFeatureText(nDevice, ZUC_FEAT_ID_INFO, "abcd");
//   fake.AddEvent(nDevice, ZUC_EVENT_FINGER_RESULT);
//   fake.AddImageItem(nDevice, ZUC_IMAGE_FINGER, MakeBmpFile(4, 3));
//   fake.ScriptAnswer("ZUCListAvailablePlugins", QRK_ERROR_SIZE_TOO_SMALL);  // -702 ...
//   fake.ScriptAnswer("ZUCListAvailablePlugins", QRK_ERROR_SIZE_TOO_SMALL);  // ... twice
//   fake.ScriptAnswer("ZUCEnumerateDevices", 0, 1);   // succeeds with one device, whatever is there

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/control/FakeLibrary.h"
#include "fakes/unifiedcapture/FakeUnifiedCaptureControl.h"
#include "foundation/DynamicLibraryLoader.h"
#include "sdk/UnifiedCaptureAbi.h"

// The folder of the complete fake, on the SDK's default search list of the test executables.
std::filesystem::path FakeUnifiedCaptureFolder();
// The folder of a variant that lacks one entry point: "without-execute", "without-property-long".
std::filesystem::path FakeUnifiedCaptureVariantFolder(std::string_view variant);

// A BMP file image in memory: width x height, 8 bits, grey ramp, pixel (x, y) = (x + 3y) & 0xFF.
std::vector<std::uint8_t> MakeBmpFile(std::int32_t nWidth, std::int32_t nHeight);

class ClFakeUnifiedCapture
{
public:
    explicit ClFakeUnifiedCapture(const std::filesystem::path& folder = FakeUnifiedCaptureFolder());
    ~ClFakeUnifiedCapture();

    ClFakeUnifiedCapture(const ClFakeUnifiedCapture&) = delete;
    ClFakeUnifiedCapture& operator=(const ClFakeUnifiedCapture&) = delete;

    void Reset();
    void AddPlugin(std::string_view name, std::array<std::uint32_t, 4> version, std::string_view description);
    // Returns the new device's number.
    unsigned AddDevice(std::uint32_t nFilter, std::string_view name);
    void SetFeature(unsigned nDevice, std::int32_t nFeature, std::span<const std::uint8_t> bytes);
    // The text and its terminating zero.
    void SetFeatureText(unsigned nDevice, std::int32_t nFeature, std::string_view text);
    void AddSupportedFeature(unsigned nDevice, std::int32_t nFeature);
    void AddEvent(unsigned nDevice, std::int32_t nEventId);
    // Delivered when the callback is registered rather than by a capture.
    void AddRegistrationEvent(unsigned nDevice, std::int32_t nEventId);
    // Delivered when the handle of a capture never stopped is destroyed.
    void AddReleaseEvent(unsigned nDevice, std::int32_t nEventId);
    void AddImageItem(unsigned nDevice, std::int32_t nImageType, std::span<const std::uint8_t> image);
    void AddErrorItem(unsigned nDevice, std::int32_t nCode, std::string_view text);
    void AddNullItem(unsigned nDevice, std::int32_t nKind);
    // The device's captures deliver their events only once the file is gone (see the control header).
    void HoldCapture(unsigned nDevice, const std::filesystem::path& file);
    // The next call of szEntry waits inside the SDK while file exists (ZUCFakeHoldCall).
    void HoldCall(const char* szEntry, const std::filesystem::path& file);
    // The next call of szEntry loads the library at library inside the SDK (ZUCFakeLoadInCall).
    void LoadInCall(const char* szEntry, const std::filesystem::path& library);
    // nCount < 0: the true count is written back.
    void ScriptAnswer(std::string_view entryPoint, std::int32_t nCode, std::int64_t nCount = -1)
    {
        m_Shared.ScriptAnswer(entryPoint, nCode, nCount);
    }

    std::vector<std::string> CallLog() const { return m_Shared.CallLog(); }
    // The bytes stored for a feature (set by the test or by ZUCSetFeatureByteArray); empty when none.
    std::vector<std::uint8_t> Feature(unsigned nDevice, std::int32_t nFeature) const;

    // Waits until every capture started waits for its trigger or has ended; false when the bound
    // passed first.
    bool WaitForQuietCaptures(std::chrono::milliseconds bound) const;

    // The kernel thread id of the thread that called a callback last; 0 when none has.
    std::uint64_t CallbackThread() const { return m_pGetCallbackThread(); }

    const std::filesystem::path& Folder() const { return m_Folder; }

private:
    std::filesystem::path m_Folder;
    ClFakeLibrary m_Shared;
    ClDynamicLibraryLoader m_Library;
    unsigned m_nDevices = 0;
    ZUCFakeResetScenarioFn* m_pResetScenario = nullptr;
    ZUCFakeAddPluginFn* m_pAddPlugin = nullptr;
    ZUCFakeAddDeviceFn* m_pAddDevice = nullptr;
    ZUCFakeSetFeatureFn* m_pSetFeature = nullptr;
    ZUCFakeAddSupportedFeatureFn* m_pAddSupportedFeature = nullptr;
    ZUCFakeAddEventFn* m_pAddEvent = nullptr;
    ZUCFakeAddRegistrationEventFn* m_pAddRegistrationEvent = nullptr;
    ZUCFakeAddReleaseEventFn* m_pAddReleaseEvent = nullptr;
    ZUCFakeAddImageItemFn* m_pAddImageItem = nullptr;
    ZUCFakeAddErrorItemFn* m_pAddErrorItem = nullptr;
    ZUCFakeAddNullItemFn* m_pAddNullItem = nullptr;
    ZUCFakeHoldCaptureFn* m_pHoldCapture = nullptr;
    ZUCFakeHoldCallFn* m_pHoldCall = nullptr;
    ZUCFakeLoadInCallFn* m_pLoadInCall = nullptr;
    ZUCFakeGetFeatureFn* m_pGetFeature = nullptr;
    ZUCFakeWaitForQuietCapturesFn* m_pWaitForQuietCaptures = nullptr;
    ZUCFakeGetCallbackThreadFn* m_pGetCallbackThread = nullptr;
};
