/*
 * Takes one 8-bit image from the scanner straight into the caller's bitmap, between setting the
 * capture LED word and clearing it. The constructor fixes the product id this test stands for.
 */
#include "scanapi/ScannerDiagnosticKM10.h"

#include <utility>

#include <boost/format.hpp>

#include "foundation/Bitmap.h"

namespace {

constexpr std::uint32_t kCaptureLEDWord = 0xAAAAA;
constexpr std::uint8_t kDose = 60;

} // namespace

ClScannerDiagnosticKM10::ClScannerDiagnosticKM10(ClDiagLogger* pLogger, const ClRunFolder& outputFolder,
                                                 STKMScanTestContext context)
    : ClScannerDiagnosticKMBase(pLogger, outputFolder, std::move(context))
{
    m_nProductId = ClRDPRScanAPIHandleBase::kProductIdKM10;
}

ClScannerDiagnosticKM10::~ClScannerDiagnosticKM10() = default;

void ClScannerDiagnosticKM10::Capture(ClBitmap& bitmap)
{
    m_pHandle->SetStatusLED(kCaptureLEDWord);
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
    RequireImageSize(nWidth, nHeight);
    m_pLogger->LogInfo((boost::format("Raw resolution %dx%d") % nWidth % nHeight).str());
    // RequireImageSize has to come first: the bitmap gets its dimensions here, and CaptureInto is
    // handed no size of its own.
    bitmap.Create(nWidth, nHeight, 8, 0);
    CaptureInto(bitmap, kDose, 0);
    m_pLogger->LogInfo("Captured VarDose image");
    m_pHandle->SetStatusLED(0);
}
