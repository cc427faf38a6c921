/*
 * Runs a KM scanner test through the scan library's wrapper classes. Initialize has to come first,
 * because it creates the handle the device steps work on; Enumerate then fills the list that Open
 * indexes, and the serial number, versions and image size are read from the scanner Open selected.
 * The library's thread and the debug channel are set through free functions and not held by the
 * handle, so the destructor gives them back once the handle is gone.
 */
#include "scanapi/ScannerDiagnosticKMBase.h"

#include <array>
#include <cstdio>
#include <utility>

#include <boost/format.hpp>

#include "devicetest/MakersEntry.h"
#include "foundation/Bitmap.h"
#include "foundation/Exception.h"
#include "scanapi/KMScanDebugOutput.h"
#include "scanapi/RDKM10ScanAPIWrapper.h"
#include "scanapi/RDKM1ScanAPIWrapper.h"
#include "scanapi/RDKM2ScanAPIWrapper.h"

namespace {

constexpr std::size_t kApiTextBytes = 2048;
// Serves as both the array size and the length handed to the wrapper, so the two cannot drift
// apart.
constexpr std::uint32_t kDeviceTextBytes = 255;
constexpr std::int32_t kFunctionLogLevel = 5;

// Up to its first zero byte, never past the buffer.
std::string TextOf(const char* szBuffer, std::size_t nRoom)
{
    // The bound counts when a call fills the buffer without a terminator: with nRoom 3 and the
    // bytes K, M, 1 the loop stops at 3 and returns "KM1".
    std::size_t nLength = 0;
    while (nLength < nRoom && szBuffer[nLength] != '\0')
        ++nLength;
    return std::string(szBuffer, nLength);
}

} // namespace

ClScannerDiagnosticKMBase::ClScannerDiagnosticKMBase(ClDiagLogger* pLogger, const ClRunFolder& outputFolder,
                                                     STKMScanTestContext context)
    : ClScannerDiagnosticBase(pLogger, outputFolder), m_Context(std::move(context))
{
    m_strFilePrefix = "KMAPI";
    if (m_Context.pDebugChannel)
        SetKMScanDebugChannel(m_Context.pDebugChannel);
}

ClScannerDiagnosticKMBase::~ClScannerDiagnosticKMBase()
{
    // An exception leaving a destructor would end the process, so failures and the run's
    // interruption stop here and the cleanup below still takes place.
    try {
        DisableFunctionLog();
    } catch (const std::exception& e) {
        // Nobody to report to any more; the debug output keeps the trace.
        KMScanDebugOutput(std::string("Disabling the KMScanAPI function log failed: ") + e.what() + "\n");
    } catch (const ClRunInterruption::STInterrupted&) {
        // The run ends at its next step; the call given up on was named.
    }
    // Destroyed while the thread and the debug channel are still set, so whatever its destruction
    // calls or logs still finds them.
    m_pHandle.reset();
    // The thread stays the run's, for its next KM test.
    if (m_bThreadHanded)
        UseKMScanThread(nullptr);
    if (m_Context.pDebugChannel)
        SetKMScanDebugChannel(nullptr);
}

void ClScannerDiagnosticKMBase::CreateHandle()
{
    // The if chain at the end of this method relies on this check: its last branch takes KM10
    // without testing for it. A new product id needs a case here and a branch there.
    switch (m_nProductId) {
        case ClRDPRScanAPIHandleBase::kProductIdKM2:
        case ClRDPRScanAPIHandleBase::kProductIdKM1:
        case ClRDPRScanAPIHandleBase::kProductIdKM10:
            break;
        default:
            throw ClException("Scanner type not supported", QRK_ERROR_UNSUPPORTED_FEATURE, false);
    }
    // The loader has to be in place before the first load below.
    if (m_Context.pDynamicLibrary)
        ClRDKMScanAPIWrapper::SetScanLibraryLoader(m_Context.pDynamicLibrary);
    m_pHandle.reset();
    // Refused when an earlier test of the run was left inside a call of the library.
    UseKMScanThread(LibraryThread(ClZelmorixKM1Wrapper::kLibraryName));
    // Set only after the hand-over returned; if LibraryThread throws, the destructor has nothing
    // to take back.
    m_bThreadHanded = true;
    LoadNotingFailure(ClZelmorixKM1Wrapper::kLibraryName, [this] { LoadScanLibraryOfTheRun(); });
    if (m_nProductId == ClRDPRScanAPIHandleBase::kProductIdKM2)
        m_pHandle = std::make_unique<ClRDKM2ScanAPIWrapper>(nullptr);
    else if (m_nProductId == ClRDPRScanAPIHandleBase::kProductIdKM1)
        m_pHandle = std::make_unique<ClRDKM1ScanAPIWrapper>(true);
    else
        m_pHandle = std::make_unique<ClRDKM10ScanAPIWrapper>(true);
}

