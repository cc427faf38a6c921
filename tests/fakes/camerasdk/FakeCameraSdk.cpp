// A stand-in for the maker's camera SDK with a QNS1 unit behind it (FakeCameraControl.h lists the
// controls). ZCMInitialize logs "ZCMInitialize <text>" and answers 0, ZCMUninitialize logs its name
// and answers 0; entry points the tools never call log their bare name and answer -106. Scripted
// answers (ZXFakeScriptAnswer) override ZCMInitialize, ZCMUninitialize, ZCMEnumerateDevices and
// ZCMCreateDeviceHandle. As the SDK, it refuses every call but ZCMInitialize while it is not
// initialised (-2), handles it did not create or has destroyed (-44) and device commands with an
// output, which mode 3 does not take (-44). A handle left at ZCMUninitialize stays counted by
// ZXCameraFakeOpenHandles, so a leak shows. ZXCameraFakeHold keeps one call of an entry point inside
// the fake, as a hung device would, until the test lets it go.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakes/control/FakeCalls.h"
#include "foundation/ErrorCodes.h"
#include "sdk/CameraSdkAbi.h"

namespace {

// Each entry point the tools use begins by building a ClHoldPoint, where a test may park the call,
// and then works on the one STUnit under its mutex, after most of its logging and scripted
// answers. A flash access runs from an enumerated record to a handle, then through ZCMExecute
// twice: one command stores a sector address on the handle, the next moves the 32 bytes there. The
// ZXCameraFake exports are the test's side and set up, inspect or clear the same state. The hold
// has a mutex of its own, and no thread here owns both at once, so a parked call never blocks the
// test's controls.
constexpr std::uint32_t kFlashBase = 0x08060000;
// With 32-byte sectors this makes 4096 of them, the last at 0x0807FFE0.
constexpr std::uint32_t kFlashSize = 0x20000;
constexpr std::uint32_t kSector = 32;
// First four bytes of every record that enumeration writes; ZCMCreateDeviceHandle refuses a record
// without them.
constexpr char kRecordMark[4] = {'Z', 'C', 'A', 'M'};

using CameraId = std::pair<std::uint32_t, std::uint64_t>; // type, index within the type

// How many cameras of one type an enumeration reports. With nFirst 2 and nLater 1, a size query
// answers 2 and the listing call after it finds only 1.
struct STCounts
{
    std::uint64_t nFirst = 0;
    std::uint64_t nLater = 0;
    unsigned nAnswered = 0;
};

// One open handle; its address is the handle value the caller gets. The flash address belongs to
// the handle, so two handles on one camera keep separate addresses but share the flash bytes.
struct STOpenCamera
{
    CameraId id;
    std::uint32_t nAddress = 0;
    // A transfer is refused until an address was accepted on this handle.
    bool bAddressSet = false;
};

struct STUnit
{
    // Guards all the fields below; Flash and RunFlashCommand expect the caller to hold it.
    std::mutex mutex;
    std::map<std::uint32_t, STCounts> cameras;
    // Keyed by camera and not by handle, so written bytes outlive closing the handle and
    // ZCMUninitialize, until the reset.
    std::map<CameraId, std::vector<std::uint8_t>> flashes;
    // Owns the open cameras. The key is the raw pointer, so a stale or foreign handle is looked up
    // by value and never dereferenced.
    std::map<STOpenCamera*, std::unique_ptr<STOpenCamera>> handles;
    std::uint64_t nExecutes = 0;
    // Number of the ZCMExecute call that fails, counted from 1. As the counter is raised before
    // the comparison, 0 means no call fails.
    std::uint64_t nFailAt = 0;
    std::int32_t nFailStatus = 0;
    bool bInitialized = false;
};

STUnit& Unit()
{
    static STUnit unit;
    return unit;
}

// A call held at the top of its entry point (ZXCameraFakeHold).
struct STHold
{
    std::mutex mutex;
    std::condition_variable changed;
    std::string strEntry;
    // Calls of strEntry until the held one (1: the next); 0: none is held.
    std::uint64_t nCallsLeft = 0;
    // The three flags follow the held call: it has arrived, it may go on, it has left. bReturned
    // can come without bReleased when the hold times out. ZXCameraFakeHold and the reset clear
    // them together.
    bool bEntered = false;
    bool bReleased = false;
    bool bReturned = false;
};

// Below the bound the tests give the wait for a held call, so that a test that never lets go still ends.
constexpr auto kHoldLimit = std::chrono::seconds(20);

STHold& Hold()
{
    static STHold hold;
    return hold;
}

// Holds the call ZXCameraFakeHold names until it is released, and notes when that call leaves its
// entry point.
class ClHoldPoint
{
public:
    explicit ClHoldPoint(const char* szEntry)
    {
        STHold& hold = Hold();
        std::unique_lock lock(hold.mutex);
        // The order of the tests matters: only calls of the named entry point use up the count.
        // With a count of 2 the first call lowers it to 1 and passes, the second reaches 0 and is
        // held, and later ones see 0 and pass.
        if (hold.strEntry != szEntry || hold.nCallsLeft == 0 || --hold.nCallsLeft != 0)
            return;
        m_bHeld = true;
        // The hold's mutex is not kept while logging. No other call can claim the same hold in
        // this gap, as the count is already 0.
        lock.unlock();
        // Logged first: a test that sees the hold entered finds it in the log.
        zxfake::Log(std::string(szEntry) + " held");
        lock.lock();
        hold.bEntered = true;
        hold.changed.notify_all();
        // Waiting gives the mutex up, so the test can get in to release. The predicate is checked
        // first, so a release that came before this point is not missed.
        if (!hold.changed.wait_for(lock, kHoldLimit, [&hold] { return hold.bReleased; }))
            std::fprintf(stderr, "fake camera SDK: %s was not released in 20 s; it goes on\n", szEntry);
    }
    // The hold point is the first local of its entry point and so is destroyed last, after the
    // unit's lock is gone. Whoever waits for bReturned can then take the unit.
    ~ClHoldPoint()
    {
        if (!m_bHeld)
            return;
        STHold& hold = Hold();
        const std::lock_guard lock(hold.mutex);
        hold.bReturned = true;
        hold.changed.notify_all();
    }
    // A copy would report the call as returned when the copy dies, while the call is still inside.
    ClHoldPoint(const ClHoldPoint&) = delete;
    ClHoldPoint& operator=(const ClHoldPoint&) = delete;

private:
    bool m_bHeld = false;
};

// Lets a held call go and waits, nWaitMs at most, until it has left the fake; true when none is inside.
bool ReleaseHold(std::uint32_t nWaitMs)
{
    STHold& hold = Hold();
    std::unique_lock lock(hold.mutex);
    // Set even when no call has arrived yet; one that reaches the hold later then passes without
    // waiting, until ZXCameraFakeHold or the reset clears the flag.
    hold.bReleased = true;
    hold.changed.notify_all();
    return hold.changed.wait_for(lock, std::chrono::milliseconds(nWaitMs),
                                 [&hold] { return !hold.bEntered || hold.bReturned; });
}

std::string Name(const CameraId& id)
{
    return std::to_string(id.first) + "/" + std::to_string(id.second);
}

std::string Hex(std::uint32_t nValue)
{
    char szText[16];
    std::snprintf(szText, sizeof(szText), "0x%08X", nValue);
    return szText;
}

// The first access creates the camera's flash in the erased state, all 0xFF. The reference points
// into the unit's map, so use it only under the unit's mutex.
std::vector<std::uint8_t>& Flash(STUnit& unit, const CameraId& id)
{
    auto& vFlash = unit.flashes[id];
    if (vFlash.empty())
        vFlash.assign(kFlashSize, 0xFF);
    return vFlash;
}

// One flash command on an open camera; anything off the command layout answers -44.
std::int32_t RunFlashCommand(STUnit& unit, STOpenCamera& camera, const STZCMFlashPayload& payload)
{
    if (payload.request != ZCM_FLASH_REQUEST || payload.data == nullptr)
        return QRK_ERROR_INVALID_PARAMETER;
    if (payload.operation == ZCM_FLASH_SET_ADDRESS) {
        if (payload.length != 4 || payload.direction != ZCM_DIRECTION_TO_DEVICE)
            return QRK_ERROR_INVALID_PARAMETER;
        std::uint32_t nAddress = 0;
        std::memcpy(&nAddress, payload.data, 4);
        // Logged before the range check, so a refused address shows in the log too.
        zxfake::Log("ZCMExecute address " + Hex(nAddress));
        // The upper bound leaves room for a whole sector: 0x0807FFE0 passes, 0x08080000 does not.
        // 0x08060010 fails as it is no multiple of 32. A refused address leaves the handle's
        // earlier one in force.
        if (nAddress % kSector != 0 || nAddress < kFlashBase || nAddress > kFlashBase + kFlashSize - kSector)
            return QRK_ERROR_INVALID_PARAMETER;
        camera.nAddress = nAddress;
        camera.bAddressSet = true;
        return ZCM_OK;
    }
    if (payload.operation != ZCM_FLASH_TRANSFER || payload.length != kSector || !camera.bAddressSet)
        return QRK_ERROR_INVALID_PARAMETER;
    // Turns the device address into an offset, for example 0x08060040 into 64. The range check at
    // set-address keeps the 32 bytes inside the buffer. A transfer does not advance the address,
    // so a second one without a new address meets the same sector.
    std::uint8_t* pSector = Flash(unit, camera.id).data() + (camera.nAddress - kFlashBase);
    if (payload.direction == ZCM_DIRECTION_FROM_DEVICE) {
        zxfake::Log("ZCMExecute read " + Hex(camera.nAddress));
        std::memcpy(payload.data, pSector, kSector);
        return ZCM_OK;
    }
    if (payload.direction == ZCM_DIRECTION_TO_DEVICE) {
        zxfake::Log("ZCMExecute write " + Hex(camera.nAddress));
        // A write replaces the sector outright; no erase has to come first.
        std::memcpy(pSector, payload.data, kSector);
        return ZCM_OK;
    }
    return QRK_ERROR_INVALID_PARAMETER;
}

} // namespace

