#pragma once

// The device tests that check one device family each through the unified-capture SDK and its
// plug-ins. All members share one design; a member differs only by its row of STPluginFamily.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devicetest/ScannerDiagnosticBase.h"
#include "foundation/Bitmap.h"
#include "platform/Clock.h"
#include "platform/DeviceFamilies.h"
#include "platform/DynamicLibrary.h"
#include "sdk/UnifiedCaptureAbi.h"

class ClZelmorixUnifiedCaptureSDKWrapper;

// What the event callback of one capture fills. The callback runs on a thread of the SDK: it writes
// the other fields first and m_bDone last (release); the testing thread reads them only after it has
// seen m_bDone (acquire). The error fields are also read without waiting for m_bDone, so they are
// handed over under a lock of their own.
struct STCaptureState
{
    // A member's own state (PR10) is owned and destroyed through this base.
    virtual ~STCaptureState() = default;

    std::atomic<bool> m_bDone{false};
    std::int32_t m_nError = 0;
    std::string m_sErrorText;
    ClBitmap m_oBitmap;
    mutable std::mutex m_ErrorMutex;

    // Not done, no error, no image. Only while no capture of the registered handle runs.
    void Reset();
    // A null text leaves the text as it was. An error reported with code 0 is recorded as -100: it
    // still fails the capture.
    void RecordError(std::int32_t nCode, const char* szText) noexcept;
    std::int32_t GetError() const;
    std::string GetErrorText() const;
};

// Copies the bitmap of an image payload into target. A bitmap that cannot be taken in leaves target
// empty and becomes the capture's error; nothing is thrown.
bool TakeEventImage(STCaptureState& state, ClBitmap& target, const STEventImage& image) noexcept;

// The error event of the family: the first error item's code and text (-100 without one) end the
// capture. Nothing is thrown.
void StoreErrorEvent(STCaptureState& state, const STEventItem* pItems, std::uint64_t nItemCount) noexcept;

// Takes one SDK event into the state: an error event records its code and text, the result event
// (nResultEvent) copies the first image of type nImageType; both end the wait. Other events are
// ignored. Nothing is thrown: a bitmap that cannot be taken in is recorded as the capture's error.
void StoreCaptureEvent(STCaptureState& state, std::int32_t nEventId, const STEventItem* pItems,
                       std::uint64_t nItemCount, std::int32_t nResultEvent, std::int32_t nImageType) noexcept;

// The event callback of a member; the user data is its STCaptureState.
template <std::int32_t TResultEvent, std::int32_t TImageType>
void OnCaptureEvent(void* /*pFirst*/, std::int32_t nEventId, const STEventItem* pItems, std::uint64_t nItemCount,
                    void* pUserData)
{
    if (pUserData != nullptr)
        StoreCaptureEvent(*static_cast<STCaptureState*>(pUserData), nEventId, pItems, nItemCount, TResultEvent,
                          TImageType);
}

// How a member asks the SDK for its devices.
enum class EPluginEnumeration
{
    // Room for 128 records first, then the count the SDK asks for.
    eRoomFirst,
    // A size query first; the repeated call's answer and any other first answer are checked.
    eSizeFirst,
    // A size query first; a first answer other than -702 only means "none for this filter".
    eSizeFirstLenient,
};

// A feature a member sets after the capture mode.
struct STPluginFeatureSetting
{
    std::int32_t nFeature = 0;
    std::int32_t nValue = 0;
    // Logged before the call; null: no line.
    const char* szLine = nullptr;
    // A non-zero answer throws; otherwise it is ignored.
    bool bChecked = true;
};

// The plug-in filter of a device family's description, as the plug-in takes it.
std::vector<std::uint32_t> FamilyPluginFilters(EDeviceFamily eFamily);

