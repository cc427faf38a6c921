// A stand-in for the maker's calibration SDK. Its "calibration" resamples the input (a packed 8-bit
// bitmap block: header, 256-entry palette, rows) to a packed 8-bit block of a fixed size
// (FakeCalibrateSdk.h); with the option "DynamicFingerMask=true" every pixel
// outside the ellipse inscribed in the image becomes 255. Calibrate follows the two-call size
// protocol: without a buffer or with too little room it answers -21 and the needed size. An input
// that is not such a block, or whose size differs from the block's, answers -44. As the SDK, it
// refuses a handle it did not create or has deleted (-44) and a calibration before calibration data
// was set on the handle (-37).
//
// Log lines: "CalibrateCreate", "CalibrateDelete <handle>" (or "CalibrateDelete null-address"),
// "Calibrate <handle> in=<size> out=null|room=<room>", "CalibrateSetData <handle> size=<size>
// <bytes in hex>", "CalibrateSetOption <handle> <text>", and the bare name of every other entry
// point. Handles are numbered from 1 per loaded instance.
//
// Scripts: CalibrateCreate 0 answers null; Calibrate, CalibrateSetData, CalibrateSetOption answer
// the scripted code; a -21 (scripted or not) writes back the next scripted "CalibrateNeededSize"
// in place of the output's size; the uncalled entry points answer -106 unless scripted.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "fakes/calibratesdk/FakeCalibrateSdk.h"
#include "fakes/control/FakeCalls.h"
#include "foundation/ErrorCodes.h"
#include "sdk/CalibrateSdkAbi.h"

namespace {

constexpr std::int32_t kCalibratedWidth = kFakeCalibratedWidth;
constexpr std::int32_t kCalibratedHeight = kFakeCalibratedHeight;
constexpr std::uint64_t kHeaderBytes = 40;
constexpr std::uint64_t kPaletteBytes = 1024;
constexpr std::uint64_t kPixelsAt = kHeaderBytes + kPaletteBytes;
constexpr std::uint64_t kCalibratedBytes = kFakeCalibratedBytes;

std::atomic<std::uintptr_t> g_nLastHandle{0};
std::atomic<bool> g_bMask{false};

// The live handles, each with whether calibration data was set on it.
std::mutex g_HandlesMutex;
std::map<std::uintptr_t, bool> g_Handles;

// -44 for a handle that is not live, -37 for one without data, else 0.
std::int32_t HandleState(CalibrateHandle hCalibrate, bool bNeedsData)
{
    const std::lock_guard lock(g_HandlesMutex);
    const auto it = g_Handles.find(reinterpret_cast<std::uintptr_t>(hCalibrate));
    if (it == g_Handles.end())
        return QRK_ERROR_INVALID_PARAMETER;
    return bNeedsData && !it->second ? QRK_ERROR_PARAM_IS_MISSING : CALIBRATE_OK;
}

std::string HandleText(CalibrateHandle hCalibrate)
{
    return std::to_string(reinterpret_cast<std::uintptr_t>(hCalibrate));
}

std::int32_t ReadI32(const std::uint8_t* p)
{
    std::int32_t nValue = 0;
    std::memcpy(&nValue, p, sizeof nValue);
    return nValue;
}

void PutI32(std::uint8_t* p, std::int32_t nValue)
{
    std::memcpy(p, &nValue, sizeof nValue);
}

struct STInput
{
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
    std::uint64_t nStride = 0;
};

// The input's geometry when it is a packed bottom-up 8-bit block of exactly nSize bytes.
bool ReadInput(const std::uint8_t* pInput, std::uint64_t nSize, STInput& input)
{
    if (pInput == nullptr || nSize < kPixelsAt || ReadI32(pInput) != static_cast<std::int32_t>(kHeaderBytes))
        return false;
    std::uint16_t nBits = 0;
    std::memcpy(&nBits, pInput + 14, sizeof nBits);
    input.nWidth = ReadI32(pInput + 4);
    input.nHeight = ReadI32(pInput + 8);
    if (nBits != 8 || input.nWidth <= 0 || input.nHeight <= 0)
        return false;
    input.nStride = (std::uint64_t(input.nWidth) + 3) / 4 * 4;
    return nSize == kPixelsAt + input.nStride * std::uint64_t(input.nHeight);
}

bool Masked(std::int32_t x, std::int32_t y)
{
    const double dx = (x + 0.5 - kCalibratedWidth / 2.0) / (kCalibratedWidth / 2.0);
    const double dy = (y + 0.5 - kCalibratedHeight / 2.0) / (kCalibratedHeight / 2.0);
    return dx * dx + dy * dy > 1.0;
}

void WriteCalibrated(const std::uint8_t* pInput, const STInput& input, std::uint8_t* pOutput)
{
    std::fill_n(pOutput, kPixelsAt, std::uint8_t{0});
    PutI32(pOutput, static_cast<std::int32_t>(kHeaderBytes));
    PutI32(pOutput + 4, kCalibratedWidth);
    PutI32(pOutput + 8, kCalibratedHeight);
    pOutput[12] = 1; // planes
    pOutput[14] = 8; // bits per pixel
    PutI32(pOutput + 20, kCalibratedWidth * kCalibratedHeight);
    PutI32(pOutput + 32, 256);
    for (int i = 0; i < 256; ++i)
        std::fill_n(pOutput + kHeaderBytes + 4 * i, 3, static_cast<std::uint8_t>(i));
    const std::uint8_t* pRows = pInput + kPixelsAt;
    std::uint8_t* pOut = pOutput + kPixelsAt;
    for (std::int32_t y = 0; y < kCalibratedHeight; ++y) {
        const std::uint64_t ySource = std::uint64_t(y) * std::uint64_t(input.nHeight) / kCalibratedHeight;
        for (std::int32_t x = 0; x < kCalibratedWidth; ++x) {
            const std::uint64_t xSource = std::uint64_t(x) * std::uint64_t(input.nWidth) / kCalibratedWidth;
            *pOut++ = g_bMask && Masked(x, y) ? 255 : pRows[ySource * input.nStride + xSource];
        }
    }
}

std::string Hex(const std::uint8_t* pData, std::uint64_t nSize)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string strHex;
    strHex.reserve(2 * nSize);
    for (std::uint64_t i = 0; pData != nullptr && i < nSize; ++i) {
        strHex += kDigits[pData[i] >> 4];
        strHex += kDigits[pData[i] & 0x0F];
    }
    return strHex;
}

} // namespace

