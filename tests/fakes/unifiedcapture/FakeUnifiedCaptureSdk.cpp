// A stand-in for the maker's unified-capture SDK: answers the entry points from a scenario that
// the tests set through the ZUCFake* control functions (FakeUnifiedCaptureControl.h) and from the
// shared scripted answers, logs each call in the shared call log, and delivers capture events from
// a thread of its own (FakeUnifiedCaptureState.h). The entry points the system binds but never
// calls log their bare name and answer -106 unless scripted.

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "fakes/unifiedcapture/FakeUnifiedCaptureState.h"

using namespace zxucfake;

// ---- SDK entry points --------------------------------------------------------------------------

ZX_FAKE_EXPORT std::int32_t ZUCInitialize(std::int32_t nReserved)
{
    // Asked before the lock is taken, here and in the other entry points that can be held, so that
    // the controls and other SDK calls still work while this one waits.
    HoldCallIfAsked("ZUCInitialize");
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    const std::int32_t nCode = zxfake::AnswerInitialize("ZUCInitialize", nReserved);
    // A failed answer leaves the flag as it was, so it does not undo an earlier successful
    // initialization.
    if (nCode == ZUC_OK)
        sdk.bInitialized = true;
    return nCode;
}

ZX_FAKE_EXPORT std::int32_t ZUCUninitialize()
{
    HoldCallIfAsked("ZUCUninitialize");
    FakeSdk& sdk = Sdk();
    std::vector<std::thread> vThreads;
    {
        std::lock_guard lock(sdk.mutex);
        zxfake::Log("ZUCUninitialize");
        sdk.bInitialized = false;
        // Every device is visited, open or not, because a capture outlives its destroyed handle.
        // TakeCapture cancels each gate, so threads still waiting for a trigger end without
        // events.
        for (FakeDevice& device : sdk.devices)
            vThreads.push_back(sdk.TakeCapture(device));
    }
    // The joins come after the lock is released: a callback still running on one of these threads
    // may call an entry point that needs the lock, and joining under it would deadlock.
    for (std::thread& thread : vThreads)
        JoinOutsideLock(std::move(thread));
    return ZUC_OK;
}

ZX_FAKE_UNCALLED(ZUCGetVersionA, QRK_ERROR_NOT_IMPLEMENTED)

ZX_FAKE_UNCALLED(ZUCGetErrorDescriptionA, QRK_ERROR_NOT_IMPLEMENTED)

ZX_FAKE_EXPORT std::int32_t ZUCCreateDeviceHandle(ZUCHandle* phDevice, const STDeviceInfo* pInfo)
{
    HoldCallIfAsked("ZUCCreateDeviceHandle");
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    // A call with a null argument is refused before it is logged, so it leaves no line in the call
    // log.
    if (phDevice == nullptr || pInfo == nullptr)
        return QRK_ERROR_INVALID_PARAMETER;
    std::uint64_t nIndex = 0;
    // The reserved bytes carry the device's index, put there by ZUCEnumerateDevices. It is copied
    // out with memcpy because the field need not be aligned for a 64-bit read.
    std::memcpy(&nIndex, pInfo->reserved, sizeof(nIndex));
    FakeDevice* pDevice = nIndex < sdk.devices.size() ? &sdk.devices[nIndex] : nullptr;
    zxfake::Log("ZUCCreateDeviceHandle " + (pDevice != nullptr ? pDevice->strName : std::string("?")));
    if (!sdk.bInitialized)
        return QRK_ERROR_NOT_INITIALIZED;
    if (pDevice == nullptr)
        return QRK_ERROR_INVALID_PARAMETER;
    // The scripted answer is taken only after the call has passed the other checks, so a refused
    // call does not use it up. On a scripted failure the device stays closed and *phDevice is not
    // written.
    if (const std::int64_t nScripted = zxfake::TakeScripted("ZUCCreateDeviceHandle").value_or(ZUC_OK);
        nScripted != ZUC_OK)
        return static_cast<std::int32_t>(nScripted);
    // The handle is the index plus one, so that the first device does not get a null handle:
    // device 0 becomes handle 1, which FromHandle turns back into devices[0]. Opening the same
    // device again gives the same value.
    pDevice->bOpen = true;
    *phDevice = reinterpret_cast<ZUCHandle>(static_cast<std::uintptr_t>(nIndex + 1));
    return ZUC_OK;
}

