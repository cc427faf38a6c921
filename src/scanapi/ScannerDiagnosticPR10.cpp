/*
 * Drives a PR10 scanner through the maker's library for a device test. Initialize loads the
 * library, Enumerate fills the id table that Open indexes, and Open leaves in m_hDevice the handle
 * that later calls pass on. CheckDevice builds the setup calibration from three files stored on
 * the scanner, and Capture refuses to run until it exists. Library calls go through the wrapper's
 * Call or CallWithRecords with lambdas that hold copies of their arguments and return answers by
 * value. Failures are thrown as ClException, though Close and the file reading in CheckDevice turn
 * them into a logged failure.
 */
#include "scanapi/ScannerDiagnosticPR10.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/format.hpp>

#include "calibration/PR10SetupCalibrationDataR2.h"
#include "devicetest/MakersEntry.h"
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
// Eight name characters and a terminating zero: "BRGHTCAL" fills an entry exactly, and a full
// listing holds 180 / 9 = 20 entries.
constexpr std::uint32_t kFileEntryBytes = 9;
constexpr std::uint32_t kFileBytes = 8192;
constexpr std::uint32_t kMaxSerialBytes = 4096;
constexpr const char* kSerialError = "Error getting serial number from scanner handle.";

// Up to the first zero byte within nRoom, never past it.
std::string PR10TextOf(const char* szBuffer, std::size_t nRoom)
{
    // Without a zero byte std::find returns the end of the room, so the text is then all nRoom
    // characters.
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
    // Spelled out rather than left to isspace, which depends on the locale and is undefined for
    // negative char values.
    const auto isBlank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    // Five is the length of "FPGA:". A tag at the very end leaves the iterator at end() and gives
    // an empty version; "FPGA: 2.08 x" gives "2.08".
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

// Destroys a handle still open, uninitializes the library and only then drops the wrapper that
// holds the entry points. Failure codes are ignored. Defined here because the unique_ptr to the
// setup calibration needs the complete type.
ClScannerDiagnosticPR10::~ClScannerDiagnosticPR10()
{
    // A library that a call was left inside takes no further call; its wrapper leaves it loaded.
    if (m_pWrapper && !m_pWrapper->Thread().IsHung()) {
        // An exception leaving a destructor would end the program, so a failed or interrupted call
        // only cuts the library clean-up short.
        try {
            if (m_hDevice != 0)
                DestroyHandle();
            // Asked again because DestroyHandle has just made a call that may itself have hung.
            if (!m_pWrapper->Thread().IsHung())
                m_pWrapper->Call("PRScanAPIUninitialize",
                                 [pfn = MakersEntry(m_pWrapper->PRScanAPIUninitialize)] { return pfn(); });
        } catch (const ClException&) {
        } catch (const ClRunInterruption::STInterrupted&) {
        }
    }
    m_pWrapper.reset();
    m_pSetupCalibration.reset();
}

// The library gets a copy of the handle and may change it; the value it leaves becomes m_hDevice
// even on a failing answer. If Call throws, m_hDevice keeps its old value.
std::int32_t ClScannerDiagnosticPR10::DestroyHandle()
{
    const auto [nResult, hLeft] = m_pWrapper->Call(
        "PRScanAPIDestroyHandle", [pfn = MakersEntry(m_pWrapper->PRScanAPIDestroyHandle), hDevice = m_hDevice] {
            PRScanHandle hDestroyed = hDevice;
            const std::int32_t nAnswer = pfn(&hDestroyed);
            return std::pair{nAnswer, hDestroyed};
        });
    m_hDevice = hLeft;
    return nResult;
}

// Turns any answer but PRSCAN_OK into QRK_ERROR_INTERNAL with the given text, dropping the
// library's code. ReadCalibrationFile, IsUsbPowered and ReadSerial throw for themselves so that
// the code is passed on.
void ClScannerDiagnosticPR10::ThrowOnFailure(std::int32_t nResult, const char* szText) const
{
    if (nResult != PRSCAN_OK)
        throw ClException(szText, QRK_ERROR_INTERNAL, true);
}

void ClScannerDiagnosticPR10::Initialize()
{
    m_pWrapper.reset();
    std::shared_ptr<ClLibraryThread> pThread = LibraryThread(ClZelmorixPRScanAPIWrapper::kLibraryName);
    m_pWrapper = LoadNotingFailure(ClZelmorixPRScanAPIWrapper::kLibraryName, [this, &pThread] {
        return std::make_unique<ClZelmorixPRScanAPIWrapper>(m_strSearchList.c_str(),
                                                            ClZelmorixPRScanAPIWrapper::kLibraryName,
                                                            DefaultDynamicLibraryApi(), std::move(pThread));
    });
    m_pLogger->LogInfo("ZelmorixPRScanAPI loaded");
    ThrowOnFailure(m_pWrapper->Call("PRScanAPIInitialize",
                                    [pfn = MakersEntry(m_pWrapper->PRScanAPIInitialize)] { return pfn(0); }),
                   "Failed to initialize ZelmorixPRScanAPI library!");
    m_pLogger->LogInfo("ZelmorixPRScanAPI initialized");
}

void ClScannerDiagnosticPR10::Enumerate()
{
    if (!m_pWrapper || m_pWrapper->PRScanAPIQueryDevices == nullptr)
        throw ClException("Failed to query devices.", QRK_ERROR_INTERNAL, true);
    // Cleared before the query: if it fails, the count of 0 makes Open refuse every index instead
    // of using old ids.
    m_nDeviceCount = 0;
    m_Serials.fill({});
    std::uint32_t nCount = kMaxDevices;
    ThrowOnFailure(m_pWrapper->CallWithRecords("PRScanAPIQueryDevices", m_DeviceIds.data(), &nCount,
                                               [pfn = MakersEntry(m_pWrapper->PRScanAPIQueryDevices)](
                                                   std::uint32_t* pIds, std::uint32_t* pnCount) {
                                                   return pfn(pIds, pnCount, kDeviceTypePR10);
                                               }),
                   "Failed to enumerate installed scanner!");
    if (nCount == 0)
        throw ClException("Installed Zelmorix PRx Scanner not found.", QRK_ERROR_INTERNAL, true);
    // The library may report more devices than the room it was given; only those ids exist here.
    m_nDeviceCount = std::min(nCount, kMaxDevices);
    m_pLogger->LogInfo((boost::format("Found %d Zelmorix PRx Scanner.") % m_nDeviceCount).str());
}

std::string ClScannerDiagnosticPR10::Open(unsigned nIndex)
{
    // Before a successful Enumerate the count is 0, so this refuses every index then too.
    if (nIndex >= m_nDeviceCount)
        throw ClException("Device index is not in range.", QRK_ERROR_INVALID_PARAMETER, true);
    const std::string strFailure = (boost::format("Failed to open Zelmorix PRx Scanner [%d]") % nIndex).str();
    const auto [nResult, hDevice] =
        m_pWrapper->Call("PRScanAPICreateHandle", [pfn = MakersEntry(m_pWrapper->PRScanAPICreateHandle),
                                                   nDeviceId = m_DeviceIds[nIndex], hDevice = m_hDevice] {
            PRScanHandle hCreated = hDevice;
            const std::int32_t nAnswer = pfn(nDeviceId, &hCreated);
            return std::pair{nAnswer, hCreated};
        });
    // Stored before the answer is checked, so a handle handed out along with a failure can still
    // be destroyed by Close or the destructor.
    m_hDevice = hDevice;
    ThrowOnFailure(nResult, strFailure.c_str());
    std::array<char, kPR10DeviceTextBytes> serial{};
    std::uint32_t nLength = kPR10DeviceTextBytes;
    ThrowOnFailure(ReadText("PRScanAPIGetHandleSerial", m_pWrapper->PRScanAPIGetHandleSerial, serial.data(), &nLength),
                   strFailure.c_str());
    // The last byte of the room is left out, so the serial has at most 254 characters.
    const std::string strSerial = PR10TextOf(serial.data(), serial.size() - 1);
    m_pLogger->WriteHtmlTitle(strSerial);
    m_pLogger->LogInfo((boost::format("Successful opened PRx Scanner [%d] %s") % nIndex % strSerial).str());
    m_strDeviceName = strSerial;
    m_Serials[nIndex] = strSerial;
    return strSerial;
}

// A listed scanner that has not been opened gives an empty serial, an index past the count an
// empty id.
STLibraryDeviceId ClScannerDiagnosticPR10::GetLibraryDeviceId(unsigned nIndex) const
{
    return nIndex < m_nDeviceCount ? STLibraryDeviceId{m_Serials[nIndex], {}} : STLibraryDeviceId{};
}

void ClScannerDiagnosticPR10::ReadVersions()
{
    std::array<char, kPR10DeviceTextBytes> version{};
    std::uint32_t nLength = kPR10DeviceTextBytes;
    ThrowOnFailure(ReadText("PRScanAPIGetVersion", m_pWrapper->PRScanAPIGetVersion, version.data(), &nLength),
                   "Failed to retrieve component versions from Zelmorix PRx Scanner!");
    m_pLogger->LogListItem("Scanner versions: " + PR10TextOf(version.data(), version.size() - 1));
}

void ClScannerDiagnosticPR10::Close()
{
    if (m_hDevice == 0 || !m_pWrapper)
        return;
    try {
        ThrowOnFailure(DestroyHandle(), "Failed to close the Scanner!");
        // Zeroed whatever value the library left, so that neither a second Close nor the
        // destructor destroys the handle again.
        m_hDevice = 0;
        m_pLogger->LogListItem("Successful closed PRx Scanner.");
    } catch (const ClExLibraryCallHung&) {
        // Passed on, so that a call given up on is not reported as an ordinary refused close.
        throw;
    } catch (const ClException& e) {
        m_pLogger->LogError(e.what());
        // A refused close must not leave a passing test behind it.
        SetStatus(eDiagFailed);
    }
}

// Reads the listing as nine-byte records and compares each name with the three expected ones. A
// failing listing is thrown, and leaves CheckDevice too, which calls this ahead of its try block.
ClScannerDiagnosticPR10::STCalibrationFiles ClScannerDiagnosticPR10::ListCalibrationFiles()
{
    std::array<char, kFileListBytes> list{};
    std::uint32_t nLength = kFileListBytes;
    ThrowOnFailure(ReadText("PRScanAPIListEPROMFile", m_pWrapper->PRScanAPIListEPROMFile, list.data(), &nLength),
                   "Failed to list calibration files on PRx Scanner!");
    STCalibrationFiles files;
    // The reported length is cut to the room first, so a larger answer cannot lead the loop past
    // the array. The division drops a partial last record: 27 and 30 bytes both give 3 entries.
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

// Reads one file and returns just the bytes the library reported. The name is copied into the
// lambda because the call may outlast the caller's string.
Bytes ReadCalibrationFile(const ClZelmorixPRScanAPIWrapper& wrapper, PRScanHandle hDevice, const char* szName,
                          const char* szError)
{
    Bytes buffer(kFileBytes);
    std::uint32_t nLength = kFileBytes;
    const std::int32_t nResult = wrapper.CallWithRecords(
        "PRScanAPIReadEPROMFile", buffer.data(), &nLength,
        [pfn = MakersEntry(wrapper.PRScanAPIReadEPROMFile), hDevice, strName = std::string(szName)](
            std::uint8_t* pOwned, std::uint32_t* pnOwned) { return pfn(hDevice, strName.c_str(), pOwned, pnOwned); });
    if (nResult != PRSCAN_OK)
        throw ClException(szError, nResult, true);
    // A length above the room cannot describe what was written; resize would pad the result with
    // zero bytes.
    if (nLength > kFileBytes)
        throw ClException(szError, QRK_ERROR_CORRUPT_DATA, true);
    buffer.resize(nLength);
    return buffer;
}

} // namespace

// Asks the library only if the FPGA version, compared as text, is at least "2.07": "2.06" answers
// false without a property call. A version text without the tag gives an empty string, which
// compares below and also answers false.
bool ClScannerDiagnosticPR10::IsUsbPowered()
{
    std::array<char, kVersionBytes> version{};
    std::uint32_t nLength = kVersionBytes;
    const std::int32_t nResult =
        ReadText("PRScanAPIGetVersion", m_pWrapper->PRScanAPIGetVersion, version.data(), &nLength);
    if (nResult != PRSCAN_OK)
        throw ClExZelmorix(nResult);
    const std::string strVersion = PR10TextOf(version.data(), std::min(nLength, kVersionBytes));
    if (!NotBelow(FpgaVersionOf(strVersion), "2.07"))
        return false;
    // Checked after the version, so a library without this entry point still serves scanners below
    // the limit.
    if (m_pWrapper->PRScanAPIGetPropertyLongA == nullptr)
        throw ClException(QRK_ERROR_LIBRARY_FUNCTION_LOAD_FAILED, false);
    const auto [nPropertyResult, nValue] = m_pWrapper->Call(
        "PRScanAPIGetPropertyLongA", [pfn = MakersEntry(m_pWrapper->PRScanAPIGetPropertyLongA), hDevice = m_hDevice] {
            std::int32_t nAnswered = 0;
            const std::int32_t nAnswer = pfn(hDevice, "USBPowered", &nAnswered);
            return std::pair{nAnswer, nAnswered};
        });
    if (nPropertyResult != PRSCAN_OK)
        throw ClExZelmorix(nPropertyResult);
    return nValue == 1;
}

// Asks twice: the first call, without a buffer, must answer that the size is too small and give
// the length; the second fetches the text. Any other first answer is an error, success included.
std::string ClScannerDiagnosticPR10::ReadSerial()
{
    std::uint32_t nLength = 0;
    std::int32_t nResult =
        ReadText("PRScanAPIGetHandleSerial", m_pWrapper->PRScanAPIGetHandleSerial, nullptr, &nLength);
    if (nResult != QRK_ERROR_SIZE_TOO_SMALL)
        throw ClException(kSerialError, nResult, true);
    if (nLength > kMaxSerialBytes)
        throw ClException(kSerialError, QRK_ERROR_CORRUPT_DATA, true);
    // One byte more than asked for, so the text ends inside the buffer whatever the library writes.
    std::vector<char> serial(static_cast<std::size_t>(nLength) + 1, '\0');
    // A separate count, since the call writes a length back; nLength stays the limit for the text.
    // A length of 10 gives an 11-byte buffer and at most 10 characters.
    std::uint32_t nRoom = nLength;
    nResult = ReadText("PRScanAPIGetHandleSerial", m_pWrapper->PRScanAPIGetHandleSerial, serial.data(), &nRoom);
    if (nResult != PRSCAN_OK)
        throw ClException(kSerialError, nResult, true);
    return PR10TextOf(serial.data(), nLength);
}

// A file missing from the listing is logged and noted in nResult, yet all three are still read, so
// a setup that succeeds afterwards returns eDiagFailed. A ClException from the reading or the
// setup is logged and gives the same result.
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
    } catch (const ClExLibraryCallHung&) {
        throw;
    } catch (const ClException& e) {
        m_pLogger->LogInfo(e.what());
        return eDiagFailed;
    }
}

