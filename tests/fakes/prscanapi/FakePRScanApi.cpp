// A stand-in for the maker's PR scan API with one simulated PR10 behind every handle
// (FakePRScanApiControl.h says how a scenario is set). PRScanAPIInitialize logs
// "PRScanAPIInitialize <value>" and answers 0 for 0; the entry points the PR10 test calls serve the
// scenario; the others log their bare name and answer -106 unless scripted. As the library, it
// refuses every call before PRScanAPIInitialize succeeded or after PRScanAPIUninitialize (-2),
// handles it did not hand out, destroyed or outliving the API (-44), device ids it did not list
// (-44) and missing arguments (-44).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fakes/control/FakeCalls.h"
#include "fakes/prscanapi/FakePRScanApiControl.h"
#include "foundation/ErrorCodes.h"
#include "sdk/PRScanApiAbi.h"

namespace {

// The answer to reading a file the scenario does not have. It differs from -44, so a test can tell
// an unknown name from a missing argument or a handle that is not open.
constexpr std::int32_t kNoSuchFile = -9;
// One list entry is a fixed nine bytes: at most eight characters of the name, the rest zeros.
// "GEOCAL" takes six characters and three zeros, and two files make a list of 18 bytes.
constexpr std::uint32_t kEntryBytes = 9;
// Handles count up from here, well away from 0, which PRScanAPIDestroyHandle leaves in the
// caller's variable.
constexpr PRScanHandle kFirstHandle = 0x1234;
// The product id for which PRScanAPIQueryDevices reports the scenario's ids; for another id it
// reports 0 devices and still succeeds.
constexpr std::uint32_t kDeviceTypePR10 = 17;

// Everything the fake remembers between calls: what a test set, and the state of the API itself.
// The initialisers are the default scenario, and PRFakeReset assigns a fresh object, so a new
// field needs an initialiser here to be reset with the rest.
struct STScenario
{
    std::vector<std::uint32_t> ids{7};
    std::string serial = "12345678 AA";
    std::string version = "Firmware:1.0 FPGA:2.06";
    // A vector of pairs, not a map: the list keeps the order in which files were set, and a name
    // set twice is listed twice, while a read finds the first.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    std::int32_t width = 64;
    std::int32_t height = 48;
    std::int32_t usbPowered = 0;
    // PRFAKE_* flags joined by bitwise or; 3 turns on both the false device count and the false
    // list length.
    std::int32_t hostile = 0;
    bool initialized = false;
    std::set<PRScanHandle> handles;
    // Not set back by PRScanAPIUninitialize, so a handle from before it does not become valid
    // again when the API is initialised anew. PRFakeReset does start over at kFirstHandle.
    PRScanHandle nextHandle = kFirstHandle;
};

// Guards g_Scenario. Entry points take it after their hold point and after logging, so a held call
// does not keep the controls or other calls from the scenario.
std::mutex g_Mutex;
STScenario g_Scenario;

// Reads g_Scenario, so call it with g_Mutex held, as AnswerText and the entry points do.
bool Hostile(std::int32_t nFlag)
{
    return (g_Scenario.hostile & nFlag) != 0;
}

// Scripted: logs the line and answers the script. Otherwise logs it and answers nothing.
std::optional<std::int32_t> Begin(const char* szEntry, const std::string& strLine)
{
    // Logged before the script is looked at, so a scripted call shows in the call log as well.
    zxfake::Log(strLine);
    if (const auto nScripted = zxfake::TakeScripted(szEntry))
        return static_cast<std::int32_t>(*nScripted);
    // Nothing scripted: the caller goes on to take g_Mutex and answer from the scenario.
    return std::nullopt;
}

// -2 before initialisation, -44 for a handle that is not open, else 0. Call with g_Mutex held.
std::int32_t HandleState(PRScanHandle hDevice)
{
    // Asked before the handle, so a handle left over from before PRScanAPIUninitialize gives -2,
    // and -44 once the API is initialised again.
    if (!g_Scenario.initialized)
        return QRK_ERROR_NOT_INITIALIZED;
    return g_Scenario.handles.contains(hDevice) ? PRSCAN_OK : QRK_ERROR_INVALID_PARAMETER;
}

// The state of the handle, or -44 when one of the caller's arguments is missing.
std::int32_t CallState(PRScanHandle hDevice, std::initializer_list<const void*> arguments)
{
    // The handle's state goes first: a null argument before initialisation gives -2, not -44.
    if (const std::int32_t nState = HandleState(hDevice); nState != PRSCAN_OK)
        return nState;
    for (const void* pArgument : arguments)
        if (pArgument == nullptr)
            return QRK_ERROR_INVALID_PARAMETER;
    return PRSCAN_OK;
}

// The log line is built before the arguments are checked, so a missing count must be readable here
// too.
std::string CountText(const std::uint32_t* pnCount)
{
    return pnCount != nullptr ? std::to_string(*pnCount) : "null";
}

// A text into the caller's room: the length with its zero, -702 with it when the room is short; an
// unterminated answer fills the room and reports it as the length.
std::int32_t AnswerText(const std::string& strText, char* szBuffer, std::uint32_t* pnLength)
{
    // Call with g_Mutex held, as Hostile reads the scenario. The length pointer is the one
    // argument that must be there; a null buffer is a question for the length.
    if (pnLength == nullptr)
        return QRK_ERROR_INVALID_PARAMETER;
    // The room has to be read first: the same variable carries the answer back.
    const std::uint32_t nRoom = *pnLength;
    // The length stays as the caller gave it and no zero follows the text. With a room of 64, the
    // default serial gives its 11 characters, then 53 times 'X', and a reported length of 64.
    if (Hostile(PRFAKE_UNTERMINATED) && szBuffer != nullptr && nRoom > 0) {
        std::memset(szBuffer, 'X', nRoom);
        std::memcpy(szBuffer, strText.data(), std::min<std::size_t>(strText.size(), nRoom));
        return PRSCAN_OK;
    }
    // The default serial has 11 characters and so needs 12. The length is stored before the room
    // is judged, so a caller with a short or null buffer learns what to bring to the next call.
    const auto nNeeded = static_cast<std::uint32_t>(strText.size() + 1);
    *pnLength = nNeeded;
    if (szBuffer == nullptr || nRoom < nNeeded)
        return QRK_ERROR_SIZE_TOO_SMALL;
    std::memcpy(szBuffer, strText.c_str(), nNeeded);
    return PRSCAN_OK;
}

} // namespace

