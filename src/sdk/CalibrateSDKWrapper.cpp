/*
 * Gives C++ callers a calibration library loaded at run time. The constructor opens the library,
 * binds its entry points and creates the one handle that the later calls pass along. Answer codes
 * other than success become ClExZelmorix, except that Calibrate returns a too small output buffer
 * as true.
 */
#include "sdk/CalibrateSDKWrapper.h"

#include <utility>

#include "foundation/Exception.h"

namespace {

void ThrowOnCalibrateError(std::int32_t nCode)
{
    if (nCode != CALIBRATE_OK)
        throw ClExZelmorix(nCode);
}

} // namespace

ClZelmorixCalibrateSDKWrapper::ClZelmorixCalibrateSDKWrapper(const char* szSearchList, const char* szName,
                                                             std::shared_ptr<IDynamicLibrary> pApi)
    : ClDynamicLibraryLoader(std::move(pApi))
{
    Open(szSearchList, szName);
    // The SDK's binding order; a throw releases the library through the base destructor.
    BindEntryPoint("CalibrateGetErrorDescription", pfnCalibrateGetErrorDescription);
    BindEntryPoint("CalibrateCreate", pfnCalibrateCreate);
    BindEntryPoint("CalibrateGenerateData", pfnCalibrateGenerateData);
    BindEntryPoint("CalibrateGetData", pfnCalibrateGetData);
    BindEntryPoint("CalibrateSetData", pfnCalibrateSetData);
    BindEntryPoint("CalibrateDelete", pfnCalibrateDelete);
    BindEntryPoint("CalibrateSetOption", pfnCalibrateSetOption);
    BindEntryPoint("CalibrateGetOption", pfnCalibrateGetOption);
    BindEntryPoint("ContaminationDetection", pfnContaminationDetection);
    BindOptionalEntryPoint("CalibrateGetPrecalculatedData", pfnCalibrateGetPrecalculatedData);
    BindOptionalEntryPoint("CalibrateSetPrecalculatedData", pfnCalibrateSetPrecalculatedData);
    BindEntryPoint("Calibrate", pfnCalibrate);

    // Created last, once the required entry points are bound. If this fails, the constructor
    // throws and the destructor below does not run, so there is no handle left to delete.
    m_hCalibrate = pfnCalibrateCreate();
    if (m_hCalibrate == nullptr)
        throw ClException("Failed to create the calibrate Handle", kCreateFailed, false);
}

ClZelmorixCalibrateSDKWrapper::~ClZelmorixCalibrateSDKWrapper()
{
    // Runs before the base destructor, while the library is still loaded and the entry point can
    // be called.
    if (pfnCalibrateDelete != nullptr)
        pfnCalibrateDelete(&m_hCalibrate);
}

bool ClZelmorixCalibrateSDKWrapper::Calibrate(const std::uint8_t* pInput, std::uint64_t nInputSize,
                                              std::uint8_t* pOutput, std::uint64_t* pnOutputSize)
{
    const std::int32_t nCode = pfnCalibrate(m_hCalibrate, pInput, nInputSize, pOutput, pnOutputSize);
    // Not an error, so that callers can work in two steps: call with a null output, get true and
    // the size, allocate that much, and call again for false.
    if (nCode == CALIBRATE_OUTPUT_TOO_SMALL)
        return true;
    ThrowOnCalibrateError(nCode);
    return false;
}

void ClZelmorixCalibrateSDKWrapper::SetData(const std::uint8_t* pData, std::uint64_t nSize)
{
    ThrowOnCalibrateError(pfnCalibrateSetData(m_hCalibrate, pData, nSize));
}

void ClZelmorixCalibrateSDKWrapper::SetOption(const char* szOption)
{
    ThrowOnCalibrateError(pfnCalibrateSetOption(m_hCalibrate, szOption));
}
