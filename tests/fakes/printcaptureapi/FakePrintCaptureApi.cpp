// A stand-in for the maker's print-capture API: scanners per family, versions, image sizes, the
// fake-finger poll and the JSON exchange, scripted through FakePrintCaptureControl.h. The entry
// points the system binds but never calls log their bare name and answer -106 unless scripted.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/control/FakeCalls.h"
#include "fakes/printcaptureapi/FakePrintCaptureControl.h"
#include "foundation/ErrorCodes.h"
#include "sdk/PrintCaptureAbi.h"

namespace {

// One scripted scanner. Its position in vScanners plus one is its handle, and bOpen decides
// whether that handle is valid.
struct STScanner
{
    std::string strFamily;
    // Zeroed at the start, so a record shorter than the id field stays zero-filled.
    STZqvPRScanner record{};
    bool bOpen = false;
};

// The whole scripted state, guarded by g_Mutex. The defaults here are what a reset restores.
struct STScenario
{
    std::vector<STScanner> vScanners;
    // Below 0 the true count is answered; 0 is itself a scripted count.
    std::int64_t nShrinkTo = -1;
    std::map<std::int32_t, std::string> versions;
    std::int32_t nWidth = 4;
    std::int32_t nHeight = 3;
    std::vector<STZqvPRDetectionResult> vPolls;
    // Number of detection results handed out so far. It keeps growing past the end of vPolls and
    // is clamped when used.
    std::size_t nPolls = 0;
    std::string strReadBack;
    bool bInitialized = false;
};

// Scanner and Name read g_Scenario without locking, so their callers must hold this mutex. It is
// not recursive: locking it again inside a helper would hang the call.
std::mutex g_Mutex;
STScenario g_Scenario;

std::string RecordText(const STZqvPRScanner& record)
{
    // The length is bounded because a record that fills the whole id has no terminating zero.
    return std::string(record.id, strnlen(record.id, sizeof(record.id)));
}

// Describes the caller's buffer for the log. It has to run before the call writes its answer to
// the same counter, or the log would show the answer instead of the room offered.
std::string Room(const void* pBuffer, const std::uint64_t* pnRoom)
{
    return pBuffer == nullptr || pnRoom == nullptr ? "room=null" : "room=" + std::to_string(*pnRoom);
}

// The open scanner behind a handle, or null for one the fake never handed out, one already closed
// and any handle while the API is not initialised.
STScanner* Scanner(ZqvPRHandle hScanner)
{
    // Handles are indices counted from 1, so that null is never a valid one: handle 2 means
    // vScanners[1]. The returned pointer goes into the vector and may be used only while the lock
    // is held, since adding a scanner can move the elements.
    const auto nIndex = reinterpret_cast<std::uintptr_t>(hScanner);
    if (!g_Scenario.bInitialized || nIndex == 0 || nIndex > g_Scenario.vScanners.size())
        return nullptr;
    STScanner& scanner = g_Scenario.vScanners[nIndex - 1];
    return scanner.bOpen ? &scanner : nullptr;
}

std::string Name(ZqvPRHandle hScanner)
{
    const STScanner* pScanner = Scanner(hScanner);
    return pScanner == nullptr ? "<invalid>" : RecordText(pScanner->record);
}

// Logs the line and answers the scripted code, or nCode without one.
std::int32_t Finish(const char* szEntry, const std::string& strLine, std::int32_t nCode)
{
    // The line is logged whether or not a script replaces the code, and the caller's work on
    // buffers and state is mostly done by then. Opening and closing a scanner wait for the code
    // returned here.
    zxfake::Log(strLine);
    return static_cast<std::int32_t>(zxfake::TakeScripted(szEntry).value_or(nCode));
}

// The two-call protocol of a byte answer: -702 with the size while it does not fit.
std::int32_t AnswerBytes(const std::string& strBytes, void* pBuffer, std::uint64_t* pnSize)
{
    if (pnSize == nullptr)
        return QRK_ERROR_INVALID_PARAMETER;
    // Comes before the buffer check, so an empty answer succeeds with size 0 even when the buffer
    // is null.
    if (strBytes.empty()) {
        *pnSize = 0;
        return ZQVPR_OK;
    }
    // For the 4 bytes of "1.2" and its zero, a null buffer or a room of 3 gets the size 4 and the
    // too-small code; a second call with room 4 gets the bytes. No zero is added here, so a text
    // stored without one arrives without one.
    if (pBuffer == nullptr || *pnSize < strBytes.size()) {
        *pnSize = strBytes.size();
        return QRK_ERROR_SIZE_TOO_SMALL;
    }
    std::memcpy(pBuffer, strBytes.data(), strBytes.size());
    *pnSize = strBytes.size();
    return ZQVPR_OK;
}

} // namespace