ZX_FAKE_EXPORT void PRFakeReset()
{
    const std::lock_guard lock(g_Mutex);
    // This also ends the initialised state and closes all handles, so a call after it needs
    // PRScanAPIInitialize again.
    g_Scenario = STScenario{};
}

ZX_FAKE_EXPORT void PRFakeSetDevices(const std::uint32_t* pIds, std::uint32_t nCount)
{
    const std::lock_guard lock(g_Mutex);
    // Replaces the ids as a whole; a count of 0 leaves no device. With 300 ids the first 256 are
    // kept.
    g_Scenario.ids.assign(pIds, pIds + std::min<std::uint32_t>(nCount, 256));
}

ZX_FAKE_EXPORT void PRFakeSetSerial(const char* szText)
{
    const std::lock_guard lock(g_Mutex);
    g_Scenario.serial = szText;
}

ZX_FAKE_EXPORT void PRFakeSetVersion(const char* szText)
{
    const std::lock_guard lock(g_Mutex);
    g_Scenario.version = szText;
}

ZX_FAKE_EXPORT void PRFakeSetFile(const char* szName, const std::uint8_t* pData, std::uint32_t nSize)
{
    const std::lock_guard lock(g_Mutex);
    // Adds to the files already set and copies the bytes, so the caller's buffer need not outlive
    // the call.
    g_Scenario.files.emplace_back(szName, std::vector<std::uint8_t>(pData, pData + nSize));
}

ZX_FAKE_EXPORT void PRFakeSetResolution(std::int32_t nWidth, std::int32_t nHeight)
{
    const std::lock_guard lock(g_Mutex);
    // Taken as given. PRScanAPIGetImage writes width x height bytes from these values, so a test
    // that enlarges them must give it a buffer to match; a width or height of 0 writes nothing.
    g_Scenario.width = nWidth;
    g_Scenario.height = nHeight;
}

ZX_FAKE_EXPORT void PRFakeSetUsbPowered(std::int32_t nValue)
{
    const std::lock_guard lock(g_Mutex);
    g_Scenario.usbPowered = nValue;
}

ZX_FAKE_EXPORT void PRFakeSetHostile(std::int32_t nFlags)
{
    const std::lock_guard lock(g_Mutex);
    // Replaces all flags at once, so 0 brings back honest answers.
    g_Scenario.hostile = nFlags;
}

