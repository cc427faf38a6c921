// A stand-in for the sensor vendor's scan library, driven by a scenario of devices on interfaces
// (FakeKMScanApiControl.h). kmScanGetVersion fills the library's version (major
// ZX_FAKE_KM_VERSION_MAJOR, default 10, unless the scenario sets it) and answers
// ZX_FAKE_KM_VERSION_ANSWER (default 1) or a scripted answer; its log line is
// "kmScanGetVersion <null|device> size=<size field>". kmScanGlobalSetOptions answers 1 or a
// scripted answer ("kmScanGlobalSetOptions <option> <value|null>"). The entry points the system
// binds but never calls log their name and answer 0. kmScanGetExtMemorySize reports the size of
// the device's memory, or a scripted size in its place. Images: pixel i of a dose image is
// (i + dose) mod 256, a dark image is 16 throughout, a backlight image 240.

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fakes/control/FakeCalls.h"
#include "fakes/kmscanapi/FakeKMScanApiControl.h"
#include "sdk/KMScanApiAbi.h"

#ifndef ZX_FAKE_KM_VERSION_MAJOR
#define ZX_FAKE_KM_VERSION_MAJOR 10
#endif
#ifndef ZX_FAKE_KM_VERSION_ANSWER
#define ZX_FAKE_KM_VERSION_ANSWER KMSCAN_SUCCEEDED
#endif

namespace {

// These are values for kmScanGetLastError, not return codes: the failing entry point itself
// returns KMSCAN_FAILED or a null handle.
constexpr std::int32_t kErrorNoDevice = 2;
constexpr std::int32_t kErrorInvalidHandle = 6;
constexpr std::int32_t kErrorInvalidParameter = 87;
// The status each interface has after a reset, until KMFakeSetDevice or KMFakeSetInterfaceStatus
// changes it.
constexpr std::int32_t kStatusEmpty = 1;
constexpr std::uint8_t kDarkPixel = 16;
constexpr std::uint8_t kBacklightPixel = 240;

// What is plugged into one interface. The address of this object is the handle the fake gives out,
// and a default-constructed one stands for an empty interface.
struct Device
{
    bool bPresent = false;
    bool bOpen = false;
    std::uint8_t nModel = 0;
    std::array<std::uint8_t, KMSCAN_SERIAL_BYTES> serial{};
    std::array<std::uint16_t, 4> hardware{};
    std::array<std::uint16_t, 4> firmware{};
    std::int32_t nFlags = 0;
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
    // Starts out equal to the normal size and is changed on its own by KMFakeSetRawImageSize; the
    // half-resolution option does not touch it.
    std::int32_t nRawWidth = 0;
    std::int32_t nRawHeight = 0;
    std::uint32_t nOptions = 0;
    std::uint32_t nPinWord = 0;
    std::vector<std::uint8_t> memory;
    // Oldest first. Each image taken through Image() uses up one frame, as long as any are queued.
    std::deque<std::vector<std::uint8_t>> frames;
};

// The state the entry points act on. They lock the mutex through a Call object, the KMFake
// controls and kmScanGetLastError lock it directly.
struct Scenario
{
    std::mutex mutex;
    std::array<std::int32_t, KMSCAN_INTERFACE_COUNT> status{};
    // A fixed array, so that handles, which point at its elements, keep their address over a
    // reset.
    std::array<Device, KMSCAN_INTERFACE_COUNT> devices;
    std::array<std::uint16_t, 4> version{};
    std::int32_t nLastError = 0;
    int nOpen = 0;
    // Calls made so far by entry point. The first call has number 1, which leaves 0 free to mean
    // every call in the failures and the holds.
    std::map<std::string, int, std::less<>> calls;
    // Entry point, then call number, then the last error to set. Number 0 covers the calls that
    // have no number of their own here.
    std::map<std::string, std::map<int, std::int32_t>, std::less<>> failures;
    std::FILE* pFunctionLog = nullptr;

    Scenario() { Reset(); }
    ~Scenario() { CloseFunctionLog(); }

    // Does not lock: apart from the constructor, the caller must hold the mutex. Handles given out
    // before are refused afterwards, because every device is back to not open.
    void Reset()
    {
        status.fill(kStatusEmpty);
        devices.fill(Device{});
        version = {ZX_FAKE_KM_VERSION_MAJOR, 2, 0, 0};
        nLastError = 0;
        nOpen = 0;
        calls.clear();
        failures.clear();
        CloseFunctionLog();
    }

    void CloseFunctionLog()
    {
        if (pFunctionLog != nullptr)
            std::fclose(pFunctionLog);
        // Set to null so that the next reset or the destructor does not close the same file twice.
        pFunctionLog = nullptr;
    }
};

Scenario& TheScenario()
{
    static Scenario scenario;
    return scenario;
}

// Calls held until the test releases them, apart from the scenario so that a held call blocks
// nothing but its caller.
struct Holds
{
    // Below any bound a test waits for, above the shortened bounds the tests give the program.
    static constexpr auto kLimit = std::chrono::seconds(60);

