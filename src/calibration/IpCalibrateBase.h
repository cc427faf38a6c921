#pragma once

#include "foundation/ProcessorBase.h"

class ClCalibrateGeometricData;
class ClImage;

// Base of the calibrators: Initiate prepares from the record once, Calibrate warps one image, and
// one Execute runs both, so a caller prepares with no input set and then calibrates image by image.
class ClIpCalibrateBase : public ClProcessorBase
{
public:
    ClIpCalibrateBase() = default;
    ~ClIpCalibrateBase() override = default;

    // Initiate, then Calibrate; every failure is an exception of those two.
    int Process() override;

    // Forgets what Initiate took from the record.
    virtual void Reset() = 0;
    // Takes the record's values and builds what Calibrate needs.
    virtual void Initiate() = 0;
    // Calibrates the input image into the output image.
    virtual void Calibrate() = 0;

    // All three are borrowed and may be null.
    void SetCalibrationData(const ClCalibrateGeometricData* pData) { m_pCalibrationData = pData; }
    void SetInImage(ClImage* pImage) { m_pInImage = pImage; }
    void SetOutImage(ClImage* pImage) { m_pOutImage = pImage; }
    const ClCalibrateGeometricData* GetCalibrationData() const { return m_pCalibrationData; }
    ClImage* GetInImage() const { return m_pInImage; }
    ClImage* GetOutImage() const { return m_pOutImage; }

protected:
    const ClCalibrateGeometricData* m_pCalibrationData = nullptr;
    ClImage* m_pInImage = nullptr;
    ClImage* m_pOutImage = nullptr;
};
