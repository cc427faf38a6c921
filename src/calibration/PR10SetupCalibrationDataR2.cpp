/*
 * Prepares a scanner's calibration from its gain, geometric and brightness blocks.
 * SetupCalibration takes over the gains, then loads the geometric record, checks it, repairs stray
 * dots and derives records for other image scales from it. The calibrators are then run once on
 * worker threads to build their tables while the calling thread handles the brightness block. The
 * workers read the derived records, so these must be complete before a worker starts and stay
 * unchanged until it is joined. An exception on a worker is stored and raised again by the thread
 * that started it, after the join.
 */
#include "calibration/PR10SetupCalibrationDataR2.h"

#include "calibration/IpCalibrateGeometricBuildRefPointsPR10Donut.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/MemStream.h"

#include <cmath>

namespace {

constexpr std::int32_t kMaxRevision = 7;
constexpr std::uint32_t kCalibratedSide = 1600;
constexpr std::uint32_t kResampledWidth = 2560;
constexpr std::uint32_t kResampledHeight = 2720;
constexpr std::size_t kGridSide = 8;
constexpr std::size_t kGridDots = kGridSide * kGridSide;
constexpr double kOutlierDistance = 15.0;

[[noreturn]] void ThrowRevisionNotSupported()
{
    throw ClException("Scanner revision not supported.", QRK_ERROR_UNSUPPORTED_FEATURE, false);
}

[[noreturn]] void ThrowInvalidEeprom()
{
    throw ClException("invalid calibration data found in scanner eprom.", QRK_ERROR_CORRUPT_DATA, false);
}

using PointSet = ClCalibrateGeometricData::PointSet;

void ScalePoints(PointSet& points, std::size_t count, double xScale, double yScale)
{
    for (std::size_t i = 0; i < count; ++i) {
        points[i].x *= xScale;
        points[i].y *= yScale;
    }
}

// One run on a blank image of the record's raw size builds the calibrator's tables; the calibrated
// image is discarded.
void WarmUp(ClIpCalibrateBase& calibrator, const ClCalibrateGeometricData& record)
{
    ClImage in;
    in.Create(ClImage::eUInt8, static_cast<std::int32_t>(record.GetInputWidth()),
              static_cast<std::int32_t>(record.GetInputHeight()), 1, 0, 0, true);
    in.Fill(0);
    ClImage out;
    RunCalibrator(calibrator, in, out);
}

} // namespace

void RunCalibrator(ClIpCalibrateBase& calibrator, ClImage& in, ClImage& out)
{
    // The images are borrowed for this run only.
    struct Unbind
    {
        ClIpCalibrateBase& calibrator;
        // The destructor also runs when Execute throws. Otherwise the calibrator would keep
        // pointers to images that may be gone, such as the local ones of WarmUp.
        ~Unbind()
        {
            calibrator.SetInImage(nullptr);
            calibrator.SetOutImage(nullptr);
        }
    } unbind{calibrator};
    calibrator.SetInImage(&in);
    calibrator.SetOutImage(&out);
    calibrator.Execute();
}

ClPR10SetupCalibrationDataR2::ClPR10SetupCalibrationDataR2(const char* serial, bool usbPowered)
    : ClPRSetupCalibrationDataBase(serial, usbPowered)
{
    if (m_nRevision > kMaxRevision)
        ThrowRevisionNotSupported();
    // Revision 0 works with these fixed gains, because SetupCalibration reads a gain block only
    // from revision 1 on.
    if (m_nRevision == 0) {
        m_Gains = {{1, 0x202420}, {2, 0x3C3C3C}, {4, 0x5A5A5A}, {16, 0x070707}, {8, 0x1E1E1E}, {6, 0x00503C}};
        m_SecondTriples = {{1, 0x646464}, {2, 0x0A0A80}, {4, 0x0A8032}, {16, 0xC89632}, {8, 0x64C832}};
    } else {
        for (const std::uint8_t mode : {1, 2, 4, 16, 8})
            m_SecondTriples[mode] = 0xC0C0C0;
    }
    // The third mask counts fewer samples as dark.
    m_Masks = {std::make_unique<ClIpKM10MaskR2>(false), std::make_unique<ClIpKM10MaskR2>(false),
               std::make_unique<ClIpKM10MaskR2>(true)};
    m_Masks[2]->GetSegmentation().m_nGreyLimit = 60;
    // These pointers are borrowed from m_Masks and must be renewed if a mask there is ever
    // replaced.
    for (std::size_t i = 0; i < m_Masks.size(); ++i)
        m_apMasks[i] = m_Masks[i].get();
}

ClPR10SetupCalibrationDataR2::~ClPR10SetupCalibrationDataR2() = default;

