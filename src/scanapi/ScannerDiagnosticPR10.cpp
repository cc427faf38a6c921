#include "scanapi/ScannerDiagnosticPR10.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <boost/format.hpp>

#include "calibration/PR10SetupCalibrationDataR2.h"
#include "foundation/Bitmap.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "sdk/PRScanAPIWrapper.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kDeviceTypePR10 = 17;
constexpr std::uint32_t kPR10DeviceTextBytes = 255;
constexpr std::uint32_t kVersionBytes = 256;
constexpr std::uint32_t kFileListBytes = 180;
constexpr std::uint32_t kFileEntryBytes = 9;
constexpr std::uint32_t kFileBytes = 8192;
constexpr std::uint32_t kMaxSerialBytes = 4096;
constexpr const char* kSerialError = "Error getting serial number from scanner handle.";

// Up to the first zero byte within nRoom, never past it.
std::string PR10TextOf(const char* szBuffer, std::size_t nRoom)
{
    const char* pEnd = std::find(szBuffer, szBuffer + nRoom, '\0');
    return std::string(szBuffer, pEnd);
}

// The run of non-blank characters after the first "FPGA:", blanks before it skipped; empty when the
// text has no "FPGA:".
std::string FpgaVersionOf(const std::string& strVersion)
{
    const std::size_t nTag = strVersion.find("FPGA:");
    if (nTag == std::string::npos)
        return {};
    const auto isBlank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    auto it = strVersion.begin() + static_cast<std::ptrdiff_t>(nTag + 5);
    it = std::find_if_not(it, strVersion.end(), isBlank);
    return std::string(it, std::find_if(it, strVersion.end(), isBlank));
}

// Byte by byte as unsigned characters, the terminating zero included, as strcmp compares.
bool NotBelow(const std::string& strLeft, const char* szRight)
{
    return std::strcmp(strLeft.c_str(), szRight) >= 0;
}

} // namespace

struct ClScannerDiagnosticPR10::STCalibrationFiles
{
    bool bBrightness = false;
    bool bGeometric = false;
    bool bGain = false;
};

ClScannerDiagnosticPR10::ClScannerDiagnosticPR10(ClDiagLogger* pLogger, const ClRunFolder& outputFolder,
                                                 std::string strSearchList)
    : ClScannerDiagnosticBase(pLogger, outputFolder), m_strSearchList(std::move(strSearchList))
{
    m_strFilePrefix = "PRAPI";
}

ClScannerDiagnosticPR10::~ClScannerDiagnosticPR10()
{
    if (m_pWrapper) {
        if (m_hDevice != 0)
            m_pWrapper->PRScanAPIDestroyHandle(&m_hDevice);
        m_pWrapper->PRScanAPIUninitialize();
        m_pWrapper.reset();
    }
    m_pSetupCalibration.reset();
}

void ClScannerDiagnosticPR10::ThrowOnFailure(std::int32_t nResult, const char* szText) const
{
    if (nResult != PRSCAN_OK)
        throw ClException(szText, QRK_ERROR_INTERNAL, true);
}

void ClScannerDiagnosticPR10::Initialize()
{
    m_pWrapper.reset();
    m_pWrapper = LoadNotingFailure(ClZelmorixPRScanAPIWrapper::kLibraryName, [this] {
        return std::make_unique<ClZelmorixPRScanAPIWrapper>(m_strSearchList.c_str(),
                                                            ClZelmorixPRScanAPIWrapper::kLibraryName);
    });
    m_pLogger->LogInfo("ZelmorixPRScanAPI loaded");
    ThrowOnFailure(m_pWrapper->PRScanAPIInitialize(0), "Failed to initialize ZelmorixPRScanAPI library!");
    m_pLogger->LogInfo("ZelmorixPRScanAPI initialized");
}

void ClScannerDiagnosticPR10::Enumerate()
{
    if (!m_pWrapper || m_pWrapper->PRScanAPIQueryDevices == nullptr)
        throw ClException("Failed to query devices.", QRK_ERROR_INTERNAL, true);
    m_nDeviceCount = 0;
    std::uint32_t nCount = kMaxDevices;
    ThrowOnFailure(m_pWrapper->PRScanAPIQueryDevices(m_DeviceIds.data(), &nCount, kDeviceTypePR10),
                   "Failed to enumerate installed scanner!");
    if (nCount == 0)
        throw ClException("Installed Zelmorix PRx Scanner not found.", QRK_ERROR_INTERNAL, true);
    // The library may report more devices than the room it was given; only those ids exist here.
    m_nDeviceCount = std::min(nCount, kMaxDevices);
    m_pLogger->LogInfo((boost::format("Found %d Zelmorix PRx Scanner.") % m_nDeviceCount).str());
}

