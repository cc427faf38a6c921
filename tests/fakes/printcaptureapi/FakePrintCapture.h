#pragma once

// Test-side handle on the fake print-capture API: loads the fake by its full path (the wrapper
// under test, opening the same file, shares its scenario), binds the ZqvFake* controls and resets
// log, scripts and scenario at both ends of its life. FakePrintCaptureControl.h says what each knob
// does. Link zx_fake_printcapture_control; it builds the fakes first.
//
//   ClFakePrintCapture fake;
//   fake.AddScanner("KM1", "KM1 A");
//   fake.SetVersion(ZQVPR_VERSION_API, "1.2");          // text and its zero
//   fake.ScriptAnswer("ZqvPRGetImage", -5);              // the next capture fails

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/control/FakeLibrary.h"
#include "fakes/printcaptureapi/FakePrintCaptureControl.h"

// The read-back JSON of a family whose raw image is the given file bytes, Base64 encoded.
std::string RawImageJson(std::string_view family, const std::vector<std::uint8_t>& vFile);
std::string Base64Encode(const std::vector<std::uint8_t>& vBytes);

class ClFakePrintCapture
{
public:
    explicit ClFakePrintCapture(const std::filesystem::path& file = FakeSdkFile(EFakeSdk::ePrintCapture));
    ~ClFakePrintCapture();

    ClFakePrintCapture(const ClFakePrintCapture&) = delete;
    ClFakePrintCapture& operator=(const ClFakePrintCapture&) = delete;

    void Reset();
    // Up to 16 record bytes; a shorter record is zero-filled.
    void AddScanner(std::string_view family, std::string_view record);
    void ShrinkScanners(std::int64_t nCount);
    // The text and its terminating zero.
    void SetVersion(std::int32_t nKind, std::string_view text);
    // Exactly these bytes.
    void SetVersionBytes(std::int32_t nKind, std::string_view bytes);
    void SetImageSize(std::int32_t nWidth, std::int32_t nHeight);
    void AddPollResult(double dScore, std::int32_t nLdError, std::int32_t nFingerDetect);
    // The text and its terminating zero.
    void SetReadBack(std::string_view text);
    void ScriptAnswer(std::string_view entryPoint, std::int64_t nValue) { m_Shared.ScriptAnswer(entryPoint, nValue); }

    // A call that never returns until released (FakeControl.h); the destructor releases it.
    void HoldCall(std::string_view entryPoint) { m_Shared.HoldCall(entryPoint); }
    bool WaitUntilHeld(std::string_view entryPoint, std::chrono::milliseconds timeout) const
    {
        return m_Shared.WaitUntilHeld(entryPoint, timeout);
    }
    bool IsHeld(std::string_view entryPoint) const { return m_Shared.IsHeld(entryPoint); }
    bool ReleaseHolds() { return m_Shared.ReleaseHolds(); }
    std::vector<std::string> CallLog() const { return m_Shared.CallLog(); }
    // The lines of the log that begin with prefix.
    std::vector<std::string> Calls(std::string_view prefix) const;

    const std::filesystem::path& File() const { return m_File; }

private:
    std::filesystem::path m_File;
    ClFakeLibrary m_Shared;
    ClDynamicLibraryLoader m_Library;
    ZqvFakeResetScenarioFn* m_pResetScenario = nullptr;
    ZqvFakeAddScannerFn* m_pAddScanner = nullptr;
    ZqvFakeShrinkScannersFn* m_pShrinkScanners = nullptr;
    ZqvFakeSetVersionFn* m_pSetVersion = nullptr;
    ZqvFakeSetImageSizeFn* m_pSetImageSize = nullptr;
    ZqvFakeAddPollResultFn* m_pAddPollResult = nullptr;
    ZqvFakeSetReadBackFn* m_pSetReadBack = nullptr;
};