ZX_FAKE_EXPORT std::int32_t ZCMInitialize(const char* szConfiguration)
{
    const ClHoldPoint holdPoint("ZCMInitialize");
    zxfake::Log(std::string("ZCMInitialize ") + (szConfiguration != nullptr ? szConfiguration : "(null)"));
    const auto nCode = static_cast<std::int32_t>(zxfake::TakeScripted("ZCMInitialize").value_or(ZCM_OK));
    STUnit& unit = Unit();
    const std::lock_guard lock(unit.mutex);
    // A failing scripted answer leaves the state as it was. Initialising is a flag and not a
    // count, so one successful ZCMUninitialize ends any number of ZCMInitialize calls.
    if (nCode == ZCM_OK)
        unit.bInitialized = true;
    return nCode;
}

ZX_FAKE_EXPORT std::int32_t ZCMUninitialize()
{
    const ClHoldPoint holdPoint("ZCMUninitialize");
    STUnit& unit = Unit();
    const std::lock_guard lock(unit.mutex);
    const auto nCode = zxfake::Answer("ZCMUninitialize", unit.bInitialized ? ZCM_OK : QRK_ERROR_NOT_INITIALIZED);
    // After a scripted failure the unit stays initialised. Open handles are not touched on either
    // path.
    if (nCode == ZCM_OK)
        unit.bInitialized = false;
    return nCode;
}

