// The ZUCFake* control functions (FakeUnifiedCaptureControl.h): the scenario the tests script and
// read back. The call log and the scripted answers are the shared ones (control/FakeCalls.cpp).

#include <chrono>
#include <cstring>

#include "fakes/unifiedcapture/FakeUnifiedCaptureControl.h"
#include "fakes/unifiedcapture/FakeUnifiedCaptureState.h"

using namespace zxucfake;

// ---- Scenario control --------------------------------------------------------------------------

namespace {

// Runs an edit of one device under the lock; -44 for an unknown device.
template <class TEdit>
std::int32_t EditDevice(std::uint32_t nDevice, TEdit edit)
{
    FakeSdk& sdk = Sdk();
    // The lock is held while the edit runs, and the mutex is not recursive, so an edit must not
    // call anything that locks the SDK again.
    std::lock_guard lock(sdk.mutex);
    FakeDevice* pDevice = sdk.FindDevice(nDevice);
    if (pDevice == nullptr)
        return QRK_ERROR_INVALID_PARAMETER;
    return edit(*pDevice);
}

// Clearing the whole field first makes a null text an empty string and ends a copied one with a
// zero. At most nField - 1 bytes are copied, so ten characters in an 8-byte field leave seven and
// the terminator. nField must be at least 1.
void CopyText(char* pField, std::size_t nField, const char* szText)
{
    std::memset(pField, 0, nField);
    if (szText != nullptr)
        std::memcpy(pField, szText, std::min(std::strlen(szText), nField - 1));
}

} // namespace

ZX_FAKE_EXPORT std::int32_t ZUCFakeResetScenario()
{
    // Reset joins the capture threads of the old devices, so no capture callback is running once
    // this returns. The shared call log and scripted answers are left as they are.
    Sdk().Reset();
    // An empty entry name matches no entry point, so a hold or a load that was set but not yet
    // used cannot leak into the next scenario.
    SetHeldCall({}, {});
    SetLoadInCall({}, {});
    return ZUC_OK;
}

