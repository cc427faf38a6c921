#pragma once

// The KM10 scanner's device test over the scan library: the KM base with one image captured.

#include "scanapi/ScannerDiagnosticKMBase.h"

class ClScannerDiagnosticKM10 : public ClScannerDiagnosticKMBase
{
public:
    ClScannerDiagnosticKM10(ClDiagLogger* pLogger, const ClRunFolder& outputFolder, STKMScanTestContext context = {});
    ~ClScannerDiagnosticKM10() override;

    // The LED word 0xAAAAA while capturing, 0 after a successful capture.
    void Capture(ClBitmap& bitmap) override;
};
