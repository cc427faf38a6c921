/*
 * Turns a raw sensor image into a calibrated one and keeps the geometric record this needs. Read
 * loads and checks the record and connects it to the embedded geometric calibrator; Process then
 * runs sharpening, geometry and mask in turn, passing the picture on through local images. The
 * embedded processors work on borrowed pointers, so RunEmbedded clears these after each run,
 * whether it succeeds or throws. The warp of option 2 needs a successful Read first.
 */
#include "calibration/IpCalibrateSensor2R2.h"

#include "calibration/IpCalibrateGeometricBuildRefPointsKM1.h"
#include "calibration/TpIpUnsharpMasking.h"
#include "foundation/BadAlloc.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/SDKLogger.h"

#include <cstring>

namespace {

constexpr int kTraceLevel = 7;

} // namespace

ClIpCalibrateSensor2R2::ClIpCalibrateSensor2R2()
{
    m_oMask.m_nSensitivity = 96;
}

std::unique_ptr<ClProcessorBase> ClIpCalibrateSensor2R2::New() const
{
    return TranslateBadAlloc([] { return std::make_unique<ClIpCalibrateSensor2R2>(); });
}

int ClIpCalibrateSensor2R2::Process()
{
    // Traces of this class carry the name ClIpCalibrateKM1, so search a log for that name.
    WriteTrace(kTraceLevel, "ClIpCalibrateKM1::Process() Enter");
    if (m_pInImage == nullptr || m_pOutImage == nullptr)
        throw ClExZelmorix(QRK_ERROR_PARAM_IS_MISSING);
    if (m_pInImage->GetPlanes() != 1 || m_pInImage->GetContent() != ClImage::eGrayscale)
        throw ClExZelmorix(QRK_ERROR_BITMAP_PLANE);

    // Both images end with this call, which is why no embedded processor may keep a pointer to
    // them.
    ClImage sharpened;
    ClImage geometry;
    if (m_nGeometricOption == 0) {
        geometry.Copy(*m_pInImage);
    } else {
        Sharpen(sharpened);
        if (m_nGeometricOption == 1) {
            CopyOddLineImage(sharpened, geometry);
        } else if (m_nGeometricOption == 2) {
            WarpSharpened(sharpened, geometry);
        } else {
            throw ClException("Invalid geometric calibration option", QRK_ERROR_INVALID_OPTIONS_SETTING, true);
        }
    }
    // The output is first written here, so a failure in the steps above leaves it as it was.
    if (m_bMaskEnabled)
        RunMask(geometry);
    else
        m_pOutImage->Copy(geometry);
    WriteTrace(kTraceLevel, "ClIpCalibrateKM1::Process() Leaving(%d), %s", 0, GetErrorText(0));
    return 0;
}

void ClIpCalibrateSensor2R2::Sharpen(ClImage& sharpened) const
{
    // The filter is local, so its image pointers end with it and ForgetImages need not cover them.
    ClTpIpUnsharpMasking<unsigned char, int, 4096> filter;
    filter.m_poInImage = m_pInImage;
    filter.m_poOutImage = &sharpened;
    filter.m_nFilterWidthX = 1;
    filter.m_nFilterWidthY = 0;
    filter.m_dSigmaX = 2.0;
    filter.m_dSigmaY = 0.9;
    filter.m_dAmount = 1.0;
    filter.Process();
}

void ClIpCalibrateSensor2R2::WarpSharpened(ClImage& sharpened, ClImage& geometry)
{
    m_oGeometricCalibrator.SetInImage(&sharpened);
    m_oGeometricCalibrator.SetOutImage(&geometry);
    RunEmbedded(m_oGeometricCalibrator);
}

void ClIpCalibrateSensor2R2::RunEmbedded(ClProcessorBase& processor)
{
    int result = 0;
    try {
        result = processor.Execute();
    } catch (...) {
        // The images belong to callers further up the stack and may be destroyed while the
        // exception unwinds.
        ForgetImages();
        throw;
    }
    // Cleared before the result is tested, so a failure code leaves no pointers behind either.
    ForgetImages();
    if (result != 0)
        throw ClExZelmorix(result);
}