ZX_FAKE_EXPORT void ZqvFakeResetScenario()
{
    const std::lock_guard lock(g_Mutex);
    // This also clears bInitialized and drops every scanner, so earlier handles become invalid and
    // the API must be initialised again.
    g_Scenario = STScenario{};
}

ZX_FAKE_EXPORT void ZqvFakeAddScanner(const char* szFamily, const char* pRecord, std::uint64_t nSize)
{
    const std::lock_guard lock(g_Mutex);
    STScanner scanner;
    scanner.strFamily = szFamily;
    // A record longer than the id is cut to its size.
    std::memcpy(scanner.record.id, pRecord, std::min<std::uint64_t>(nSize, sizeof(scanner.record.id)));
    // Open handles survive this, as they are indices and not addresses.
    g_Scenario.vScanners.push_back(scanner);
}

ZX_FAKE_EXPORT void ZqvFakeShrinkScanners(std::int64_t nCount)
{
    const std::lock_guard lock(g_Mutex);
    g_Scenario.nShrinkTo = nCount;
}

ZX_FAKE_EXPORT void ZqvFakeSetVersion(std::int32_t nKind, const char* pBytes, std::uint64_t nSize)
{
    const std::lock_guard lock(g_Mutex);
    // Built with the explicit size, so zeros inside or at the end of the bytes are kept. Setting a
    // kind again replaces its bytes.
    g_Scenario.versions[nKind] = std::string(pBytes, nSize);
}

ZX_FAKE_EXPORT void ZqvFakeSetImageSize(std::int32_t nWidth, std::int32_t nHeight)
{
    const std::lock_guard lock(g_Mutex);
    g_Scenario.nWidth = nWidth;
    g_Scenario.nHeight = nHeight;
}

ZX_FAKE_EXPORT void ZqvFakeAddPollResult(double dScore, std::int32_t nLdError, std::int32_t nFingerDetect)
{
    const std::lock_guard lock(g_Mutex);
    g_Scenario.vPolls.push_back(STZqvPRDetectionResult{dScore, nLdError, nFingerDetect});
}

ZX_FAKE_EXPORT void ZqvFakeSetReadBack(const char* pBytes, std::uint64_t nSize)
{
    const std::lock_guard lock(g_Mutex);
    g_Scenario.strReadBack.assign(pBytes, nSize);
}

ZX_FAKE_EXPORT std::int32_t ZqvPRInitialize(std::int32_t nReserved)
{
    // The hold point comes before the lock here and in the other API calls. A held call would
    // otherwise keep g_Mutex and block the ZqvFake* controls and every other call that needs it.
    const zxfake::ClHoldPoint hold("ZqvPRInitialize");
    const std::int32_t nCode = zxfake::AnswerInitialize("ZqvPRInitialize", nReserved);
    const std::lock_guard lock(g_Mutex);
    // A failing code leaves the flag as it was, so a failed first call keeps the API
    // uninitialised, but a failed repeat does not undo an earlier success.
    if (nCode == ZQVPR_OK)
        g_Scenario.bInitialized = true;
    return nCode;
}

// Every handle dies with the API.
ZX_FAKE_EXPORT std::int32_t ZqvPRUninitialize()
{
    const zxfake::ClHoldPoint hold("ZqvPRUninitialize");
    const std::lock_guard lock(g_Mutex);
    // The state changes before the answer is chosen, so a scripted failure code still leaves the
    // API uninitialised and its scanners closed.
    g_Scenario.bInitialized = false;
    for (STScanner& scanner : g_Scenario.vScanners)
        scanner.bOpen = false;
    return zxfake::Answer("ZqvPRUninitialize", ZQVPR_OK);
}