// One member of the family; the defaults are those of the finger scanners.
struct STPluginFamily
{
    const char* szTitle = nullptr;
    // (vendor id << 16) | product id, enumerated in this order.
    std::vector<std::uint32_t> vFilters;
    EPluginEnumeration eEnumeration = EPluginEnumeration::eRoomFirst;
    // Formats with the device count (%d) and with a device's name (%s).
    const char* szCountLine = nullptr;
    const char* szDeviceLine = " - %s";
    const char* szNotFound = "Installed ZELMORIX Scanner not found.";
    std::int32_t nCaptureMode = ZUC_CAPMODE_FINGER_AUTO_DETECT;
    const char* szCaptureModeName = "ZUC_CAPMODE_FINGER_AUTO_DETECT";
    // Set after the capture mode when nFeature is not 0.
    STPluginFeatureSetting feature = {};
    // Null: no capture state and no wait; the capture only runs for the settle time.
    ZUCEventCallback* pCallback = &OnCaptureEvent<ZUC_EVENT_FINGER_RESULT, ZUC_IMAGE_FINGER>;
    // Sleep the settle time between starting and triggering (or, without a callback, stopping).
    bool bSettleAfterStart = false;
    bool bTrigger = true;
    bool bReadVersions = true;
    bool bListRfidReaders = false;
    // The extra findings (no plug-in, unreadable device information) go into the test status itself.
    bool bStatusInBase = false;
};

extern const STPluginFamily kWN1PluginFamily;
extern const STPluginFamily kWN1PlusPluginFamily;
extern const STPluginFamily kWN10PluginFamily;
extern const STPluginFamily kKM1PluginFamily;
extern const STPluginFamily kKM2PluginFamily;
extern const STPluginFamily kTarn3Family;
extern const STPluginFamily kYU1Family;
extern const STPluginFamily kFernwickFamily;

// What a plug-in test takes from its surroundings. The bound ends a capture whose result never
// arrives; every sleep and the bound go through the clock.
struct STPluginTestContext
{
    // Null: the system clock.
    std::shared_ptr<IClock> pClock;
    // Null: the process's loader.
    std::shared_ptr<IDynamicLibrary> pDynamicLibrary;
    std::chrono::milliseconds pollInterval{50};
    std::chrono::milliseconds waitBound{30000};
};

// The time a member without a result event captures for, and WN10's pause before its trigger.
inline constexpr std::chrono::milliseconds kPluginSettleTime{1000};

class ClScannerDiagnosticPlugin : public ClScannerDiagnosticBase
{
public:
    ClScannerDiagnosticPlugin(const STPluginFamily& family, ClDiagLogger* pLogger, const ClRunFolder& outputFolder,
                              STPluginTestContext context = {});
    // Closes a device still open (a failure becomes an error line), then uninitialises and releases
    // the SDK when it is held; only then is the capture state freed.
    ~ClScannerDiagnosticPlugin() override;

    void Initialize() override;
    void Enumerate() override;
    unsigned GetDeviceCount() override;
    std::string Open(unsigned nIndex) override;
    void Close() override;
    void ReadVersions() override;
    void Capture(ClBitmap& bitmap) override;

    // 2 when the SDK listed no plug-in, 1 when a device's information could not be read, else 0.
    EDiagResult GetExtraStatus() const { return m_nExtraStatus; }
    // What the driver reports for a run that returned 0.
    EDiagResult GetStatusOfPassedRun() const;

    const STPluginFamily& GetFamily() const { return m_Family; }

protected:
    // A member whose callback fills a state of its own kind hands it over here, so that the state
    // outlives the SDK like the family's own.
    ClScannerDiagnosticPlugin(const STPluginFamily& family, ClDiagLogger* pLogger, const ClRunFolder& outputFolder,
                              STPluginTestContext context, std::unique_ptr<STCaptureState> pCaptureState);

