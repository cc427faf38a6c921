// A stand-in for the maker's calibration SDK. Its "calibration" copies the input unchanged, so a
// caller sees the two-call size protocol with the input's size. Log lines:
//   "CalibrateCreate", "CalibrateDelete <handle>" (or "CalibrateDelete null-address"),
//   "Calibrate <handle> in=<size> out=null|room=<room>", "CalibrateSetData <handle> size=<size>",
//   "CalibrateSetOption <handle> <text>", and the bare name of every other entry point.
// Handles are numbered from 1 per loaded instance. Scripts: CalibrateCreate 0 answers null;
// Calibrate, CalibrateSetData, CalibrateSetOption answer the scripted code (a scripted -21 still
// writes the needed size back); the uncalled entry points answer -106 unless scripted.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include "fakes/control/FakeCalls.h"
#include "foundation/ErrorCodes.h"
#include "sdk/CalibrateSdkAbi.h"

namespace {

std::atomic<std::uintptr_t> g_nLastHandle{0};

std::string HandleText(CalibrateHandle hCalibrate)
{
    return std::to_string(reinterpret_cast<std::uintptr_t>(hCalibrate));
}

} // namespace

ZX_FAKE_EXPORT CalibrateHandle CalibrateCreate()
{
    zxfake::Log("CalibrateCreate");
    if (zxfake::TakeScripted("CalibrateCreate") == 0)
        return nullptr;
    return reinterpret_cast<CalibrateHandle>(++g_nLastHandle);
}

ZX_FAKE_EXPORT std::int32_t CalibrateDelete(CalibrateHandle* phCalibrate)
{
    if (phCalibrate == nullptr) {
        zxfake::Log("CalibrateDelete null-address");
        return QRK_ERROR_INVALID_PARAMETER;
    }
    zxfake::Log("CalibrateDelete " + HandleText(*phCalibrate));
    *phCalibrate = nullptr;
    return CALIBRATE_OK;
}

ZX_FAKE_EXPORT std::int32_t Calibrate(CalibrateHandle hCalibrate, const std::uint8_t* pInput, std::uint64_t nInputSize,
                                      std::uint8_t* pOutput, std::uint64_t* pnOutputSize)
{
    const std::string strRoom =
        pOutput == nullptr || pnOutputSize == nullptr ? "null" : "room=" + std::to_string(*pnOutputSize);
    zxfake::Log("Calibrate " + HandleText(hCalibrate) + " in=" + std::to_string(nInputSize) + " out=" + strRoom);
    if (pnOutputSize == nullptr || (pInput == nullptr && nInputSize > 0))
        return QRK_ERROR_INVALID_PARAMETER;
    std::int32_t nCode = pOutput == nullptr || *pnOutputSize < nInputSize ? CALIBRATE_OUTPUT_TOO_SMALL : CALIBRATE_OK;
    if (const auto scripted = zxfake::TakeScripted("Calibrate"))
        nCode = static_cast<std::int32_t>(*scripted);
    if (nCode == CALIBRATE_OUTPUT_TOO_SMALL)
        *pnOutputSize = nInputSize;
    if (nCode == CALIBRATE_OK && pOutput != nullptr && *pnOutputSize >= nInputSize) {
        std::copy_n(pInput, nInputSize, pOutput);
        *pnOutputSize = nInputSize;
    }
    return nCode;
}

ZX_FAKE_EXPORT std::int32_t CalibrateSetData(CalibrateHandle hCalibrate, const std::uint8_t*, std::uint64_t nSize)
{
    zxfake::Log("CalibrateSetData " + HandleText(hCalibrate) + " size=" + std::to_string(nSize));
    return static_cast<std::int32_t>(zxfake::TakeScripted("CalibrateSetData").value_or(CALIBRATE_OK));
}

ZX_FAKE_EXPORT std::int32_t CalibrateSetOption(CalibrateHandle hCalibrate, const char* szOption)
{
    zxfake::Log("CalibrateSetOption " + HandleText(hCalibrate) + " " + (szOption != nullptr ? szOption : "(null)"));
    return static_cast<std::int32_t>(zxfake::TakeScripted("CalibrateSetOption").value_or(CALIBRATE_OK));
}

ZX_FAKE_UNCALLED(CalibrateGetErrorDescription, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(CalibrateGenerateData, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(CalibrateGetData, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(CalibrateGetOption, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(CalibrateGetPrecalculatedData, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(CalibrateSetPrecalculatedData, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ContaminationDetection, QRK_ERROR_NOT_IMPLEMENTED)