ZX_FAKE_EXPORT std::int32_t PRScanAPIInitialize(std::int32_t nReserved)
{
    const zxfake::ClHoldPoint hold("PRScanAPIInitialize");
    // Logging and scripting happen inside this shared call, which is why Begin is not used here.
    // It runs before g_Mutex is taken.
    const std::int32_t nCode = zxfake::AnswerInitialize("PRScanAPIInitialize", nReserved);
    const std::lock_guard lock(g_Mutex);
    // Set on success and left alone on failure: a failed second call does not take away an earlier
    // initialisation.
    if (nCode == PRSCAN_OK)
        g_Scenario.initialized = true;
    return nCode;
}

// Every handle dies with the API.
ZX_FAKE_EXPORT std::int32_t PRScanAPIUninitialize()
{
    const zxfake::ClHoldPoint hold("PRScanAPIUninitialize");
    // A scripted answer returns before the state is touched: the API stays initialised and its
    // handles stay open, even when the script says 0.
    if (const auto nScripted = Begin("PRScanAPIUninitialize", "PRScanAPIUninitialize"))
        return *nScripted;
    const std::lock_guard lock(g_Mutex);
    if (!g_Scenario.initialized)
        return QRK_ERROR_NOT_INITIALIZED;
    g_Scenario.initialized = false;
    // Devices, texts, files and hostile flags stay as set, so the next PRScanAPIInitialize finds
    // the same scenario.
    g_Scenario.handles.clear();
    return PRSCAN_OK;
}

// Every device of the scenario is a PR10; other device types have none.
ZX_FAKE_EXPORT std::int32_t PRScanAPIQueryDevices(std::uint32_t* pDeviceIds, std::uint32_t* pnCount,
                                                  std::uint32_t nProductId)
{
    const zxfake::ClHoldPoint hold("PRScanAPIQueryDevices");
    if (const auto nScripted = Begin("PRScanAPIQueryDevices",
                                     "PRScanAPIQueryDevices " + CountText(pnCount) + " " + std::to_string(nProductId)))
        return *nScripted;
    const std::lock_guard lock(g_Mutex);
    if (!g_Scenario.initialized)
        return QRK_ERROR_NOT_INITIALIZED;
    // A null buffer is accepted with a count of 0: the caller then asks how many devices there
    // are.
    if (pnCount == nullptr || (pDeviceIds == nullptr && *pnCount > 0))
        return QRK_ERROR_INVALID_PARAMETER;
    const std::uint32_t nRoom = *pnCount;
    const auto nFound = nProductId == kDeviceTypePR10 ? static_cast<std::uint32_t>(g_Scenario.ids.size()) : 0u;
    // Ids are written up to the room, but the count reported is the number found, with success:
    // three devices and a room of 1 give one id and the count 3. The hostile count changes that
    // number alone, not how many ids are written.
    std::copy_n(g_Scenario.ids.begin(), std::min(nRoom, nFound), pDeviceIds);
    *pnCount = Hostile(PRFAKE_COUNT_200) ? 200 : nFound;
    return PRSCAN_OK;
}

// Each open gives a new handle, for a device id the query lists.
ZX_FAKE_EXPORT std::int32_t PRScanAPICreateHandle(std::uint32_t nDeviceId, PRScanHandle* phDevice)
{
    const zxfake::ClHoldPoint hold("PRScanAPICreateHandle");
    if (const auto nScripted = Begin("PRScanAPICreateHandle", "PRScanAPICreateHandle " + std::to_string(nDeviceId)))
        return *nScripted;
    const std::lock_guard lock(g_Mutex);
    if (!g_Scenario.initialized)
        return QRK_ERROR_NOT_INITIALIZED;
    // The device type plays no part here. An id may be opened more than once, and its handles are
    // open side by side: 0x1234, then 0x1235.
    const bool bListed = std::find(g_Scenario.ids.begin(), g_Scenario.ids.end(), nDeviceId) != g_Scenario.ids.end();
    if (phDevice == nullptr || !bListed)
        return QRK_ERROR_INVALID_PARAMETER;
    *phDevice = g_Scenario.nextHandle++;
    g_Scenario.handles.insert(*phDevice);
    return PRSCAN_OK;
}

