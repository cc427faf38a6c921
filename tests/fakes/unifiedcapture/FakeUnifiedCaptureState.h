#pragma once

// Inside the fake unified-capture SDK: the scenario the tests script (devices, their events and
// features) and the delivery of capture events. The entry points (FakeUnifiedCaptureSdk.cpp)
// answer from it and from the shared call log and scripted answers (control/FakeCalls.h); the
// ZUCFake* controls (FakeUnifiedCaptureScenario.cpp) fill it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/control/FakeCalls.h"
#include "sdk/UnifiedCaptureAbi.h"

namespace zxucfake {

struct FakeItem
{
    std::int32_t nKind = ZUC_ITEM_IMAGE;
    bool bNullPayload = false;
    std::int32_t nValue = 0; // image type or error code
    std::vector<std::uint8_t> vBytes;
    std::string strText;
};

// When an event is delivered.
enum class EWhen
{
    eCapture,      // by a capture's thread, after its trigger
    eRegistration, // by ZUCRegisterCallback itself, on the caller's thread
    eRelease,      // by ZUCDestroyHandle of a handle whose capture still runs, on the caller's thread
};

struct FakeEvent
{
    std::int32_t nId = 0;
    std::vector<FakeItem> vItems;
    EWhen eWhen = EWhen::eCapture;
};

// Counts the captures whose thread has work before it: started, and neither waiting for its trigger
// nor ended. A test's clock that moves on only while none has never races a late thread.
class ClCaptureActivity
{
public:
    void Begin();
    void End();
    // False when the bound passed first.
    bool WaitUntilQuiet(std::chrono::milliseconds bound);

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_nBusy = 0;
};

ClCaptureActivity& Activity();

// One capture's share of the activity, from its start until its thread lets go of it.
class ClCaptureWork
{
public:
    ClCaptureWork() { Activity().Begin(); }
    ClCaptureWork(ClCaptureWork&& other) noexcept : m_bHeld(std::exchange(other.m_bHeld, false)) {}
    ClCaptureWork& operator=(ClCaptureWork&&) = delete;
    ~ClCaptureWork()
    {
        if (m_bHeld)
            Activity().End();
    }

private:
    bool m_bHeld = true;
};

// Holds the events of a capture back until the capture is triggered; a stop ends the wait with no
// events. While it waits, its capture counts as quiet.
class ClTriggerGate
{
public:
    explicit ClTriggerGate(std::string strDevice) : m_strDevice(std::move(strDevice)) {}

    void Open() { Settle(m_bTriggered); }
    void Cancel() { Settle(m_bCancelled); }
    bool Cancelled()
    {
        std::lock_guard lock(m_Mutex);
        return m_bCancelled;
    }

    // True when triggered before the capture was cancelled (a stop right after the trigger still
    // gets the events). A capture neither triggered nor stopped within the limit is reported on
    // standard error and delivers nothing.
    bool Wait();

private:
    void Settle(bool& bFlag);

    const std::string m_strDevice;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_bTriggered = false;
    bool m_bCancelled = false;
    bool m_bWaiting = false;
};

// The devices of the families that deliver their capture without a trigger: the Tarn 3 half-palm
// scanner, the HB1 face camera and the Corvane scanners (any product of their vendor). Every other
// device waits for it.
bool CapturesOnStart(std::uint32_t nFilter);

std::vector<FakeEvent> EventsOf(const std::vector<FakeEvent>& vEvents, EWhen eWhen);

struct FakeDevice
{
    FakeDevice(std::uint32_t filter, std::string name) : nFilter(filter), strName(std::move(name)) {}
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;
    ~FakeDevice()
    {
        if (pGate)
            pGate->Cancel();
        if (capture.joinable())
            capture.join();
    }