// Sends a sequence of one step. The byte lives inside the lambda, so the pointers to it stay valid
// for as long as the call runs.
void ClScannerDiagnosticPR10::SetCaptureSequence(std::uint8_t nStep)
{
    ThrowOnFailure(
        m_pWrapper->Call("PRScanAPISetCaptureSequence",
                         [pfn = MakersEntry(m_pWrapper->PRScanAPISetCaptureSequence), hDevice = m_hDevice, nStep] {
                             std::uint8_t sequence = nStep;
                             return pfn(hDevice, 1, &sequence, &sequence);
                         }),
        "Failed to set capturing sequence for Scanner!");
}

// Both sizes must be positive, as Capture checks, because they are converted to unsigned for the
// buffer size.
void ClScannerDiagnosticPR10::CaptureInto(ClBitmap& bitmap, std::int32_t nWidth, std::int32_t nHeight)
{
    bitmap.Create(nWidth, nHeight, 8, 0);
    const std::size_t nWidthBytes = static_cast<std::size_t>(nWidth);
    const std::size_t nStride = bitmap.GetStride();
    // The call fills pixels of its own, so that an image arriving after the run gave up on it lands
    // in nothing of the run's. The library writes its rows back to back; the bitmap pads each row to
    // 4 bytes.
    const auto [nResult, pixels] =
        m_pWrapper->Call("PRScanAPIGetImage", [pfn = MakersEntry(m_pWrapper->PRScanAPIGetImage), hDevice = m_hDevice,
                                               nBytes = nWidthBytes * static_cast<std::size_t>(nHeight)] {
            Bytes vRead(nBytes);
            const std::int32_t nAnswer = pfn(hDevice, vRead.data(), 1, 255);
            return std::pair{nAnswer, std::move(vRead)};
        });
    ThrowOnFailure(nResult, "Failed to get image of Scanner!");
    // With a width of 5 the stride is 8: row 2 is read from offset 10 and written at offset 16.
    for (std::size_t y = 0; y < static_cast<std::size_t>(nHeight); ++y)
        std::copy_n(pixels.data() + y * nWidthBytes, nWidthBytes, bitmap.GetPixels() + y * nStride);
}