std::int32_t ClPR10SetupCalibrationDataR2::GetShutterWidth() const
{
    if (m_nRevision == 0)
        return 150;
    if (m_nRevision >= 1 && m_nRevision <= kMaxRevision)
        return m_bUsbPowered ? 400 : 300;
    throw ClException("Scanner not supported.", QRK_ERROR_UNSUPPORTED_FEATURE, false);
}

// The reference stays bound to a member, so its contents change with the next LoadFromEeprom.
const ClCalibrateGeometricData& ClPR10SetupCalibrationDataR2::GetGeometricData(bool halfWidth) const
{
    return halfWidth ? m_HalfWidthRecord : m_StoredRecord;
}

const ClCalibrateGeometricData& ClPR10SetupCalibrationDataR2::GetHalfGeometricData(bool quarterWidth) const
{
    return quarterWidth ? m_QuarterWidthRecord : m_HalfRecord;
}

const ClImage& ClPR10SetupCalibrationDataR2::GetBrightnessReference(EBrightnessReference which) const
{
    // A value outside the enumeration's range ends in std::out_of_range instead of a read past the
    // array.
    return m_BrightnessReferences.at(static_cast<std::size_t>(which));
}

void ClPR10SetupCalibrationDataR2::DumpToFiles(const std::filesystem::path& directory) const
{
    ClPRSetupCalibrationDataBase::DumpToFiles(directory);
    WriteFile(directory / "brightness.calibrate", m_BrightnessBlock);
    WriteFile(directory / "gaindata.calibrate", m_GainBlock);
}

void ClPR10SetupCalibrationDataR2::SetGainData(const std::uint8_t* block, std::size_t size)
{
    // Without a block the present gains stay as they are.
    if (block == nullptr)
        return;
    // The bytes are kept as received, because DumpToFiles writes them out again.
    m_GainBlock.assign(block, block + size);
    ClMemStream stream(m_GainBlock.data(), m_GainBlock.size(), false);
    m_GainData.Read(stream);
    // The legacy form holds every mode, so a read of it back adds the ones the file lacked.
    ClMemStream legacy;
    m_GainData.Write(legacy);
    ClMemStream legacyRead(legacy.GetBuffer(), legacy.GetSize(), false);
    m_GainData.Read(legacyRead);

    const auto gain = [this](std::uint8_t mode) { return static_cast<std::uint32_t>(m_GainData.GetGain(mode)); };
    m_Gains[16] = gain(16);
    // Without USB power each byte of the packed gain is halved on its own. The shift moves the
    // lowest bit of a byte into the top of the next one, and the mask removes it: 0x030201 becomes
    // 0x018100 and then 0x010100, so 3, 2, 1 turn into 1, 1, 0.
    m_Gains[1] = m_bUsbPowered ? gain(1) : (gain(1) >> 1) & 0x7F7F7F7Fu;
    m_Gains[8] = gain(8);
    m_Gains[2] = gain(2);
    m_Gains[4] = gain(4);
}

// The order matters: the check guarantees the 64 dots that the repair indexes, and the records are
// derived last so that they inherit the repaired dots. The block must not be null;
// SetupCalibration tests that before the call.
void ClPR10SetupCalibrationDataR2::LoadFromEeprom(const std::uint8_t* block, std::size_t size)
{
    m_GeometricBlock.assign(block, block + size);
    ClMemStream stream(m_GeometricBlock.data(), m_GeometricBlock.size(), false);
    m_StoredRecord.Load(stream);
    m_StoredRecord.SetBackgroundIntensity(0);
    CheckStoredRecord();
    if (m_nRevision >= 1)
        ClIpCalibrateGeometricBuildRefPointsPR10Donut().CheckCalibrationData(m_StoredRecord);
    RepairOutliers();
    DeriveRecords();
}

void ClPR10SetupCalibrationDataR2::CheckStoredRecord() const
{
    // The strictest case is the eighth-width record: an input width of 8 still leaves it 1 column,
    // while 7 would leave 0.
    const ClCalibrateGeometricData& record = m_StoredRecord;
    // Every derived record must keep sides of 1 or more, and the repair walks the whole 8 x 8 grid.
    const bool usable = record.IsValid() && record.GetOutputWidth() == kCalibratedSide &&
                        record.GetOutputHeight() == kCalibratedSide && record.GetInputWidth() >= kGridSide &&
                        record.GetInputHeight() >= kGridSide && record.GetMeasuredSet(0).GetCount() == kGridDots &&
                        record.GetTargetSet().GetCount() == kGridDots;
    if (!usable)
        ThrowInvalidEeprom();
}