    std::mutex mutex;
    std::condition_variable changed;
    // Entry point to the call numbers to hold. Matching does not use an entry up; it stays until
    // the next release.
    std::map<std::string, std::set<int>, std::less<>> calls;
    // Raised by each release: a call held before it goes on.
    std::uint64_t nRelease = 0;
    // Calls waiting in HoldHere right now.
    int nHeld = 0;
    // Held calls that have since run to the end of their entry point, counted from the last
    // KMFakeReset.
    int nEnded = 0;

    // The caller must hold the mutex. With {2} stored only the second call matches, with {0} every
    // call does.
    bool Matches(const std::string& strEntry, int nCall) const
    {
        const auto it = calls.find(strEntry);
        return it != calls.end() && (it->second.contains(nCall) || it->second.contains(0));
    }

    // The caller must hold the mutex. Raising nRelease is what wakes the held calls; clearing the
    // entries keeps later calls from being held.
    void Release()
    {
        calls.clear();
        ++nRelease;
        changed.notify_all();
    }
};

Holds& TheHolds()
{
    static Holds holds;
    return holds;
}

// Returns once the holds are released, or after the limit.
void HoldHere(const char* szEntry)
{
    Holds& h = TheHolds();
    std::unique_lock lock(h.mutex);
    // Taken under the lock, so that only a release after this point ends the wait.
    const std::uint64_t nRelease = h.nRelease;
    ++h.nHeld;
    // Wakes a test in KMFakeWaitForHolds, which watches nHeld.
    h.changed.notify_all();
    if (!h.changed.wait_for(lock, Holds::kLimit, [&h, nRelease] { return h.nRelease != nRelease; }))
        std::fprintf(stderr, "fake scan library: %s was held 60 s without a release; it goes on\n", szEntry);
    --h.nHeld;
}

// Kept apart from HoldHere because a released call still has its work to do: only the end of its
// Call object counts as ended.
void EndHeldCall()
{
    Holds& h = TheHolds();
    const std::lock_guard lock(h.mutex);
    ++h.nEnded;
    h.changed.notify_all();
}

// One call of an entry point: holds the scenario for its duration, logs the call and tells
// whether the scenario makes it fail (the last error then set).
class Call
{
public:
    Call(const char* szEntry, const std::string& strArguments) : m_Lock(TheScenario().mutex)
    {
        Scenario& s = TheScenario();
        const std::string strLine = strArguments.empty() ? szEntry : std::string(szEntry) + " " + strArguments;
        // Logged before the hold, so a test sees a held call in the log while it is still waiting.
        // This differs from ClHoldPoint, where a call waits before it logs.
        zxfake::Log(strLine);
        if (s.pFunctionLog != nullptr) {
            std::fprintf(s.pFunctionLog, "%s\n", strLine.c_str());
            // Flushed at once, so that the file can be read while the fake still has it open.
            std::fflush(s.pFunctionLog);
        }
        // Counted before the hold and the failure are looked up, so both go by the same number,
        // and a failing call counts too.
        const int nCall = ++s.calls[szEntry];
        bool bHold = false;
        {
            // The hold mutex is taken inside the scenario mutex here. Code that holds the hold
            // mutex must therefore not lock the scenario, or two threads could block each other.
            const std::lock_guard holdLock(TheHolds().mutex);
            bHold = TheHolds().Matches(szEntry, nCall);
        }
        if (bHold) {
            m_bHeld = true;
            // Given up while waiting, so that other entry points and the controls go on working.
            // The scenario may have changed by the time it is locked again.
            m_Lock.unlock();
            HoldHere(szEntry);
            m_Lock.lock();
        }
        // Looked up after the hold, so a failure set while the call was waiting still applies to
        // it, under the number it got on entry.
        const auto it = s.failures.find(szEntry);
        if (it == s.failures.end())
            return;
        // A failure for this very number wins over the one for all calls. With {2: 5, 0: 7} the
        // second call leaves 5 as the last error and every other call leaves 7.
        auto failure = it->second.find(nCall);
        if (failure == it->second.end())
            failure = it->second.find(0);
        if (failure != it->second.end()) {
            // Only noted here: the entry point has to ask ScriptedFailure and return the failure
            // itself.
            m_bScriptedFailure = true;
            s.nLastError = failure->second;
        }
    }