    // The extra status, or for members that keep it there the test status (replaced, not merged).
    void SetExtraStatus(EDiagResult nStatus);
    // Logs and sets the member's capture mode; returns the SDK's answer.
    std::int32_t SetCaptureMode();
    // Registers pRegister with the state when both are given, then starts, triggers, waits for the
    // state (when given) and stops the capture as the member does. A started capture is stopped on
    // every path, a refused trigger and a result that never came included; those then fail, as does
    // a capture whose state holds an error.
    void RunCapture(STCaptureState* pState, ZUCEventCallback* pRegister);
    // The device's information (feature 15) without its terminating zero.
    std::string ReadInformation();
    // Polls the flag every poll interval, looking before the first sleep; false when the bound ran out.
    // Each poll asks the run's interrupt (ClRunInterruption::STInterrupted leaves).
    bool WaitForCapture(const std::atomic<bool>& bDone);
    // The settle time, polled as the wait for a result is.
    void Settle();

    ClZelmorixUnifiedCaptureSDKWrapper& SDK() const;
    // Each device goes by the id of the filter the SDK listed it under.
    std::optional<STUsbId> GetFoundDeviceId(unsigned nIndex) const override;
    // The serial the device's information holds, once read, and the name the SDK lists it under.
    STLibraryDeviceId GetLibraryDeviceId(unsigned nIndex) const override;
    ZUCHandle GetHandle() const { return m_hDevice; }
    const std::vector<STDeviceInfo>& GetDevices() const { return m_oDevices; }
    // The state the member's callback fills; it lives as long as the test.
    STCaptureState& CaptureState() { return *m_pCapture; }

private:
    void ListRfidReaders();
    // Logs and stops the capture; returns the SDK's answer.
    std::int32_t StopCapture();
    // The stop of a capture the run's interrupt ended: never thrown, never made into a library that a
    // call was left inside.
    void StopInterruptedCapture();
    // Polls done every poll interval until it holds (true) or the bound has passed (false), asking the
    // run's interrupt on each poll.
    bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);
    void ApplyFeature(const STPluginFeatureSetting& feature);

    const STPluginFamily& m_Family;
    STPluginTestContext m_Context;
    // Freed only after the destructor has closed and released the SDK, so that no callback of the
    // SDK can reach a dead state. Declared before the SDK, so it also outlives the SDK's release.
    std::unique_ptr<STCaptureState> m_pCapture;
    ZUCHandle m_hDevice = nullptr;
    std::unique_ptr<ClZelmorixUnifiedCaptureSDKWrapper> m_pSDK;
    std::vector<STDeviceInfo> m_oDevices;
    // The id each of m_oDevices was listed under.
    std::vector<STUsbId> m_vFoundIds;
    // The serial each of m_oDevices' information holds, once read.
    std::vector<std::string> m_vSerials;
    unsigned m_nOpened = 0;
    EDiagResult m_nExtraStatus = eDiagPassed;
};

// A member of the family under its own class name.
template <const STPluginFamily& TFamily>
class TpScannerDiagnosticPluginMember final : public ClScannerDiagnosticPlugin
{
public:
    TpScannerDiagnosticPluginMember(ClDiagLogger* pLogger, const ClRunFolder& outputFolder,
                                    STPluginTestContext context = {})
        : ClScannerDiagnosticPlugin(TFamily, pLogger, outputFolder, std::move(context))
    {}

    static const STPluginFamily& Family() { return TFamily; }
};

using ClScannerDiagnosticWN1Plugin = TpScannerDiagnosticPluginMember<kWN1PluginFamily>;
using ClScannerDiagnosticWN1PlusPlugin = TpScannerDiagnosticPluginMember<kWN1PlusPluginFamily>;
using ClScannerDiagnosticWN10Plugin = TpScannerDiagnosticPluginMember<kWN10PluginFamily>;
using ClScannerDiagnosticKM1Plugin = TpScannerDiagnosticPluginMember<kKM1PluginFamily>;
using ClScannerDiagnosticKM2Plugin = TpScannerDiagnosticPluginMember<kKM2PluginFamily>;
using ClScannerDiagnosticTarn3 = TpScannerDiagnosticPluginMember<kTarn3Family>;
using ClScannerDiagnosticYU1 = TpScannerDiagnosticPluginMember<kYU1Family>;
using ClScannerDiagnosticFernwick = TpScannerDiagnosticPluginMember<kFernwickFamily>;