ZX_FAKE_EXPORT std::int32_t ZUCFakeAddPlugin(const char* szName, std::uint32_t v1, std::uint32_t v2, std::uint32_t v3,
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

ZX_FAKE_EXPORT std::int32_t ZUCFakeAddDevice(std::uint32_t nFilter, const char* szName)
{
    if (szName == nullptr)
        return QRK_ERROR_INVALID_PARAMETER;
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    // The position in the list is the device number the other controls take, starting at 0 and
    // counting devices of all filters. FakeDevice can be neither copied nor moved; a deque builds
    // it in place and leaves the others where they are.
    sdk.devices.emplace_back(nFilter, szName);
    return ZUC_OK;
}

ZX_FAKE_EXPORT std::int32_t ZUCFakeSetFeature(std::uint32_t nDevice, std::int32_t nFeature, const std::uint8_t* pBytes,
                                          std::uint64_t nSize)
{
    if (pBytes == nullptr && nSize != 0)
        return QRK_ERROR_INVALID_PARAMETER;
    return EditDevice(nDevice, [&](FakeDevice& device) {
        // The whole value is replaced. Size 0 leaves a feature that exists but is empty, which
        // ZUCGetFeatureByteArray answers differently from one the device lacks.
        device.features[nFeature].assign(pBytes, pBytes + nSize);
        return ZUC_OK;
    });
}

ZX_FAKE_EXPORT std::int32_t ZUCFakeAddSupportedFeature(std::uint32_t nDevice, std::int32_t nFeature)
{
    return EditDevice(nDevice, [&](FakeDevice& device) {
        STFeatureInfo info{};
        info.id = nFeature;
        // This list feeds ZUCGetSupportedFeatures only; it neither creates a value nor limits
        // which features can be read or set.
        device.vSupported.push_back(info);
        return ZUC_OK;
    });
}

ZX_FAKE_EXPORT std::int32_t ZUCFakeAddEvent(std::uint32_t nDevice, std::int32_t nEventId)
{
    return EditDevice(nDevice, [&](FakeDevice& device) {
        // Events are delivered in the order added. The new event starts without items, and the
        // item controls that follow fill it until another event of any kind is added.
        device.vEvents.push_back(FakeEvent{nEventId, {}, EWhen::eCapture});
        return ZUC_OK;
    });
}

ZX_FAKE_EXPORT std::int32_t ZUCFakeAddRegistrationEvent(std::uint32_t nDevice, std::int32_t nEventId)
{
    return EditDevice(nDevice, [&](FakeDevice& device) {
        device.vEvents.push_back(FakeEvent{nEventId, {}, EWhen::eRegistration});
        return ZUC_OK;
    });
}

ZX_FAKE_EXPORT std::int32_t ZUCFakeAddReleaseEvent(std::uint32_t nDevice, std::int32_t nEventId)
{
    return EditDevice(nDevice, [&](FakeDevice& device) {
        device.vEvents.push_back(FakeEvent{nEventId, {}, EWhen::eRelease});
        return ZUC_OK;
    });
}

// The file name is copied when a capture starts, so it must be set before ZUCStartCapture and does
// not affect a capture already running. It stays for later captures; an empty name removes it.
ZX_FAKE_EXPORT std::int32_t ZUCFakeHoldCapture(std::uint32_t nDevice, const char* szFile)
{
    if (szFile == nullptr)
        return QRK_ERROR_INVALID_PARAMETER;
    return EditDevice(nDevice, [&](FakeDevice& device) {
        device.strHoldWhile = szFile;
        return ZUC_OK;
    });
}

// The load happens once, in the next matching call, and a second request replaces the first. It
// works only for entry points that go through HoldCallIfAsked.
ZX_FAKE_EXPORT std::int32_t ZUCFakeLoadInCall(const char* szEntry, const char* szLibrary)
{
    if (szEntry == nullptr || szLibrary == nullptr)
        return QRK_ERROR_INVALID_PARAMETER;
    SetLoadInCall(szEntry, szLibrary);
    return ZUC_OK;
}

ZX_FAKE_EXPORT std::int32_t ZUCFakeHoldCall(const char* szEntry, const char* szFile)
{
    if (szEntry == nullptr || szFile == nullptr)
        return QRK_ERROR_INVALID_PARAMETER;
    // There is one held call at a time, so this replaces an earlier one. With "#N" in the name, N
    // must be a number from 1: "#3" lets two calls pass and holds the third.
    SetHeldCall(szEntry, szFile);
    return ZUC_OK;
}

namespace {

std::int32_t AddItem(std::uint32_t nDevice, FakeItem item)
{
    return EditDevice(nDevice, [&](FakeDevice& device) {
        // An item belongs to the event added last, whether it is a capture, registration or
        // release event, so an event must be added first.
        if (device.vEvents.empty())
            return QRK_ERROR_INVALID_PARAMETER;
        device.vEvents.back().vItems.push_back(std::move(item));
        return ZUC_OK;
    });
}

} // namespace

ZX_FAKE_EXPORT std::int32_t ZUCFakeAddImageItem(std::uint32_t nDevice, std::int32_t nImageType, const std::uint8_t* pBytes,
                                            std::uint64_t nSize)
{
    if (pBytes == nullptr && nSize != 0)
        return QRK_ERROR_INVALID_PARAMETER;
    FakeItem item;
    item.nKind = ZUC_ITEM_IMAGE;
    item.nValue = nImageType;
    // The bytes are copied, so the caller may free its buffer. The callback receives the image
    // type and a pointer to this copy, but not the size.
    item.vBytes.assign(pBytes, pBytes + nSize);
    return AddItem(nDevice, std::move(item));
}

ZX_FAKE_EXPORT std::int32_t ZUCFakeAddErrorItem(std::uint32_t nDevice, std::int32_t nCode, const char* szText)
{
    FakeItem item;
    item.nKind = ZUC_ITEM_ERROR;
    item.nValue = nCode;
    // A null text becomes an empty string, so the callback still gets a valid text pointer. Use
    // ZUCFakeAddNullItem for an item without a payload.
    item.strText = szText != nullptr ? szText : "";
    return AddItem(nDevice, std::move(item));
}

ZX_FAKE_EXPORT std::int32_t ZUCFakeAddNullItem(std::uint32_t nDevice, std::int32_t nKind)
{
    FakeItem item;
    item.nKind = nKind;
    item.bNullPayload = true;
    return AddItem(nDevice, std::move(item));
}

ZX_FAKE_EXPORT std::int32_t ZUCFakeWaitForQuietCaptures(std::uint32_t nBoundMs)
{
    // A capture waiting at its trigger gate counts as quiet, while one held by a file counts as
    // busy. The SDK lock is not taken, so the captures can go on during the wait.
    return Activity().WaitUntilQuiet(std::chrono::milliseconds(nBoundMs)) ? ZUC_OK : 1;
}

ZX_FAKE_EXPORT std::uint64_t ZUCFakeGetCallbackThread()
{
    return g_nCallbackThread.load();
}

ZX_FAKE_EXPORT std::uint64_t ZUCFakeGetFeature(std::uint32_t nDevice, std::int32_t nFeature, std::uint8_t* pBuffer,
                                           std::uint64_t nRoom)
{
    FakeSdk& sdk = Sdk();
    std::lock_guard lock(sdk.mutex);
    const FakeDevice* pDevice = sdk.FindDevice(nDevice);
    if (pDevice == nullptr)
        return UINT64_MAX;
    // UINT64_MAX marks an unknown device or a missing feature, because 0 is the valid size of an
    // empty one.
    const auto it = pDevice->features.find(nFeature);
    if (it == pDevice->features.end())
        return UINT64_MAX;
    // The full size is returned even when less was copied: a 10-byte value with room for 4 copies
    // 4 bytes and returns 10. A null buffer just asks for the size.
    if (pBuffer != nullptr)
        std::memcpy(pBuffer, it->second.data(), std::min<std::uint64_t>(nRoom, it->second.size()));
    return it->second.size();
}