// Clears both processors whichever one ran. This is harmless to the other, because WarpSharpened
// and RunMask set their pointers just before each run.
void ClIpCalibrateSensor2R2::ForgetImages()
{
    m_oGeometricCalibrator.SetInImage(nullptr);
    m_oGeometricCalibrator.SetOutImage(nullptr);
    m_oMask.m_pInImage = m_oMask.m_pOutImage = m_oMask.m_pMaskImageOut = nullptr;
}

void ClIpCalibrateSensor2R2::CopyOddLineImage(const ClImage& sharpened, ClImage& result) const
{
    WriteTrace(kTraceLevel, "ClIpCalibrateKM1::CopyOddLineImage() Enter");
    // Half the rows over the same height means half the Y resolution: 1009 becomes 504 after
    // truncation. An odd height loses its last row, so 481 rows give 240.
    result.Create(ClImage::eUInt8, sharpened.GetWidth(), sharpened.GetHeight() / 2, 1,
                  static_cast<std::int32_t>(m_oCalibrationData.GetInputXResolution()),
                  static_cast<std::int32_t>(m_oCalibrationData.GetInputYResolution() / 2), true);
    for (std::int32_t row = 0; row < result.GetHeight(); ++row)
        std::memcpy(result.Row(row), sharpened.Row(2 * row), static_cast<std::size_t>(sharpened.GetWidth()));
    WriteTrace(kTraceLevel, "ClIpCalibrateKM1::CopyOddLineImage() Leaving");
}

void ClIpCalibrateSensor2R2::RunMask(ClImage& geometry)
{
    ClImage discarded;
    m_oMask.m_pInImage = &geometry;
    m_oMask.m_bForce = m_nMaskForce != 0;
    // The mask processor always gets an image for its normal result. When the caller wants the
    // mask instead, that result goes to a local image and is dropped.
    m_oMask.m_pOutImage = m_bMaskImageOutput ? &discarded : m_pOutImage;
    m_oMask.m_pMaskImageOut = m_bMaskImageOutput ? m_pOutImage : nullptr;
    RunEmbedded(m_oMask);
}

void ClIpCalibrateSensor2R2::Read(ClStream& stream)
{
    WriteTrace(kTraceLevel, "ClIpCalibrateKM1::Read() Enter");
    // The calibrator is detached first, so it holds no table or pointer from the old record while
    // Load replaces it.
    m_oGeometricCalibrator.Reset();
    m_oGeometricCalibrator.SetCalibrationData(nullptr);
    try {
        m_oCalibrationData.Load(stream);
        // Replaces whatever background the stream brought, before the calibrator sees the record.
        m_oCalibrationData.SetBackgroundIntensity(255);
        {
            using Target = ClIpCalibrateGeometricBuildRefPointsKM1;
            // A temporary target serves only to check the record against the expected resolution
            // and dot limits.
            const Target target(Target::kRawResolutionX, Target::kRawResolutionY, Target::kMinEccentricity,
                                Target::kMaxEccentricity);
            target.CheckCalibrationData(m_oCalibrationData);
        }
        m_oGeometricCalibrator.SetCalibrationData(&m_oCalibrationData);
        // With no images set, Execute has just the warp table to prepare.
        m_oGeometricCalibrator.SetInImage(nullptr);
        m_oGeometricCalibrator.SetOutImage(nullptr);
        if (!m_bSkipInitiation) {
            if (const int result = m_oGeometricCalibrator.Execute(); result != 0)
                throw ClExZelmorix(result);
        }
    } catch (...) {
        // Detach before clearing, as the calibrator may already point at the record. The record
        // held before this Read is not restored.
        m_oGeometricCalibrator.Reset();
        m_oGeometricCalibrator.SetCalibrationData(nullptr);
        m_oCalibrationData.Clear();
        throw;
    }
    WriteTrace(kTraceLevel, "ClIpCalibrateKM1::Read() Leaving");
}

void ClIpCalibrateSensor2R2::Write(ClStream& stream)
{
    WriteTrace(kTraceLevel, "ClIpCalibrateKM1::Write() Enter");
    // Saves the record as it is held, including the background set by Read.
    m_oCalibrationData.Save(stream);
    WriteTrace(kTraceLevel, "ClIpCalibrateKM1::Write() Leaving");
}
