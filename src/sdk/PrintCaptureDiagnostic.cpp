/*
 * Runs a print-capture scanner from loading the library to reading an image. Initialize loads and
 * starts the API, Enumerate fills the scanner list, Open picks a record from it by index and
 * stores the handle which the version, mode, size and image calls use. Calls into the library run
 * on its own thread with captured values and hand their answers back by value, so a call given up
 * midway holds no pointer into this object. Failures are thrown as ClException, except that
 * CloseScanner, ReadImage and ExtendedAccess return the library's status to their caller.
 */
#include "sdk/PrintCaptureDiagnostic.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <utility>

#include <boost/format.hpp>

#include "devicetest/MakersEntry.h"
#include "foundation/Bitmap.h"
#include "foundation/Exception.h"
#include "sdk/CallEntry.h"
#include "sdk/PrintCaptureAPIWrapper.h"

namespace {

// Bytes offered for the module path in Initialize. A path filling all 512 needs no terminator,
// since strnlen stops at the array's end.
constexpr std::size_t kPathRoom = 512;

} // namespace

// Reads at most the record's 16 bytes: an id of 16 characters has no terminator and comes back
// whole, a shorter one ends at its zero. The text serves for logs and names; opening a scanner
// takes the record itself.
std::string ScannerRecordText(const STZqvPRScanner& record)
{
    return std::string(record.id, strnlen(record.id, sizeof(record.id)));
}

// Loads nothing yet. A clock or dynamic-library interface the context leaves null is replaced by
// the system's, so later code can use both without a test.
ClPrintCaptureDiagnostic::ClPrintCaptureDiagnostic(ClDiagLogger* pLogger, const ClRunFolder& outputFolder,
                                                   std::string strFamily, STPrintCaptureContext context)
    : ClScannerDiagnosticBase(pLogger, outputFolder), m_strFamily(std::move(strFamily)), m_Context(std::move(context))
{
    m_strFilePrefix = "PCAPI";
    if (!m_Context.pClock)
        m_Context.pClock = CreateSystemClock();
    if (!m_Context.pDynamicLibrary)
        m_Context.pDynamicLibrary = DefaultDynamicLibraryApi();
}

// Undoes the work in reverse: scanner, API, library. The handle belongs to the API and the API's
// code to the library, so the order can't change.
ClPrintCaptureDiagnostic::~ClPrintCaptureDiagnostic()
{
    // Null when Initialize never ran or didn't succeed; then there is neither a scanner to close
    // nor an API to shut down.
    if (!m_pWrapper)
        return;
    try {
        if (m_hScanner != nullptr && !m_pWrapper->Thread().IsHung() && CloseScanner() == ZQVPR_OK)
            m_pLogger->LogInfo("Successful closed PRx Scanner.");
    } catch (...) {
        // The report is gone or full, or the close was given up (and named); the API is still
        // released below.
    }
    // Asked again because the close above may itself have left the thread hung; another call on it
    // would not get through.
    if (!m_pWrapper->Thread().IsHung()) {
        // Both kinds of failure are swallowed, as an exception leaving a destructor would end the
        // process.
        try {
            m_pWrapper->Call("ZqvPRUninitialize", [pfn = MakersEntry(m_pWrapper->ZqvPRUninitialize)] { return pfn(); });
        } catch (const ClException&) {
        } catch (const ClRunInterruption::STInterrupted&) {
        }
    }
    m_pWrapper.reset();
}

// Builds the exception but leaves the throw to the caller, so the compiler sees that control ends
// there.
ClException ClPrintCaptureDiagnostic::Failure(const std::string& strText, std::int32_t nCode)
{
    return ClException(strText.c_str(), nCode, true, "Unknown", -1);
}

// Gate for the calls into the library: before a successful Initialize it throws instead of
// following a null pointer. It doesn't check that a scanner is open.
ClZelmorixPrintCaptureAPIWrapper& ClPrintCaptureDiagnostic::API() const
{
    if (!m_pWrapper)
        throw Failure("ZelmorixPrintCaptureAPI is not initialized");
    return *m_pWrapper;
}