ZX_FAKE_EXPORT std::int32_t ZqvPRGetSpecificScanners(const char* szFamily, STZqvPRScanner* pScanners,
                                                     std::uint64_t* pnCount)
{
    const zxfake::ClHoldPoint hold("ZqvPRGetSpecificScanners");
    const std::lock_guard lock(g_Mutex);
    const std::string strFamily = szFamily == nullptr ? "" : szFamily;
    const std::string strLine = "ZqvPRGetSpecificScanners " + strFamily + " " + Room(pScanners, pnCount);
    std::vector<STZqvPRScanner> vFound;
    for (const STScanner& scanner : g_Scenario.vScanners) {
        if (scanner.strFamily == strFamily)
            vFound.push_back(scanner.record);
    }
    std::int32_t nCode = ZQVPR_OK;
    // The order of these checks decides the answer: a missing initialisation wins over a null
    // count, and a family without scanners succeeds with count 0 even when no buffer is given.
    if (!g_Scenario.bInitialized) {
        nCode = QRK_ERROR_NOT_INITIALIZED;
    } else if (pnCount == nullptr) {
        nCode = QRK_ERROR_INVALID_PARAMETER;
    } else if (vFound.empty()) {
        *pnCount = 0;
    } else if (pScanners == nullptr || *pnCount < vFound.size()) {
        *pnCount = vFound.size();
        nCode = QRK_ERROR_SIZE_TOO_SMALL;
    } else {
        // Simulates a scanner count that changes between the size query and the filling call. Only
        // the filling call comes here, so the query still reports the true count.
        const std::uint64_t nAnswer =
            g_Scenario.nShrinkTo >= 0 ? static_cast<std::uint64_t>(g_Scenario.nShrinkTo) : vFound.size();
        // The copy is limited by the scripted count, the caller's room and the records found. With
        // 3 scanners and room 3, a scripted 1 fills one record and reports 1; a scripted 5 fills
        // three and still reports 5.
        const std::uint64_t nFill = std::min({nAnswer, *pnCount, static_cast<std::uint64_t>(vFound.size())});
        std::copy_n(vFound.begin(), nFill, pScanners);
        *pnCount = nAnswer;
    }
    return Finish("ZqvPRGetSpecificScanners", strLine, nCode);
}

ZX_FAKE_EXPORT std::int32_t ZqvPROpenScanner(ZqvPRHandle* phScanner, const STZqvPRScanner* pScanner)
{
    const zxfake::ClHoldPoint hold("ZqvPROpenScanner");
    const std::lock_guard lock(g_Mutex);
    std::optional<std::size_t> nFound;
    for (std::size_t n = 0; pScanner != nullptr && n < g_Scenario.vScanners.size() && !nFound; ++n) {
        // All id bytes are compared, including those after a zero, so the caller has to pass the
        // record as it was listed. Of two scanners with equal records, the first one added is
        // found.
        if (std::memcmp(g_Scenario.vScanners[n].record.id, pScanner->id, sizeof(pScanner->id)) == 0)
            nFound = n;
    }
    const std::string strLine = "ZqvPROpenScanner " + (pScanner == nullptr ? "<null>" : RecordText(*pScanner));
    std::int32_t nComputed = phScanner != nullptr && nFound ? ZQVPR_OK : QRK_ERROR_INVALID_PARAMETER;
    if (!g_Scenario.bInitialized)
        nComputed = QRK_ERROR_NOT_INITIALIZED;
    // Finish runs before anything is opened, so a scripted failure leaves both the scanner and the
    // caller's handle untouched.
    const std::int32_t nCode = Finish("ZqvPROpenScanner", strLine, nComputed);
    // Both codes must be good. A scripted 0 over a computed failure returns 0 but opens nothing,
    // because nFound or phScanner may be empty then.
    if (nCode == ZQVPR_OK && nComputed == ZQVPR_OK) {
        // Opening a scanner that is already open gives the same handle again, and one close then
        // ends it for both users.
        g_Scenario.vScanners[*nFound].bOpen = true;
        *phScanner = reinterpret_cast<ZqvPRHandle>(*nFound + 1);
    }
    return nCode;
}

ZX_FAKE_EXPORT std::int32_t ZqvPRCloseScanner(ZqvPRHandle* phScanner)
{
    const zxfake::ClHoldPoint hold("ZqvPRCloseScanner");
    const std::lock_guard lock(g_Mutex);
    STScanner* pScanner = phScanner != nullptr ? Scanner(*phScanner) : nullptr;
    // The name is read while the scanner is still open; after closing, Name would answer
    // "<invalid>".
    const std::int32_t nCode =
        Finish("ZqvPRCloseScanner", "ZqvPRCloseScanner " + Name(pScanner != nullptr ? *phScanner : nullptr),
               pScanner != nullptr ? ZQVPR_OK : QRK_ERROR_INVALID_PARAMETER);
    // With a scripted failure the scanner stays open and the caller keeps a working handle.
    if (nCode == ZQVPR_OK && pScanner != nullptr) {
        pScanner->bOpen = false;
        *phScanner = nullptr;
    }
    return nCode;
}