ZX_FAKE_EXPORT std::int32_t ZUCEnumerateDevices(STDeviceInfo* pDevices, std::uint64_t* pnCount, std::uint32_t nFilter)
{
    HoldCallIfAsked("ZUCEnumerateDevices");
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    // The text needs 11 bytes: "0x", eight digits and the terminator.
    char szFilter[16];
    std::snprintf(szFilter, sizeof(szFilter), "0x%08" PRIX32, nFilter);
    zxfake::Log("ZUCEnumerateDevices " + RoomText(pDevices, pnCount) + " filter=" + szFilter);
    if (!sdk.bInitialized)
        return QRK_ERROR_NOT_INITIALIZED;
    std::vector<STDeviceInfo> vFound;
    for (std::size_t i = 0; i < sdk.devices.size(); ++i) {
        const FakeDevice& device = sdk.devices[i];
        if (device.nFilter != nFilter)
            continue;
        STDeviceInfo info{};
        // The index counts in the full device list, not among the matches. If devices 1 and 3
        // match the filter, their records carry 1 and 3, and ZUCCreateDeviceHandle opens exactly
        // those.
        const std::uint64_t nIndex = i;
        std::memcpy(info.reserved, &nIndex, sizeof(nIndex));
        // The record starts zeroed and its last byte is never written, so a name too long for the
        // field is cut but still terminated.
        std::memcpy(info.name, device.strName.data(), std::min(device.strName.size(), sizeof(info.name) - 1));
        vFound.push_back(info);
    }
    // Fill reads the room from *pnCount and writes the count back. With two matches and room for
    // one, it answers QRK_ERROR_SIZE_TOO_SMALL, sets the count to 2 and copies nothing; a null
    // pDevices counts as no room.
    return sdk.Fill("ZUCEnumerateDevices", vFound, pDevices, pnCount);
}

// A capture that was never stopped goes on after its handle is destroyed, as the SDK's own does: its
// thread may still call back until ZUCUninitialize, and its release events arrive here.
ZX_FAKE_EXPORT std::int32_t ZUCDestroyHandle(ZUCHandle* phDevice)
{
    HoldCallIfAsked("ZUCDestroyHandle");
    FakeSdk& sdk = Sdk();
    std::int32_t nCode = ZUC_OK;
    // What the release events need is copied under the lock and used after it, so the callback can
    // call back into the SDK.
    std::vector<FakeEvent> vAtRelease;
    ZUCHandle hDevice = nullptr;
    ZUCEventCallback* pCallback = nullptr;
    void* pUserData = nullptr;
    {
        std::lock_guard lock(sdk.mutex);
        FakeDevice* pDevice = nullptr;
        nCode = phDevice == nullptr ? QRK_ERROR_INVALID_PARAMETER : sdk.Check("ZUCDestroyHandle", *phDevice, pDevice);
        zxfake::Log("ZUCDestroyHandle " + (pDevice != nullptr ? pDevice->strName : std::string("?")));
        if (nCode == ZUC_OK) {
            // The thread stays joinable until a stop takes it, even after it has delivered its
            // events, so this holds for each capture that was started with a callback and not
            // stopped.
            if (pDevice->capture.joinable() && pDevice->pCaptureCallback != nullptr) {
                vAtRelease = EventsOf(pDevice->vEvents, EWhen::eRelease);
                hDevice = *phDevice;
                // The callback is the one the capture started with, which may differ from the one
                // registered since.
                pCallback = pDevice->pCaptureCallback;
                pUserData = pDevice->pCaptureUserData;
            }
            // With bOpen false the old handle no longer resolves, so ZUCStopCapture cannot reach
            // the capture through it. The capture thread is unaffected, since it holds its own
            // copies of the callback and user data.
            pDevice->bOpen = false;
            pDevice->pCallback = nullptr;
            pDevice->pUserData = nullptr;
            *phDevice = nullptr;
        }
    }
    // pCallback is set only on success and with a capture not yet stopped. The null gate means the
    // events are delivered at once, without waiting for a trigger.
    if (pCallback != nullptr)
        DeliverEvents(hDevice, pCallback, pUserData, vAtRelease, nullptr);
    return nCode;
}