ZX_FAKE_EXPORT std::int32_t ZCMEnumerateDevices(STZCMDeviceInfo* pDevices, std::uint64_t* pnCount,
                                                std::uint32_t nCameraType)
{
    const ClHoldPoint holdPoint("ZCMEnumerateDevices");
    if (pnCount == nullptr)
        return QRK_ERROR_INVALID_PARAMETER;
    zxfake::Log("ZCMEnumerateDevices type=" + std::to_string(nCameraType) +
                " room=" + (pDevices == nullptr ? std::string("null") : std::to_string(*pnCount)));
    // A scripted answer returns before the unit is consulted: the caller's count stays unchanged
    // and the call does not use up the nFirst answer.
    if (const auto scripted = zxfake::TakeScripted("ZCMEnumerateDevices"))
        return static_cast<std::int32_t>(*scripted);
    STUnit& unit = Unit();
    const std::lock_guard lock(unit.mutex);
    if (!unit.bInitialized)
        return QRK_ERROR_NOT_INITIALIZED;
    // A type that was never set gets a zero entry here, so it lists no cameras and answers 0, even
    // for a null buffer.
    STCounts& counts = unit.cameras[nCameraType];
    const std::uint64_t nCount = counts.nAnswered++ == 0 ? counts.nFirst : counts.nLater;
    // The room must be read before the count is written over it. With 3 cameras and room for 2,
    // the caller gets the size error, a count of 3 and no records.
    const std::uint64_t nRoom = pDevices == nullptr ? 0 : *pnCount;
    *pnCount = nCount;
    if (nCount > nRoom)
        return QRK_ERROR_SIZE_TOO_SMALL;
    for (std::uint64_t i = 0; i < nCount; ++i) {
        STZCMDeviceInfo& record = pDevices[i];
        std::memset(record.data, 0, sizeof(record.data));
        std::memcpy(record.data, kRecordMark, 4);
        // The record carries the type at byte 4 and the index at byte 8, which is where
        // ZCMCreateDeviceHandle reads them back.
        std::memcpy(record.data + 4, &nCameraType, 4);
        std::memcpy(record.data + 8, &i, 8);
    }
    return ZCM_OK;
}