void ClPR10SetupCalibrationDataR2::RepairOutliers()
{
    PointSet& dots = m_StoredRecord.GetMeasuredSet(0);
    const auto at = [&dots](std::size_t row, std::size_t column) -> ClVector& {
        return dots[row * kGridSide + column];
    };
    // Only the inner 6 x 6 dots are tested, because a dot on the rim lacks a neighbour on at least
    // one side.
    for (std::size_t row = 1; row + 1 < kGridSide; ++row) {
        for (std::size_t column = 1; column + 1 < kGridSide; ++column) {
            // The x comes from the left and right neighbours and the y from those above and below:
            // neighbours at x 100 and 300 give 200.
            const ClVector expected{(at(row, column - 1).x + at(row, column + 1).x) / 2.0,
                                    (at(row - 1, column).y + at(row + 1, column).y) / 2.0};
            ClVector& dot = at(row, column);
            // The distance must exceed 15: a dot off by 12 in x and 9 in y lies exactly 15 away
            // and stays. A replaced dot is written at once and so takes part in the test of its
            // right and lower neighbours.
            if (std::hypot(dot.x - expected.x, dot.y - expected.y) > kOutlierDistance)
                dot = expected;
        }
    }
}

void ClPR10SetupCalibrationDataR2::DeriveRecords()
{
    const ClCalibrateGeometricData& stored = m_StoredRecord;
    // The input sides serve as divisors below; CheckStoredRecord has made sure that they are at
    // least 8.
    const std::uint32_t a = stored.GetInputWidth(), b = stored.GetInputHeight();
    const std::uint32_t c = stored.GetInputXResolution(), d = stored.GetInputYResolution();
    const std::uint32_t e = stored.GetOutputWidth(), f = stored.GetOutputHeight();
    const std::uint32_t g = stored.GetOutputXResolution(), h = stored.GetOutputYResolution();
    const std::size_t count = stored.GetMeasuredSet(0).GetCount();

    // Each derived record: the stored one with its input divided, its output scaled by outputScale
    // (or set to outputSide) and its points scaled alike.
    const auto derive = [&](ClCalibrateGeometricData& record, std::uint32_t inputXDivisor, std::uint32_t inputYDivisor,
                            double targetScale) {
        // Starting from a full copy, whatever is not set afterwards keeps the stored value. Sizes
        // are divided as integers, so 1601 becomes 800, while the points are scaled exactly.
        record = stored;
        record.SetInputSize(a / inputXDivisor, b / inputYDivisor);
        record.SetInputResolution(c / inputXDivisor, d / inputYDivisor);
        ScalePoints(record.GetMeasuredSet(0), count, 1.0 / inputXDivisor, 1.0 / inputYDivisor);
        ScalePoints(record.GetTargetSet(), count, targetScale, targetScale);
    };

    // Only the columns of the input are halved; the calibrated image keeps its full size, hence
    // the target scale of 1.
    derive(m_HalfWidthRecord, 2, 1, 1.0);

    // The target scale has to match the output size set next: points scaled by 0.5 belong to an
    // output of 1600 / 2 = 800.
    derive(m_QuarterWidthRecord, 4, 2, 0.5);
    m_QuarterWidthRecord.SetOutputSize(e / 2, f / 2);
    m_QuarterWidthRecord.SetOutputResolution(g / 2, h / 2);

    derive(m_EighthWidthRecord, 8, 4, 0.25);
    m_EighthWidthRecord.SetOutputSize(e / 4, f / 4);
    m_EighthWidthRecord.SetOutputResolution(g / 4, h / 4);

    m_ResampledRecord = stored;
    // The input gets a fixed size here instead of a divided one, and resolution and measured dots
    // follow in proportion: an input 1280 wide would double both in x. The products are formed in
    // 64 bits so that they cannot overflow before the division. Targets and output stay as stored.
    m_ResampledRecord.SetInputSize(kResampledWidth, kResampledHeight);
    m_ResampledRecord.SetInputResolution(static_cast<std::uint32_t>(std::uint64_t{c} * kResampledWidth / a),
                                         static_cast<std::uint32_t>(std::uint64_t{d} * kResampledHeight / b));
    ScalePoints(m_ResampledRecord.GetMeasuredSet(0), count, double(kResampledWidth) / a, double(kResampledHeight) / b);

    derive(m_HalfRecord, 2, 2, 0.5);
    // The fixed 800 is half of the 1600 that CheckStoredRecord demands, and the 400 below is a
    // quarter of it.
    m_HalfRecord.SetOutputSize(800, 800);
    m_HalfRecord.SetOutputResolution(static_cast<std::uint32_t>(g * 0.5), static_cast<std::uint32_t>(h * 0.5));

    derive(m_QuarterRecord, 4, 4, 0.25);
    m_QuarterRecord.SetOutputSize(400, 400);
    m_QuarterRecord.SetOutputResolution(static_cast<std::uint32_t>(g * 0.25), static_cast<std::uint32_t>(h * 0.25));

    // Each calibrator rebuilds its tables from its record on its next run.
    m_HalfWidthCalibrator.SetCalibrationData(&m_HalfWidthRecord);
    m_QuarterWidthCalibrator.SetCalibrationData(&m_QuarterWidthRecord);
    m_ResampledCalibrator.SetCalibrationData(&m_ResampledRecord);
    m_HalfCalibrator.SetCalibrationData(&m_HalfRecord);
    m_HalfWidthCalibrator.Reset();
    m_QuarterWidthCalibrator.Reset();
    m_ResampledCalibrator.Reset();
    m_HalfCalibrator.Reset();
}

