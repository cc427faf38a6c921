/*
 * Takes one 8-bit image from a KM2 scanner through the wrapper handle that the KM base creates,
 * opens and closes; what it adds to that base is the product id and the capture.
 */
#include "scanapi/ScannerDiagnosticKM2.h"

#include <utility>

#include "foundation/Bitmap.h"

namespace {

constexpr std::uint8_t kKM2Dose = 2;

} // namespace

ClScannerDiagnosticKM2::ClScannerDiagnosticKM2(ClDiagLogger* pLogger, const ClRunFolder& outputFolder,
                                               STKMScanTestContext context)
    : ClScannerDiagnosticKMBase(pLogger, outputFolder, std::move(context))
{
    // Needed before Initialize, which refuses the base's initial 0.
    m_nProductId = ClRDPRScanAPIHandleBase::kProductIdKM2;
}

ClScannerDiagnosticKM2::~ClScannerDiagnosticKM2() = default;

void ClScannerDiagnosticKM2::Capture(ClBitmap& bitmap)
{
    m_pHandle->SetStatusLED(1);
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
    RequireImageSize(nWidth, nHeight);
    bitmap.Create(nWidth, nHeight, 8, 0);
    m_pHandle->SetStatusLED(2);
    CaptureInto(bitmap, kKM2Dose, 0);
    m_pLogger->LogInfo("Successful captured the image of Scanner.");
    m_pHandle->SetStatusLED(0);
}