// The library object lives as long as the process, so every KM test of a run must fail as the first one
// did; the next run tries again, as the library may have been installed meanwhile.
void ClScannerDiagnosticKMBase::LoadScanLibraryOfTheRun() const
{
    // The slot belongs to the run and outlives this test: the first failing test fills it, and the
    // next one rethrows from it without reaching LoadScanLibrary.
    std::exception_ptr* pFailure = m_Context.pScanLibraryFailure;
    if (pFailure != nullptr && *pFailure)
        std::rethrow_exception(*pFailure);
    try {
        ClRDKMScanAPIWrapper::LoadScanLibrary();
    } catch (const ClExLibraryCallHung&) {
        // The library loaded; the run refuses it through its thread.
        throw;
    } catch (const ClException&) {
        // Keeps the exception object itself, so later tests fail with the same type, code and
        // message.
        if (pFailure != nullptr)
            *pFailure = std::current_exception();
        throw;
    }
}

void ClScannerDiagnosticKMBase::Initialize()
{
    CreateHandle();
    ClRDKMScanAPIWrapper::LoadScanLibrary();
    m_pLogger->LogInfo("Zelmorix KMScanAPI initialized.");
    ReportLibrary();
    // A path given before Initialize was only stored, as there was no handle yet. It is passed by
    // value, so EnableFunctionLog moves a copy back into the same member.
    if (!m_FunctionLogPath.empty())
        EnableFunctionLog(m_FunctionLogPath);
}

void ClScannerDiagnosticKMBase::ReportLibrary()
{
    std::array<char, kApiTextBytes> text{};
    std::size_t nLength = text.size();
    m_pHandle->GetApiVersion(text.data(), &nLength);
    m_pLogger->LogInfo("KMScanAPI version: " + TextOf(text.data(), text.size()));
    // The path is only information, so a failure here costs a warning line and the test goes on.
    // Clearing the buffer keeps the version text from showing up as a path.
    try {
        text.fill('\0');
        ClRDKMScanAPIWrapper::GetScanLibraryPath(text.data(), text.size());
        m_pLogger->LogInfo("KMScanAPI path: " + TextOf(text.data(), text.size()));
    } catch (const ClException&) {
        m_pLogger->LogInfo("WARNING: GetPathName failed!");
    }
}

void ClScannerDiagnosticKMBase::Enumerate()
{
    ClRDKMScanAPIWrapper::QueryScanners(m_Scanners, m_nProductId, true);
    if (m_Scanners.empty())
        throw ClException("Installed Zelmorix KM Scanner not found.", QRK_ERROR_INTERNAL, false);
    m_pLogger->LogInfo((boost::format("Found %d Zelmorix KM Scanner.") % m_Scanners.size()).str());
    for (std::size_t i = 0; i < m_Scanners.size(); ++i)
        m_pLogger->LogInfo((boost::format("KMx Scanner [%d] %s") % i % m_Scanners[i].strName).str());
}

unsigned ClScannerDiagnosticKMBase::GetDeviceCount()
{
    return static_cast<unsigned>(m_Scanners.size());
}

std::string ClScannerDiagnosticKMBase::Open(unsigned nIndex)
{
    // Before Enumerate the list is empty and even index 0 is refused; with two scanners, 0 and 1
    // pass and 2 throws.
    if (nIndex >= m_Scanners.size())
        throw ClException("Device index is not in range.", QRK_ERROR_INVALID_PARAMETER, false);
    const std::string strOpenFailed = (boost::format("Failed to open Zelmorix KM Scanner [%d]") % nIndex).str();
    if (!m_pHandle->OpenOnInterface(m_Scanners[nIndex].nInterface))
        throw ClException(strOpenFailed.c_str(), QRK_ERROR_INTERNAL, true);
    std::array<char, kDeviceTextBytes> serial{};
    std::uint32_t nLength = kDeviceTextBytes;
    if (!m_pHandle->GetSerialNumber(serial.data(), &nLength))
        throw ClException(strOpenFailed.c_str(), QRK_ERROR_INTERNAL, true);
    const std::string strSerial = TextOf(serial.data(), serial.size());
    m_pLogger->WriteHtmlTitle(strSerial);
    ReportRawSerial();
    m_pLogger->LogInfo((boost::format("Successful opened KM Scanner [%d] SN: %s") % nIndex % strSerial).str());
    // Set last, so a failed open leaves the previous name in place.
    m_strDeviceName = strSerial;
    return strSerial;
}