// Each flag clears its own group, and a false one leaves that group alone. After the gains are
// cleared, the table has no entry for any mode until it is filled again.
void ClPR10SetupCalibrationDataR2::Reset(bool geometric, bool brightness, bool gains)
{
    if (geometric) {
        m_StoredRecord.Clear();
        m_HalfRecord.Clear();
        m_QuarterRecord.Clear();
        m_GeometricBlock.clear();
        m_ResampledCalibrator.Reset();
        m_HalfCalibrator.Reset();
    }
    if (brightness) {
        m_BrightnessReferences[eFullCalibrated].Release();
        m_BrightnessReferences[eHalfCalibrated].Release();
        m_BrightnessBlock.clear();
    }
    if (gains) {
        m_GainBlock.clear();
        m_Gains.clear();
    }
}

// Spreads the four runs over two threads. Each calibrator and its record is used by just one of
// them, so no lock is needed.
void ClPR10SetupCalibrationDataR2::PrepareCalibrators()
{
    std::exception_ptr secondFailure;
    std::jthread second = StartWorker(
        [this] {
            WarmUp(m_ResampledCalibrator, m_ResampledRecord);
            WarmUp(m_HalfWidthCalibrator, m_HalfWidthRecord);
        },
        secondFailure);
    std::exception_ptr ownFailure;
    // A failure here is held back so that the other thread is joined first and its half of the
    // work comes to an end.
    try {
        if (m_HalfRecord.IsValid())
            WarmUp(m_HalfCalibrator, m_HalfRecord);
        if (m_QuarterWidthRecord.IsValid())
            WarmUp(m_QuarterWidthCalibrator, m_QuarterWidthRecord);
    } catch (...) {
        ownFailure = std::current_exception();
    }
    if (second.joinable())
        second.join();
    // If both halves fail, the caller sees this thread's exception and the other one is dropped.
    if (ownFailure)
        std::rethrow_exception(ownFailure);
    if (secondFailure)
        std::rethrow_exception(secondFailure);
}

std::jthread ClPR10SetupCalibrationDataR2::StartWorker(std::function<void()> body, std::exception_ptr& failure)
{
    // What the body throws stays on its thread; the starter raises it after the join.
    return std::jthread([body = std::move(body), &failure] {
        // An exception that left the thread's function would end the program through
        // std::terminate. The reference to the failure is written from the worker, so the variable
        // must outlive the thread and be read only after the join.
        try {
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    });
}

void ClPR10SetupCalibrationDataR2::SetupCalibration(const std::uint8_t* geometric, std::size_t geometricSize,
                                                    const std::uint8_t* brightness, std::size_t brightnessSize,
                                                    const std::uint8_t* gain, std::size_t gainSize)
{
    if (m_nRevision > kMaxRevision)
        ThrowRevisionNotSupported();
    if (m_nRevision >= 1)
        SetGainData(gain, gainSize);

    // Declared before the thread so that it is destroyed after it: the jthread's destructor joins
    // while the worker can still write here.
    std::exception_ptr warmUpFailure;
    std::jthread warmUp;
    if (geometric != nullptr) {
        // Loading runs on the calling thread, so the records are finished before the worker reads
        // them. If it throws, no worker has started and the brightness block is not processed, but
        // the gains are already taken over.
        LoadFromEeprom(geometric, geometricSize);
        warmUp = StartWorker([this] { PrepareCalibrators(); }, warmUpFailure);
    }
    std::exception_ptr brightnessFailure;
    if (brightness != nullptr) {
        // The exception is kept until the warm-up has been joined, so that no worker is still
        // running when the caller learns of the failure.
        try {
            UpdateBrightness(brightness, brightnessSize);
        } catch (...) {
            brightnessFailure = std::current_exception();
        }
    }
    if (warmUp.joinable())
        warmUp.join();
    // A brightness failure takes precedence over one of the warm-up when both occur.
    if (brightnessFailure)
        std::rethrow_exception(brightnessFailure);
    if (warmUpFailure)
        std::rethrow_exception(warmUpFailure);
}