std::string ClScannerDiagnosticPR10::Open(unsigned nIndex)
{
    if (nIndex >= m_nDeviceCount)
        throw ClException("Device index is not in range.", QRK_ERROR_INVALID_PARAMETER, true);
    const std::string strFailure = (boost::format("Failed to open Zelmorix PRx Scanner [%d]") % nIndex).str();
    ThrowOnFailure(m_pWrapper->PRScanAPICreateHandle(m_DeviceIds[nIndex], &m_hDevice), strFailure.c_str());
    std::array<char, kPR10DeviceTextBytes> serial{};
    std::uint32_t nLength = kPR10DeviceTextBytes;
    ThrowOnFailure(m_pWrapper->PRScanAPIGetHandleSerial(m_hDevice, serial.data(), &nLength), strFailure.c_str());
    const std::string strSerial = PR10TextOf(serial.data(), serial.size() - 1);
    m_pLogger->WriteHtmlTitle(strSerial);
    m_pLogger->LogInfo((boost::format("Successful opened PRx Scanner [%d] %s") % nIndex % strSerial).str());
    m_strDeviceName = strSerial;
    return strSerial;
}

void ClScannerDiagnosticPR10::ReadVersions()
{
    std::array<char, kPR10DeviceTextBytes> version{};
    std::uint32_t nLength = kPR10DeviceTextBytes;
    ThrowOnFailure(m_pWrapper->PRScanAPIGetVersion(m_hDevice, version.data(), &nLength),
                   "Failed to retrieve component versions from Zelmorix PRx Scanner!");
    m_pLogger->LogListItem("Scanner versions: " + PR10TextOf(version.data(), version.size() - 1));
}

void ClScannerDiagnosticPR10::Close()
{
    if (m_hDevice == 0 || !m_pWrapper)
        return;
    try {
        ThrowOnFailure(m_pWrapper->PRScanAPIDestroyHandle(&m_hDevice), "Failed to close the Scanner!");
        m_hDevice = 0;
        m_pLogger->LogListItem("Successful closed PRx Scanner.");
    } catch (const ClException& e) {
        m_pLogger->LogError(e.what());
        // A refused close must not leave a passing test behind it.
        SetStatus(eDiagFailed);
    }
}

ClScannerDiagnosticPR10::STCalibrationFiles ClScannerDiagnosticPR10::ListCalibrationFiles()
{
    std::array<char, kFileListBytes> list{};
    std::uint32_t nLength = kFileListBytes;
    ThrowOnFailure(m_pWrapper->PRScanAPIListEPROMFile(m_hDevice, list.data(), &nLength),
                   "Failed to list calibration files on PRx Scanner!");
    STCalibrationFiles files;
    const std::uint32_t nEntries = std::min(nLength, kFileListBytes) / kFileEntryBytes;
    for (std::uint32_t i = 0; i < nEntries; ++i) {
        const std::string strName = PR10TextOf(list.data() + i * kFileEntryBytes, kFileEntryBytes);
        files.bBrightness = files.bBrightness || strName == "BRGHTCAL";
        files.bGeometric = files.bGeometric || strName == "GEOCAL";
        files.bGain = files.bGain || strName == "GAINSET";
    }
    return files;
}

namespace {

Bytes ReadCalibrationFile(ClZelmorixPRScanAPIWrapper& wrapper, PRScanHandle hDevice, const char* szName,
                          const char* szError)
{
    Bytes buffer(kFileBytes);
    std::uint32_t nLength = kFileBytes;
    const std::int32_t nResult = wrapper.PRScanAPIReadEPROMFile(hDevice, szName, buffer.data(), &nLength);
    if (nResult != PRSCAN_OK)
        throw ClException(szError, nResult, true);
    if (nLength > kFileBytes)
        throw ClException(szError, QRK_ERROR_CORRUPT_DATA, true);
    buffer.resize(nLength);
    return buffer;
}

} // namespace

bool ClScannerDiagnosticPR10::IsUsbPowered()
{
    std::array<char, kVersionBytes> version{};
    std::uint32_t nLength = kVersionBytes;
    const std::int32_t nResult = m_pWrapper->PRScanAPIGetVersion(m_hDevice, version.data(), &nLength);
    if (nResult != PRSCAN_OK)
        throw ClExZelmorix(nResult);
    const std::string strVersion = PR10TextOf(version.data(), std::min(nLength, kVersionBytes));
    if (!NotBelow(FpgaVersionOf(strVersion), "2.07"))
        return false;
    if (m_pWrapper->PRScanAPIGetPropertyLongA == nullptr)
        throw ClException(QRK_ERROR_LIBRARY_FUNCTION_LOAD_FAILED, false);
    std::int32_t nValue = 0;
    const std::int32_t nPropertyResult = m_pWrapper->PRScanAPIGetPropertyLongA(m_hDevice, "USBPowered", &nValue);
    if (nPropertyResult != PRSCAN_OK)
        throw ClExZelmorix(nPropertyResult);
    return nValue == 1;
}

std::string ClScannerDiagnosticPR10::ReadSerial()
{
    std::uint32_t nLength = 0;
    std::int32_t nResult = m_pWrapper->PRScanAPIGetHandleSerial(m_hDevice, nullptr, &nLength);
    if (nResult != QRK_ERROR_SIZE_TOO_SMALL)
        throw ClException(kSerialError, nResult, true);
    if (nLength > kMaxSerialBytes)
        throw ClException(kSerialError, QRK_ERROR_CORRUPT_DATA, true);
    // One byte more than asked for, so the text ends inside the buffer whatever the library writes.
    std::vector<char> serial(static_cast<std::size_t>(nLength) + 1, '\0');
    std::uint32_t nRoom = nLength;
    nResult = m_pWrapper->PRScanAPIGetHandleSerial(m_hDevice, serial.data(), &nRoom);
    if (nResult != PRSCAN_OK)
        throw ClException(kSerialError, nResult, true);
    return PR10TextOf(serial.data(), nLength);
}

