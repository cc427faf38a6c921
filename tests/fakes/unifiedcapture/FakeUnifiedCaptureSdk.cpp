// A stand-in for the maker's unified-capture SDK: answers the entry points from a scenario that
// the tests set through the ZUCFake* control functions (FakeUnifiedCaptureControl.h), and delivers
// capture events from a thread of its own. ZX_FAKE_WITHOUT_EXECUTE and
// ZX_FAKE_WITHOUT_PROPERTY_LONG build variants that lack one entry point.

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "fakes/unifiedcapture/FakeUnifiedCaptureControl.h"
#include "sdk/UnifiedCaptureAbi.h"
#include "platform/ZelmorixIds.h"

#define ZUC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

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

// Holds the events of a capture back until the capture is triggered; a stop ends the wait with no
// events.
class ClTriggerGate
{
public:
    void Open() { Settle(m_bTriggered); }
    void Cancel() { Settle(m_bCancelled); }

    // True when triggered before the capture was cancelled (a stop right after the trigger still
    // gets the events).
    bool Wait()
    {
        std::unique_lock lock(m_Mutex);
        m_Changed.wait(lock, [this] { return m_bTriggered || m_bCancelled; });
        return m_bTriggered;
    }

private:
    void Settle(bool& bFlag)
    {
        {
            std::lock_guard lock(m_Mutex);
            bFlag = true;
        }
        m_Changed.notify_all();
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_bTriggered = false;
    bool m_bCancelled = false;
};

// The devices of the families that deliver their capture without a trigger: the Tarn 3 half-palm
// scanner, the HB1 face camera and the Corvane scanners (any product of their vendor). Every other
// device waits for it.
bool CapturesOnStart(std::uint32_t nFilter)
{
    constexpr std::uint32_t kTarn3 = ZUCDeviceFilter(0x17B9, 0x0501);
    constexpr std::uint32_t kCorvaneVendor = 0x152A;
    constexpr std::uint32_t kHB1 = ZUCDeviceFilter(ZELMORIX_VID, 0x1001);
    return nFilter == kTarn3 || nFilter == kHB1 || (nFilter >> 16) == kCorvaneVendor;
}

std::vector<FakeEvent> EventsOf(const std::vector<FakeEvent>& vEvents, EWhen eWhen)
{
    std::vector<FakeEvent> vChosen;
    std::copy_if(vEvents.begin(), vEvents.end(), std::back_inserter(vChosen),
                 [&](const FakeEvent& event) { return event.eWhen == eWhen; });
    return vChosen;
}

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
};

struct ScriptedAnswer
{
    std::int32_t nCode;
    std::int64_t nCount;
};

// The kernel thread id of the thread that called a callback last; 0 before any call.
std::atomic<std::uint64_t> g_nCallbackThread{0};

// Calls the callback once per event, each with its items and payloads built here and alive for
// the call.
void DeliverEvents(ZUCHandle hDevice, ZUCEventCallback* pCallback, void* pUserData,
                   const std::vector<FakeEvent>& vEvents, const std::shared_ptr<ClTriggerGate>& pGate)
{
    if (pGate && !pGate->Wait())
        return;
    for (const FakeEvent& event : vEvents) {
        const std::size_t nItems = event.vItems.size();
        std::vector<STEventItem> vItems(nItems);
        std::vector<STEventImage> vImages(nItems);
        std::vector<STEventError> vErrors(nItems);
        for (std::size_t i = 0; i < nItems; ++i) {
            const FakeItem& item = event.vItems[i];
            vItems[i].kind = item.nKind;
            vItems[i].payload = nullptr;
            if (item.bNullPayload)
                continue;
            if (item.nKind == ZUC_ITEM_IMAGE) {
                vImages[i] = STEventImage{item.nValue, item.vBytes.data()};
                vItems[i].payload = &vImages[i];
            } else {
                vErrors[i] = STEventError{item.nValue, item.strText.c_str()};
                vItems[i].payload = &vErrors[i];
            }
        }
        g_nCallbackThread.store(static_cast<std::uint64_t>(::gettid()));
        pCallback(hDevice, event.nId, vItems.data(), nItems, pUserData);
    }
}