void ClPrintCaptureDiagnostic::Initialize()
{
    m_pWrapper.reset();
    std::shared_ptr<ClLibraryThread> pThread = LibraryThread(ClZelmorixPrintCaptureAPIWrapper::kLibraryName);
    // The thread is moved into the wrapper, so the lambda is good for one run; in a second,
    // pThread would be null and the wrapper would make a thread of its own.
    m_pWrapper = LoadNotingFailure(ClZelmorixPrintCaptureAPIWrapper::kLibraryName, [this, &pThread] {
        return std::make_unique<ClZelmorixPrintCaptureAPIWrapper>(ClZelmorixPrintCaptureAPIWrapper::kSearchList,
                                                                  ClZelmorixPrintCaptureAPIWrapper::kLibraryName,
                                                                  m_Context.pDynamicLibrary, std::move(pThread));
    });
    m_pLogger->LogInfo("ZelmorixPrintCaptureAPI loaded");
    std::array<char, kPathRoom> path{};
    m_pWrapper->GetPathNameModule(path.data(), path.size());
    m_pLogger->LogInfo("Path: " + std::string(path.data(), strnlen(path.data(), path.size())));

    const std::int32_t nStatus =
        m_pWrapper->Call("ZqvPRInitialize", [pfn = MakersEntry(m_pWrapper->ZqvPRInitialize)] { return pfn(0); });
    if (nStatus != ZQVPR_OK) {
        // Released without uninitialising: the API never came up.
        m_pWrapper.reset();
        // The log gets the text for the status, while the exception below carries the status as
        // its code.
        m_pLogger->LogError(ClExZelmorix(nStatus).what());
        throw Failure("Failed to initialize ZelmorixPrintCaptureAPI", nStatus);
    }
    m_pLogger->LogInfo("ZelmorixPrintCaptureAPI initialized");
}

// Asks twice: first with no buffer to learn the count, then with room for that many records. The
// list is emptied at the start and set only after the checks pass, so after a failure it is empty
// and Open refuses every index.
void ClPrintCaptureDiagnostic::Enumerate()
{
    m_aScanners.clear();
    const ClZelmorixPrintCaptureAPIWrapper& api = API();
    // Serves both rounds. The family name is captured by value down to the inner lambda, so the
    // pointer from c_str() stays valid while the library's thread uses it.
    const auto list = [&api, pfn = MakersEntry(RequiredEntry(api.ZqvPRGetSpecificScanners, "ZqvPRGetSpecificScanners")),
                       strFamily = m_strFamily](STZqvPRScanner* pRecords, std::uint64_t* pnCount) {
        return api.CallWithRecords("ZqvPRGetSpecificScanners", pRecords, pnCount,
                                   [pfn, strFamily](STZqvPRScanner* pOwned, std::uint64_t* pnOwned) {
                                       return pfn(strFamily.c_str(), pOwned, pnOwned);
                                   });
    };
    std::uint64_t nCount = 0;
    std::int32_t nStatus = list(nullptr, &nCount);
    std::vector<STZqvPRScanner> aRecords;
    if (nStatus == QRK_ERROR_SIZE_TOO_SMALL) {
        // The count comes from the library and decides an allocation, so it is limited before the
        // memory is taken.
        if (nCount > kMaxPrintCaptureScanners)
            throw Failure("Unable to enumerate scanner", QRK_ERROR_CORRUPT_DATA);
        aRecords.assign(nCount, STZqvPRScanner{});
        nStatus = list(aRecords.data(), &nCount);
    }
    if (nStatus != ZQVPR_OK)
        throw Failure("Unable to enumerate scanner");
    // Only the records the last answer counted are real; more than were given room cannot be.
    if (nCount > aRecords.size())
        throw Failure("Unable to enumerate scanner", QRK_ERROR_CORRUPT_DATA);
    // The second answer may be smaller than the first: with room for 3 records and an answer of 2,
    // the last one is dropped. An answer of 4 was refused above, since resizing would have added a
    // blank record.
    aRecords.resize(nCount);
    if (aRecords.empty())
        throw Failure("Installed ZELMORIX Scanner not found.");
    m_aScanners = std::move(aRecords);

    m_pLogger->LogInfo((boost::format("Found %d ZELMORIX %s scanner.") % m_aScanners.size() % m_strFamily).str());
    // The number logged in brackets is the index Open expects.
    for (std::size_t n = 0; n < m_aScanners.size(); ++n) {
        m_pLogger->LogInfo(
            (boost::format("ZELMORIX %s scanner [%d] %s") % m_strFamily % n % ScannerRecordText(m_aScanners[n])).str());
    }
}