EDiagResult ClScannerDiagnosticPR10::CheckDevice()
{
    EDiagResult nResult = eDiagPassed;
    const STCalibrationFiles files = ListCalibrationFiles();
    const auto report = [&](bool bFound, const char* szKind) {
        if (bFound) {
            m_pLogger->LogInfo(std::string(szKind) + " Calibration found.");
        } else {
            m_pLogger->LogError(std::string(szKind) + " Calibration not found.");
            nResult = eDiagFailed;
        }
    };
    report(files.bBrightness, "Brightness");
    report(files.bGeometric, "Geometric");
    report(files.bGain, "Gain");

    try {
        const Bytes geometric =
            ReadCalibrationFile(*m_pWrapper, m_hDevice, "GEOCAL", "Error reading geometric calibration data.");
        const Bytes brightness =
            ReadCalibrationFile(*m_pWrapper, m_hDevice, "BRGHTCAL", "Error reading brightness calibration data.");
        const Bytes gain = ReadCalibrationFile(*m_pWrapper, m_hDevice, "GAINSET", "Error reading gain data.");
        const bool bUsbPowered = IsUsbPowered();
        const std::string strSerial = ReadSerial();
        m_pSetupCalibration.reset();
        m_pSetupCalibration = std::make_unique<ClPR10SetupCalibrationDataR2>(strSerial.c_str(), bUsbPowered);
        m_pSetupCalibration->SetGainData(gain.data(), gain.size());
        m_pSetupCalibration->SetupCalibration(geometric.data(), geometric.size(), brightness.data(), brightness.size(),
                                              nullptr, 0);
        return nResult;
    } catch (const ClException& e) {
        m_pLogger->LogInfo(e.what());
        return eDiagFailed;
    }
}

void ClScannerDiagnosticPR10::SetCaptureSequence(std::uint8_t nStep)
{
    std::uint8_t sequence = nStep;
    ThrowOnFailure(m_pWrapper->PRScanAPISetCaptureSequence(m_hDevice, 1, &sequence, &sequence),
                   "Failed to set capturing sequence for Scanner!");
}

void ClScannerDiagnosticPR10::CaptureInto(ClBitmap& bitmap, std::int32_t nWidth, std::int32_t nHeight)
{
    bitmap.Create(nWidth, nHeight, 8, 0);
    const std::size_t nWidthBytes = static_cast<std::size_t>(nWidth);
    const std::size_t nStride = bitmap.GetStride();
    if (nStride == nWidthBytes) {
        ThrowOnFailure(m_pWrapper->PRScanAPIGetImage(m_hDevice, bitmap.GetPixels(), 1, 255),
                       "Failed to get image of Scanner!");
        return;
    }
    // The library writes its rows back to back; the bitmap pads each row to 4 bytes.
    Bytes pixels(nWidthBytes * static_cast<std::size_t>(nHeight));
    ThrowOnFailure(m_pWrapper->PRScanAPIGetImage(m_hDevice, pixels.data(), 1, 255), "Failed to get image of Scanner!");
    for (std::size_t y = 0; y < static_cast<std::size_t>(nHeight); ++y)
        std::copy_n(pixels.data() + y * nWidthBytes, nWidthBytes, bitmap.GetPixels() + y * nStride);
}

void ClScannerDiagnosticPR10::Capture(ClBitmap& bitmap)
{
    if (!m_pSetupCalibration)
        throw ClException("Failed to set capturing sequence for Scanner!", QRK_ERROR_INTERNAL, true);
    const std::uint32_t nGain = m_pSetupCalibration->GetGain(1);
    ThrowOnFailure(m_pWrapper->PRScanAPISetGain(m_hDevice, static_cast<std::uint8_t>(nGain),
                                                static_cast<std::uint8_t>(nGain >> 8),
                                                static_cast<std::uint8_t>(nGain >> 16)),
                   "Failed to set capturing sequence for Scanner!");
    ThrowOnFailure(
        m_pWrapper->PRScanAPISetVSYNC(m_hDevice, static_cast<std::uint16_t>(m_pSetupCalibration->GetShutterWidth())),
        "Failed to set shutter width for Scanner!");
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
    ThrowOnFailure(m_pWrapper->PRScanAPIGetResolution(m_hDevice, &nWidth, &nHeight),
                   "Failed to get resolution for Scanner!");
    if (nWidth <= 0 || nHeight <= 0)
        throw ClException("Invalid resolution of Scanner!", QRK_ERROR_INTERNAL, true);
    SetCaptureSequence(1);
    CaptureInto(bitmap, nWidth, nHeight);
    m_pLogger->LogListItem("Successful captured the image of Scanner.");
    SetCaptureSequence(0);
}
