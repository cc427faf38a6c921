#pragma once

#include "calibration/CalibrateBrightnessData.h"
#include "calibration/CalibrateGainData.h"
#include "calibration/IpAdjustBrightness.h"
#include "calibration/IpKM10MaskR2.h"
#include "calibration/PRSetupCalibrationDataBase.h"
#include "calibration/ThinPlateSplinesBOOST.h"
#include "calibration/TpIpCalibrateGeometric.h"
#include "calibration/TpIpCalibrateGeometricSubsample.h"
#include "foundation/FpImage.h"

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

// Runs the calibrator from in into out, the images bound for that run only.
void RunCalibrator(ClIpCalibrateBase& calibrator, ClImage& in, ClImage& out);

// The setup calibration of a PR10 scanner: from its three calibration files the gains and shutter
// width of a capture, geometric records derived for every raw image size it delivers, warmed-up
// calibrators for them and flat-field brightness references.
class ClPR10SetupCalibrationDataR2 : public ClPRSetupCalibrationDataBase
{
public:
    // The brightness references in the order the brightness update computes them.
    enum EBrightnessReference
    {
        eHalfCalibrated,
        eFullCalibrated,
        eFullCalibratedCentre,
        eQuarterRaw,
        eEighthWidthRaw,
        eSecondQuarterRaw,
        eSecondQuarterRawTop,
        eBrightnessReferenceCount
    };

    // As the base, and -103 "Scanner revision not supported." above revision 7.
    ClPR10SetupCalibrationDataR2(const char* serial, bool usbPowered);
    ~ClPR10SetupCalibrationDataR2() override;

    // -39 "invalid calibration data found in scanner eprom." for a record that is not a 1600 x 1600
    // calibration of an 8 x 8 dot grid from a raw image of at least 8 x 8; the record's own read
    // failures as they come.
    void LoadFromEeprom(const std::uint8_t* block, std::size_t size) override;
    // Builds every calibrator's tables on this thread and one more, joined before it returns; this
    // thread's failure, else the other's, is raised after the join.
    void PrepareCalibrators() override;
    void DumpToFiles(const std::filesystem::path& directory) const override;
    // 150 for revision 0; 400 USB powered, else 300, for revisions 1 to 7.
    std::int32_t GetShutterWidth() const override;
    // A raw image of the stored size (resampled to 2560 x 2720 first) or of half its width, to the
    // 1600 x 1600 calibrated image; -103 "Unsupported image dimensions." for any other size.
    void CalibrateFull(ClImage* in, ClImage* out) override;
    // A raw image of half the stored size, or a quarter of its width and half its height, to the
    // 800 x 800 calibrated image; -103 for any other size.
    void CalibrateHalf(ClImage* in, ClImage* out) override;
    const ClCalibrateGeometricData& GetGeometricData(bool halfWidth) const override;
    const ClCalibrateGeometricData& GetHalfGeometricData(bool quarterWidth) const override;

    void Reset(bool geometric, bool brightness, bool gains);
    // The whole preparation; any block may be null. The calibrator warm-up runs on a worker while
    // the brightness update runs here; the worker is joined on every path, and a brightness failure
    // is raised before a warm-up failure.
    void SetupCalibration(const std::uint8_t* geometric, std::size_t geometricSize, const std::uint8_t* brightness,
                          std::size_t brightnessSize, const std::uint8_t* gain, std::size_t gainSize);
    // The 800 x 800 centre (from x 400) of the calibrated image, from a raw strip of half the
    // stored width and half its height plus 2 rows, or of half the half-width record's sides plus 2
    // rows; -103 for any other size. The calibrator's region is cleared on every way out.
    void CalibrateCentre(ClImage* in, ClImage* out);
    // Gains of the modes 16, 1, 8, 2 and 4 from the gain file; mode 1 halved unless USB powered.
    void SetGainData(const std::uint8_t* block, std::size_t size);
    // The brightness references from the brightness file; needs the geometric record first.
    void UpdateBrightness(const std::uint8_t* block, std::size_t size);

    const ClImage& GetBrightnessReference(EBrightnessReference which) const;
    // Five brightness adjusters kept for callers; this class does not configure them.
    ClIpAdjustBrightness& GetBrightnessAdjuster(std::size_t index) { return m_BrightnessAdjusters.at(index); }
    const ClCalibrateGeometricData& GetQuarterRecord() const { return m_QuarterRecord; }
    const ClCalibrateGeometricData& GetHalfWidthRecord() const { return m_HalfWidthRecord; }
    const ClCalibrateGeometricData& GetQuarterWidthRecord() const { return m_QuarterWidthRecord; }
    const ClCalibrateGeometricData& GetEighthWidthRecord() const { return m_EighthWidthRecord; }
    const ClCalibrateGeometricData& GetResampledRecord() const { return m_ResampledRecord; }

protected:
    // Starts a thread that runs body and keeps what it throws in failure. Every thread of the setup
    // starts here.
    virtual std::jthread StartWorker(std::function<void()> body, std::exception_ptr& failure);

private:
    using Spline = TpThinPlateSplines<double, Default<double>>;
    template <int A, int B, int C>
    using SubsampleCalibrator = TpIpCalibrateGeometricSubsample<ClInterpolationBicubicQuantized<1, 5, A, B, C>, Spline>;

    void CheckStoredRecord() const;
    void RepairOutliers();
    void DeriveRecords();
    void Interpolate(const ClCalibrateGeometricData::PointSet& points, const std::vector<double>& values,
                     std::int32_t width, std::int32_t height, ClImage& out);

    ClCalibrateGeometricData m_HalfWidthRecord;
    SubsampleCalibrator<600, 375, 750> m_HalfWidthCalibrator;
    ClCalibrateGeometricData m_QuarterWidthRecord;
    SubsampleCalibrator<450, 398, 750> m_QuarterWidthCalibrator;
    ClCalibrateGeometricData m_EighthWidthRecord;
    ClCalibrateGeometricData m_ResampledRecord;
    SubsampleCalibrator<800, 500, 1000> m_ResampledCalibrator;
    TpIpCalibrateGeometric<ClInterpolationBicubicQuantized<1, 5, 600, 530, 1000>, Spline> m_HalfCalibrator;
    std::array<std::unique_ptr<ClIpKM10MaskR2>, 3> m_Masks;
    ClCalibrateBrightnessData m_BrightnessData;
    ClCalibrateGainData m_GainData;
    std::array<ClIpAdjustBrightness, 5> m_BrightnessAdjusters;
    std::array<ClImage, eBrightnessReferenceCount> m_BrightnessReferences;
    Bytes m_BrightnessBlock;
    Bytes m_GainBlock;
};