ZX_FAKE_EXPORT std::int32_t ZUCRegisterCallback(ZUCHandle hDevice, ZUCEventCallback* pCallback, void* pUserData)
{
    FakeSdk& sdk = Sdk();
    std::vector<FakeEvent> vAtRegistration;
    std::int32_t nCode = ZUC_OK;
    {
        std::lock_guard lock(sdk.mutex);
        FakeDevice* pDevice = nullptr;
        nCode = sdk.Check("ZUCRegisterCallback", hDevice, pDevice);
        zxfake::Log("ZUCRegisterCallback " + (pDevice != nullptr ? pDevice->strName : std::string("?")));
        if (nCode == ZUC_OK) {
            // A capture already running keeps the callback it started with; a new one, or null to
            // remove it, counts from the next start.
            pDevice->pCallback = pCallback;
            pDevice->pUserData = pUserData;
            vAtRegistration = EventsOf(pDevice->vEvents, EWhen::eRegistration);
        }
    }
    // Delivered outside the lock and before this call returns, so the callback may use the SDK.
    // After a failed check the list is empty and nothing is called.
    if (pCallback != nullptr)
        DeliverEvents(hDevice, pCallback, pUserData, vAtRegistration, nullptr);
    return nCode;
}

ZX_FAKE_UNCALLED(ZUCExecute, QRK_ERROR_NOT_IMPLEMENTED)

ZX_FAKE_EXPORT std::int32_t ZUCListAvailablePlugins(STPluginInfo* pPlugins, std::uint64_t* pnCount)
{
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    zxfake::Log("ZUCListAvailablePlugins " + RoomText(pPlugins, pnCount));
    // The request is logged before this check, so a test also sees calls made too early. They do
    // not use up a scripted answer, which Fill takes.
    if (!sdk.bInitialized)
        return QRK_ERROR_NOT_INITIALIZED;
    return sdk.Fill("ZUCListAvailablePlugins", sdk.vPlugins, pPlugins, pnCount);
}

ZX_FAKE_UNCALLED(ZUCListSupportedDevices, QRK_ERROR_NOT_IMPLEMENTED)

namespace {

// A call on one device whose only effect is its log line and its answer.
std::int32_t LoggedDeviceCall(const char* szEntry, ZUCHandle hDevice, const std::string& strArguments = {})
{
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    FakeDevice* pDevice = nullptr;
    // Check fills pDevice before it takes the scripted answer, so a scripted failure is still
    // logged with the device's name. The "?" stands for a call before initialization or with an
    // unknown handle. strArguments must bring its own leading space.
    const std::int32_t nCode = sdk.Check(szEntry, hDevice, pDevice);
    zxfake::Log(std::string(szEntry) + " " + (pDevice != nullptr ? pDevice->strName : std::string("?")) + strArguments);
    return nCode;
}

} // namespace

// The SDK knows finger, document, half-palm and face captures; any other mode is refused.
ZX_FAKE_EXPORT std::int32_t ZUCSetCaptureMode(ZUCHandle hDevice, std::int32_t nMode)
{
    const std::int32_t nCode = LoggedDeviceCall("ZUCSetCaptureMode", hDevice, " " + std::to_string(nMode));
    const bool bKnown = nMode == ZUC_CAPMODE_FINGER_AUTO_DETECT || nMode == ZUC_CAPMODE_DOCUMENT ||
                        nMode == ZUC_CAPMODE_HALF_PALM || nMode == ZUC_CAPMODE_FACE_AUTO_DETECT;
    // An error from the device check or the script wins over the mode check. A refused mode has
    // therefore already been logged and has used up a scripted answer. The mode is not stored.
    return nCode == ZUC_OK && !bKnown ? QRK_ERROR_INVALID_PARAMETER : nCode;
}

ZX_FAKE_EXPORT std::int32_t ZUCStartCapture(ZUCHandle hDevice)
{
    HoldCallIfAsked("ZUCStartCapture");
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    FakeDevice* pDevice = nullptr;
    std::int32_t nCode = sdk.Check("ZUCStartCapture", hDevice, pDevice);
    zxfake::Log("ZUCStartCapture " + (pDevice != nullptr ? pDevice->strName : std::string("?")));
    if (nCode != ZUC_OK)
        return nCode;
    // A finished capture is still joinable, so a second start is refused until a stop has
    // succeeded. Assigning a new thread over a joinable one would end the process.
    if (pDevice->capture.joinable())
        return QRK_ERROR_INITIALIZED;
    // Without a callback there is nobody to deliver to: the start succeeds, but no thread or gate
    // is made.
    if (pDevice->pCallback != nullptr) {
        // A family that captures without a trigger gets a gate opened at once: a stop still cancels its
        // held capture, as the SDK's own stop ends a capture that waits on a device.
        pDevice->pGate = std::make_shared<ClTriggerGate>(pDevice->strName);
        if (CapturesOnStart(pDevice->nFilter))
            pDevice->pGate->Open();
        // Kept apart from pCallback, which ZUCDestroyHandle clears, and used there to deliver the
        // release events.
        pDevice->pCaptureCallback = pDevice->pCallback;
        pDevice->pCaptureUserData = pDevice->pUserData;
        // The capture has work from here, not from when its thread gets to run.
        pDevice->capture = std::thread([work = ClCaptureWork(), hDevice, pCallback = pDevice->pCallback,
                                        pUserData = pDevice->pUserData,
                                        vEvents = EventsOf(pDevice->vEvents, EWhen::eCapture), pGate = pDevice->pGate,
                                        strHold = pDevice->strHoldWhile] {
            if (HoldWhileFileExists(strHold, pGate))
                DeliverEvents(hDevice, pCallback, pUserData, vEvents, pGate);
        });
    }
    return ZUC_OK;
}