// An index out of range gives an empty id here, whereas Open throws for it.
STLibraryDeviceId ClPrintCaptureDiagnostic::GetLibraryDeviceId(unsigned nIndex) const
{
    return nIndex < m_aScanners.size() ? STLibraryDeviceId{{}, ScannerRecordText(m_aScanners[nIndex])}
                                       : STLibraryDeviceId{};
}

unsigned ClPrintCaptureDiagnostic::GetDeviceCount()
{
    return static_cast<unsigned>(m_aScanners.size());
}

// Needs a list from Enumerate and returns the scanner's id text. The stored handle is replaced
// here, so a scanner already open is closed first.
std::string ClPrintCaptureDiagnostic::Open(unsigned nIndex)
{
    if (nIndex >= m_aScanners.size())
        throw Failure("Device index is not in range.", QRK_ERROR_INVALID_PARAMETER);
    const auto [nStatus, hScanner] =
        API().Call("ZqvPROpenScanner",
                   [pfn = MakersEntry(API().ZqvPROpenScanner), hScanner = m_hScanner, record = m_aScanners[nIndex]] {
                       ZqvPRHandle hOpened = hScanner;
                       const std::int32_t nAnswer = pfn(&hOpened, &record);
                       return std::pair{nAnswer, hOpened};
                   });
    // Stored before the status is tested, so a handle the library set despite a failure is still
    // known to Close and the destructor.
    m_hScanner = hScanner;
    if (nStatus != ZQVPR_OK)
        throw Failure((boost::format("Failed to open Zelmorix PRx Scanner [%d]") % nIndex).str());
    std::string strName = ScannerRecordText(m_aScanners[nIndex]);
    m_pLogger->LogInfo((boost::format("Successful opened PRx Scanner [%d] %s") % nIndex % strName).str());
    return strName;
}

// Does nothing without a handle, so it may be called before Open or again after a close that
// cleared the handle.
void ClPrintCaptureDiagnostic::Close()
{
    if (m_hScanner == nullptr)
        return;
    if (CloseScanner() != ZQVPR_OK)
        throw Failure("Failed to close the Scanner!");
    m_pLogger->LogInfo("Successful closed PRx Scanner.");
}

// Shared by Close, which throws on a bad status, and the destructor, which doesn't. The library
// gets the address of a copy, and m_hScanner takes what is left there; if the call throws, the old
// handle stays.
std::int32_t ClPrintCaptureDiagnostic::CloseScanner()
{
    const auto [nStatus, hLeft] =
        API().Call("ZqvPRCloseScanner", [pfn = MakersEntry(API().ZqvPRCloseScanner), hScanner = m_hScanner] {
            ZqvPRHandle hClosed = hScanner;
            const std::int32_t nAnswer = pfn(&hClosed);
            return std::pair{nAnswer, hClosed};
        });
    m_hScanner = hLeft;
    return nStatus;
}

