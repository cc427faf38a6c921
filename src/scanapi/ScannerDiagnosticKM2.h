#pragma once

// The KM2 scanner's device test over the scan library: the KM base with one image captured.

#include "scanapi/ScannerDiagnosticKMBase.h"

class ClScannerDiagnosticKM2 : public ClScannerDiagnosticKMBase
{
public:
    ClScannerDiagnosticKM2(ClDiagLogger* pLogger, const ClRunFolder& outputFolder, STKMScanTestContext context = {});
    ~ClScannerDiagnosticKM2() override;

    // The status LED through modes 1, 2 and (after a successful capture only) 0.
    void Capture(ClBitmap& bitmap) override;
};