ZX_FAKE_EXPORT std::int32_t PRScanAPIDestroyHandle(PRScanHandle* phDevice)
{
    const zxfake::ClHoldPoint hold("PRScanAPIDestroyHandle");
    if (const auto nScripted = Begin("PRScanAPIDestroyHandle", "PRScanAPIDestroyHandle"))
        return *nScripted;
    const std::lock_guard lock(g_Mutex);
    // Checked before HandleState because that needs the value behind the pointer; the order of -2
    // before -44 is kept by hand.
    if (phDevice == nullptr)
        return g_Scenario.initialized ? QRK_ERROR_INVALID_PARAMETER : QRK_ERROR_NOT_INITIALIZED;
    if (const std::int32_t nState = HandleState(*phDevice); nState != PRSCAN_OK)
        return nState;
    // The handle is taken out of the set before the caller's variable is zeroed, as the variable
    // holds the key. A second destroy through the same variable then looks up 0 and gets -44.
    g_Scenario.handles.erase(*phDevice);
    *phDevice = 0;
    return PRSCAN_OK;
}

ZX_FAKE_EXPORT std::int32_t PRScanAPIGetHandleSerial(PRScanHandle hDevice, char* szBuffer, std::uint32_t* pnLength)
{
    const zxfake::ClHoldPoint hold("PRScanAPIGetHandleSerial");
    // The room the caller offered is part of the line, so a test can see a length query (0) apart
    // from the real read. A missing length is logged as 0 too.
    const std::string strLine = "PRScanAPIGetHandleSerial " + std::to_string(pnLength ? *pnLength : 0);
    if (const auto nScripted = Begin("PRScanAPIGetHandleSerial", strLine))
        return *nScripted;
    const std::lock_guard lock(g_Mutex);
    // HandleState and not CallState, because a null buffer is allowed here; AnswerText checks the
    // length pointer itself.
    if (const std::int32_t nState = HandleState(hDevice); nState != PRSCAN_OK)
        return nState;
    return AnswerText(g_Scenario.serial, szBuffer, pnLength);
}

ZX_FAKE_EXPORT std::int32_t PRScanAPIGetVersion(PRScanHandle hDevice, char* szBuffer, std::uint32_t* pnLength)
{
    const zxfake::ClHoldPoint hold("PRScanAPIGetVersion");
    if (const auto nScripted = Begin("PRScanAPIGetVersion", "PRScanAPIGetVersion"))
        return *nScripted;
    const std::lock_guard lock(g_Mutex);
    if (const std::int32_t nState = HandleState(hDevice); nState != PRSCAN_OK)
        return nState;
    return AnswerText(g_Scenario.version, szBuffer, pnLength);
}

ZX_FAKE_EXPORT std::int32_t PRScanAPIGetPropertyLongA(PRScanHandle hDevice, const char* szProperty,
                                                      std::int32_t* pnValue)
{
    const zxfake::ClHoldPoint hold("PRScanAPIGetPropertyLongA");
    // A std::string cannot be made from a null pointer, and the line is logged before arguments
    // are checked, so null gets a text of its own.
    const std::string strProperty = szProperty != nullptr ? szProperty : "(null)";
    if (const auto nScripted = Begin("PRScanAPIGetPropertyLongA", "PRScanAPIGetPropertyLongA " + strProperty))
        return *nScripted;
    const std::lock_guard lock(g_Mutex);
    // Turns away a null name, so the "(null)" text serves the log and is not compared as a
    // property.
    if (const std::int32_t nState = CallState(hDevice, {szProperty, pnValue}); nState != PRSCAN_OK)
        return nState;
    if (strProperty != "USBPowered")
        return QRK_ERROR_NOT_IMPLEMENTED;
    *pnValue = g_Scenario.usbPowered;
    return PRSCAN_OK;
}

