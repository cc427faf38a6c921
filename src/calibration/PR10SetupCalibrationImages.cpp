// The image side of the PR10 setup calibration: the brightness references and the calibration of
// raw images by their size.
#include "calibration/IpInterpolate2D.h"
#include "calibration/PR10SetupCalibrationDataR2.h"
#include "calibration/TpIpSubsampleFilter.h"
#include "foundation/BadAlloc.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/MemStream.h"
#include "imaging/IpCut.h"

#include <algorithm>
#include <span>
#include <vector>

namespace {

// The order fixes where each mode's values land in the buffer of UpdateBrightness, so kModeOneSlot
// has to follow any reordering here.
constexpr std::uint64_t kBrightnessModes[] = {16, 1, 8, 2, 4};
constexpr std::size_t kModeOneSlot = 1; // place of mode 1 among kBrightnessModes
constexpr int kBlockSize = 4;
constexpr double kLowestBrightness = 10.0;
constexpr double kHighestBrightness = 255.0;
constexpr int kCentreX = 400;
constexpr int kCentreSide = 800;

} // namespace

void ClPR10SetupCalibrationDataR2::UpdateBrightness(const std::uint8_t* block, std::size_t size)
{
    // The references are spread over the dot positions held in the geometric records, so the
    // geometric file has to be loaded before the brightness file.
    if (!m_StoredRecord.IsValid())
        throw ClException("Update of brightness data not possible without geometric data.", QRK_ERROR_INITIALIZED,
                          false);
    // The block is kept before it is parsed, so a failed read or the count check below leaves the
    // new bytes in m_BrightnessBlock while the references keep their former contents.
    m_BrightnessBlock.assign(block, block + size);
    ClMemStream stream(m_BrightnessBlock.data(), m_BrightnessBlock.size(), false);
    m_BrightnessData.Read(stream);

    // The values are indexed by dot number, so every point of the records needs its dot.
    const std::size_t dots = static_cast<std::size_t>(std::max(m_BrightnessData.GetCount(), 0));
    const std::size_t points = m_HalfRecord.GetTargetSet().GetCount();
    if (dots < m_StoredRecord.GetTargetSet().GetCount() || dots < m_StoredRecord.GetMeasuredSet(0).GetCount() ||
        dots < points)
        ThrowCalibrationDataCorrupt();

    std::vector<std::uint8_t> values;
    TranslateBadAlloc([&] {
        // Each mode takes 3 * dots bytes, one plane of dots bytes for each colour. With 64 dots
        // the buffer holds 960 bytes and mode 1, in slot 1, has red from 192, green from 256 and
        // blue from 320.
        values.assign(3 * dots * std::size(kBrightnessModes), 0);
    });
    for (std::size_t k = 0; k < std::size(kBrightnessModes); ++k)
        m_BrightnessData.GetValues(kBrightnessModes[k], std::span(values).subspan(3 * dots * k, 3 * dots));

    const std::uint8_t* red = values.data() + 3 * dots * kModeOneSlot;
    const std::uint8_t* green = red + dots;
    const std::uint8_t* blue = green + dots;
    std::vector<double> luminance(points);
    // The weights add up to 100, so the result stays within 0 to 255. The sum and the division are
    // done in int and drop the fraction: red 101, green 100 and blue 100 give 10030 / 100 = 100.
    for (std::size_t i = 0; i < points; ++i)
        luminance[i] = (30 * red[i] + 59 * green[i] + 11 * blue[i]) / 100;

    const std::int32_t a = static_cast<std::int32_t>(m_StoredRecord.GetInputWidth());
    const std::int32_t b = static_cast<std::int32_t>(m_StoredRecord.GetInputHeight());
    const auto side = [](std::uint32_t value) { return static_cast<std::int32_t>(value); };
    // Target points lie in the calibrated image, so they go with the output size of their record.
    // The raw references further down pair measured points with the input size instead; mixing the
    // two would put the dots in the wrong place.
    Interpolate(m_HalfRecord.GetTargetSet(), luminance, side(m_HalfRecord.GetOutputWidth()),
                side(m_HalfRecord.GetOutputHeight()), m_BrightnessReferences[eHalfCalibrated]);
    Interpolate(m_StoredRecord.GetTargetSet(), luminance, side(m_StoredRecord.GetOutputWidth()),
                side(m_StoredRecord.GetOutputHeight()), m_BrightnessReferences[eFullCalibrated]);
    ClIpCut cut;
    // Cuts columns 400 to 1199 and rows 0 to 799, the same region that CalibrateRegion delivers,
    // so this reference matches the centre image pixel for pixel. It has to come after
    // eFullCalibrated is filled.
    cut.Execute(&m_BrightnessReferences[eFullCalibrated], kCentreX, 0, kCentreSide, kCentreSide,
                &m_BrightnessReferences[eFullCalibratedCentre]);
    Interpolate(m_QuarterRecord.GetMeasuredSet(0), luminance, side(m_QuarterRecord.GetInputWidth()),
                side(m_QuarterRecord.GetInputHeight()), m_BrightnessReferences[eQuarterRaw]);
    Interpolate(m_EighthWidthRecord.GetMeasuredSet(0), luminance, side(m_EighthWidthRecord.GetInputWidth()),
                side(m_EighthWidthRecord.GetInputHeight()), m_BrightnessReferences[eEighthWidthRaw]);

    ClCalibrateGeometricData::PointSet quartered;
    const ClCalibrateGeometricData::PointSet& measured = m_StoredRecord.GetMeasuredSet(0);
    // The points shrink by the same factor as the image sides below, so a dot measured at (1000,
    // 600) moves to (250, 150). Their order is kept, because the index of a point selects its
    // luminance.
    for (std::size_t i = 0; i < measured.GetCount(); ++i)
        quartered.Add({measured[i].x * 0.25, measured[i].y * 0.25});
    // The shift rounds down, so a stored width of 2561 gives 640, as 2560 does.
    const std::int32_t quarterWidth = side(static_cast<std::uint32_t>(a) >> 2);
    const std::int32_t quarterHeight = side(static_cast<std::uint32_t>(b) >> 2);
    Interpolate(quartered, luminance, quarterWidth, quarterHeight, m_BrightnessReferences[eSecondQuarterRaw]);
    // Keeps the upper half of the rows of the reference just computed; an odd height loses its
    // middle row to the lower half.
    cut.Execute(&m_BrightnessReferences[eSecondQuarterRaw], 0, 0, quarterWidth, quarterHeight / 2,
                &m_BrightnessReferences[eSecondQuarterRawTop]);
}

