/*
 * Runs one fake-finger capture on the scanner the base class holds open. Capture switches the
 * mode, sends a JSON command asking for the raw detection image, and polls until the scanner
 * reports a finger, a score or the time limit ends the wait. It then logs the result, reads a JSON
 * answer back and saves the Base64 image inside it. Both JSON exchanges go through the base's
 * ExtendedAccess, and the family name is the outer key in each direction. Failures leave as
 * exceptions, while a poll without a finger only changes the status.
 */
#include "sdk/PrintCaptureDiagnosticFakeDetection.h"

#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include <boost/format.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "foundation/Base64.h"
#include "foundation/Bitmap.h"
#include "foundation/Exception.h"
#include "sdk/JsonNesting.h"

namespace {

constexpr const char* kReadBackFailure = "Failed to read RAWIMAGE of Scanner!";
constexpr const char* kRawImageName = "Fake Finger Detection";
constexpr int kStandardAlphabet = 0;

} // namespace

std::string FakeDetectionCommand(const std::string& strFamily)
{
    return "{ \"" + strFamily + "\": { \"PAD\": { \"RAWIMAGE_ACTIVE\": \"1\",\"RAWIMAGE_SHUFFLE_ACTIVE\": \"0\" }}}";
}

ClPrintCaptureDiagnosticFakeDetection::ClPrintCaptureDiagnosticFakeDetection(ClDiagLogger* pLogger,
                                                                             const ClRunFolder& outputFolder,
                                                                             std::string strFamily,
                                                                             STPrintCaptureContext context)
    : ClPrintCaptureDiagnostic(pLogger, outputFolder, std::move(strFamily), std::move(context))
{
    m_strFilePrefix = "PCAPI_FakeDetection";
}

void ClPrintCaptureDiagnosticFakeDetection::ReadVersions() {}

void ClPrintCaptureDiagnosticFakeDetection::SendRawImageCommand()
{
    const std::string strCommand = FakeDetectionCommand(m_strFamily);
    std::vector<char> vCommand(strCommand.begin(), strCommand.end());
    vCommand.push_back('\0');
    // The size sent includes the terminating zero pushed just above.
    std::uint64_t nSize = vCommand.size();
    if (ExtendedAccess(ZQVPR_ACCESS_SEND_JSON, vCommand.data(), &nSize) != ZQVPR_OK) {
        m_nStatus = eDiagFailed;
        throw Failure("Error setting General Data Exchange");
    }
}

STZqvPRDetectionResult ClPrintCaptureDiagnosticFakeDetection::PollForFinger(ClBitmap& bitmap)
{
    IClock& clock = *m_Context.pClock;
    const IClock::TimePoint start = clock.Now();
    STZqvPRDetectionResult result{};
    for (;;) {
        // Each call returns at once; the loop is this test's own wait for a finger.
        EndIfInterrupted();
        // The image is read before the clock, so at least one read takes place and a finger seen
        // in a read that ends late still counts: at 10.4 s a fingerdetect of 1 is a find, while 0
        // ends the wait.
        if (ReadImage(bitmap, ZQVPR_IMAGE_FAKE_DETECTION, &result) != ZQVPR_OK)
            throw Failure("Failed to get image of Scanner!");
        const double dElapsed = std::chrono::duration<double>(clock.Now() - start).count();
        if (result.fingerdetect == 1)
            return result;
        // A NaN score counts as a score.
        if (result.score != 0.0 || dElapsed >= std::chrono::duration<double>(kFakeDetectionPollLimit).count()) {
            // Returning instead of throwing lets Capture go on to log the result and read the
            // image back.
            m_nStatus = eDiagNotApplicable;
            return result;
        }
    }
}

std::string ClPrintCaptureDiagnosticFakeDetection::ReadBackText()
{
    std::uint64_t nSize = 0;
    // A null buffer asks only for the size, so "too small" is the expected answer here. Anything
    // else, plain success included, counts as no text, which Capture turns into a failure.
    const std::int32_t nStatus = ExtendedAccess(ZQVPR_ACCESS_READ_JSON, nullptr, &nSize);
    if (nStatus != QRK_ERROR_SIZE_TOO_SMALL)
        return {};
    // The size comes from the library, so it is bounded before it is allocated; exactly 64 MiB
    // still passes.
    if (nSize > kMaxPrintCaptureText)
        throw Failure(kReadBackFailure, QRK_ERROR_CORRUPT_DATA);
    std::vector<char> vText(nSize, '\0');
    if (ExtendedAccess(ZQVPR_ACCESS_READ_JSON, vText.data(), &nSize) != ZQVPR_OK)
        throw Failure(kReadBackFailure, QRK_ERROR_CORRUPT_DATA);
    // The text ends at its first zero or at the buffer's end, so an answer without a terminator is
    // not read past.
    return std::string(vText.data(), strnlen(vText.data(), vText.size()));
}

void ClPrintCaptureDiagnosticFakeDetection::SaveRawImage(const std::string& strJson)
{
    // Must come before read_json, whose parser recurses with each level of nesting.
    if (JsonNestsTooDeep(strJson))
        throw Failure(kReadBackFailure, QRK_ERROR_CORRUPT_DATA);
    std::string strRaw;
    try {
        boost::property_tree::ptree tree;
        std::istringstream stream(strJson);
        boost::property_tree::read_json(stream, tree);
        // For a family "X" this looks up X, then PAD, then RAWIMAGE. A missing key and malformed
        // JSON both throw a ptree_error, so one handler covers them.
        strRaw = tree.get<std::string>(boost::property_tree::ptree::path_type(m_strFamily + ".PAD.RAWIMAGE", '.'));
    } catch (const boost::property_tree::ptree_error&) {
        throw Failure(kReadBackFailure, QRK_ERROR_CORRUPT_DATA);
    }
    std::vector<std::uint8_t> vBmp;
    Base64Decode(strRaw.c_str(), strRaw.size(), vBmp, kStandardAlphabet);
    m_pLogger->LogInfo(strJson);

    // The decoded size bounds the file: a header that claims more is refused.
    ClBitmap image;
    image.AttachMemory(vBmp.data(), vBmp.size());
    SaveImageFile(image, GetCapturedFileName(kRawImageName), "Captured " + SafeFileNamePart(kRawImageName));
}

void ClPrintCaptureDiagnosticFakeDetection::Capture(ClBitmap& bitmap)
{
    SetCaptureMode(ZQVPR_CAPTURE_FAKE_DETECTION, "Failed to set capture mode (FLAT) for Scanner!");
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
    ReadImageSize(nWidth, nHeight);
    SendRawImageCommand();
    bitmap.Create(nWidth, nHeight, 8, kUncompressed);

    const STZqvPRDetectionResult result = PollForFinger(bitmap);
    std::ostringstream score;
    // The stream's default precision keeps six significant digits: 0.12345678 is logged as
    // 0.123457.
    score << result.score;
    m_pLogger->LogInfo("Liveness score: " + score.str());
    m_pLogger->LogInfo("Liveness fingerdetect: " + std::to_string(result.fingerdetect));
    m_pLogger->LogInfo("Liveness lderror: " + std::to_string(result.lderror));

    const std::string strJson = ReadBackText();
    if (strJson.empty())
        throw Failure(kReadBackFailure, QRK_ERROR_CORRUPT_DATA);
    SaveRawImage(strJson);
}