ZX_FAKE_EXPORT std::int32_t PRScanAPIListEPROMFile(PRScanHandle hDevice, char* pBuffer, std::uint32_t* pnSize)
{
    const zxfake::ClHoldPoint hold("PRScanAPIListEPROMFile");
    if (const auto nScripted = Begin("PRScanAPIListEPROMFile", "PRScanAPIListEPROMFile " + CountText(pnSize)))
        return *nScripted;
    const std::lock_guard lock(g_Mutex);
    // Makes *pnSize readable below. Unlike the texts, the list cannot be asked for its size with a
    // null buffer: that gives -44.
    if (const std::int32_t nState = CallState(hDevice, {pBuffer, pnSize}); nState != PRSCAN_OK)
        return nState;
    std::vector<char> list;
    for (const auto& [name, bytes] : g_Scenario.files) {
        std::vector<char> entry(kEntryBytes, '\0');
        // At most eight characters are copied, so the ninth byte stays zero: "ABCDEFGHIJ" is
        // listed as "ABCDEFGH".
        std::copy_n(name.begin(), std::min<std::size_t>(name.size(), kEntryBytes - 1), entry.begin());
        list.insert(list.end(), entry.begin(), entry.end());
    }
    if (Hostile(PRFAKE_LIST_LENGTH_200)) {
        // Names without zeros filling the room: a reader that trusts the length reads past it.
        list.assign(*pnSize, 'G');
        // The list was made exactly as long as the caller's room, so this fills it and no more;
        // the false part is the 200 reported after it.
        std::copy_n(list.begin(), list.size(), pBuffer);
        *pnSize = 200;
        return PRSCAN_OK;
    }
    // A short room leaves both the buffer and *pnSize untouched. Two files need 18 bytes, so a
    // room of 17 gets -702. With no files the call succeeds with size 0.
    if (list.size() > *pnSize)
        return QRK_ERROR_SIZE_TOO_SMALL;
    std::copy(list.begin(), list.end(), pBuffer);
    *pnSize = static_cast<std::uint32_t>(list.size());
    return PRSCAN_OK;
}

ZX_FAKE_EXPORT std::int32_t PRScanAPIReadEPROMFile(PRScanHandle hDevice, const char* szFile, std::uint8_t* pBuffer,
                                                   std::uint32_t* pnSize)
{
    const zxfake::ClHoldPoint hold("PRScanAPIReadEPROMFile");
    const std::string strFile = szFile != nullptr ? szFile : "(null)";
    if (const auto nScripted = Begin("PRScanAPIReadEPROMFile", "PRScanAPIReadEPROMFile " + strFile))
        return *nScripted;
    const std::lock_guard lock(g_Mutex);
    if (const std::int32_t nState = CallState(hDevice, {szFile, pBuffer, pnSize}); nState != PRSCAN_OK)
        return nState;
    // The name is compared whole and by case, as the test set it, not as the eight characters the
    // list shows.
    const auto found = std::find_if(g_Scenario.files.begin(), g_Scenario.files.end(),
                                    [&](const auto& file) { return file.first == strFile; });
    if (found == g_Scenario.files.end())
        return kNoSuchFile;
    const std::vector<std::uint8_t>& bytes = found->second;
    const std::uint32_t nRoom = *pnSize;
    // Copied before the size is judged, so a short room receives the first bytes of the file even
    // though the answer is then -702.
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), nRoom), pBuffer);
    // Comes before the check of the room, so the false size arrives with a success code whether or
    // not the file fitted.
    if (Hostile(PRFAKE_FILE_LENGTH_9000)) {
        *pnSize = 9000;
        return PRSCAN_OK;
    }
    if (bytes.size() > nRoom)
        return QRK_ERROR_SIZE_TOO_SMALL;
    *pnSize = static_cast<std::uint32_t>(bytes.size());
    return PRSCAN_OK;
}

ZX_FAKE_EXPORT std::int32_t PRScanAPIGetResolution(PRScanHandle hDevice, std::int32_t* pnWidth, std::int32_t* pnHeight)
{
    const zxfake::ClHoldPoint hold("PRScanAPIGetResolution");
    if (const auto nScripted = Begin("PRScanAPIGetResolution", "PRScanAPIGetResolution"))
        return *nScripted;
    const std::lock_guard lock(g_Mutex);
    if (const std::int32_t nState = CallState(hDevice, {pnWidth, pnHeight}); nState != PRSCAN_OK)
        return nState;
    *pnWidth = g_Scenario.width;
    *pnHeight = g_Scenario.height;
    return PRSCAN_OK;
}

ZX_FAKE_EXPORT std::int32_t PRScanAPISetGain(PRScanHandle hDevice, std::uint8_t nGain1, std::uint8_t nGain2,
                                             std::uint8_t nGain3)
{
    const zxfake::ClHoldPoint hold("PRScanAPISetGain");
    // std::to_string takes the gains as integers, so 32 is logged as "32" and not as the character
    // with that code.
    const std::string strLine =
        "PRScanAPISetGain " + std::to_string(nGain1) + " " + std::to_string(nGain2) + " " + std::to_string(nGain3);
    if (const auto nScripted = Begin("PRScanAPISetGain", strLine))
        return *nScripted;
    const std::lock_guard lock(g_Mutex);
    // The gains are not kept or checked for range; the log line is where a test finds them.
    return HandleState(hDevice);
}

