#pragma once

// The maker's calibration SDK, loaded at run time: turns a raw scanner image into a calibrated one
// with the scanner's stored calibration data. The wrapper owns one calibration handle for its life.

#include <cstdint>
#include <memory>

#include "foundation/DynamicLibraryLoader.h"
#include "sdk/CalibrateSdkAbi.h"

class ClZelmorixCalibrateSDKWrapper : public ClDynamicLibraryLoader
{
public:
    // Folders the KM1 scan-API test searches, relative to the executable's folder.
    static constexpr const char* kSearchList =
        "../ZelmorixCalibrateSDK/Release MT/x64;../../ZelmorixCalibrateSDK/Release MT/x64;"
        "../../../ZelmorixCalibrateSDK/Release MT/x64;.";
    static constexpr const char* kLibraryName = "zelmorixcalibratesdk.dll";
    // The code of a failed CalibrateCreate: positive, outside the error table.
    static constexpr std::int32_t kCreateFailed = 101;

    // Loads the library, binds the twelve entry points in the SDK's order and creates the
    // calibration handle. Not found: -200; a missing required entry point: -206 naming it, the
    // later ones not looked up; a null handle: ClException kCreateFailed. Nothing stays loaded
    // after a throw.
    explicit ClZelmorixCalibrateSDKWrapper(const char* szSearchList = kSearchList, const char* szName = kLibraryName,
                                           std::shared_ptr<IDynamicLibrary> pApi = DefaultDynamicLibraryApi());
    // Deletes the calibration handle, then releases the library.
    ~ClZelmorixCalibrateSDKWrapper() override;

    ClZelmorixCalibrateSDKWrapper(const ClZelmorixCalibrateSDKWrapper&) = delete;
    ClZelmorixCalibrateSDKWrapper& operator=(const ClZelmorixCalibrateSDKWrapper&) = delete;

    // Calibrates a packed bitmap block into pOutput (null: a size query). True when the output
    // buffer is missing or too small, the needed size then in *pnOutputSize; false when the output
    // is complete. Any other SDK answer throws ClExZelmorix with it.
    bool Calibrate(const std::uint8_t* pInput, std::uint64_t nInputSize, std::uint8_t* pOutput,
                   std::uint64_t* pnOutputSize);
    // The scanner's stored calibration block; a non-zero answer throws ClExZelmorix with it.
    void SetData(const std::uint8_t* pData, std::uint64_t nSize);
    // An option text such as "DynamicFingerMask=false"; a non-zero answer throws ClExZelmorix.
    void SetOption(const char* szOption);

    CalibrateHandle GetCalibrateHandle() const { return m_hCalibrate; }

    // The entry points; the two pre-calculated-data ones are null when the library lacks them.
    CalibrateUncalledFn* pfnCalibrateGetErrorDescription = nullptr;
    CalibrateCreateFn* pfnCalibrateCreate = nullptr;
    CalibrateUncalledFn* pfnCalibrateGenerateData = nullptr;
    CalibrateUncalledFn* pfnCalibrateGetData = nullptr;
    CalibrateSetDataFn* pfnCalibrateSetData = nullptr;
    CalibrateFn* pfnCalibrate = nullptr;
    CalibrateDeleteFn* pfnCalibrateDelete = nullptr;
    CalibrateSetOptionFn* pfnCalibrateSetOption = nullptr;
    CalibrateUncalledFn* pfnCalibrateGetOption = nullptr;
    CalibrateUncalledFn* pfnCalibrateGetPrecalculatedData = nullptr;
    CalibrateUncalledFn* pfnCalibrateSetPrecalculatedData = nullptr;
    CalibrateUncalledFn* pfnContaminationDetection = nullptr;

private:
    CalibrateHandle m_hCalibrate = nullptr;
};