// Asks for the size, then for the text. For an answer of 12, a buffer of 12 zero bytes is passed
// and the text ends at its first zero. Success on the first call means there was nothing to fetch
// and gives an empty string.
std::string ClPrintCaptureDiagnostic::ReadVersionText(std::int32_t nKind)
{
    const ClZelmorixPrintCaptureAPIWrapper& api = API();
    const auto read = [&api, pfn = MakersEntry(RequiredEntry(api.ZqvPRGetVersionInfo, "ZqvPRGetVersionInfo")),
                       hScanner = m_hScanner, nKind](char* pText, std::uint64_t* pnSize) {
        return api.CallWithRecords("ZqvPRGetVersionInfo", pText, pnSize,
                                   [pfn, hScanner, nKind](char* pOwned, std::uint64_t* pnOwned) {
                                       return pfn(hScanner, nKind, pOwned, pnOwned);
                                   });
    };
    std::uint64_t nSize = 0;
    std::int32_t nStatus = read(nullptr, &nSize);
    // Not an error: a version kind the scanner doesn't support shows as N/A, and ReadVersions goes
    // on with the next one.
    if (nStatus == QRK_ERROR_UNSUPPORTED_FEATURE)
        return "N/A";
    std::vector<char> vText;
    if (nStatus == QRK_ERROR_SIZE_TOO_SMALL) {
        // Limits the buffer before it is allocated, as the size is the library's own figure.
        if (nSize > kMaxPrintCaptureText)
            throw Failure("Failed to retrieve version info from Zelmorix PRx Scanner!", QRK_ERROR_CORRUPT_DATA);
        vText.assign(nSize, '\0');
        nStatus = read(vText.data(), &nSize);
    }
    if (nStatus != ZQVPR_OK)
        throw Failure("Failed to retrieve version info from Zelmorix PRx Scanner!");
    if (vText.empty())
        return {};
    // The text ends within both the answered size and the buffer, terminated or not.
    const std::size_t nLength = static_cast<std::size_t>(std::min<std::uint64_t>(nSize, vText.size()));
    return std::string(vText.data(), strnlen(vText.data(), nLength));
}

// The line is logged once all five texts are in; a failure in one of them throws before that, and
// none is logged.
void ClPrintCaptureDiagnostic::ReadVersions()
{
    std::string strLine = "Scanner version numbers - ";
    strLine += " API: " + ReadVersionText(ZQVPR_VERSION_API);
    strLine += " LIB: " + ReadVersionText(ZQVPR_VERSION_LIBRARY);
    strLine += " HW: " + ReadVersionText(ZQVPR_VERSION_HARDWARE);
    strLine += " FW: " + ReadVersionText(ZQVPR_VERSION_FIRMWARE);
    strLine += " FPGA: " + ReadVersionText(ZQVPR_VERSION_FPGA);
    m_pLogger->LogInfo(strLine);
}

// The caller supplies the failure text, so the exception can name the mode that was refused.
void ClPrintCaptureDiagnostic::SetCaptureMode(std::int32_t nMode, const char* szFailure)
{
    const std::int32_t nStatus = API().Call(
        "ZqvPRSetCaptureMode", [pfn = MakersEntry(RequiredEntry(API().ZqvPRSetCaptureMode, "ZqvPRSetCaptureMode")),
                                hScanner = m_hScanner, nMode] { return pfn(hScanner, nMode); });
    if (nStatus != ZQVPR_OK)
        throw Failure(szFailure);
}