ZX_FAKE_EXPORT CalibrateHandle CalibrateCreate()
{
    zxfake::Log("CalibrateCreate");
    if (zxfake::TakeScripted("CalibrateCreate") == 0)
        return nullptr;
    g_bMask = false;
    const std::uintptr_t nHandle = ++g_nLastHandle;
    const std::lock_guard lock(g_HandlesMutex);
    g_Handles[nHandle] = false;
    return reinterpret_cast<CalibrateHandle>(nHandle);
}

ZX_FAKE_EXPORT std::int32_t CalibrateDelete(CalibrateHandle* phCalibrate)
{
    if (phCalibrate == nullptr) {
        zxfake::Log("CalibrateDelete null-address");
        return QRK_ERROR_INVALID_PARAMETER;
    }
    zxfake::Log("CalibrateDelete " + HandleText(*phCalibrate));
    const std::lock_guard lock(g_HandlesMutex);
    if (g_Handles.erase(reinterpret_cast<std::uintptr_t>(*phCalibrate)) == 0)
        return QRK_ERROR_INVALID_PARAMETER;
    *phCalibrate = nullptr;
    return CALIBRATE_OK;
}

ZX_FAKE_EXPORT std::int32_t Calibrate(CalibrateHandle hCalibrate, const std::uint8_t* pInput, std::uint64_t nInputSize,
                                      std::uint8_t* pOutput, std::uint64_t* pnOutputSize)
{
    const std::string strRoom =
        pOutput == nullptr || pnOutputSize == nullptr ? "null" : "room=" + std::to_string(*pnOutputSize);
    zxfake::Log("Calibrate " + HandleText(hCalibrate) + " in=" + std::to_string(nInputSize) + " out=" + strRoom);
    if (const std::int32_t nState = HandleState(hCalibrate, true); nState != CALIBRATE_OK)
        return nState;
    STInput input;
    if (pnOutputSize == nullptr || !ReadInput(pInput, nInputSize, input))
        return QRK_ERROR_INVALID_PARAMETER;
    const bool bRoom = pOutput != nullptr && *pnOutputSize >= kCalibratedBytes;
    std::int32_t nCode = bRoom ? CALIBRATE_OK : CALIBRATE_OUTPUT_TOO_SMALL;
    if (const auto scripted = zxfake::TakeScripted("Calibrate"))
        nCode = static_cast<std::int32_t>(*scripted);
    if (nCode == CALIBRATE_OUTPUT_TOO_SMALL)
        *pnOutputSize =
            static_cast<std::uint64_t>(zxfake::TakeScripted("CalibrateNeededSize").value_or(kCalibratedBytes));
    if (nCode == CALIBRATE_OK && bRoom) {
        WriteCalibrated(pInput, input, pOutput);
        *pnOutputSize = kCalibratedBytes;
    }
    return nCode;
}

ZX_FAKE_EXPORT std::int32_t CalibrateSetData(CalibrateHandle hCalibrate, const std::uint8_t* pData, std::uint64_t nSize)
{
    zxfake::Log("CalibrateSetData " + HandleText(hCalibrate) + " size=" + std::to_string(nSize) + " " +
                Hex(pData, nSize));
    std::int32_t nCode = HandleState(hCalibrate, false);
    if (nCode == CALIBRATE_OK && (pData == nullptr || nSize == 0))
        nCode = QRK_ERROR_INVALID_PARAMETER;
    if (const auto scripted = zxfake::TakeScripted("CalibrateSetData"))
        nCode = static_cast<std::int32_t>(*scripted);
    if (nCode == CALIBRATE_OK) {
        const std::lock_guard lock(g_HandlesMutex);
        g_Handles[reinterpret_cast<std::uintptr_t>(hCalibrate)] = true;
    }
    return nCode;
}

ZX_FAKE_EXPORT std::int32_t CalibrateSetOption(CalibrateHandle hCalibrate, const char* szOption)
{
    const std::string strOption = szOption != nullptr ? szOption : "(null)";
    zxfake::Log("CalibrateSetOption " + HandleText(hCalibrate) + " " + strOption);
    const auto nCode = static_cast<std::int32_t>(
        zxfake::TakeScripted("CalibrateSetOption").value_or(HandleState(hCalibrate, false)));
    if (nCode == CALIBRATE_OK && strOption.starts_with("DynamicFingerMask="))
        g_bMask = strOption == "DynamicFingerMask=true";
    return nCode;
}

ZX_FAKE_UNCALLED(CalibrateGetErrorDescription, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(CalibrateGenerateData, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(CalibrateGetData, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(CalibrateGetOption, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(CalibrateGetPrecalculatedData, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(CalibrateSetPrecalculatedData, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ContaminationDetection, QRK_ERROR_NOT_IMPLEMENTED)