// Straight from the library, the eight bytes as the device stores them.
void ClScannerDiagnosticKMBase::ReportRawSerial()
{
    // The extra byte starts as zero and ends the text even when all serial bytes are non-zero.
    std::array<std::uint8_t, KMSCAN_SERIAL_BYTES + 1> raw{};
    // If the library lacks this entry the zeros stay, giving an empty text and a row of "00 ".
    if (g_kmScan.kmScanGetSerialNumber != nullptr) {
        raw = KMScanCallWith(
                  "kmScanGetSerialNumber", raw,
                  [pfn = MakersEntry(g_kmScan.kmScanGetSerialNumber), hDevice = m_pHandle->GetHandle()](
                      std::array<std::uint8_t, KMSCAN_SERIAL_BYTES + 1>& owned) { return pfn(hDevice, owned.data()); })
                  .second;
    }
    m_pLogger->LogInfo("Serial number raw: " + TextOf(reinterpret_cast<const char*>(raw.data()), raw.size()));
    std::string strHex;
    for (std::size_t i = 0; i < KMSCAN_SERIAL_BYTES; ++i) {
        // Two digits, a space and the terminator fill the four chars exactly: 0x0a becomes "0a ".
        char szByte[4];
        std::snprintf(szByte, sizeof szByte, "%02x ", unsigned{raw[i]});
        strHex += szByte;
    }
    m_pLogger->LogInfo("Serial number raw (hex): " + strHex);
}

void ClScannerDiagnosticKMBase::ReadVersions()
{
    std::array<char, kDeviceTextBytes> text{};
    std::uint32_t nLength = kDeviceTextBytes;
    if (!m_pHandle->GetVersionString(text.data(), &nLength))
        throw ClException("Failed to retrieve component versions from Zelmorix KM Scanner!", QRK_ERROR_INTERNAL, false);
    m_pLogger->LogInfo("Scanner versions: " + TextOf(text.data(), text.size()));
}

void ClScannerDiagnosticKMBase::Close()
{
    // Only the device is closed; the handle object stays until CreateHandle or the destructor
    // drops it.
    if (!m_pHandle->Close())
        throw ClException("Failed to close the Scanner!", QRK_ERROR_INTERNAL, false);
    m_pLogger->LogInfo("Successful closed KM Scanner.");
}

void ClScannerDiagnosticKMBase::RequireImageSize(std::int32_t& nWidth, std::int32_t& nHeight) const
{
    // Zeroed first, so a GetImageSize that writes nothing is caught by the check below.
    nWidth = 0;
    nHeight = 0;
    m_pHandle->GetImageSize(&nWidth, &nHeight);
    if (nWidth <= 0 || nHeight <= 0)
        throw ClException("Failed to get current resolution of Scanner!", QRK_ERROR_INTERNAL, false);
}

void ClScannerDiagnosticKMBase::CaptureInto(ClBitmap& bitmap, std::uint8_t nDose, std::int8_t nKind) const
{
    // The bitmap must already be created at the size from RequireImageSize, since only its header
    // is passed on.
    if (!m_pHandle->CaptureImage(bitmap.GetHeader(), nDose, nKind))
        throw ClException("Failed to get image of Scanner!", QRK_ERROR_INTERNAL, false);
}

void ClScannerDiagnosticKMBase::EnableFunctionLog(std::filesystem::path path)
{
    m_FunctionLogPath = std::move(path);
    if (!m_pHandle)
        return;
    // An empty name first makes the library let go of a file it may hold.
    ClRDKMScanAPIWrapper::SetLoggingFacilityLevel(kFunctionLogLevel, 1, "");
    // Follows the release above, because a file still held open may refuse deletion.
    if (std::filesystem::exists(m_FunctionLogPath))
        std::filesystem::remove(m_FunctionLogPath);
    ClRDKMScanAPIWrapper::SetLoggingFacilityLevel(kFunctionLogLevel, 1, m_FunctionLogPath.string().c_str());
}

void ClScannerDiagnosticKMBase::DisableFunctionLog()
{
    // A library that a call was left inside takes no further call.
    if (!m_pHandle || IsKMScanHung())
        return;
    // The empty name releases the file before the second call drops the level to 0. The stored
    // path is kept, so another Initialize starts the log again.
    ClRDKMScanAPIWrapper::SetLoggingFacilityLevel(kFunctionLogLevel, 1, "");
    ClRDKMScanAPIWrapper::SetLoggingFacilityLevel(0, 0, nullptr);
}