// Needs an open handle and the setup calibration from CheckDevice. Gain and shutter width are set
// first, then the resolution is read to size the bitmap, and the image is fetched between setting
// sequence 1 and sequence 0.
void ClScannerDiagnosticPR10::Capture(ClBitmap& bitmap)
{
    if (!m_pSetupCalibration)
        throw ClException("Failed to set capturing sequence for Scanner!", QRK_ERROR_INTERNAL, true);
    // Sent as one byte per argument, lowest first: 0x332211 goes out as 0x11, 0x22, 0x33.
    const std::uint32_t nGain = m_pSetupCalibration->GetGain(1);
    ThrowOnFailure(m_pWrapper->Call("PRScanAPISetGain",
                                    [pfn = MakersEntry(m_pWrapper->PRScanAPISetGain), hDevice = m_hDevice, nGain] {
                                        return pfn(hDevice, static_cast<std::uint8_t>(nGain),
                                                   static_cast<std::uint8_t>(nGain >> 8),
                                                   static_cast<std::uint8_t>(nGain >> 16));
                                    }),
                   "Failed to set capturing sequence for Scanner!");
    ThrowOnFailure(m_pWrapper->Call("PRScanAPISetVSYNC",
                                    [pfn = MakersEntry(m_pWrapper->PRScanAPISetVSYNC), hDevice = m_hDevice,
                                     nWidth = static_cast<std::uint16_t>(m_pSetupCalibration->GetShutterWidth())] {
                                        return pfn(hDevice, nWidth);
                                    }),
                   "Failed to set shutter width for Scanner!");
    const auto [nResult, nWidth, nHeight] = m_pWrapper->Call(
        "PRScanAPIGetResolution", [pfn = MakersEntry(m_pWrapper->PRScanAPIGetResolution), hDevice = m_hDevice] {
            std::int32_t nAnsweredWidth = 0;
            std::int32_t nAnsweredHeight = 0;
            const std::int32_t nAnswer = pfn(hDevice, &nAnsweredWidth, &nAnsweredHeight);
            return std::tuple{nAnswer, nAnsweredWidth, nAnsweredHeight};
        });
    ThrowOnFailure(nResult, "Failed to get resolution for Scanner!");
    // Stops zero and negative sizes before CaptureInto multiplies them as unsigned numbers, where
    // -1 would become a huge count.
    if (nWidth <= 0 || nHeight <= 0)
        throw ClException("Invalid resolution of Scanner!", QRK_ERROR_INTERNAL, true);
    SetCaptureSequence(1);
    CaptureInto(bitmap, nWidth, nHeight);
    m_pLogger->LogListItem("Successful captured the image of Scanner.");
    SetCaptureSequence(0);
}
