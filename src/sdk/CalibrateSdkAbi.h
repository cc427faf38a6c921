#pragma once

// The binary boundary of the maker's calibration SDK: the entry points the system calls and the
// codes it interprets. Shared by the wrapper and the fake SDK of the tests.

#include <cstdint>

// Opaque calibration handle; null means none.
using CalibrateHandle = void*;

inline constexpr std::int32_t CALIBRATE_OK = 0;
// Calibrate: the output buffer is missing or too small; the needed size was written back.
inline constexpr std::int32_t CALIBRATE_OUTPUT_TOO_SMALL = -21;

extern "C" {

typedef CalibrateHandle CalibrateCreateFn();
typedef std::int32_t CalibrateDeleteFn(CalibrateHandle* phCalibrate);
// pOutput may be null; *pnOutputSize is the room in bytes on entry and the output's size on return.
typedef std::int32_t CalibrateFn(CalibrateHandle hCalibrate, const std::uint8_t* pInput, std::uint64_t nInputSize,
                                 std::uint8_t* pOutput, std::uint64_t* pnOutputSize);
typedef std::int32_t CalibrateSetDataFn(CalibrateHandle hCalibrate, const std::uint8_t* pData, std::uint64_t nSize);
typedef std::int32_t CalibrateSetOptionFn(CalibrateHandle hCalibrate, const char* szOption);

// Entry points the system binds but never calls; their arguments are not part of this boundary.
typedef std::int32_t CalibrateUncalledFn();

} // extern "C"