ZX_FAKE_EXPORT std::int32_t ZUCTriggerCapture(ZUCHandle hDevice)
{
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    FakeDevice* pDevice = nullptr;
    const std::int32_t nCode = sdk.Check("ZUCTriggerCapture", hDevice, pDevice);
    zxfake::Log("ZUCTriggerCapture " + (pDevice != nullptr ? pDevice->strName : std::string("?")));
    // The gate remembers the trigger, so one that comes before the thread waits is not lost, and a
    // second one changes nothing. With no capture running there is no gate, and the call still
    // succeeds.
    if (nCode == ZUC_OK && pDevice->pGate)
        pDevice->pGate->Open();
    return nCode;
}

ZX_FAKE_EXPORT std::int32_t ZUCStopCapture(ZUCHandle hDevice)
{
    HoldCallIfAsked("ZUCStopCapture");
    FakeSdk& sdk = Sdk();
    // The thread is moved out under the lock and joined after it, so that a callback still running
    // can enter the SDK and finish.
    std::thread capture;
    std::int32_t nCode = ZUC_OK;
    {
        std::lock_guard lock(sdk.mutex);
        FakeDevice* pDevice = nullptr;
        nCode = sdk.Check("ZUCStopCapture", hDevice, pDevice);
        zxfake::Log("ZUCStopCapture " + (pDevice != nullptr ? pDevice->strName : std::string("?")));
        // A refused stop leaves the capture running.
        if (nCode == ZUC_OK)
            capture = sdk.TakeCapture(*pDevice);
    }
    // Once this returns, the capture makes no more callbacks: events already triggered are
    // delivered first, untriggered ones are dropped. If the stop was refused or nothing was
    // running, the thread is empty and there is no wait.
    JoinOutsideLock(std::move(capture));
    return nCode;
}

ZX_FAKE_UNCALLED(ZUCCancelCapture, QRK_ERROR_NOT_IMPLEMENTED)

ZX_FAKE_EXPORT std::int32_t ZUCGetSupportedFeatures(ZUCHandle hDevice, STFeatureInfo* pFeatures, std::uint64_t* pnCount)
{
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    // FromHandle is used instead of Check because Fill takes the scripted answer itself, together
    // with a count it may carry. It also finds the device before the initialization check, so the
    // log can name it even then.
    FakeDevice* pDevice = sdk.FromHandle(hDevice);
    zxfake::Log("ZUCGetSupportedFeatures " + (pDevice != nullptr ? pDevice->strName : std::string("?")) + " " +
            RoomText(pFeatures, pnCount));
    if (!sdk.bInitialized)
        return QRK_ERROR_NOT_INITIALIZED;
    if (pDevice == nullptr)
        return QRK_ERROR_INVALID_PARAMETER;
    return sdk.Fill("ZUCGetSupportedFeatures", pDevice->vSupported, pFeatures, pnCount);
}

ZX_FAKE_EXPORT std::int32_t ZUCSetFeatureByteArray(ZUCHandle hDevice, std::int32_t nFeature, const std::uint8_t* pBytes,
                                               std::uint64_t nSize)
{
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    FakeDevice* pDevice = nullptr;
    const std::int32_t nCode = sdk.Check("ZUCSetFeatureByteArray", hDevice, pDevice);
    zxfake::Log("ZUCSetFeatureByteArray " + (pDevice != nullptr ? pDevice->strName : std::string("?")) + " " +
            std::to_string(nFeature) + " size=" + std::to_string(nSize));
    if (nCode != ZUC_OK)
        return nCode;
    if (pBytes == nullptr && nSize != 0)
        return QRK_ERROR_INVALID_PARAMETER;
    // A feature the device lacked is created, so a later ZUCGetFeatureByteArray finds it and
    // ZUCFakeGetFeature can read back what was set.
    pDevice->features[nFeature].assign(pBytes, pBytes + nSize);
    return ZUC_OK;
}

