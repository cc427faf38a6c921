#pragma once

#include "calibration/CalibrateGeometricData.h"
#include "calibration/IpCalibrateGeometricBicubic.h"
#include "calibration/IpKM1MaskR2.h"
#include "foundation/FpImage.h"
#include "foundation/ProcessorBase.h"

#include <cstdint>
#include <memory>

class ClStream;

// Common root of the sensor calibrators; it adds nothing of its own.
class ClIpCalibrateSensor2Base : public ClProcessorBase
{};

// The KM1 calibrator: sharpens the raw image vertically, then keeps every second row (option 1)
// or warps it onto the target grid with the bicubic calibrator (option 2), or copies it unchanged
// (option 0); the KM1 mask finishes the image when it is enabled. Read loads the scanner's
// geometric record and checks it against the KM1 target.
class ClIpCalibrateSensor2R2 : public ClIpCalibrateSensor2Base
{
public:
    ClIpCalibrateSensor2R2();

    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpCalibrateSensor2R2"; }
    bool IsInputSupported() override { return false; }
    int Process() override;

    // Loads and checks the record and, unless initiation is skipped, builds the warp table. On a
    // failure the record is cleared and the geometric calibrator holds none, so option 2 fails
    // with -37 as before any Read.
    void Read(ClStream& stream);
    void Write(ClStream& stream);

    const ClCalibrateGeometricData& GetCalibrationData() const { return m_oCalibrationData; }

    ClImage* m_pInImage = nullptr;  // borrowed: raw 8-bit image
    ClImage* m_pOutImage = nullptr; // borrowed: calibrated (and masked) image
    std::uint8_t m_nMaskForce = 0;  // handed to the mask's force flag at every run
    bool m_bMaskEnabled = true;
    ClIpKM1MaskR2 m_oMask;
    bool m_bSkipInitiation = false;
    std::int32_t m_nGeometricOption = 2; // 0 copy, 1 every second row, 2 bicubic warp
    bool m_bMaskImageOutput = false;     // the output receives the mask image instead

private:
    void Sharpen(ClImage& sharpened) const;
    void CopyOddLineImage(const ClImage& sharpened, ClImage& result) const;
    void WarpSharpened(ClImage& sharpened, ClImage& geometry);
    void RunMask(ClImage& geometry);
    // Executes an embedded processor; a non-zero result throws ClExZelmorix with that code.
    void RunEmbedded(ClProcessorBase& processor);
    // The embedded processors keep no pointer to images that end with a run.
    void ForgetImages();

    ClCalibrateGeometricData m_oCalibrationData;
    ClIpCalibrateGeometricBicubic m_oGeometricCalibrator;
};
