// A stand-in for the maker's PR scan API with one simulated PR10 behind every handle
// (FakePRScanApiControl.h says how a scenario is set). PRScanAPIInitialize logs
// "PRScanAPIInitialize <value>" and answers 0 for 0; the entry points the PR10 test calls serve the
// scenario; the others log their bare name and answer -106 unless scripted.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/control/FakeCalls.h"
#include "fakes/prscanapi/FakePRScanApiControl.h"
#include "foundation/ErrorCodes.h"
#include "sdk/PRScanApiAbi.h"

namespace {

constexpr std::int32_t kNoSuchFile = -9;
constexpr std::uint32_t kEntryBytes = 9;
constexpr PRScanHandle kHandle = 0x1234;

struct STScenario
{
    std::vector<std::uint32_t> ids{7};
    std::string serial = "12345678 AA";
    std::string version = "Firmware:1.0 FPGA:2.06";
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    std::int32_t width = 64;
    std::int32_t height = 48;
    std::int32_t usbPowered = 0;
    std::int32_t hostile = 0;
};

std::mutex g_Mutex;
STScenario g_Scenario;

bool Hostile(std::int32_t nFlag)
{
    return (g_Scenario.hostile & nFlag) != 0;
}

// Scripted: logs the line and answers the script. Otherwise logs it and answers nothing.
std::optional<std::int32_t> Begin(const char* szEntry, const std::string& strLine)
{
    zxfake::Log(strLine);
    if (const auto nScripted = zxfake::TakeScripted(szEntry))
        return static_cast<std::int32_t>(*nScripted);
    return std::nullopt;
}

// A text into the caller's room: the length with its zero, -702 with it when the room is short; an
// unterminated answer fills the room and reports it as the length.
std::int32_t AnswerText(const std::string& strText, char* szBuffer, std::uint32_t* pnLength)
{
    if (pnLength == nullptr)
        return QRK_ERROR_INVALID_PARAMETER;
    const std::uint32_t nRoom = *pnLength;
    if (Hostile(PRFAKE_UNTERMINATED) && szBuffer != nullptr && nRoom > 0) {
        std::memset(szBuffer, 'X', nRoom);
        std::memcpy(szBuffer, strText.data(), std::min<std::size_t>(strText.size(), nRoom));
        return PRSCAN_OK;
    }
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
    g_Scenario = STScenario{};
}

ZX_FAKE_EXPORT void PRFakeSetDevices(const std::uint32_t* pIds, std::uint32_t nCount)
{
    const std::lock_guard lock(g_Mutex);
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
    g_Scenario.files.emplace_back(szName, std::vector<std::uint8_t>(pData, pData + nSize));
}

ZX_FAKE_EXPORT void PRFakeSetResolution(std::int32_t nWidth, std::int32_t nHeight)
{
    const std::lock_guard lock(g_Mutex);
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
    g_Scenario.hostile = nFlags;
}

ZX_FAKE_EXPORT std::int32_t PRScanAPIInitialize(std::int32_t nReserved)
{
    return zxfake::AnswerInitialize("PRScanAPIInitialize", nReserved);
}

ZX_FAKE_EXPORT std::int32_t PRScanAPIUninitialize()
{
    return zxfake::Answer("PRScanAPIUninitialize", PRSCAN_OK);
}

ZX_FAKE_EXPORT std::int32_t PRScanAPIQueryDevices(std::uint32_t* pDeviceIds, std::uint32_t* pnCount,
                                                  std::uint32_t nProductId)
{
    if (const auto nScripted = Begin("PRScanAPIQueryDevices", "PRScanAPIQueryDevices " + std::to_string(*pnCount) +
                                                                  " " + std::to_string(nProductId)))
        return *nScripted;
    const std::lock_guard lock(g_Mutex);
    const std::uint32_t nRoom = *pnCount;
    const auto nFound = static_cast<std::uint32_t>(g_Scenario.ids.size());
    std::copy_n(g_Scenario.ids.begin(), std::min(nRoom, nFound), pDeviceIds);
    *pnCount = Hostile(PRFAKE_COUNT_200) ? 200 : nFound;
    return PRSCAN_OK;
}

ZX_FAKE_EXPORT std::int32_t PRScanAPICreateHandle(std::uint32_t nDeviceId, PRScanHandle* phDevice)
{
    if (const auto nScripted = Begin("PRScanAPICreateHandle", "PRScanAPICreateHandle " + std::to_string(nDeviceId)))
        return *nScripted;
    *phDevice = kHandle;
    return PRSCAN_OK;
}

ZX_FAKE_EXPORT std::int32_t PRScanAPIDestroyHandle(PRScanHandle* phDevice)
{
    if (const auto nScripted = Begin("PRScanAPIDestroyHandle", "PRScanAPIDestroyHandle"))
        return *nScripted;
    *phDevice = 0;
    return PRSCAN_OK;
}

ZX_FAKE_EXPORT std::int32_t PRScanAPIGetHandleSerial(PRScanHandle, char* szBuffer, std::uint32_t* pnLength)
{
    const std::string strLine = "PRScanAPIGetHandleSerial " + std::to_string(pnLength ? *pnLength : 0);
    if (const auto nScripted = Begin("PRScanAPIGetHandleSerial", strLine))
        return *nScripted;
    const std::lock_guard lock(g_Mutex);
    return AnswerText(g_Scenario.serial, szBuffer, pnLength);
}

ZX_FAKE_EXPORT std::int32_t PRScanAPIGetVersion(PRScanHandle, char* szBuffer, std::uint32_t* pnLength)
{
    if (const auto nScripted = Begin("PRScanAPIGetVersion", "PRScanAPIGetVersion"))
        return *nScripted;
    const std::lock_guard lock(g_Mutex);
    return AnswerText(g_Scenario.version, szBuffer, pnLength);
}

ZX_FAKE_EXPORT std::int32_t PRScanAPIGetPropertyLongA(PRScanHandle, const char* szProperty, std::int32_t* pnValue)
{
    if (const auto nScripted =
            Begin("PRScanAPIGetPropertyLongA", std::string("PRScanAPIGetPropertyLongA ") + szProperty))
        return *nScripted;
    if (std::strcmp(szProperty, "USBPowered") != 0)
        return QRK_ERROR_NOT_IMPLEMENTED;
    const std::lock_guard lock(g_Mutex);
    *pnValue = g_Scenario.usbPowered;
    return PRSCAN_OK;
}

ZX_FAKE_EXPORT std::int32_t PRScanAPIListEPROMFile(PRScanHandle, char* pBuffer, std::uint32_t* pnSize)
{
    if (const auto nScripted = Begin("PRScanAPIListEPROMFile", "PRScanAPIListEPROMFile " + std::to_string(*pnSize)))
        return *nScripted;
    const std::lock_guard lock(g_Mutex);
    std::vector<char> list;
    for (const auto& [name, bytes] : g_Scenario.files) {
        std::vector<char> entry(kEntryBytes, '\0');
        std::copy_n(name.begin(), std::min<std::size_t>(name.size(), kEntryBytes - 1), entry.begin());
        list.insert(list.end(), entry.begin(), entry.end());
    }
    if (Hostile(PRFAKE_LIST_LENGTH_200)) {
        // Names without zeros filling the room: a reader that trusts the length reads past it.
        list.assign(*pnSize, 'G');
        std::copy_n(list.begin(), list.size(), pBuffer);
        *pnSize = 200;
        return PRSCAN_OK;
    }
    if (list.size() > *pnSize)
        return QRK_ERROR_SIZE_TOO_SMALL;
    std::copy(list.begin(), list.end(), pBuffer);
    *pnSize = static_cast<std::uint32_t>(list.size());
    return PRSCAN_OK;
}

ZX_FAKE_EXPORT std::int32_t PRScanAPIReadEPROMFile(PRScanHandle, const char* szFile, std::uint8_t* pBuffer,
                                                   std::uint32_t* pnSize)
{
    if (const auto nScripted = Begin("PRScanAPIReadEPROMFile", std::string("PRScanAPIReadEPROMFile ") + szFile))
        return *nScripted;
    const std::lock_guard lock(g_Mutex);
    const auto found = std::find_if(g_Scenario.files.begin(), g_Scenario.files.end(),
                                    [&](const auto& file) { return file.first == szFile; });
    if (found == g_Scenario.files.end())
        return kNoSuchFile;
    const std::vector<std::uint8_t>& bytes = found->second;
    const std::uint32_t nRoom = *pnSize;
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), nRoom), pBuffer);
    if (Hostile(PRFAKE_FILE_LENGTH_9000)) {
        *pnSize = 9000;
        return PRSCAN_OK;
    }
    if (bytes.size() > nRoom)
        return QRK_ERROR_SIZE_TOO_SMALL;
    *pnSize = static_cast<std::uint32_t>(bytes.size());
    return PRSCAN_OK;
}

