/*
 * Runs a raw capture test over the listed WN1 scanners, one after the other. Run lists them once
 * into m_Devices, and TestScanner then opens a scanner by its position in that list, reports its
 * details, captures a frame and saves it. m_pScanner holds the scanner under test: Open fills it,
 * the reading and capturing methods need it, and Close empties it. A ClException from one scanner
 * is logged and does not stop the loop.
 */
#include "scanapi/ScannerDiagnosticWN1Raw.h"

#include "foundation/Bitmap.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/FpImage.h"
#include "usb/WN1Scanner.h"

#include <boost/format.hpp>

#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace {

// Both limits are inclusive: up to 33 is plain information, 34 to 63 a warning, 64 and above an
// error.
constexpr unsigned kBrightnessWarning = 34;
constexpr unsigned kBrightnessError = 64;

} // namespace

// The platform is kept by reference, so it must outlive this object.
ClScannerDiagnosticWN1Raw::ClScannerDiagnosticWN1Raw(ClDiagLogger* pReport, const ClRunFolder& outputFolder,
                                                     const Platform& platform)
    : ClScannerDiagnosticBase(pReport, outputFolder), m_Platform(platform)
{
    m_strFilePrefix = "RAW";
}

// Defined here, where ClWN1Scanner is complete, as the unique_ptr needs to delete it.
ClScannerDiagnosticWN1Raw::~ClScannerDiagnosticWN1Raw() = default;

EDiagResult ClScannerDiagnosticWN1Raw::Run()
{
    m_nStatus = eDiagPassed;
    Initialize();
    Enumerate();
    for (unsigned nIndex = 0; nIndex < GetDeviceCount(); ++nIndex) {
        // Stands outside the try block, so an exception from it ends the run instead of counting
        // as a scanner failure.
        EndIfInterrupted();
        try {
            TestScanner(nIndex);
        } catch (const ClException& e) {
            m_pLogger->LogError(e.what());
            SetStatus(eDiagFailed);
        }
        // Reached after a pass and after a caught failure alike, so the scanner is released before
        // the next one is opened.
        Close();
    }
    return m_nStatus;
}

void ClScannerDiagnosticWN1Raw::TestScanner(unsigned nIndex)
{
    // The list has no index access and std::next checks no bounds; nIndex must be below
    // GetDeviceCount(), as the loop in Run ensures. Name and title are set before Open, so its
    // failure is logged under this scanner's title.
    m_strDeviceName = std::next(m_Devices.begin(), nIndex)->m_strSerialNumber;
    m_pLogger->WriteHtmlTitle(m_strDeviceName);
    Open(nIndex);
    ReadVersions();
    ClBitmap bitmap;
    Capture(bitmap);
    SaveImageFile(bitmap, GetRawFileName(m_strDeviceName), "Captured " + m_strDeviceName);
}

void ClScannerDiagnosticWN1Raw::Enumerate()
{
    ClWN1Scanner::EnumerateScanners(m_Platform, m_Devices);
}

unsigned ClScannerDiagnosticWN1Raw::GetDeviceCount()
{
    return static_cast<unsigned>(m_Devices.size());
}

std::string ClScannerDiagnosticWN1Raw::Open(unsigned nIndex)
{
    const STHIDDeviceInfo& entry = *std::next(m_Devices.begin(), nIndex);
    m_pScanner.reset();
    try {
        // A failure here is replaced by one text with the scanner's enumeration index, which is
        // the entry's own number and not nIndex.
        m_pScanner = std::make_unique<ClWN1Scanner>(m_Platform, entry);
    } catch (const ClException&) {
        const std::string strText = (boost::format("Failed to open Zelmorix WN Scanner [%d]") % entry.m_nIndex).str();
        throw ClException(strText.c_str(), QRK_ERROR_INTERNAL, true, nullptr, -1);
    }
    NoteOpenedDevice({entry.m_usVendorId, entry.m_usProductId});
    std::string strSerial;
    // This serial, asked from the open scanner, goes to the log only; the caller gets the one from
    // the listing.
    m_pScanner->GetSerialNumber(strSerial);
    m_pLogger->LogInfo((boost::format("Successful opened WN Scanner [%d] SN: %s") % entry.m_nIndex % strSerial).str());
    return entry.m_strSerialNumber;
}

void ClScannerDiagnosticWN1Raw::Close()
{
    m_pScanner.reset();
}

void ClScannerDiagnosticWN1Raw::ReadVersions()
{
    std::string strProduct;
    m_pScanner->GetProductName(strProduct);
    m_pLogger->LogInfo("Product: " + strProduct);

    std::int32_t n1 = 0, n2 = 0, n3 = 0, n4 = 0;
    m_pScanner->GetFirmwareVersion(n1, n2, n3, n4);
    m_pLogger->LogInfo((boost::format("Firmware version: %d.%d.%d.%d") % n1 % n2 % n3 % n4).str());

    ReportBrightness(m_pScanner->GetLEDBrightness());

    std::vector<std::uint8_t> vMemory;
    m_pScanner->ReadMemoryInfo(vMemory);
    if (vMemory.size() > 2) {
        // Widened to unsigned because boost::format would write a uint8_t as a character.
        m_pLogger->LogInfo(
            (boost::format("Memory: 0x%x%x%x") % unsigned{vMemory[0]} % unsigned{vMemory[1]} % unsigned{vMemory[2]})
                .str());
    }
}

// The higher limit is tested first, since a value of 64 or more also passes the warning test. 40
// is logged as the warning "Brightness: 0x28".
void ClScannerDiagnosticWN1Raw::ReportBrightness(unsigned nBrightness)
{
    const std::string strText = (boost::format("Brightness: 0x%x") % nBrightness).str();
    if (nBrightness >= kBrightnessError) {
        m_pLogger->LogError(strText);
        SetStatus(eDiagFailed);
    } else if (nBrightness >= kBrightnessWarning) {
        m_pLogger->LogWarning(strText);
        SetStatus(eDiagWarning);
    } else {
        m_pLogger->LogInfo(strText);
    }
}

void ClScannerDiagnosticWN1Raw::Capture(ClBitmap& bitmap)
{
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
    m_pScanner->GetImageSize(&nWidth, &nHeight);
    m_pLogger->LogInfo((boost::format("Image dimension %dx%d") % nWidth % nHeight).str());
    ClImage image;
    // Sized from the scanner's own answer before the capture fills it.
    image.Create(ClImage::eUInt8, nWidth, nHeight, 1, 0, 0, true);
    m_pScanner->CaptureImage(image, 0);
    bitmap = image;
}

std::string ClScannerDiagnosticWN1Raw::GetRawFileName(const std::string& strDeviceName) const
{
    return m_strFilePrefix + "_" + SafeFileNamePart(strDeviceName) + "_Raw.bmp";
}