// Spreads one value per point over a width x height 8-bit image, with 10 and 255 set as the
// limits. Point i takes values[i], and only a bare pointer is handed on, so values needs an entry
// for each point.
void ClPR10SetupCalibrationDataR2::Interpolate(const ClCalibrateGeometricData::PointSet& points,
                                               const std::vector<double>& values, std::int32_t width,
                                               std::int32_t height, ClImage& out)
{
    ClIpInterpolate2D<ClRadialBasisSquaredDist> interpolator;
    interpolator.m_nValueSetCount = 1;
    interpolator.m_nBlockSize = kBlockSize;
    interpolator.m_eOutImageType = ClImage::eUInt8;
    interpolator.m_dLowerLimit = kLowestBrightness;
    interpolator.m_dUpperLimit = kHighestBrightness;
    interpolator.m_apOutImages.Allocate(1);
    // The interpolator works on the caller's image and on borrowed points and values; all of them
    // outlive it, as it ends with this call.
    interpolator.m_apOutImages[0] = &out;
    interpolator.m_pInReferencePoints = &points;
    interpolator.m_pdInValues = values.data();
    interpolator.m_nInTargetWidth = width;
    interpolator.m_nInTargetHeight = height;
    // A singular system or an unusable type comes back as a code; it must not pass as a reference.
    const int result = interpolator.Execute();
    if (result != 0)
        throw ClExZelmorix(result);
}

namespace {

constexpr int kCentreRowsExtra = 2;
constexpr int kCentreResampledWidth = 1280;
// Half the 2720 rows of the resampled image plus the same 2 extra rows the raw strip carries: 2720
// / 2 + 2 = 1362. The width is likewise half of 2560, so these values must change together with
// the resampled record.
constexpr int kCentreResampledHeight = 1362;

[[noreturn]] void ThrowUnsupportedDimensions()
{
    throw ClException("Unsupported image dimensions.", QRK_ERROR_UNSUPPORTED_FEATURE, false);
}

void RequireImages(const ClImage* in, const ClImage* out)
{
    if (in == nullptr || out == nullptr)
        throw ClException("invalid parameter", QRK_ERROR_INVALID_PARAMETER, false);
}

// Taking 64-bit sides lets the signed image sizes be compared with the unsigned record sizes
// without a sign conversion.
bool HasSize(const ClImage& image, std::int64_t width, std::int64_t height)
{
    return image.GetWidth() == width && image.GetHeight() == height;
}

bool HasInputSize(const ClImage& image, const ClCalibrateGeometricData& record)
{
    return HasSize(image, record.GetInputWidth(), record.GetInputHeight());
}

// A zero-filled raw canvas of the record's size holding the strip's rows from row 0, a quarter of
// the canvas width in.
ClImage CentreCanvas(const ClImage& strip, const ClCalibrateGeometricData& record)
{
    ClImage canvas;
    canvas.Create(ClImage::eUInt8, static_cast<std::int32_t>(record.GetInputWidth()),
                  static_cast<std::int32_t>(record.GetInputHeight()), 1, 0, 0, true);
    canvas.Fill(0);
    // On a canvas 2560 wide the strip of 1280 starts at column 640 and ends at 1919, leaving 640
    // zero columns on either side.
    const std::size_t left = static_cast<std::size_t>(canvas.GetWidth() / 4);
    const std::size_t width = static_cast<std::size_t>(strip.GetWidth());
    // Checked before the copy, since the loop below writes whole strip rows into the canvas
    // without further bounds tests.
    if (strip.GetHeight() > canvas.GetHeight() || left + width > static_cast<std::size_t>(canvas.GetWidth()))
        ThrowUnsupportedDimensions();
    for (std::int32_t y = 0; y < strip.GetHeight(); ++y)
        std::copy_n(strip.Row(y), width, canvas.Row(y) + left);
    return canvas;
}

// Delivers the centre region; the region is cleared again however the run ends, so a later full
// calibration is never cropped.
void CalibrateRegion(ClIpCalibrateGeometricQuantized& calibrator, ClImage& canvas, ClImage& out)
{
    // Created before SetRoi, so its destructor clears the region even if SetRoi itself throws. The
    // calibrator is the one CalibrateFull uses, and a full run made while the region is set would
    // be cropped too.
    struct ClearRegion
    {
        ClIpCalibrateGeometricQuantized& calibrator;
        ~ClearRegion() { calibrator.ClearRoi(); }
    } clear{calibrator};
    calibrator.SetRoi(kCentreX, 0, kCentreSide, kCentreSide);
    RunCalibrator(calibrator, canvas, out);
}

} // namespace

