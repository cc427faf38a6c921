#pragma once

// The print-capture test of the family whose API detects fake fingers: the capture switches the
// scanner into detection, asks for its raw detection image, polls until a finger is seen (or a
// score or the time limit ends it), reports the result and saves the raw image read back as JSON.

#include <chrono>
#include <string>

#include "sdk/PrintCaptureDiagnostic.h"

// The longest a capture polls for a finger.
inline constexpr std::chrono::seconds kFakeDetectionPollLimit{10};

// The command that asks the scanner of a family for its raw detection image.
std::string FakeDetectionCommand(const std::string& strFamily);

class ClPrintCaptureDiagnosticFakeDetection : public ClPrintCaptureDiagnostic
{
public:
    ClPrintCaptureDiagnosticFakeDetection(ClDiagLogger* pLogger, const ClRunFolder& outputFolder, std::string strFamily,
                                          STPrintCaptureContext context = {});

    // This test reports no versions.
    void ReadVersions() override;
    void Capture(ClBitmap& bitmap) override;

private:
    void SendRawImageCommand();
    // Polls until the scanner decides; status 3 when no finger was seen. Each poll asks the run's interrupt.
    STZqvPRDetectionResult PollForFinger(ClBitmap& bitmap);
    // The JSON text access 6 answers; empty when there is none.
    std::string ReadBackText();
    // The raw image of the read-back, saved beside the captured one.
    void SaveRawImage(const std::string& strJson);
};
