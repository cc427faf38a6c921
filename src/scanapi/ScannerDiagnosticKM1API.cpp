/*
 * Runs the KM1 test through the maker's calibration SDK, which Initialize loads and CheckDevice
 * feeds with the scanner's stored calibration; Capture depends on both. Capture takes three
 * frames, but only the variable-dose one goes on to the SDK. That frame is saved raw, flipped and
 * inverted in place, then calibrated twice from the same input, without and with the finger mask.
 * Both results pass through one buffer that CalibrateInto may enlarge.
 */
#include "scanapi/ScannerDiagnosticKM1API.h"

#include <utility>

#include <boost/format.hpp>

#include "foundation/Bitmap.h"
#include "foundation/Exception.h"
#include "scanapi/KM1StoredCalibration.h"
#include "scanapi/RDKM1ScanAPIWrapper.h"
#include "sdk/CalibrateSDKWrapper.h"

namespace {

constexpr std::uint8_t kKM1ApiDose = 60;
constexpr std::int8_t kKindVariableDose = 0;
constexpr std::int8_t kKindDark = 1;
constexpr std::int8_t kKindBacklight = 2;
// An output block holds at least its header and a full palette, and never more than this.
constexpr std::uint64_t kMinOutputBytes = 40 + 1024;
constexpr std::uint64_t kMaxOutputBytes = 64ULL << 20;

// Bounds a size the SDK reported before it is used for an allocation: 1063 bytes is refused, 1064
// (40 + 1024) and 67108864 (64 << 20) still pass.
void CheckOutputSize(std::uint64_t nSize)
{
    if (nSize < kMinOutputBytes || nSize > kMaxOutputBytes)
        throw ClExZelmorix(QRK_ERROR_CORRUPT_DATA);
}

} // namespace

ClScannerDiagnosticKM1API::ClScannerDiagnosticKM1API(ClDiagLogger* pLogger, const ClRunFolder& outputFolder,
                                                     STKMScanTestContext context)
    : ClScannerDiagnosticKMBase(pLogger, outputFolder, std::move(context))
{
    m_nProductId = ClRDPRScanAPIHandleBase::kProductIdKM1;
}

// Defined here because the header only forward-declares the SDK wrapper, and unique_ptr needs the
// complete type to delete it.
ClScannerDiagnosticKM1API::~ClScannerDiagnosticKM1API()
{
    m_pCalibrateSdk.reset();
}

void ClScannerDiagnosticKM1API::Initialize()
{
    ClScannerDiagnosticKMBase::Initialize();
    // Drops an SDK from an earlier Initialize first, so a failing load leaves the pointer empty
    // instead of keeping the old object.
    m_pCalibrateSdk.reset();
    try {
        const std::shared_ptr<IDynamicLibrary> pApi =
            m_Context.pDynamicLibrary ? m_Context.pDynamicLibrary : DefaultDynamicLibraryApi();
        m_pCalibrateSdk = LoadNotingFailure(ClZelmorixCalibrateSDKWrapper::kLibraryName, [&pApi] {
            return std::make_unique<ClZelmorixCalibrateSDKWrapper>(ClZelmorixCalibrateSDKWrapper::kSearchList,
                                                                   ClZelmorixCalibrateSDKWrapper::kLibraryName, pApi);
        });
        m_pLogger->LogInfo("ZelmorixCalibrateSDK loaded.");
    } catch (const ClException& e) {
        m_pLogger->LogError(e.what());
        throw ClException("ZelmorixCalibrateSDK failed to load.", QRK_ERROR_FILE_OPEN_FAIL, false);
    }
}

EDiagResult ClScannerDiagnosticKM1API::CheckDevice()
{
    std::vector<std::uint8_t> calibration;
    std::vector<std::uint8_t> information;
    // The cast is unchecked: m_pHandle must hold the KM1 wrapper, as the common handle interface
    // has no ReadCalibrationData.
    static_cast<ClRDKM1ScanAPIWrapper&>(*m_pHandle).ReadCalibrationData(calibration, information);
    ReportStoredCalibration(*m_pLogger, calibration, information);
    m_pCalibrateSdk->SetData(calibration.data(), calibration.size());
    m_pLogger->LogInfo("Calibration data set.");
    return eDiagPassed;
}