ZX_FAKE_EXPORT std::int32_t ZUCGetFeatureByteArray(ZUCHandle hDevice, std::int32_t nFeature, std::uint8_t* pBytes,
                                               std::uint64_t* pnSize)
{
    HoldCallIfAsked("ZUCGetFeatureByteArray");
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    FakeDevice* pDevice = sdk.FromHandle(hDevice);
    zxfake::Log("ZUCGetFeatureByteArray " + (pDevice != nullptr ? pDevice->strName : std::string("?")) + " " +
            std::to_string(nFeature) + " " + RoomText(pBytes, pnSize));
    if (!sdk.bInitialized)
        return QRK_ERROR_NOT_INITIALIZED;
    // Neither this refusal nor the one before it takes a scripted answer, so the answer waits for
    // the next valid call.
    if (pDevice == nullptr)
        return QRK_ERROR_INVALID_PARAMETER;
    const auto it = pDevice->features.find(nFeature);
    if (it == pDevice->features.end()) {
        // A scripted answer still comes first, so a test can fail a feature the device lacks.
        return static_cast<std::int32_t>(
            zxfake::TakeScripted("ZUCGetFeatureByteArray").value_or(QRK_ERROR_UNSUPPORTED_FEATURE));
    }
    // Each record is one byte here, so the count is the size in bytes. A caller can pass a null
    // pBytes to learn the size, then call again with that much room.
    return sdk.Fill("ZUCGetFeatureByteArray", it->second, pBytes, pnSize);
}

ZX_FAKE_EXPORT std::int32_t ZUCSetFeatureInteger(ZUCHandle hDevice, std::int32_t nFeature, std::int32_t nValue)
{
    // The value appears in the call log only; it is not put among the device's features, so tests
    // check it by reading the log.
    return LoggedDeviceCall("ZUCSetFeatureInteger", hDevice,
                            " " + std::to_string(nFeature) + " " + std::to_string(nValue));
}

ZX_FAKE_UNCALLED(ZUCGetFeatureInteger, QRK_ERROR_NOT_IMPLEMENTED)

ZX_FAKE_UNCALLED(ZUCSetFeatureIntegerArray, QRK_ERROR_NOT_IMPLEMENTED)

ZX_FAKE_UNCALLED(ZUCGetFeatureIntegerArray, QRK_ERROR_NOT_IMPLEMENTED)

ZX_FAKE_UNCALLED(ZUCSetFeatureDimension, QRK_ERROR_NOT_IMPLEMENTED)

ZX_FAKE_UNCALLED(ZUCGetFeatureDimension, QRK_ERROR_NOT_IMPLEMENTED)

ZX_FAKE_UNCALLED(ZUCSetFeatureDouble, QRK_ERROR_NOT_IMPLEMENTED)

ZX_FAKE_UNCALLED(ZUCGetFeatureDouble, QRK_ERROR_NOT_IMPLEMENTED)

ZX_FAKE_UNCALLED(ZUCSetFeatureDoubleArray, QRK_ERROR_NOT_IMPLEMENTED)

ZX_FAKE_UNCALLED(ZUCGetFeatureDoubleArray, QRK_ERROR_NOT_IMPLEMENTED)

ZX_FAKE_UNCALLED(ZUCSetFeatureComplex, QRK_ERROR_NOT_IMPLEMENTED)

ZX_FAKE_UNCALLED(ZUCGetFeatureComplex, QRK_ERROR_NOT_IMPLEMENTED)

ZX_FAKE_UNCALLED(ZUCCreateMRZHandle, QRK_ERROR_NOT_IMPLEMENTED)

ZX_FAKE_UNCALLED(ZUCSetMRZ, QRK_ERROR_NOT_IMPLEMENTED)

ZX_FAKE_UNCALLED(ZUCGetPropertyA, QRK_ERROR_NOT_IMPLEMENTED)

ZX_FAKE_UNCALLED(ZUCGetPropertyLongA, QRK_ERROR_NOT_IMPLEMENTED)