ZX_FAKE_EXPORT std::int32_t PRScanAPIGetResolution(PRScanHandle, std::int32_t* pnWidth, std::int32_t* pnHeight)
{
    if (const auto nScripted = Begin("PRScanAPIGetResolution", "PRScanAPIGetResolution"))
        return *nScripted;
    const std::lock_guard lock(g_Mutex);
    *pnWidth = g_Scenario.width;
    *pnHeight = g_Scenario.height;
    return PRSCAN_OK;
}

ZX_FAKE_EXPORT std::int32_t PRScanAPISetGain(PRScanHandle, std::uint8_t nGain1, std::uint8_t nGain2,
                                             std::uint8_t nGain3)
{
    const std::string strLine =
        "PRScanAPISetGain " + std::to_string(nGain1) + " " + std::to_string(nGain2) + " " + std::to_string(nGain3);
    return Begin("PRScanAPISetGain", strLine).value_or(PRSCAN_OK);
}

ZX_FAKE_EXPORT std::int32_t PRScanAPISetVSYNC(PRScanHandle, std::uint16_t nShutterWidth)
{
    return Begin("PRScanAPISetVSYNC", "PRScanAPISetVSYNC " + std::to_string(nShutterWidth)).value_or(PRSCAN_OK);
}

ZX_FAKE_EXPORT std::int32_t PRScanAPISetCaptureSequence(PRScanHandle, std::uint32_t nCount, std::uint8_t* pSequence,
                                                        std::uint8_t* pSequenceAgain)
{
    std::string strLine = "PRScanAPISetCaptureSequence " + std::to_string(nCount);
    for (std::uint32_t i = 0; i < nCount && pSequence != nullptr; ++i)
        strLine += " " + std::to_string(pSequence[i]);
    if (pSequenceAgain != pSequence)
        strLine += " (second sequence elsewhere)";
    return Begin("PRScanAPISetCaptureSequence", strLine).value_or(PRSCAN_OK);
}

// Pixel (x, y) is (x + 3 y) mod 256, written as width x height contiguous bytes.
ZX_FAKE_EXPORT std::int32_t PRScanAPIGetImage(PRScanHandle, std::uint8_t* pPixels, std::uint8_t nFirst,
                                              std::uint8_t nLast)
{
    if (const auto nScripted =
            Begin("PRScanAPIGetImage", "PRScanAPIGetImage " + std::to_string(nFirst) + " " + std::to_string(nLast)))
        return *nScripted;
    const std::lock_guard lock(g_Mutex);
    for (std::int32_t y = 0; y < g_Scenario.height; ++y)
        for (std::int32_t x = 0; x < g_Scenario.width; ++x)
            pPixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(g_Scenario.width) +
                    static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(x + 3 * y);
    return PRSCAN_OK;
}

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