// Both outputs are written before they are checked, so after a throw they may hold unusable
// values.
void ClPrintCaptureDiagnostic::ReadImageSize(std::int32_t& nWidth, std::int32_t& nHeight)
{
    std::int32_t nStatus = ZQVPR_OK;
    std::tie(nStatus, nWidth, nHeight) =
        API().Call("ZqvPRGetImageSize", [pfn = MakersEntry(API().ZqvPRGetImageSize), hScanner = m_hScanner] {
            std::int32_t nAnsweredWidth = 0;
            std::int32_t nAnsweredHeight = 0;
            const std::int32_t nAnswer = pfn(hScanner, &nAnsweredWidth, &nAnsweredHeight);
            return std::tuple{nAnswer, nAnsweredWidth, nAnsweredHeight};
        });
    // Multiplied in 64 bits because two large 32-bit sides can wrap: 65536 x 65536 would come out
    // as 0 and pass the limit.
    if (nStatus != ZQVPR_OK || nWidth <= 0 || nHeight <= 0 ||
        static_cast<std::int64_t>(nWidth) * nHeight > kMaxPrintCapturePixels)
        throw Failure("Failed to get current resolution of Scanner!");
}

// Switches to flat mode, sizes the bitmap from the scanner's answer, reads the image and then
// suspends capturing. A failed suspend throws as well, although the bitmap is filled by then.
void ClPrintCaptureDiagnostic::Capture(ClBitmap& bitmap)
{
    SetCaptureMode(ZQVPR_CAPTURE_FLAT, "Failed to set capture mode (FLAT) for Scanner!");
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
    ReadImageSize(nWidth, nHeight);
    // Must come before ReadImage, which takes its byte count from the bitmap.
    bitmap.Create(nWidth, nHeight, 8, kUncompressed);
    if (ReadImage(bitmap, ZQVPR_IMAGE_PLAIN, nullptr) != ZQVPR_OK)
        throw Failure("Failed to get image of Scanner!");
    SetCaptureMode(ZQVPR_CAPTURE_SUSPEND, "Failed to set capture mode (SUSPEND) for Scanner!");
    m_pLogger->LogInfo("Successful captured the image of Scanner.");
}

// Fetches one image into a bitmap that already has its size. A null pResult means a plain image,
// and the library then gets null for the result record too.
std::int32_t ClPrintCaptureDiagnostic::ReadImage(ClBitmap& bitmap, std::int32_t nKind, STZqvPRDetectionResult* pResult)
{
    // Carries status, pixels and result out of the library's thread in one value, so the library
    // never writes into the caller's bitmap or record.
    struct STImage
    {
        std::int32_t nStatus = ZQVPR_OK;
        std::vector<std::uint8_t> vPixels;
        STZqvPRDetectionResult result{};
    };
    const bool bResult = pResult != nullptr;
    STImage image = API().Call("ZqvPRGetImage", [pfn = MakersEntry(API().ZqvPRGetImage), hScanner = m_hScanner, nKind,
                                                 bResult, nBytes = bitmap.GetPixelBytes()] {
        STImage read;
        read.vPixels.resize(nBytes);
        read.nStatus = pfn(hScanner, read.vPixels.data(), nKind, bResult ? &read.result : nullptr);
        return read;
    });
    // Copied whatever the status says, so the pixels count only when the returned status is
    // ZQVPR_OK. If the call throws, the bitmap is left as it was.
    std::copy(image.vPixels.begin(), image.vPixels.end(), bitmap.GetPixels());
    if (bResult)
        *pResult = image.result;
    return image.nStatus;
}

// Passes one access code with its buffer to the scanner; *pnSize is the room on entry and the
// answer's size on return. The status comes back unjudged, so the caller handles a buffer that is
// too small.
std::int32_t ClPrintCaptureDiagnostic::ExtendedAccess(std::int32_t nAccess, char* pBuffer, std::uint64_t* pnSize)
{
    const ClZelmorixPrintCaptureAPIWrapper& api = API();
    return api.CallWithRecords(
        "ZqvPRExtendedScannerAccess", pBuffer, pnSize,
        [pfn = MakersEntry(RequiredEntry(api.ZqvPRExtendedScannerAccess, "ZqvPRExtendedScannerAccess")),
         hScanner = m_hScanner,
         nAccess](char* pOwned, std::uint64_t* pnOwned) { return pfn(hScanner, nAccess, pOwned, pnOwned); });
}