ZX_FAKE_EXPORT std::int32_t ZqvPRGetImageSize(ZqvPRHandle hScanner, std::int32_t* pnWidth, std::int32_t* pnHeight)
{
    const zxfake::ClHoldPoint hold("ZqvPRGetImageSize");
    const std::lock_guard lock(g_Mutex);
    std::int32_t nCode = QRK_ERROR_INVALID_PARAMETER;
    // Scanner also returns null while the API is not initialised, so that case gets the
    // invalid-parameter code here, unlike in listing and opening.
    if (Scanner(hScanner) != nullptr && pnWidth != nullptr && pnHeight != nullptr) {
        *pnWidth = g_Scenario.nWidth;
        *pnHeight = g_Scenario.nHeight;
        nCode = ZQVPR_OK;
    }
    return Finish("ZqvPRGetImageSize", "ZqvPRGetImageSize " + Name(hScanner), nCode);
}

// Flat (0), fake-finger detection (2) and suspend (3) are the modes the API takes.
ZX_FAKE_EXPORT std::int32_t ZqvPRSetCaptureMode(ZqvPRHandle hScanner, std::int32_t nMode)
{
    const zxfake::ClHoldPoint hold("ZqvPRSetCaptureMode");
    const std::lock_guard lock(g_Mutex);
    // The mode is checked and logged but not stored, so the capture call does not depend on it.
    const bool bKnown = nMode == ZQVPR_CAPTURE_FLAT || nMode == ZQVPR_CAPTURE_FAKE_DETECTION ||
                        nMode == ZQVPR_CAPTURE_SUSPEND;
    return Finish("ZqvPRSetCaptureMode", "ZqvPRSetCaptureMode " + Name(hScanner) + " " + std::to_string(nMode),
                  Scanner(hScanner) != nullptr && bKnown ? ZQVPR_OK : QRK_ERROR_INVALID_PARAMETER);
}

// Fills the rows of an 8-bit bitmap of the reported size, each padded to a multiple of 4 bytes as
// the SDK writes them: sample (row r, column c) is (r x width + c) x 7, the padding is left alone.
ZX_FAKE_EXPORT std::int32_t ZqvPRGetImage(ZqvPRHandle hScanner, std::uint8_t* pPixels, std::int32_t nKind,
                                          void* pResult)
{
    const zxfake::ClHoldPoint hold("ZqvPRGetImage");
    const std::lock_guard lock(g_Mutex);
    std::int32_t nCode = QRK_ERROR_INVALID_PARAMETER;
    // Compares two conditions: the fake-detection kind requires a result buffer, and any other
    // kind requires a null one.
    const bool bResultFits = (nKind == ZQVPR_IMAGE_FAKE_DETECTION) == (pResult != nullptr);
    if (Scanner(hScanner) != nullptr && pPixels != nullptr && bResultFits) {
        // A negative scripted size counts as 0; cast directly to an unsigned type it would become
        // a huge loop bound.
        const auto nWidth = static_cast<std::size_t>(std::max(g_Scenario.nWidth, 0));
        const auto nHeight = static_cast<std::size_t>(std::max(g_Scenario.nHeight, 0));
        // Rounds up to a multiple of 4: width 5 gives a stride of 8, and width 4 stays 4. The
        // caller's buffer must hold nHeight rows of this stride, not of the plain width.
        const std::size_t nStride = (nWidth + 3) / 4 * 4;
        for (std::size_t r = 0; r < nHeight; ++r) {
            // The value wraps at 256. At width 4, row 2, column 3 is sample 11 and gets 77, while
            // sample 37 would be 259 and becomes 3.
            for (std::size_t c = 0; c < nWidth; ++c)
                pPixels[r * nStride + c] = static_cast<std::uint8_t>((r * nWidth + c) * 7);
        }
        if (pResult != nullptr) {
            STZqvPRDetectionResult result{};
            // The index stops at the last entry: with two results, successive polls read entries
            // 0, 1, 1 and so on. Without any, the zeroed record is returned.
            if (!g_Scenario.vPolls.empty())
                result = g_Scenario.vPolls[std::min(g_Scenario.nPolls, g_Scenario.vPolls.size() - 1)];
            // Counted even when no results are set or a script replaces the code. If one poll ran
            // before two results were added, the next poll reads index 1 and the first result is
            // skipped.
            ++g_Scenario.nPolls;
            std::memcpy(pResult, &result, sizeof(result));
        }
        nCode = ZQVPR_OK;
    }
    return Finish("ZqvPRGetImage", "ZqvPRGetImage " + Name(hScanner) + " " + std::to_string(nKind), nCode);
}