void ClPR10SetupCalibrationDataR2::CalibrateFull(ClImage* in, ClImage* out)
{
    RequireImages(in, out);
    // The calibrator used here belongs to the resampled record, whose dot positions hold only at
    // that size, so the raw image is brought to it first. A half-width image has a calibrator for
    // its own size and goes in directly.
    if (HasInputSize(*in, m_StoredRecord)) {
        ClImage resampled;
        ClIpSubsampleFilter<ClFilterLanczos2> filter;
        filter.Execute(in, &resampled, static_cast<int>(m_ResampledRecord.GetInputWidth()),
                       static_cast<int>(m_ResampledRecord.GetInputHeight()));
        RunCalibrator(m_ResampledCalibrator, resampled, *out);
    } else if (HasInputSize(*in, m_HalfWidthRecord)) {
        RunCalibrator(m_HalfWidthCalibrator, *in, *out);
    } else {
        ThrowUnsupportedDimensions();
    }
}

void ClPR10SetupCalibrationDataR2::CalibrateHalf(ClImage* in, ClImage* out)
{
    RequireImages(in, out);
    // Neither size is resampled, as each record has its own calibrator.
    if (HasInputSize(*in, m_HalfRecord))
        RunCalibrator(m_HalfCalibrator, *in, *out);
    else if (HasInputSize(*in, m_QuarterWidthRecord))
        RunCalibrator(m_QuarterWidthCalibrator, *in, *out);
    else
        ThrowUnsupportedDimensions();
}

void ClPR10SetupCalibrationDataR2::CalibrateCentre(ClImage* in, ClImage* out)
{
    RequireImages(in, out);
    const std::int32_t a = static_cast<std::int32_t>(m_StoredRecord.GetInputWidth());
    const std::int32_t b = static_cast<std::int32_t>(m_StoredRecord.GetInputHeight());
    const std::int32_t halfWidthA = static_cast<std::int32_t>(m_HalfWidthRecord.GetInputWidth());
    const std::int32_t halfWidthB = static_cast<std::int32_t>(m_HalfWidthRecord.GetInputHeight());
    // Halving rounds down before the extra rows are added: a stored size of 2000 x 1501 accepts a
    // strip of 1000 x 752.
    if (HasSize(*in, a / 2, b / 2 + kCentreRowsExtra)) {
        ClImage resampled;
        ClIpSubsampleFilter<ClFilterLanczos2> filter;
        // Brings the strip to the scale of the resampled record, so that its rows and columns fall
        // where a full resampled image would have them.
        filter.Execute(in, &resampled, kCentreResampledWidth, kCentreResampledHeight);
        ClImage canvas = CentreCanvas(resampled, m_ResampledRecord);
        CalibrateRegion(m_ResampledCalibrator, canvas, *out);
    } else if (HasSize(*in, halfWidthA / 2, halfWidthB / 2 + kCentreRowsExtra)) {
        // The strip already has the scale of the half-width record, so it is placed on the canvas
        // as it is.
        ClImage canvas = CentreCanvas(*in, m_HalfWidthRecord);
        CalibrateRegion(m_HalfWidthCalibrator, canvas, *out);
    } else {
        ThrowUnsupportedDimensions();
    }
}