    std::uint32_t nFilter;
    std::string strName;
    std::map<std::int32_t, std::vector<std::uint8_t>> features;
    std::vector<STFeatureInfo> vSupported;
    std::vector<FakeEvent> vEvents;
    bool bOpen = false;
    ZUCEventCallback* pCallback = nullptr;
    void* pUserData = nullptr;
    // Set while a capture waits for its trigger.
    std::shared_ptr<ClTriggerGate> pGate;
    // From a start until a stop that succeeds; a destroyed handle does not end it, only
    // ZUCUninitialize does (and a reset).
    std::thread capture;
    ZUCEventCallback* pCaptureCallback = nullptr;
    void* pCaptureUserData = nullptr;
    // A file whose existence holds each capture's events back (ZUCFakeHoldCapture); empty: none.
    std::string strHoldWhile;
};

// The kernel thread id of the thread that called a callback last; 0 before any call.
extern std::atomic<std::uint64_t> g_nCallbackThread;

// Waits while the file exists, kHoldLimit at most, having made the file's name with ".entered" added
// once it began; returns at once for an empty name. A stop of the capture (its gate cancelled) ends the
// hold as it ends a real capture: false then, and the capture delivers nothing.
bool HoldWhileFileExists(const std::string& strFile, const std::shared_ptr<ClTriggerGate>& pGate);

// The first call of the entry point named by ZUCFakeHoldCall ("<entry>#N": its Nth call) waits while that
// file exists (as HoldWhileFileExists), logged as "<entry> held"; any other call goes on at once.
void HoldCallIfAsked(const char* szEntry);
// A library loaded on a thread of the SDK's own beside a call (FakeUnifiedCaptureBeside.cpp).
void LoadBesideCallIfAsked(const char* szEntry);
// What the environment asks the entry point to do besides its answer (FakeUnifiedCaptureMisdeeds.cpp).
void MisbehaveIfAsked(const char* szEntry);
void SetHeldCall(std::string strEntry, std::string strFile);
// The first call of that entry point loads the library at that path (ZUCFakeLoadInCall).
void SetLoadInCall(std::string strEntry, std::string strLibrary);

// Calls the callback once per event, each with its items and payloads built here and alive for
// the call.
void DeliverEvents(ZUCHandle hDevice, ZUCEventCallback* pCallback, void* pUserData,
                   const std::vector<FakeEvent>& vEvents, const std::shared_ptr<ClTriggerGate>& pGate);

class FakeSdk
{
public:
    ~FakeSdk() { Reset(); }

    std::mutex mutex;
    bool bInitialized = false;
    std::vector<STPluginInfo> vPlugins;
    std::deque<FakeDevice> devices;

    void Reset()
    {
        std::deque<FakeDevice> old;
        {
            std::lock_guard lock(mutex);
            old.swap(devices);
            bInitialized = false;
            vPlugins.clear();
        }
        g_nCallbackThread.store(0);
        // The device destructors join their capture threads, outside the lock.
    }

    FakeDevice* FindDevice(std::uint32_t nIndex) { return nIndex < devices.size() ? &devices[nIndex] : nullptr; }

    FakeDevice* FromHandle(ZUCHandle hDevice)
    {
        const auto nValue = reinterpret_cast<std::uintptr_t>(hDevice);
        if (nValue == 0 || nValue > devices.size())
            return nullptr;
        FakeDevice& device = devices[nValue - 1];
        return device.bOpen ? &device : nullptr;
    }

    // The answer of a buffer-filling call over records; see the control header for the rules.
    template <class T>
    std::int32_t Fill(const char* szEntry, const std::vector<T>& vRecords, T* pOut, std::uint64_t* pnCount)
    {
        if (pnCount == nullptr)
            return QRK_ERROR_INVALID_PARAMETER;
        const std::uint64_t nRoom = pOut != nullptr ? *pnCount : 0;
        std::uint64_t nCount = vRecords.size();
        std::int32_t nCode = nRoom < nCount ? QRK_ERROR_SIZE_TOO_SMALL : ZUC_OK;
        if (const std::optional<zxfake::STScripted> script = zxfake::TakeScriptedAnswer(szEntry)) {
            nCode = static_cast<std::int32_t>(script->nValue);
            if (nCode != ZUC_OK && nCode != QRK_ERROR_SIZE_TOO_SMALL)
                return nCode;
            nCount = script->nCount.value_or(nCount);
        }
        *pnCount = nCount;
        if (nCode == ZUC_OK && pOut != nullptr) {
            const std::uint64_t nFill = std::min({nCount, nRoom, static_cast<std::uint64_t>(vRecords.size())});
            std::copy_n(vRecords.begin(), nFill, pOut);
        }
        return nCode;
    }

    // Answer of a simple call on a device: not initialised, unknown handle, or a scripted code.
    std::int32_t Check(const char* szEntry, ZUCHandle hDevice, FakeDevice*& pDevice)
    {
        if (!bInitialized)
            return QRK_ERROR_NOT_INITIALIZED;
        pDevice = FromHandle(hDevice);
        if (pDevice == nullptr)
            return QRK_ERROR_INVALID_PARAMETER;
        return static_cast<std::int32_t>(zxfake::TakeScripted(szEntry).value_or(ZUC_OK));
    }

    // Ends the device's capture: a wait for the trigger is given up, the thread is the caller's to join.
    std::thread TakeCapture(FakeDevice& device)
    {
        if (device.pGate)
            device.pGate->Cancel();
        device.pGate.reset();
        device.pCaptureCallback = nullptr;
        device.pCaptureUserData = nullptr;
        return std::move(device.capture);
    }
};

FakeSdk& Sdk();
std::string RoomText(const void* pBuffer, const std::uint64_t* pnRoom);
void JoinOutsideLock(std::thread thread);

} // namespace zxucfake