ZX_FAKE_EXPORT std::int32_t PRScanAPISetVSYNC(PRScanHandle hDevice, std::uint16_t nShutterWidth)
{
    const zxfake::ClHoldPoint hold("PRScanAPISetVSYNC");
    if (const auto nScripted = Begin("PRScanAPISetVSYNC", "PRScanAPISetVSYNC " + std::to_string(nShutterWidth)))
        return *nScripted;
    const std::lock_guard lock(g_Mutex);
    // As with the gains, the width has no effect on the image and shows in the log alone.
    return HandleState(hDevice);
}

// A sequence holds at least one entry.
ZX_FAKE_EXPORT std::int32_t PRScanAPISetCaptureSequence(PRScanHandle hDevice, std::uint32_t nCount,
                                                        std::uint8_t* pSequence, std::uint8_t* pSequenceAgain)
{
    const zxfake::ClHoldPoint hold("PRScanAPISetCaptureSequence");
    std::string strLine = "PRScanAPISetCaptureSequence " + std::to_string(nCount);
    // The entries are read for the log before handle and arguments are checked, so a sequence that
    // is not null must hold nCount bytes even in a call that is then refused.
    for (std::uint32_t i = 0; i < nCount && pSequence != nullptr; ++i)
        strLine += " " + std::to_string(pSequence[i]);
    // Callers are expected to pass the same array twice; the note makes a different second pointer
    // visible to a test that compares log lines.
    if (pSequenceAgain != pSequence)
        strLine += " (second sequence elsewhere)";
    if (const auto nScripted = Begin("PRScanAPISetCaptureSequence", strLine))
        return *nScripted;
    const std::lock_guard lock(g_Mutex);
    if (const std::int32_t nState = CallState(hDevice, {pSequence, pSequenceAgain}); nState != PRSCAN_OK)
        return nState;
    // Judged last: an empty sequence gives -44 only with the API initialised, the handle open and
    // both pointers present.
    return nCount > 0 ? PRSCAN_OK : QRK_ERROR_INVALID_PARAMETER;
}

// Pixel (x, y) is (x + 3 y) mod 256, written as width x height contiguous bytes.
ZX_FAKE_EXPORT std::int32_t PRScanAPIGetImage(PRScanHandle hDevice, std::uint8_t* pPixels, std::uint8_t nFirst,
                                              std::uint8_t nLast)
{
    const zxfake::ClHoldPoint hold("PRScanAPIGetImage");
    // First and last go into the log and do not change the pixels.
    if (const auto nScripted =
            Begin("PRScanAPIGetImage", "PRScanAPIGetImage " + std::to_string(nFirst) + " " + std::to_string(nLast)))
        return *nScripted;
    const std::lock_guard lock(g_Mutex);
    if (const std::int32_t nState = CallState(hDevice, {pPixels}); nState != PRSCAN_OK)
        return nState;
    // The size comes from the scenario, not from the caller, whose buffer must hold it all: 64 x
    // 48 = 3072 bytes by default, the last at 47 * 64 + 63 = 3071. In a larger image, pixel (10,
    // 100) is 310 mod 256 = 54.
    for (std::int32_t y = 0; y < g_Scenario.height; ++y)
        for (std::int32_t x = 0; x < g_Scenario.width; ++x)
            pPixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(g_Scenario.width) +
                    static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(x + 3 * y);
    return PRSCAN_OK;
}

// The entry points without a scenario behind them. One that needs its own answer gets a function
// above, and its line here has to go.
ZX_FAKE_UNCALLED(PRScanAPIGetDeviceSerial, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPIGetDeviceIndex, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPIGetPlugStatus, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPISetStatusLED, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPISetResolution, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPISetGlobalGain, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPISetPropertyA, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPISetPropertyW, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPIGetPropertyA, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPIGetPropertyW, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPIGetErrorDescriptionA, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPIGetErrorDescriptionW, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPIEnableCapture, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPIGetImageSequence, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPIBeep, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPISetLED, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPISetLEDEx, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPIApplyInternalCommand, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPISetCaptureSequenceEx, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPIGetImageEx, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPILockRawSequence, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPIReleaseRawSequence, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPISetCaptureMode, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPISetPropertyLongA, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPISetPropertyDoubleA, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(PRScanAPIGetPropertyDoubleA, QRK_ERROR_NOT_IMPLEMENTED)
