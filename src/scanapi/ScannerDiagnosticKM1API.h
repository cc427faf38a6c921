#pragma once

// The KM1 scanner's device test over the scan library with the maker's calibration SDK: checks the
// calibration data stored in the scanner and hands it to the SDK, then captures a variable-dose
// image, saves it raw, lets the SDK calibrate it without and with the dynamic finger mask, saves
// the unmasked result and returns the masked one.

#include <cstdint>
#include <memory>
#include <vector>

#include "scanapi/ScannerDiagnosticKMBase.h"

class ClZelmorixCalibrateSDKWrapper;

class ClScannerDiagnosticKM1API : public ClScannerDiagnosticKMBase
{
public:
    ClScannerDiagnosticKM1API(ClDiagLogger* pLogger, const ClRunFolder& outputFolder, STKMScanTestContext context = {});
    ~ClScannerDiagnosticKM1API() override;

    // The base's, then the calibration SDK; an SDK that does not load is an error line with the
    // loader's text and -200 "ZelmorixCalibrateSDK failed to load.".
    void Initialize() override;
    // The stored calibration: read, its information reported, the record checked and handed to the
    // SDK. Passed, or an exception.
    EDiagResult CheckDevice() override;
    void Capture(ClBitmap& bitmap) override;

private:
    // Calibrates input into buffer, growing it once when the SDK asks for more room (a second ask is
    // -702); returns a view of the complete output block.
    ClBitmap CalibrateInto(ClBitmap& input, std::vector<std::uint8_t>& buffer);
    void SaveImage(ClBitmap& bitmap, const char* szKind, const char* szCaption);

    std::unique_ptr<ClZelmorixCalibrateSDKWrapper> m_pCalibrateSdk;
};