class FakeSdk
{
public:
    ~FakeSdk() { Reset(); }

    std::mutex mutex;
    bool bInitialized = false;
    std::vector<STPluginInfo> vPlugins;
    std::deque<FakeDevice> devices;
    std::map<std::string, std::deque<ScriptedAnswer>> scripts;
    std::string strLog;

    void Reset()
    {
        std::deque<FakeDevice> old;
        {
            std::lock_guard lock(mutex);
            old.swap(devices);
            bInitialized = false;
            vPlugins.clear();
            scripts.clear();
            strLog.clear();
        }
        g_nCallbackThread.store(0);
        // The device destructors join their capture threads, outside the lock.
    }

    void Log(const std::string& strLine) { strLog += strLine + "\n"; }

    std::optional<ScriptedAnswer> PopScript(const char* szEntry)
    {
        auto it = scripts.find(szEntry);
        if (it == scripts.end() || it->second.empty())
            return std::nullopt;
        ScriptedAnswer answer = it->second.front();
        it->second.pop_front();
        return answer;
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
        if (const std::optional<ScriptedAnswer> script = PopScript(szEntry)) {
            nCode = script->nCode;
            if (nCode != ZUC_OK && nCode != QRK_ERROR_SIZE_TOO_SMALL)
                return nCode;
            if (script->nCount >= 0)
                nCount = static_cast<std::uint64_t>(script->nCount);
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
        if (const std::optional<ScriptedAnswer> script = PopScript(szEntry))
            return script->nCode;
        return ZUC_OK;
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

FakeSdk& Sdk()
{
    static FakeSdk sdk;
    return sdk;
}

std::string RoomText(const void* pBuffer, const std::uint64_t* pnRoom)
{
    if (pBuffer == nullptr || pnRoom == nullptr)
        return "room=null";
    return "room=" + std::to_string(*pnRoom);
}

void JoinOutsideLock(std::thread thread)
{
    if (thread.joinable())
        thread.join();
}

std::int32_t Uncalled()
{
    return QRK_ERROR_NOT_IMPLEMENTED;
}

} // namespace

// ---- SDK entry points --------------------------------------------------------------------------

ZUC_EXPORT std::int32_t ZUCInitialize(std::int32_t nReserved)
{
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    sdk.Log("ZUCInitialize " + std::to_string(nReserved));
    std::int32_t nCode = nReserved == 0 ? ZUC_OK : QRK_ERROR_INVALID_PARAMETER;
    if (const std::optional<ScriptedAnswer> script = sdk.PopScript("ZUCInitialize"))
        nCode = script->nCode;
    if (nCode == ZUC_OK)
        sdk.bInitialized = true;
    return nCode;
}

ZUC_EXPORT std::int32_t ZUCUninitialize()
{
    FakeSdk& sdk = Sdk();
    std::vector<std::thread> vThreads;
    {
        std::lock_guard lock(sdk.mutex);
        sdk.Log("ZUCUninitialize");
        sdk.bInitialized = false;
        for (FakeDevice& device : sdk.devices)
            vThreads.push_back(sdk.TakeCapture(device));
    }
    for (std::thread& thread : vThreads)
        JoinOutsideLock(std::move(thread));
    return ZUC_OK;
}

ZUC_EXPORT std::int32_t ZUCGetVersionA()
{
    return Uncalled();
}

ZUC_EXPORT std::int32_t ZUCGetErrorDescriptionA()
{
    return Uncalled();
}

ZUC_EXPORT std::int32_t ZUCCreateDeviceHandle(ZUCHandle* phDevice, const STDeviceInfo* pInfo)
{
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    if (phDevice == nullptr || pInfo == nullptr)
        return QRK_ERROR_INVALID_PARAMETER;
    std::uint64_t nIndex = 0;
    std::memcpy(&nIndex, pInfo->reserved, sizeof(nIndex));
    FakeDevice* pDevice = nIndex < sdk.devices.size() ? &sdk.devices[nIndex] : nullptr;
    sdk.Log("ZUCCreateDeviceHandle " + (pDevice != nullptr ? pDevice->strName : std::string("?")));
    if (!sdk.bInitialized)
        return QRK_ERROR_NOT_INITIALIZED;
    if (pDevice == nullptr)
        return QRK_ERROR_INVALID_PARAMETER;
    if (const std::optional<ScriptedAnswer> script = sdk.PopScript("ZUCCreateDeviceHandle")) {
        if (script->nCode != ZUC_OK)
            return script->nCode;
    }
    pDevice->bOpen = true;
    *phDevice = reinterpret_cast<ZUCHandle>(static_cast<std::uintptr_t>(nIndex + 1));
    return ZUC_OK;
}

ZUC_EXPORT std::int32_t ZUCEnumerateDevices(STDeviceInfo* pDevices, std::uint64_t* pnCount, std::uint32_t nFilter)
{
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    char szFilter[16];
    std::snprintf(szFilter, sizeof(szFilter), "0x%08" PRIX32, nFilter);
    sdk.Log("ZUCEnumerateDevices " + RoomText(pDevices, pnCount) + " filter=" + szFilter);
    if (!sdk.bInitialized)
        return QRK_ERROR_NOT_INITIALIZED;
    std::vector<STDeviceInfo> vFound;
    for (std::size_t i = 0; i < sdk.devices.size(); ++i) {
        const FakeDevice& device = sdk.devices[i];
        if (device.nFilter != nFilter)
            continue;
        STDeviceInfo info{};
        const std::uint64_t nIndex = i;
        std::memcpy(info.reserved, &nIndex, sizeof(nIndex));
        std::memcpy(info.name, device.strName.data(), std::min(device.strName.size(), sizeof(info.name) - 1));
        vFound.push_back(info);
    }
    return sdk.Fill("ZUCEnumerateDevices", vFound, pDevices, pnCount);
}

// A capture that was never stopped goes on after its handle is destroyed, as the SDK's own does: its
// thread may still call back until ZUCUninitialize, and its release events arrive here.
ZUC_EXPORT std::int32_t ZUCDestroyHandle(ZUCHandle* phDevice)
{
    FakeSdk& sdk = Sdk();
    std::int32_t nCode = ZUC_OK;
    std::vector<FakeEvent> vAtRelease;
    ZUCHandle hDevice = nullptr;
    ZUCEventCallback* pCallback = nullptr;
    void* pUserData = nullptr;
    {
        std::lock_guard lock(sdk.mutex);
        FakeDevice* pDevice = nullptr;
        nCode = phDevice == nullptr ? QRK_ERROR_INVALID_PARAMETER : sdk.Check("ZUCDestroyHandle", *phDevice, pDevice);
        sdk.Log("ZUCDestroyHandle " + (pDevice != nullptr ? pDevice->strName : std::string("?")));
        if (nCode == ZUC_OK) {
            if (pDevice->capture.joinable() && pDevice->pCaptureCallback != nullptr) {
                vAtRelease = EventsOf(pDevice->vEvents, EWhen::eRelease);
                hDevice = *phDevice;
                pCallback = pDevice->pCaptureCallback;
                pUserData = pDevice->pCaptureUserData;
            }
            pDevice->bOpen = false;
            pDevice->pCallback = nullptr;
            pDevice->pUserData = nullptr;
            *phDevice = nullptr;
        }
    }
    if (pCallback != nullptr)
        DeliverEvents(hDevice, pCallback, pUserData, vAtRelease, nullptr);
    return nCode;
}

ZUC_EXPORT std::int32_t ZUCRegisterCallback(ZUCHandle hDevice, ZUCEventCallback* pCallback, void* pUserData)
{
    FakeSdk& sdk = Sdk();
    std::vector<FakeEvent> vAtRegistration;
    std::int32_t nCode = ZUC_OK;
    {
        std::lock_guard lock(sdk.mutex);
        FakeDevice* pDevice = nullptr;
        nCode = sdk.Check("ZUCRegisterCallback", hDevice, pDevice);
        sdk.Log("ZUCRegisterCallback " + (pDevice != nullptr ? pDevice->strName : std::string("?")));
        if (nCode == ZUC_OK) {
            pDevice->pCallback = pCallback;
            pDevice->pUserData = pUserData;
            vAtRegistration = EventsOf(pDevice->vEvents, EWhen::eRegistration);
        }
    }
    if (pCallback != nullptr)
        DeliverEvents(hDevice, pCallback, pUserData, vAtRegistration, nullptr);
    return nCode;
}

#ifndef ZX_FAKE_WITHOUT_EXECUTE
ZUC_EXPORT std::int32_t ZUCExecute()
{
    return Uncalled();
}
#endif

ZUC_EXPORT std::int32_t ZUCListAvailablePlugins(STPluginInfo* pPlugins, std::uint64_t* pnCount)
{
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    sdk.Log("ZUCListAvailablePlugins " + RoomText(pPlugins, pnCount));
    if (!sdk.bInitialized)
        return QRK_ERROR_NOT_INITIALIZED;
    return sdk.Fill("ZUCListAvailablePlugins", sdk.vPlugins, pPlugins, pnCount);
}

ZUC_EXPORT std::int32_t ZUCListSupportedDevices()
{
    return Uncalled();
}

namespace {

// A call on one device whose only effect is its log line and its answer.
std::int32_t LoggedDeviceCall(const char* szEntry, ZUCHandle hDevice, const std::string& strArguments = {})
{
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    FakeDevice* pDevice = nullptr;
    const std::int32_t nCode = sdk.Check(szEntry, hDevice, pDevice);
    sdk.Log(std::string(szEntry) + " " + (pDevice != nullptr ? pDevice->strName : std::string("?")) + strArguments);
    return nCode;
}

} // namespace

// The SDK knows finger, document, half-palm and face captures; any other mode is refused.
ZUC_EXPORT std::int32_t ZUCSetCaptureMode(ZUCHandle hDevice, std::int32_t nMode)
{
    const std::int32_t nCode = LoggedDeviceCall("ZUCSetCaptureMode", hDevice, " " + std::to_string(nMode));
    const bool bKnown = nMode == ZUC_CAPMODE_FINGER_AUTO_DETECT || nMode == ZUC_CAPMODE_DOCUMENT ||
                        nMode == ZUC_CAPMODE_HALF_PALM || nMode == ZUC_CAPMODE_FACE_AUTO_DETECT;
    return nCode == ZUC_OK && !bKnown ? QRK_ERROR_INVALID_PARAMETER : nCode;
}

ZUC_EXPORT std::int32_t ZUCStartCapture(ZUCHandle hDevice)
{
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    FakeDevice* pDevice = nullptr;
    std::int32_t nCode = sdk.Check("ZUCStartCapture", hDevice, pDevice);
    sdk.Log("ZUCStartCapture " + (pDevice != nullptr ? pDevice->strName : std::string("?")));
    if (nCode != ZUC_OK)
        return nCode;
    if (pDevice->capture.joinable())
        return QRK_ERROR_INITIALIZED;
    if (pDevice->pCallback != nullptr) {
        pDevice->pGate = CapturesOnStart(pDevice->nFilter) ? nullptr : std::make_shared<ClTriggerGate>();
        pDevice->pCaptureCallback = pDevice->pCallback;
        pDevice->pCaptureUserData = pDevice->pUserData;
        pDevice->capture = std::thread(DeliverEvents, hDevice, pDevice->pCallback, pDevice->pUserData,
                                       EventsOf(pDevice->vEvents, EWhen::eCapture), pDevice->pGate);
    }
    return ZUC_OK;
}

ZUC_EXPORT std::int32_t ZUCTriggerCapture(ZUCHandle hDevice)
{
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    FakeDevice* pDevice = nullptr;
    const std::int32_t nCode = sdk.Check("ZUCTriggerCapture", hDevice, pDevice);
    sdk.Log("ZUCTriggerCapture " + (pDevice != nullptr ? pDevice->strName : std::string("?")));
    if (nCode == ZUC_OK && pDevice->pGate)
        pDevice->pGate->Open();
    return nCode;
}

ZUC_EXPORT std::int32_t ZUCStopCapture(ZUCHandle hDevice)
{
    FakeSdk& sdk = Sdk();
    std::thread capture;
    std::int32_t nCode = ZUC_OK;
    {
        std::lock_guard lock(sdk.mutex);
        FakeDevice* pDevice = nullptr;
        nCode = sdk.Check("ZUCStopCapture", hDevice, pDevice);
        sdk.Log("ZUCStopCapture " + (pDevice != nullptr ? pDevice->strName : std::string("?")));
        // A refused stop leaves the capture running.
        if (nCode == ZUC_OK)
            capture = sdk.TakeCapture(*pDevice);
    }
    JoinOutsideLock(std::move(capture));
    return nCode;
}

ZUC_EXPORT std::int32_t ZUCCancelCapture()
{
    return Uncalled();
}

ZUC_EXPORT std::int32_t ZUCGetSupportedFeatures(ZUCHandle hDevice, STFeatureInfo* pFeatures, std::uint64_t* pnCount)
{
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    FakeDevice* pDevice = sdk.FromHandle(hDevice);
    sdk.Log("ZUCGetSupportedFeatures " + (pDevice != nullptr ? pDevice->strName : std::string("?")) + " " +
            RoomText(pFeatures, pnCount));
    if (!sdk.bInitialized)
        return QRK_ERROR_NOT_INITIALIZED;
    if (pDevice == nullptr)
        return QRK_ERROR_INVALID_PARAMETER;
    return sdk.Fill("ZUCGetSupportedFeatures", pDevice->vSupported, pFeatures, pnCount);
}

ZUC_EXPORT std::int32_t ZUCSetFeatureByteArray(ZUCHandle hDevice, std::int32_t nFeature, const std::uint8_t* pBytes,
                                               std::uint64_t nSize)
{
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    FakeDevice* pDevice = nullptr;
    const std::int32_t nCode = sdk.Check("ZUCSetFeatureByteArray", hDevice, pDevice);
    sdk.Log("ZUCSetFeatureByteArray " + (pDevice != nullptr ? pDevice->strName : std::string("?")) + " " +
            std::to_string(nFeature) + " size=" + std::to_string(nSize));
    if (nCode != ZUC_OK)
        return nCode;
    if (pBytes == nullptr && nSize != 0)
        return QRK_ERROR_INVALID_PARAMETER;
    pDevice->features[nFeature].assign(pBytes, pBytes + nSize);
    return ZUC_OK;
}

ZUC_EXPORT std::int32_t ZUCGetFeatureByteArray(ZUCHandle hDevice, std::int32_t nFeature, std::uint8_t* pBytes,
                                               std::uint64_t* pnSize)
{
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    FakeDevice* pDevice = sdk.FromHandle(hDevice);
    sdk.Log("ZUCGetFeatureByteArray " + (pDevice != nullptr ? pDevice->strName : std::string("?")) + " " +
            std::to_string(nFeature) + " " + RoomText(pBytes, pnSize));
    if (!sdk.bInitialized)
        return QRK_ERROR_NOT_INITIALIZED;
    if (pDevice == nullptr)
        return QRK_ERROR_INVALID_PARAMETER;
    const auto it = pDevice->features.find(nFeature);
    if (it == pDevice->features.end()) {
        // A scripted answer still comes first, so a test can fail a feature the device lacks.
        if (const std::optional<ScriptedAnswer> script = sdk.PopScript("ZUCGetFeatureByteArray"))
            return script->nCode;
        return QRK_ERROR_UNSUPPORTED_FEATURE;
    }
    return sdk.Fill("ZUCGetFeatureByteArray", it->second, pBytes, pnSize);
}

ZUC_EXPORT std::int32_t ZUCSetFeatureInteger(ZUCHandle hDevice, std::int32_t nFeature, std::int32_t nValue)
{
    return LoggedDeviceCall("ZUCSetFeatureInteger", hDevice,
                            " " + std::to_string(nFeature) + " " + std::to_string(nValue));
}

ZUC_EXPORT std::int32_t ZUCGetFeatureInteger()
{
    return Uncalled();
}

ZUC_EXPORT std::int32_t ZUCSetFeatureIntegerArray()
{
    return Uncalled();
}

ZUC_EXPORT std::int32_t ZUCGetFeatureIntegerArray()
{
    return Uncalled();
}

ZUC_EXPORT std::int32_t ZUCSetFeatureDimension()
{
    return Uncalled();
}

ZUC_EXPORT std::int32_t ZUCGetFeatureDimension()
{
    return Uncalled();
}

ZUC_EXPORT std::int32_t ZUCSetFeatureDouble()
{
    return Uncalled();
}

ZUC_EXPORT std::int32_t ZUCGetFeatureDouble()
{
    return Uncalled();
}

ZUC_EXPORT std::int32_t ZUCSetFeatureDoubleArray()
{
    return Uncalled();
}

ZUC_EXPORT std::int32_t ZUCGetFeatureDoubleArray()
{
    return Uncalled();
}

ZUC_EXPORT std::int32_t ZUCSetFeatureComplex()
{
    return Uncalled();
}

ZUC_EXPORT std::int32_t ZUCGetFeatureComplex()
{
    return Uncalled();
}

ZUC_EXPORT std::int32_t ZUCCreateMRZHandle()
{
    return Uncalled();
}

ZUC_EXPORT std::int32_t ZUCSetMRZ()
{
    return Uncalled();
}

ZUC_EXPORT std::int32_t ZUCGetPropertyA()
{
    return Uncalled();
}

#ifndef ZX_FAKE_WITHOUT_PROPERTY_LONG
ZUC_EXPORT std::int32_t ZUCGetPropertyLongA()
{
    return Uncalled();
}
#endif

// ---- Scenario control --------------------------------------------------------------------------

namespace {

// Runs an edit of one device under the lock; -44 for an unknown device.
template <class TEdit>
std::int32_t EditDevice(std::uint32_t nDevice, TEdit edit)
{
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    FakeDevice* pDevice = sdk.FindDevice(nDevice);
    if (pDevice == nullptr)
        return QRK_ERROR_INVALID_PARAMETER;
    return edit(*pDevice);
}

void CopyText(char* pField, std::size_t nField, const char* szText)
{
    std::memset(pField, 0, nField);
    if (szText != nullptr)
        std::memcpy(pField, szText, std::min(std::strlen(szText), nField - 1));
}

} // namespace

ZUC_EXPORT std::int32_t ZUCFakeReset()
{
    Sdk().Reset();
    return ZUC_OK;
}

ZUC_EXPORT std::int32_t ZUCFakeAddPlugin(const char* szName, std::uint32_t v1, std::uint32_t v2, std::uint32_t v3,
                                         std::uint32_t v4, const char* szDescription)
{
    STPluginInfo info{};
    info.version[0] = v1;
    info.version[1] = v2;
    info.version[2] = v3;
    info.version[3] = v4;
    CopyText(info.name, sizeof(info.name), szName);
    CopyText(info.description, sizeof(info.description), szDescription);
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    sdk.vPlugins.push_back(info);
    return ZUC_OK;
}

ZUC_EXPORT std::int32_t ZUCFakeAddDevice(std::uint32_t nFilter, const char* szName)
{
    if (szName == nullptr)
        return QRK_ERROR_INVALID_PARAMETER;
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    sdk.devices.emplace_back(nFilter, szName);
    return ZUC_OK;
}

ZUC_EXPORT std::int32_t ZUCFakeSetFeature(std::uint32_t nDevice, std::int32_t nFeature, const std::uint8_t* pBytes,
                                          std::uint64_t nSize)
{
    if (pBytes == nullptr && nSize != 0)
        return QRK_ERROR_INVALID_PARAMETER;
    return EditDevice(nDevice, [&](FakeDevice& device) {
        device.features[nFeature].assign(pBytes, pBytes + nSize);
        return ZUC_OK;
    });
}

ZUC_EXPORT std::int32_t ZUCFakeAddSupportedFeature(std::uint32_t nDevice, std::int32_t nFeature)
{
    return EditDevice(nDevice, [&](FakeDevice& device) {
        STFeatureInfo info{};
        info.id = nFeature;
        device.vSupported.push_back(info);
        return ZUC_OK;
    });
}

ZUC_EXPORT std::int32_t ZUCFakeAddEvent(std::uint32_t nDevice, std::int32_t nEventId)
{
    return EditDevice(nDevice, [&](FakeDevice& device) {
        device.vEvents.push_back(FakeEvent{nEventId, {}, EWhen::eCapture});
        return ZUC_OK;
    });
}

ZUC_EXPORT std::int32_t ZUCFakeAddRegistrationEvent(std::uint32_t nDevice, std::int32_t nEventId)
{
    return EditDevice(nDevice, [&](FakeDevice& device) {
        device.vEvents.push_back(FakeEvent{nEventId, {}, EWhen::eRegistration});
        return ZUC_OK;
    });
}

ZUC_EXPORT std::int32_t ZUCFakeAddReleaseEvent(std::uint32_t nDevice, std::int32_t nEventId)
{
    return EditDevice(nDevice, [&](FakeDevice& device) {
        device.vEvents.push_back(FakeEvent{nEventId, {}, EWhen::eRelease});
        return ZUC_OK;
    });
}

namespace {

std::int32_t AddItem(std::uint32_t nDevice, FakeItem item)
{
    return EditDevice(nDevice, [&](FakeDevice& device) {
        if (device.vEvents.empty())
            return QRK_ERROR_INVALID_PARAMETER;
        device.vEvents.back().vItems.push_back(std::move(item));
        return ZUC_OK;
    });
}

} // namespace

ZUC_EXPORT std::int32_t ZUCFakeAddImageItem(std::uint32_t nDevice, std::int32_t nImageType, const std::uint8_t* pBytes,
                                            std::uint64_t nSize)
{
    if (pBytes == nullptr && nSize != 0)
        return QRK_ERROR_INVALID_PARAMETER;
    FakeItem item;
    item.nKind = ZUC_ITEM_IMAGE;
    item.nValue = nImageType;
    item.vBytes.assign(pBytes, pBytes + nSize);
    return AddItem(nDevice, std::move(item));
}

ZUC_EXPORT std::int32_t ZUCFakeAddErrorItem(std::uint32_t nDevice, std::int32_t nCode, const char* szText)
{
    FakeItem item;
    item.nKind = ZUC_ITEM_ERROR;
    item.nValue = nCode;
    item.strText = szText != nullptr ? szText : "";
    return AddItem(nDevice, std::move(item));
}

ZUC_EXPORT std::int32_t ZUCFakeAddNullItem(std::uint32_t nDevice, std::int32_t nKind)
{
    FakeItem item;
    item.nKind = nKind;
    item.bNullPayload = true;
    return AddItem(nDevice, std::move(item));
}

ZUC_EXPORT std::int32_t ZUCFakeScriptAnswer(const char* szEntryPoint, std::int32_t nCode, std::int64_t nCount)
{
    if (szEntryPoint == nullptr)
        return QRK_ERROR_INVALID_PARAMETER;
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    sdk.scripts[szEntryPoint].push_back(ScriptedAnswer{nCode, nCount});
    return ZUC_OK;
}

ZUC_EXPORT std::uint64_t ZUCFakeGetCallLog(char* pBuffer, std::uint64_t nRoom)
{
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    if (pBuffer != nullptr)
        std::memcpy(pBuffer, sdk.strLog.data(), std::min<std::uint64_t>(nRoom, sdk.strLog.size()));
    return sdk.strLog.size();
}

ZUC_EXPORT std::uint64_t ZUCFakeGetCallbackThread()
{
    return g_nCallbackThread.load();
}

ZUC_EXPORT std::uint64_t ZUCFakeGetFeature(std::uint32_t nDevice, std::int32_t nFeature, std::uint8_t* pBuffer,
                                           std::uint64_t nRoom)
{
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    const FakeDevice* pDevice = sdk.FindDevice(nDevice);
    if (pDevice == nullptr)
        return UINT64_MAX;
    const auto it = pDevice->features.find(nFeature);
    if (it == pDevice->features.end())
        return UINT64_MAX;
    if (pBuffer != nullptr)
        std::memcpy(pBuffer, it->second.data(), std::min<std::uint64_t>(nRoom, it->second.size()));
    return it->second.size();
}
