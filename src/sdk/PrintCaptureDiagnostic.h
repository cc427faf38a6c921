#pragma once

// The scanners of one family through the maker's print-capture API: load and initialise the API,
// list the family's scanners, and per scanner open it, report its versions, capture one flat image
// and close it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devicetest/ScannerDiagnosticBase.h"
#include "foundation/Exception.h"
#include "platform/Clock.h"
#include "platform/DynamicLibrary.h"
#include "sdk/PrintCaptureAbi.h"

class ClZelmorixPrintCaptureAPIWrapper;

// What a print-capture test takes from its surroundings.
struct STPrintCaptureContext
{
    // Null: the system clock.
    std::shared_ptr<IClock> pClock;
    // Null: the process's loader.
    std::shared_ptr<IDynamicLibrary> pDynamicLibrary;
};

// More records or bytes than any scanner answer needs; a larger answer is corrupt (-39).
inline constexpr std::uint64_t kMaxPrintCaptureScanners = 4096;
inline constexpr std::uint64_t kMaxPrintCaptureText = 64ull << 20;
// The largest image a scanner may report, in pixels.
inline constexpr std::int64_t kMaxPrintCapturePixels = 64ll << 20;

class ClPrintCaptureDiagnostic : public ClScannerDiagnosticBase
{
public:
    ClPrintCaptureDiagnostic(ClDiagLogger* pLogger, const ClRunFolder& outputFolder, std::string strFamily,
                             STPrintCaptureContext context = {});
    // Closes a scanner still open, then uninitialises and releases the API when it is held; a library
    // that a call was left inside takes neither and stays loaded. Never throws.
    ~ClPrintCaptureDiagnostic() override;

    void Initialize() override;
    void Enumerate() override;
    unsigned GetDeviceCount() override;
    std::string Open(unsigned nIndex) override;
    void Close() override;
    void ReadVersions() override;
    void Capture(ClBitmap& bitmap) override;

    // The version text of one kind: "N/A" when the scanner lacks it.
    std::string ReadVersionText(std::int32_t nKind);

protected:
    // The id text the API lists each scanner under.
    STLibraryDeviceId GetLibraryDeviceId(unsigned nIndex) const override;

    // The compression of an uncompressed bitmap.
    static constexpr std::uint32_t kUncompressed = 0;

    // Throws ClException -101 naming the step when the API holds no library.
    ClZelmorixPrintCaptureAPIWrapper& API() const;
    // Sets the capture mode; a refusal throws -101 with szFailure.
    void SetCaptureMode(std::int32_t nMode, const char* szFailure);
    // The open scanner's image size; a refusal, or a size no image can have, throws -101.
    void ReadImageSize(std::int32_t& nWidth, std::int32_t& nHeight);
    // An image of the kind into the bitmap, and for the fake-finger kind its result into *pResult;
    // the call fills a buffer of its own, copied once it returned. Returns the API's answer.
    std::int32_t ReadImage(ClBitmap& bitmap, std::int32_t nKind, STZqvPRDetectionResult* pResult);
    // ZqvPRExtendedScannerAccess on a copy of the *pnSize bytes at pBuffer (null: a size query),
    // copied back once it returned. Returns the API's answer.
    std::int32_t ExtendedAccess(std::int32_t nAccess, char* pBuffer, std::uint64_t* pnSize);

    // A failure of this test: the text after the code's table text, no source location.
    static ClException Failure(const std::string& strText, std::int32_t nCode = QRK_ERROR_INTERNAL);
    // Closes the open scanner; returns the API's answer.
    std::int32_t CloseScanner();

    std::unique_ptr<ClZelmorixPrintCaptureAPIWrapper> m_pWrapper;
    ZqvPRHandle m_hScanner = nullptr;
    std::vector<STZqvPRScanner> m_aScanners;
    std::string m_strFamily;
    STPrintCaptureContext m_Context;
};

// A record's text: its bytes up to the first zero, never past the record.
std::string ScannerRecordText(const STZqvPRScanner& record);