void ClScannerDiagnosticKM1API::Capture(ClBitmap& bitmap)
{
    m_pHandle->SetStatusLED(1);
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
    m_pHandle->GetImageSize(&nWidth, &nHeight);
    m_pLogger->LogInfo((boost::format("Raw resolution %dx%d") % nWidth % nHeight).str());

    ClBitmap variableDose;
    variableDose.Create(nWidth, nHeight, 8, 0);
    ClBitmap backlight(variableDose, true);
    ClBitmap dark(variableDose, true);
    m_pHandle->CaptureImage(variableDose.GetHeader(), kKM1ApiDose, kKindVariableDose);
    m_pLogger->LogInfo("Captured VarDose image");
    m_pHandle->CaptureImage(backlight.GetHeader(), kKM1ApiDose, kKindBacklight);
    m_pLogger->LogInfo("Captured Back light image");
    m_pHandle->CaptureImage(dark.GetHeader(), kKM1ApiDose, kKindDark);
    m_pLogger->LogInfo("Captured Dark image");
    m_pHandle->SetStatusLED(2);

    // Saved before the next step because the flip works in place; the raw file therefore keeps the
    // rows and values as captured.
    SaveImage(variableDose, "RawVarDose", "VarDose");
    FlipAndInvertBitmap(variableDose.GetHeader());

    m_pCalibrateSdk->SetOption("DynamicFingerMask=false");
    std::uint64_t nOutputSize = 0;
    // A size query: with no output buffer, true means that the SDK asks for room and has put the
    // amount into nOutputSize. False leaves no size to go on and counts as corrupt data.
    const bool bSizeGiven = m_pCalibrateSdk->Calibrate(reinterpret_cast<const std::uint8_t*>(variableDose.GetHeader()),
                                                       variableDose.GetDibSize(), nullptr, &nOutputSize);
    if (!bSizeGiven)
        throw ClExZelmorix(QRK_ERROR_CORRUPT_DATA);
    CheckOutputSize(nOutputSize);
    m_pLogger->LogInfo((boost::format("CalibrateSDK: Output image size is %d bytes") % nOutputSize).str());

    std::vector<std::uint8_t> buffer(nOutputSize);
    ClBitmap calibrated = CalibrateInto(variableDose, buffer);
    m_pLogger->LogInfo((boost::format("CalibrateSDK: Output image resolution %dx%d") % calibrated.GetHeader()->biWidth %
                        calibrated.GetHeader()->biHeight)
                           .str());
    // Must be saved before the second CalibrateInto, because calibrated only views the buffer that
    // the masked pass writes over.
    SaveImage(calibrated, "Calibrated", "Calibrated");

    m_pCalibrateSdk->SetOption("DynamicFingerMask=true");
    bitmap = CalibrateInto(variableDose, buffer);
    m_pLogger->LogInfo("CalibrateSDK Image masking passed");
    m_pHandle->SetStatusLED(0);
}

ClBitmap ClScannerDiagnosticKM1API::CalibrateInto(ClBitmap& input, std::vector<std::uint8_t>& buffer)
{
    const auto* pInput = reinterpret_cast<const std::uint8_t*>(input.GetHeader());
    const std::uint64_t nInputSize = input.GetDibSize();
    std::uint64_t nSize = buffer.size();
    // True means the buffer was too small and nSize now holds the wanted size. If 500000 bytes
    // were given and 600000 are asked for, the buffer becomes 600000 zeroed bytes and the call is
    // repeated; a further request throws. buffer.data() is fetched anew because assign may move
    // the memory.
    if (m_pCalibrateSdk->Calibrate(pInput, nInputSize, buffer.data(), &nSize)) {
        CheckOutputSize(nSize);
        buffer.assign(nSize, 0);
        if (m_pCalibrateSdk->Calibrate(pInput, nInputSize, buffer.data(), &nSize))
            throw ClExZelmorix(QRK_ERROR_SIZE_TOO_SMALL);
    }
    // The header the SDK wrote must describe no more than the buffer holds.
    ClBitmap output;
    try {
        output.AttachMemory(buffer.data(), buffer.size());
    } catch (const ClException&) {
        throw ClExZelmorix(QRK_ERROR_CORRUPT_DATA);
    }
    return output;
}

void ClScannerDiagnosticKM1API::SaveImage(ClBitmap& bitmap, const char* szKind, const char* szCaption)
{
    SaveImageFile(bitmap, m_strFilePrefix + "_" + SafeFileNamePart(m_strDeviceName) + "_" + szKind + ".bmp", szCaption);
}