ZX_FAKE_EXPORT std::int32_t ZCMCreateDeviceHandle(ZCMHandle* phDevice, const STZCMDeviceInfo* pDevice)
{
    const ClHoldPoint holdPoint("ZCMCreateDeviceHandle");
    // Only the mark is checked, not the current camera count, so a record from an earlier
    // enumeration still opens after the count has dropped.
    if (phDevice == nullptr || pDevice == nullptr || std::memcmp(pDevice->data, kRecordMark, 4) != 0) {
        zxfake::Log("ZCMCreateDeviceHandle invalid");
        return QRK_ERROR_INVALID_PARAMETER;
    }
    auto pCamera = std::make_unique<STOpenCamera>();
    std::memcpy(&pCamera->id.first, pDevice->data + 4, 4);
    std::memcpy(&pCamera->id.second, pDevice->data + 8, 8);
    zxfake::Log("ZCMCreateDeviceHandle " + Name(pCamera->id));
    // A scripted answer returns before the handle is registered, so the open-handle count does not
    // change.
    if (const auto scripted = zxfake::TakeScripted("ZCMCreateDeviceHandle"))
        return static_cast<std::int32_t>(*scripted);
    STUnit& unit = Unit();
    const std::lock_guard lock(unit.mutex);
    if (!unit.bInitialized)
        return QRK_ERROR_NOT_INITIALIZED;
    // Taken before the move, which leaves pCamera empty.
    STOpenCamera* pKey = pCamera.get();
    unit.handles.emplace(pKey, std::move(pCamera));
    *phDevice = pKey;
    return ZCM_OK;
}