ZX_FAKE_EXPORT std::int32_t ZqvPRGetVersionInfo(ZqvPRHandle hScanner, std::int32_t nKind, char* szBuffer,
                                                std::uint64_t* pnSize)
{
    const zxfake::ClHoldPoint hold("ZqvPRGetVersionInfo");
    const std::lock_guard lock(g_Mutex);
    // Built before AnswerBytes overwrites *pnSize, so the log shows the room the caller offered.
    const std::string strLine =
        "ZqvPRGetVersionInfo " + Name(hScanner) + " " + std::to_string(nKind) + " " + Room(szBuffer, pnSize);
    std::int32_t nCode = QRK_ERROR_INVALID_PARAMETER;
    if (Scanner(hScanner) != nullptr) {
        const auto it = g_Scenario.versions.find(nKind);
        // A kind never set differs from one set to no bytes: the first is unsupported, the second
        // succeeds with size 0.
        nCode =
            it == g_Scenario.versions.end() ? QRK_ERROR_UNSUPPORTED_FEATURE : AnswerBytes(it->second, szBuffer, pnSize);
    }
    return Finish("ZqvPRGetVersionInfo", strLine, nCode);
}

ZX_FAKE_EXPORT std::int32_t ZqvPRExtendedScannerAccess(ZqvPRHandle hScanner, std::int32_t nAccess, void* pBuffer,
                                                       std::uint64_t* pnSize)
{
    const zxfake::ClHoldPoint hold("ZqvPRExtendedScannerAccess");
    const std::lock_guard lock(g_Mutex);
    std::string strLine = "ZqvPRExtendedScannerAccess " + Name(hScanner) + " " + std::to_string(nAccess);
    // This also remains the answer for an access value that no branch below handles.
    std::int32_t nCode = QRK_ERROR_INVALID_PARAMETER;
    if (Scanner(hScanner) == nullptr || pnSize == nullptr) {
        strLine += " <bad arguments>";
    } else if (nAccess == ZQVPR_ACCESS_SEND_JSON) {
        const char* szText = static_cast<const char*>(pBuffer);
        // The scan stops at the stated size, so a text without a terminating zero is not read
        // beyond it.
        const std::size_t nLength = szText == nullptr ? 0 : strnlen(szText, *pnSize);
        strLine += " size=" + std::to_string(*pnSize) + " " + std::string(szText == nullptr ? "" : szText, nLength);
        // The size must count the zero and nothing more. For "abc", 4 is accepted; 3 fails because
        // no zero lies within it, and 5 fails because the text ends too early.
        if (szText != nullptr && nLength < *pnSize && *pnSize == nLength + 1)
            nCode = ZQVPR_OK;
    } else if (nAccess == ZQVPR_ACCESS_READ_JSON) {
        strLine += " " + Room(pBuffer, pnSize);
        // A null pnSize was already turned away above, so only the buffer and its room matter
        // here.
        nCode = AnswerBytes(g_Scenario.strReadBack, pBuffer, pnSize);
    }
    return Finish("ZqvPRExtendedScannerAccess", strLine, nCode);
}

ZX_FAKE_UNCALLED(ZqvPRGetScanners, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetPreviewImageSize, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetSerialNumber, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRSetLED, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRLiveDetection, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetPreviewImage, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRSetPropertyA, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetPropertyA, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetErrorDescriptionA, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRSetDisplayData, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRBeep, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetPreviewImageInfo, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetRollImageSize, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetImageDPI, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetPreviewImageDPI, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetRollImageDPI, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetRollImageInfo, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetScannerCondition, QRK_ERROR_NOT_IMPLEMENTED)