    ~Call()
    {
        // A call that was not held leaves the unlocking to m_Lock.
        if (!m_bHeld)
            return;
        // Unlocked before the end is announced, so that a test woken by it does not find the
        // scenario still taken by this call, and so that the two mutexes are not nested here.
        m_Lock.unlock();
        EndHeldCall();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    bool ScriptedFailure() const { return m_bScriptedFailure; }

    // Returns KMSCAN_FAILED so that a caller can set the error and leave in one statement; Open
    // ignores the result and returns null.
    std::int32_t Fail(std::int32_t nLastError)
    {
        TheScenario().nLastError = nLastError;
        return KMSCAN_FAILED;
    }

    // The open device behind a handle, or null (the last error then set).
    Device* OpenDevice(KMScanHandle hDevice)
    {
        // The handle is compared with the known addresses and never dereferenced, so a made-up
        // pointer is refused just like the handle of a closed device.
        for (Device& device : TheScenario().devices)
            if (&device == hDevice && device.bOpen)
                return &device;
        Fail(kErrorInvalidHandle);
        return nullptr;
    }

private:
    std::unique_lock<std::mutex> m_Lock;
    bool m_bScriptedFailure = false;
    bool m_bHeld = false;
};

// Joins the values with single spaces for the log line: {3, 5} becomes "3 5", an empty list an
// empty text.
std::string Numbers(std::initializer_list<long long> values)
{
    std::string strText;
    for (const long long nValue : values) {
        if (!strText.empty())
            strText += ' ';
        strText += std::to_string(nValue);
    }
    return strText;
}

// Shared by both ways of opening. A scripted failure is checked first, because the checks below
// would overwrite its last error.
KMScanHandle Open(Call& call, std::int32_t nInterface)
{
    if (call.ScriptedFailure())
        return nullptr;
    Scenario& s = TheScenario();
    if (nInterface < 0 || nInterface >= KMSCAN_INTERFACE_COUNT) {
        call.Fail(kErrorNoDevice);
        return nullptr;
    }
    Device& device = s.devices[static_cast<std::size_t>(nInterface)];
    // An absent device, one already open and one told to fail all leave the same last error. A
    // device can thus be opened once at a time.
    if (!device.bPresent || device.bOpen || (device.nFlags & KMFAKE_FAIL_OPEN) != 0) {
        call.Fail(kErrorNoDevice);
        return nullptr;
    }
    device.bOpen = true;
    ++s.nOpen;
    // Points into the scenario's array, so there is nothing to free when the device is closed.
    return &device;
}

void FillPixels(std::uint8_t* pPixels, std::size_t nCount, int nDose)
{
    // With dose 250, pixel 0 is 250, pixel 5 is 255 and pixel 6 starts again at 0. A negative dose
    // wraps in the unsigned sum and still fits the pattern: -1 gives 255 for pixel 0.
    for (std::size_t i = 0; i < nCount; ++i)
        pPixels[i] = static_cast<std::uint8_t>((i + static_cast<std::size_t>(nDose)) % 256);
}

// Option bit of the half-resolution scan: the normal image is half as wide and high.
constexpr std::uint32_t kOptionHalfResolution = 0x80;

STScanImageSize NormalSize(const Device& device)
{
    // The division drops a remainder: 321 x 481 becomes 160 x 240 with the option set, and the
    // size reported is 38400.
    const std::int32_t nDivisor = (device.nOptions & kOptionHalfResolution) != 0 ? 2 : 1;
    const std::int32_t nWidth = device.nWidth / nDivisor;
    const std::int32_t nHeight = device.nHeight / nDivisor;
    return {nWidth, nHeight, nWidth * nHeight};
}

// A queued frame (cut or zero-padded to the image), else a dose image (nFixed < 0) or one of a
// single value, of the device's current size.
std::int32_t Image(Call& call, KMScanHandle hDevice, std::uint8_t* pPixels, int nDose, int nFixed, bool bRaw = false)
{
    if (call.ScriptedFailure())
        return KMSCAN_FAILED;
    Device* pDevice = call.OpenDevice(hDevice);
    if (pDevice == nullptr)
        return KMSCAN_FAILED;
    if (pPixels == nullptr)
        return call.Fail(kErrorInvalidParameter);
    // The third value of the raw size stays 0, since only width and height are used below.
    const STScanImageSize size =
        bRaw ? STScanImageSize{pDevice->nRawWidth, pDevice->nRawHeight, 0} : NormalSize(*pDevice);
    // Both factors are widened before they are multiplied; they cannot be negative because the
    // controls raise negative sizes to 0. The caller's buffer must hold this many bytes.
    const std::size_t nCount = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
    // Queued frames come before the fixed values as well, so a dark or backlight image also takes
    // the next frame. A frame of 3 bytes for 10 pixels is followed by 7 zeros, one of 20 bytes is
    // cut to 10.
    if (!pDevice->frames.empty()) {
        const std::vector<std::uint8_t>& frame = pDevice->frames.front();
        std::memset(pPixels, 0, nCount);
        std::memcpy(pPixels, frame.data(), std::min(nCount, frame.size()));
        // Last, because frame refers to the element removed here. Calls that failed above never
        // get this far and leave the queue as it was.
        pDevice->frames.pop_front();
    } else if (nFixed >= 0)
        std::memset(pPixels, nFixed, nCount);
    else
        FillPixels(pPixels, nCount, nDose);
    return KMSCAN_SUCCEEDED;
}

// The handle is checked before the pointer, so when both are bad the last error is the one for the
// handle.
std::int32_t ImageSize(Call& call, KMScanHandle hDevice, STScanImageSize* pSize, bool bRaw)
{
    if (call.ScriptedFailure())
        return KMSCAN_FAILED;
    const Device* pDevice = call.OpenDevice(hDevice);
    if (pDevice == nullptr)
        return KMSCAN_FAILED;
    if (pSize == nullptr)
        return call.Fail(kErrorInvalidParameter);
    *pSize = bRaw ? STScanImageSize{pDevice->nRawWidth, pDevice->nRawHeight, pDevice->nRawWidth * pDevice->nRawHeight}
                  : NormalSize(*pDevice);
    return KMSCAN_SUCCEEDED;
}

// Copies between the caller's buffer and the device's memory; bSave picks the direction, and the
// checks are the same for both.
std::int32_t ExtMemory(Call& call, KMScanHandle hDevice, std::uint8_t* pBuffer, std::uint16_t nOffset,
                       std::uint16_t nLength, bool bSave)
{
    if (call.ScriptedFailure())
        return KMSCAN_FAILED;
    Device* pDevice = call.OpenDevice(hDevice);
    if (pDevice == nullptr)
        return KMSCAN_FAILED;
    // A block may end exactly at the end of the memory: of 64 bytes, offset 60 with length 4
    // passes and with length 5 fails. Nothing is copied in part.
    if (pBuffer == nullptr || std::size_t{nOffset} + nLength > pDevice->memory.size())
        return call.Fail(kErrorInvalidParameter);
    std::uint8_t* pMemory = pDevice->memory.data() + nOffset;
    if (bSave)
        std::memcpy(pMemory, pBuffer, nLength);
    else
        std::memcpy(pBuffer, pMemory, nLength);
    return KMSCAN_SUCCEEDED;
}

// A call on an open device that does nothing else.
std::int32_t DeviceCall(Call& call, KMScanHandle hDevice)
{
    // The scripted failure goes first, so that its last error is not replaced by the one for a bad
    // handle.
    if (call.ScriptedFailure())
        return KMSCAN_FAILED;
    return call.OpenDevice(hDevice) == nullptr ? KMSCAN_FAILED : KMSCAN_SUCCEEDED;
}

} // namespace

ZX_FAKE_EXPORT std::int32_t kmScanGetVersion(KMScanHandle hDevice, STScanVersionInfo* pVersion)
{
    // The size field is read for the log before any check, hence the null test here as well as
    // below.
    Call call("kmScanGetVersion", std::string(hDevice == nullptr ? "null" : "device") + " size=" +
                                      (pVersion == nullptr ? std::string("null") : std::to_string(pVersion->size)));
    if (call.ScriptedFailure())
        return KMSCAN_FAILED;
    // A larger size is accepted, unlike in kmScanGetDeviceInfo, which wants the exact one.
    if (pVersion == nullptr || pVersion->size < sizeof(STScanVersionInfo))
        return call.Fail(kErrorInvalidParameter);
    // Filled locally and copied out only once the handle has been checked, so a refused call
    // leaves the caller's structure untouched. Without a device, hardware and firmware stay zero.
    STScanVersionInfo version{sizeof(STScanVersionInfo), {}, {}, {}};
    std::copy(TheScenario().version.begin(), TheScenario().version.end(), version.library);
    if (hDevice != nullptr) {
        const Device* pDevice = call.OpenDevice(hDevice);
        if (pDevice == nullptr)
            return KMSCAN_FAILED;
        std::copy(pDevice->hardware.begin(), pDevice->hardware.end(), version.hardware);
        std::copy(pDevice->firmware.begin(), pDevice->firmware.end(), version.firmware);
    }
    *pVersion = version;
    // The scripted code is taken after the structure has been written, so a test can pair a filled
    // structure with any answer. A call that failed above leaves the queued answer for the next
    // one.
    return static_cast<std::int32_t>(zxfake::TakeScripted("kmScanGetVersion").value_or(ZX_FAKE_KM_VERSION_ANSWER));
}

ZX_FAKE_EXPORT std::int32_t kmScanGlobalSetOptions(std::int32_t nOption, std::int32_t* pnValue)
{
    const Call call("kmScanGlobalSetOptions",
                    std::to_string(nOption) + " " +
                        (pnValue == nullptr ? std::string("null") : std::to_string(*pnValue)));
    // The return code comes from the answer queue alone; a failure set through KMFakeFailCall does
    // not change it.
    return static_cast<std::int32_t>(zxfake::TakeScripted("kmScanGlobalSetOptions").value_or(KMSCAN_SUCCEEDED));
}

ZX_FAKE_EXPORT std::int32_t kmScanGetInterfaces(std::int32_t* pInterfaces)
{
    Call call("kmScanGetInterfaces", "");
    if (call.ScriptedFailure())
        return KMSCAN_FAILED;
    if (pInterfaces == nullptr)
        return call.Fail(kErrorInvalidParameter);
    // Writes KMSCAN_INTERFACE_COUNT entries, so the caller's array must have room for all of them.
    std::copy(TheScenario().status.begin(), TheScenario().status.end(), pInterfaces);
    return KMSCAN_SUCCEEDED;
}

ZX_FAKE_EXPORT KMScanHandle kmScanOpenDeviceOnInterface(std::int32_t nInterface)
{
    Call call("kmScanOpenDeviceOnInterface", std::to_string(nInterface));
    return Open(call, nInterface);
}

// The fake's I/O context is the address of an interface number.
ZX_FAKE_EXPORT KMScanHandle kmScanOpenDeviceWithIoContext(void* pContext)
{
    // A null context becomes -1, which the log shows and Open then refuses as an interface that
    // does not exist.
    const std::int32_t nInterface = pContext == nullptr ? -1 : *static_cast<const std::int32_t*>(pContext);
    Call call("kmScanOpenDeviceWithIoContext", std::to_string(nInterface));
    return Open(call, nInterface);
}

ZX_FAKE_EXPORT std::int32_t kmScanCloseDevice(KMScanHandle hDevice)
{
    Call call("kmScanCloseDevice", "");
    // Looked up before the scripted failure is considered: a call told to fail still closes the
    // device and lowers the open count, and only its answer reports the failure.
    Device* pDevice = call.OpenDevice(hDevice);
    if (pDevice == nullptr)
        return KMSCAN_FAILED;
    pDevice->bOpen = false;
    --TheScenario().nOpen;
    return call.ScriptedFailure() ? KMSCAN_FAILED : KMSCAN_SUCCEEDED;
}

ZX_FAKE_EXPORT std::int32_t kmScanGetDeviceInfo(KMScanHandle hDevice, STScanDeviceInfo* pInfo)
{
    Call call("kmScanGetDeviceInfo", pInfo == nullptr ? "null" : "size=" + std::to_string(pInfo->size));
    if (call.ScriptedFailure())
        return KMSCAN_FAILED;
    const Device* pDevice = call.OpenDevice(hDevice);
    if (pDevice == nullptr)
        return KMSCAN_FAILED;
    // KMFAKE_FAIL_INFO makes a device that opens normally but cannot be asked for its info.
    if (pInfo == nullptr || pInfo->size != sizeof(STScanDeviceInfo) || (pDevice->nFlags & KMFAKE_FAIL_INFO) != 0)
        return call.Fail(kErrorInvalidParameter);
    // The model is the only field written; the rest of the structure keeps what the caller put
    // there.
    pInfo->model = pDevice->nModel;
    return KMSCAN_SUCCEEDED;
}

ZX_FAKE_EXPORT std::int32_t kmScanSetOptions(KMScanHandle hDevice, std::uint32_t nMask, std::uint32_t nValues)
{
    Call call("kmScanSetOptions", Numbers({nMask, nValues}));
    if (DeviceCall(call, hDevice) == KMSCAN_FAILED)
        return KMSCAN_FAILED;
    // Cannot be null: DeviceCall has just found the device, and the scenario has been locked
    // since.
    Device* pDevice = call.OpenDevice(hDevice);
    // Bits outside the mask keep their value: options 0x81 with mask 0x80 and values 0 become
    // 0x01, which ends the half-resolution scan.
    pDevice->nOptions = (pDevice->nOptions & ~nMask) | (nValues & nMask);
    return KMSCAN_SUCCEEDED;
}

ZX_FAKE_EXPORT std::int32_t kmScanGetImageSize(KMScanHandle hDevice, STScanImageSize* pSize)
{
    Call call("kmScanGetImageSize", "");
    return ImageSize(call, hDevice, pSize, false);
}

ZX_FAKE_EXPORT std::int32_t kmScanGetRawImageSize(KMScanHandle hDevice, STScanImageSize* pSize)
{
    Call call("kmScanGetRawImageSize", "");
    return ImageSize(call, hDevice, pSize, true);
}

ZX_FAKE_EXPORT std::int32_t kmScanGetImage(KMScanHandle hDevice, std::int32_t nDose, std::uint8_t* pPixels)
{
    Call call("kmScanGetImage", std::to_string(nDose));
    // The -1 asks Image for the dose pattern in place of a single value.
    return Image(call, hDevice, pPixels, nDose, -1);
}

ZX_FAKE_EXPORT std::int32_t kmScanGetImageByVariableDose(KMScanHandle hDevice, std::int32_t nDose,
                                                         std::uint8_t* pPixels)
{
    Call call("kmScanGetImageByVariableDose", std::to_string(nDose));
    return Image(call, hDevice, pPixels, nDose, -1);
}

ZX_FAKE_EXPORT std::int32_t kmScanGetRawImageByVariableDose(KMScanHandle hDevice, std::int32_t nDose,
                                                            std::uint8_t* pPixels)
{
    Call call("kmScanGetRawImageByVariableDose", std::to_string(nDose));
    // Same dose pattern and same frame queue as the normal image; only the size is the raw one.
    return Image(call, hDevice, pPixels, nDose, -1, true);
}

ZX_FAKE_EXPORT std::int32_t kmScanGetDarkImage(KMScanHandle hDevice, std::uint8_t* pPixels)
{
    Call call("kmScanGetDarkImage", "");
    // The dose of 0 has no effect here, as the fixed value is used.
    return Image(call, hDevice, pPixels, 0, kDarkPixel);
}

ZX_FAKE_EXPORT std::int32_t kmScanGetBacklightImage(KMScanHandle hDevice, std::uint8_t* pPixels)
{
    Call call("kmScanGetBacklightImage", "");
    return Image(call, hDevice, pPixels, 0, kBacklightPixel);
}

// Writes width x height dose pixels as asked, whatever the device's own size.
ZX_FAKE_EXPORT std::int32_t kmScanGetImageOfSpecificSize(KMScanHandle hDevice, std::int32_t nDose, std::uint8_t nMode,
                                                         std::int32_t nWidth, std::int32_t nHeight,
                                                         std::uint8_t* pPixels)
{
    Call call("kmScanGetImageOfSpecificSize", Numbers({nDose, nMode, nWidth, nHeight}));
    if (DeviceCall(call, hDevice) == KMSCAN_FAILED)
        return KMSCAN_FAILED;
    if (pPixels == nullptr || nWidth < 0 || nHeight < 0)
        return call.Fail(kErrorInvalidParameter);
    // Does not go through Image, so queued frames are neither used nor removed; the mode shows up
    // only in the log.
    FillPixels(pPixels, static_cast<std::size_t>(nWidth) * static_cast<std::size_t>(nHeight), nDose);
    return KMSCAN_SUCCEEDED;
}

// Each status byte is off (0) or on (255); the library refuses anything else.
ZX_FAKE_EXPORT std::int32_t kmScanSetDiodesStatus(KMScanHandle hDevice, std::uint8_t nFirst, std::uint8_t nSecond)
{
    Call call("kmScanSetDiodesStatus", Numbers({nFirst, nSecond}));
    if (DeviceCall(call, hDevice) == KMSCAN_FAILED)
        return KMSCAN_FAILED;
    // Checked after the handle, so a wrong status on a closed device still reports the handle.
    const auto isStatus = [](std::uint8_t nStatus) { return nStatus == 0 || nStatus == 255; };
    if (!isStatus(nFirst) || !isStatus(nSecond))
        return call.Fail(kErrorInvalidParameter);
    return KMSCAN_SUCCEEDED;
}

// The word is applied to the masked pin bits and the pins are read back into it.
ZX_FAKE_EXPORT std::int32_t kmScanControlPin3(KMScanHandle hDevice, std::uint32_t* pnWord, std::uint32_t nReserved,
                                              std::uint32_t nMask)
{
    // A null word is logged as -1, which no real word can produce, since an unsigned 32-bit value
    // stays positive as a long long.
    Call call("kmScanControlPin3", Numbers({pnWord == nullptr ? -1LL : *pnWord, nReserved, nMask}));
    if (DeviceCall(call, hDevice) == KMSCAN_FAILED)
        return KMSCAN_FAILED;
    if (pnWord == nullptr)
        return call.Fail(kErrorInvalidParameter);
    Device* pDevice = call.OpenDevice(hDevice);
    // With pins 1100, word 0011 and mask 0110 (binary), the pins become 1010: bits 1 and 2 come
    // from the word, the others stay. A mask of 0 changes nothing and only reads the pins.
    pDevice->nPinWord = (pDevice->nPinWord & ~nMask) | (*pnWord & nMask);
    *pnWord = pDevice->nPinWord;
    return KMSCAN_SUCCEEDED;
}

ZX_FAKE_EXPORT std::int32_t kmScanGetSerialNumber(KMScanHandle hDevice, std::uint8_t* pSerial)
{
    Call call("kmScanGetSerialNumber", "");
    if (DeviceCall(call, hDevice) == KMSCAN_FAILED)
        return KMSCAN_FAILED;
    if (pSerial == nullptr)
        return call.Fail(kErrorInvalidParameter);
    const Device* pDevice = call.OpenDevice(hDevice);
    // Writes KMSCAN_SERIAL_BYTES bytes; the caller's buffer has to be that large.
    std::copy(pDevice->serial.begin(), pDevice->serial.end(), pSerial);
    return KMSCAN_SUCCEEDED;
}

ZX_FAKE_EXPORT std::int32_t kmScanGetExtMemorySize(KMScanHandle hDevice, std::int32_t* pnSize)
{
    Call call("kmScanGetExtMemorySize", "");
    if (DeviceCall(call, hDevice) == KMSCAN_FAILED)
        return KMSCAN_FAILED;
    if (pnSize == nullptr)
        return call.Fail(kErrorInvalidParameter);
    // A scripted size changes only what is reported. Restoring and saving go on checking against
    // the real memory, so a test can let the two disagree.
    const auto nHeld = static_cast<std::int32_t>(call.OpenDevice(hDevice)->memory.size());
    *pnSize = static_cast<std::int32_t>(zxfake::TakeScripted("kmScanGetExtMemorySize").value_or(nHeld));
    return KMSCAN_SUCCEEDED;
}

ZX_FAKE_EXPORT std::int32_t kmScanRestoreExtMemory(KMScanHandle hDevice, std::uint8_t* pBuffer, std::uint16_t nOffset,
                                                   std::uint16_t nLength)
{
    Call call("kmScanRestoreExtMemory", Numbers({nOffset, nLength}));
    return ExtMemory(call, hDevice, pBuffer, nOffset, nLength, false);
}

ZX_FAKE_EXPORT std::int32_t kmScanSaveExtMemory(KMScanHandle hDevice, std::uint8_t* pBuffer, std::uint16_t nOffset,
                                                std::uint16_t nLength)
{
    Call call("kmScanSaveExtMemory", Numbers({nOffset, nLength}));
    return ExtMemory(call, hDevice, pBuffer, nOffset, nLength, true);
}

// Makes no Call object, so asking for the error is neither logged nor counted and cannot be held
// or made to fail. Successful calls do not clear the error; it stays until another failure or a
// reset.
ZX_FAKE_EXPORT std::int32_t kmScanGetLastError()
{
    Scenario& s = TheScenario();
    const std::lock_guard lock(s.mutex);
    return s.nLastError;
}

ZX_FAKE_EXPORT std::int32_t kmSetLoggingFacilityLevel(std::int32_t nLevel, std::int32_t nEnable, const char* szPath)
{
    Call call("kmSetLoggingFacilityLevel",
              Numbers({nLevel, nEnable}) + " " +
                  (szPath == nullptr ? std::string("null") : "\"" + std::string(szPath) + "\""));
    if (call.ScriptedFailure())
        return KMSCAN_FAILED;
    Scenario& s = TheScenario();
    // Whatever the arguments, the old file ends here. The line of this very call has already gone
    // into it, since Call writes its line first.
    s.CloseFunctionLog();
    if (szPath == nullptr || *szPath == '\0' || nLevel == 0 || nEnable == 0)
        return KMSCAN_SUCCEEDED;
    // Appends, so lines already in the file are kept. If it cannot be opened, the pointer stays
    // null and later calls write to no file.
    s.pFunctionLog = std::fopen(szPath, "a");
    return s.pFunctionLog == nullptr ? call.Fail(kErrorNoDevice) : KMSCAN_SUCCEEDED;
}

ZX_FAKE_EXPORT std::int32_t kmScanChangeSystemNotification(std::int32_t nFirst, std::int32_t nSecond)
{
    const Call call("kmScanChangeSystemNotification", Numbers({nFirst, nSecond}));
    return call.ScriptedFailure() ? KMSCAN_FAILED : KMSCAN_SUCCEEDED;
}

// The entry points below go through zxfake::Answer and not through Call: ZXFakeScriptAnswer can
// set their answer, but KMFakeFailCall and KMFakeHoldCall have no effect on them.
ZX_FAKE_UNCALLED(kmScanOpenDevice, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetOptions, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmSetBaseInterface, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmGetBaseInterfaceNumber, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetFakeReplicaInterval, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanSetFakeReplicaInterval, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetLFDParameters, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanSetLFDParameters, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetFuzzyImage, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanIsFingerPresent, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetFrame, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanRollStart, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanRollStarWithVariableDose, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanRollAbort, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanRollGetImage, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanRollGetFrameParameters, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetImage2, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanSave7ControlBytes, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanRestore7ControlBytes, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanSaveSerialNumber, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetImageSizes, KMSCAN_FAILED)
ZX_FAKE_UNCALLED(kmScanGetImageOfSpecificSize2, KMSCAN_FAILED)

// Scenario controls.

ZX_FAKE_EXPORT void KMFakeReset()
{
    {
        // In a block of its own, so that the hold mutex is free again before the scenario is
        // locked; Call takes the two in the opposite order.
        Holds& h = TheHolds();
        const std::lock_guard lock(h.mutex);
        h.Release();
        // nHeld is left alone, because each released call lowers it itself on leaving HoldHere.
        h.nEnded = 0;
    }
    Scenario& s = TheScenario();
    const std::lock_guard lock(s.mutex);
    s.Reset();
}

ZX_FAKE_EXPORT void KMFakeHoldCall(const char* szEntry, std::int32_t nCall)
{
    if (szEntry == nullptr)
        return;
    Holds& h = TheHolds();
    const std::lock_guard lock(h.mutex);
    // nCall counts from 1 as Call does, and 0 holds every call. Numbers add up: 1 and 3 hold the
    // first and the third call but not the second.
    h.calls[szEntry].insert(nCall);
}

ZX_FAKE_EXPORT void KMFakeReleaseHolds()
{
    Holds& h = TheHolds();
    const std::lock_guard lock(h.mutex);
    h.Release();
}

ZX_FAKE_EXPORT std::int32_t KMFakeWaitForHolds(std::int32_t nHeld, std::int32_t nBoundMs)
{
    Holds& h = TheHolds();
    std::unique_lock lock(h.mutex);
    // The sign picks the counter: 2 waits until two calls are held at the same time, -2 until two
    // held calls have ended. 0 is met at once.
    return h.changed.wait_for(lock, std::chrono::milliseconds(nBoundMs),
                              [&h, nHeld] { return nHeld >= 0 ? h.nHeld >= nHeld : h.nEnded >= -nHeld; })
               ? 1
               : 0;
}

ZX_FAKE_EXPORT void KMFakeSetDevice(std::int32_t nInterface, std::uint8_t nModel, const std::uint8_t* pSerial,
                                    const std::uint16_t* pHardware, const std::uint16_t* pFirmware, std::int32_t nFlags,
                                    std::int32_t nWidth, std::int32_t nHeight)
{
    if (nInterface < 0 || nInterface >= KMSCAN_INTERFACE_COUNT || pSerial == nullptr || pHardware == nullptr ||
        pFirmware == nullptr)
        return;
    Scenario& s = TheScenario();
    const std::lock_guard lock(s.mutex);
    Device& device = s.devices[static_cast<std::size_t>(nInterface)];
    // Replaces the whole device, so memory, frames, pin word and raw size have to be set after
    // this call. It also counts as not open, so an earlier handle is refused until the interface
    // is opened again.
    device = Device{};
    device.bPresent = true;
    device.nModel = nModel;
    // The caller must supply KMSCAN_SERIAL_BYTES bytes here and four numbers each for hardware and
    // firmware.
    std::copy(pSerial, pSerial + KMSCAN_SERIAL_BYTES, device.serial.begin());
    std::copy(pHardware, pHardware + 4, device.hardware.begin());
    std::copy(pFirmware, pFirmware + 4, device.firmware.begin());
    device.nFlags = nFlags;
    // Negative sizes become 0, which the pixel counts in Image rely on.
    device.nWidth = std::max(nWidth, 0);
    device.nHeight = std::max(nHeight, 0);
    device.nRawWidth = device.nWidth;
    device.nRawHeight = device.nHeight;
    s.status[static_cast<std::size_t>(nInterface)] = KMSCAN_INTERFACE_OCCUPIED;
}

ZX_FAKE_EXPORT void KMFakeSetInterfaceStatus(std::int32_t nInterface, std::int32_t nStatus)
{
    if (nInterface < 0 || nInterface >= KMSCAN_INTERFACE_COUNT)
        return;
    Scenario& s = TheScenario();
    const std::lock_guard lock(s.mutex);
    // Changes only what kmScanGetInterfaces reports. Open goes by bPresent, so a device can still
    // be opened whatever status is shown.
    s.status[static_cast<std::size_t>(nInterface)] = nStatus;
}

ZX_FAKE_EXPORT void KMFakeSetLibraryVersion(const std::uint16_t* pVersion)
{
    if (pVersion == nullptr)
        return;
    Scenario& s = TheScenario();
    const std::lock_guard lock(s.mutex);
    std::copy(pVersion, pVersion + 4, s.version.begin());
}

ZX_FAKE_EXPORT void KMFakeFailCall(const char* szEntry, std::int32_t nCall, std::int32_t nLastError)
{
    if (szEntry == nullptr)
        return;
    Scenario& s = TheScenario();
    const std::lock_guard lock(s.mutex);
    // A second failure for the same entry point and number replaces the first.
    s.failures[szEntry][nCall] = nLastError;
}

ZX_FAKE_EXPORT void KMFakeSetExtMemory(std::int32_t nInterface, const std::uint8_t* pData, std::int32_t nSize)
{
    if (nInterface < 0 || nInterface >= KMSCAN_INTERFACE_COUNT || nSize < 0 || (pData == nullptr && nSize > 0))
        return;
    Scenario& s = TheScenario();
    const std::lock_guard lock(s.mutex);
    // A null pointer gets here only with size 0, which leaves the device without memory.
    s.devices[static_cast<std::size_t>(nInterface)].memory.assign(pData, pData + nSize);
}

ZX_FAKE_EXPORT std::int32_t KMFakeGetExtMemory(std::int32_t nInterface, std::uint8_t* pBuffer, std::int32_t nRoom)
{
    if (nInterface < 0 || nInterface >= KMSCAN_INTERFACE_COUNT)
        return 0;
    Scenario& s = TheScenario();
    const std::lock_guard lock(s.mutex);
    const std::vector<std::uint8_t>& memory = s.devices[static_cast<std::size_t>(nInterface)].memory;
    // Copies what fits but answers the full size: with 64 bytes of memory and room for 16, 16 are
    // copied and 64 is returned. A null buffer just asks for the size.
    if (pBuffer != nullptr && nRoom > 0)
        std::copy_n(memory.begin(), std::min(memory.size(), static_cast<std::size_t>(nRoom)), pBuffer);
    return static_cast<std::int32_t>(memory.size());
}

ZX_FAKE_EXPORT void KMFakeSetRawImageSize(std::int32_t nInterface, std::int32_t nWidth, std::int32_t nHeight)
{
    if (nInterface < 0 || nInterface >= KMSCAN_INTERFACE_COUNT)
        return;
    Scenario& s = TheScenario();
    const std::lock_guard lock(s.mutex);
    Device& device = s.devices[static_cast<std::size_t>(nInterface)];
    // Must follow KMFakeSetDevice, which sets the raw size back to the normal one.
    device.nRawWidth = std::max(nWidth, 0);
    device.nRawHeight = std::max(nHeight, 0);
}

ZX_FAKE_EXPORT void KMFakeQueueFrame(std::int32_t nInterface, const std::uint8_t* pData, std::int32_t nSize)
{
    if (nInterface < 0 || nInterface >= KMSCAN_INTERFACE_COUNT || nSize < 0 || (pData == nullptr && nSize > 0))
        return;
    Scenario& s = TheScenario();
    const std::lock_guard lock(s.mutex);
    // The data is copied, so the caller may reuse its buffer at once. The size need not match the
    // image, as Image cuts or pads it.
    s.devices[static_cast<std::size_t>(nInterface)].frames.emplace_back(pData, pData + nSize);
}

ZX_FAKE_EXPORT void KMFakeSetPinWord(std::int32_t nInterface, std::uint32_t nWord)
{
    if (nInterface < 0 || nInterface >= KMSCAN_INTERFACE_COUNT)
        return;
    Scenario& s = TheScenario();
    const std::lock_guard lock(s.mutex);
    // The starting value that the next kmScanControlPin3 merges its masked bits into.
    s.devices[static_cast<std::size_t>(nInterface)].nPinWord = nWord;
}

ZX_FAKE_EXPORT std::int32_t KMFakeOpenHandleCount()
{
    Scenario& s = TheScenario();
    const std::lock_guard lock(s.mutex);
    // Raised by each successful open and lowered by each close of an open device, so a test can
    // see whether a handle was left open.
    return s.nOpen;
}