ZX_FAKE_EXPORT std::int32_t ZCMDestroyHandle(ZCMHandle* phDevice)
{
    const ClHoldPoint holdPoint("ZCMDestroyHandle");
    STUnit& unit = Unit();
    const std::lock_guard lock(unit.mutex);
    if (!unit.bInitialized) {
        zxfake::Log("ZCMDestroyHandle uninitialized");
        return QRK_ERROR_NOT_INITIALIZED;
    }
    // A null address is treated like an unknown handle, and so is a handle already destroyed.
    const auto it = phDevice == nullptr ? unit.handles.end() : unit.handles.find(static_cast<STOpenCamera*>(*phDevice));
    if (it == unit.handles.end()) {
        zxfake::Log("ZCMDestroyHandle invalid");
        return QRK_ERROR_INVALID_PARAMETER;
    }
    // The name is read before the erase, which frees the camera it comes from.
    zxfake::Log("ZCMDestroyHandle " + Name(it->second->id));
    unit.handles.erase(it);
    *phDevice = nullptr;
    return ZCM_OK;
}

ZX_FAKE_EXPORT std::int32_t ZCMExecute(ZCMHandle hDevice, std::int32_t nMode, void* pInput, std::uint64_t nInputSize,
                                       void* pOutput, std::uint64_t nOutputSize)
{
    const ClHoldPoint holdPoint("ZCMExecute");
    STUnit& unit = Unit();
    const std::lock_guard lock(unit.mutex);
    // Every call counts, refused ones included, and the chosen one fails before any other check.
    // As one sector takes an address call and a transfer, failing call 3 hits the address of the
    // second sector.
    if (++unit.nExecutes == unit.nFailAt) {
        zxfake::Log("ZCMExecute fails " + std::to_string(unit.nFailStatus));
        return unit.nFailStatus;
    }
    if (!unit.bInitialized) {
        zxfake::Log("ZCMExecute uninitialized");
        return QRK_ERROR_NOT_INITIALIZED;
    }
    const auto it = unit.handles.find(static_cast<STOpenCamera*>(hDevice));
    if (it == unit.handles.end() || nMode != ZCM_EXECUTE_DEVICE_COMMAND || pInput == nullptr ||
        nInputSize != sizeof(STZCMCommand) || pOutput != nullptr || nOutputSize != 0) {
        zxfake::Log("ZCMExecute invalid");
        return QRK_ERROR_INVALID_PARAMETER;
    }
    // Copied out of the untyped buffer, so the caller's pointer needs no particular alignment.
    STZCMCommand command;
    std::memcpy(&command, pInput, sizeof(command));
    if (command.id != ZCM_COMMAND_FLASH || command.payloadLength != sizeof(STZCMFlashPayload) ||
        command.payload == nullptr) {
        zxfake::Log("ZCMExecute invalid");
        return QRK_ERROR_INVALID_PARAMETER;
    }
    STZCMFlashPayload payload;
    std::memcpy(&payload, command.payload, sizeof(payload));
    return RunFlashCommand(unit, *it->second, payload);
}

ZX_FAKE_EXPORT void ZXCameraFakeReset()
{
    // Must come first: clearing the flags while a call is still parked would take away its release
    // and leave it waiting for the time limit.
    ReleaseHold(static_cast<std::uint32_t>(std::chrono::milliseconds(kHoldLimit).count()));
    {
        // The inner block gives up the hold's mutex before the unit's is taken.
        STHold& hold = Hold();
        const std::lock_guard lock(hold.mutex);
        hold.strEntry.clear();
        hold.nCallsLeft = 0;
        hold.bEntered = hold.bReleased = hold.bReturned = false;
    }
    STUnit& unit = Unit();
    const std::lock_guard lock(unit.mutex);
    unit.cameras.clear();
    unit.flashes.clear();
    // Frees handles the test left open; their old values are then refused as unknown.
    unit.handles.clear();
    unit.nExecutes = 0;
    unit.nFailAt = 0;
    unit.nFailStatus = 0;
    unit.bInitialized = false;
}

ZX_FAKE_EXPORT void ZXCameraFakeSetCameras(std::uint32_t nType, std::uint64_t nFirst, std::uint64_t nLater)
{
    STUnit& unit = Unit();
    const std::lock_guard lock(unit.mutex);
    // Starts the answers over, so the next enumeration of this type reports nFirst again.
    unit.cameras[nType] = {nFirst, nLater, 0};
}

ZX_FAKE_EXPORT void ZXCameraFakeSetFlash(std::uint32_t nType, std::uint64_t nIndex, const std::uint8_t* pData,
                                         std::uint64_t nSize)
{
    STUnit& unit = Unit();
    const std::lock_guard lock(unit.mutex);
    std::vector<std::uint8_t>& vFlash = unit.flashes[{nType, nIndex}];
    vFlash.assign(kFlashSize, 0xFF);
    // Replaces the camera's whole flash: bytes beyond its size are dropped, and a shorter input
    // leaves 0xFF behind it.
    std::copy_n(pData, std::min<std::uint64_t>(nSize, kFlashSize), vFlash.begin());
}

ZX_FAKE_EXPORT void ZXCameraFakeFailExecuteAt(std::uint64_t nCall, std::int32_t nStatus)
{
    STUnit& unit = Unit();
    const std::lock_guard lock(unit.mutex);
    // The call counter is not restarted here, so a number already passed since the reset never
    // fails.
    unit.nFailAt = nCall;
    unit.nFailStatus = nStatus;
}

ZX_FAKE_EXPORT void ZXCameraFakeHold(const char* szEntry, std::uint64_t nCall)
{
    STHold& hold = Hold();
    const std::lock_guard lock(hold.mutex);
    hold.strEntry = szEntry;
    hold.nCallsLeft = nCall;
    // Clears the marks of an earlier hold; a leftover release would let the next held call
    // straight through.
    hold.bEntered = hold.bReleased = hold.bReturned = false;
}

ZX_FAKE_EXPORT bool ZXCameraFakeWaitHoldEntered(std::uint32_t nWaitMs)
{
    STHold& hold = Hold();
    std::unique_lock lock(hold.mutex);
    // A wait of 0 just reads the current state. The answer stays true after the held call has
    // left, until the next ZXCameraFakeHold or reset.
    return hold.changed.wait_for(lock, std::chrono::milliseconds(nWaitMs), [&hold] { return hold.bEntered; });
}

ZX_FAKE_EXPORT bool ZXCameraFakeRelease(std::uint32_t nWaitMs)
{
    return ReleaseHold(nWaitMs);
}

ZX_FAKE_EXPORT std::uint64_t ZXCameraFakeOpenHandles()
{
    STUnit& unit = Unit();
    const std::lock_guard lock(unit.mutex);
    return unit.handles.size();
}

ZX_FAKE_UNCALLED(ZCMGetVersionA, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetErrorDescriptionA, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMRegisterCallback, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMListAvailablePlugins, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMListSupportedDevices, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMSetCaptureMode, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMStartCapture, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMStopCamera, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMStopCapture, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetSupportedFeatures, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMSetFeatureInteger, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetFeatureInteger, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMCreateDeviceHandleFromPath, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMSetFeatureIntegerArray, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetFeatureIntegerArray, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetFrameDefinition, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMSetFrameDefinition, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetAdvancedConfiguration, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMSetAdvancedConfiguration, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetSupportedFrameDefinition, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetVersionPlugin, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMRegisterDevice, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMUnregisterDevice, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMSetFeatureDouble, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetFeatureDouble, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMSetFeatureByteArray, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetFeatureByteArray, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMSetFrameTransformation, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetFrameTransformation, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetFeatureRangeDouble, QRK_ERROR_NOT_IMPLEMENTED)
