/*
 * Builds geometric calibration records in memory and lays them out as bytes. The contents come
 * either from a computed dot target or from small samples made for one layout version.
 * LayOutGeometricRecord turns a content into the big-endian record, in which the version decides
 * which fields exist and in what order. LayOutGeometricHashInput writes the same values in a
 * second, little-endian order that does not depend on the version. Both append through one helper,
 * so the order of their calls is the format. CalibrationFixtures pairs each finished record with a
 * file name and leaves the writing to its caller.
 */
#include "support/CalibrationRecordWriter.h"

#include "foundation/CRC32.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr double kMmPerInch = 25.4;
constexpr double kOutputDpi = 500.0;
// 500 dpi is 500 / 25.4 x 1000 = 19685.04 pixels per metre, cut to a whole number.
constexpr std::uint32_t kOutputPixelsPerMetre = 19685;

// Appends values without padding. The byte order is fixed at construction and applies to integers
// and to the floats written through them; tags and single bytes are the same in both orders.
class ByteLayout
{
public:
    explicit ByteLayout(bool bigEndian) : m_bBigEndian(bigEndian) {}

    void Tag(const std::array<char, 4>& tag) { m_Bytes.insert(m_Bytes.end(), tag.begin(), tag.end()); }
    void Byte(std::uint8_t value) { m_Bytes.push_back(value); }
    void UInt32(std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i) {
            // For 0x01020304 the big-endian shifts 24, 16, 8, 0 give the bytes 01 02 03 04, and
            // the little-endian shifts 0, 8, 16, 24 give 04 03 02 01.
            const int shift = m_bBigEndian ? 24 - 8 * i : 8 * i;
            m_Bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    void Point(const StRecordPoint& point)
    {
        // Writes the float's bit pattern and not its rounded value, so 1.0 becomes 0x3F800000 and
        // follows the chosen byte order.
        UInt32(std::bit_cast<std::uint32_t>(point.x));
        UInt32(std::bit_cast<std::uint32_t>(point.y));
    }
    // The count comes first, so an empty set still takes up four zero bytes.
    void PointSet(const std::vector<StRecordPoint>& points)
    {
        UInt32(static_cast<std::uint32_t>(points.size()));
        std::for_each(points.begin(), points.end(), [this](const StRecordPoint& p) { Point(p); });
    }

    // Returned by reference so that a checksum can be taken over the bytes written so far, and so
    // that the callers can move the finished vector out.
    std::vector<std::uint8_t>& Bytes() { return m_Bytes; }

private:
    bool m_bBigEndian;
    std::vector<std::uint8_t> m_Bytes;
};

const std::vector<StRecordPoint>& FirstMeasuredSet(const StGeometricRecordContent& content)
{
    // Static because the function returns a reference, and a local empty vector would be gone
    // before the caller could use it.
    static const std::vector<StRecordPoint> kNone;
    return content.measured.empty() ? kNone : content.measured.front();
}

// A scanner's dot target: equal pitch, columns left to right, each from the top, centred in the
// output image at 500 dpi. The raw positions are the same dots in millimetres from the target's
// centre, pushed outwards by a factor 1 + barrel x r^2 and scaled to the raw resolution about the
// raw image's centre.
struct StDotTarget
{
    // Must not be empty, since the largest entry is read to find the number of rows.
    std::vector<int> dotsPerColumn;
    double pitchMm;
    std::uint32_t rawWidth;
    std::uint32_t rawHeight;
    double rawDpiX;
    double rawDpiY;
    std::uint32_t outputWidth;
    std::uint32_t outputHeight;
    double barrel;
    std::uint8_t backgroundIntensity;
};

// The fraction is cut off and not rounded: 1000 dpi gives 39370.08 and is stored as 39370.
std::uint32_t PixelsPerMetre(double dpi)
{
    return static_cast<std::uint32_t>(dpi / kMmPerInch * 1000.0);
}

StGeometricRecordContent DotTargetRecord(const StDotTarget& dots)
{
    StGeometricRecordContent content;
    content.inputWidth = dots.rawWidth;
    content.inputHeight = dots.rawHeight;
    content.inputXResolution = PixelsPerMetre(dots.rawDpiX);
    content.inputYResolution = PixelsPerMetre(dots.rawDpiY);
    content.outputWidth = dots.outputWidth;
    content.outputHeight = dots.outputHeight;
    content.outputXResolution = kOutputPixelsPerMetre;
    content.outputYResolution = kOutputPixelsPerMetre;
    content.measuredSetCount = 1;
    content.backgroundIntensity = dots.backgroundIntensity;

    const double pitchPixels = dots.pitchMm * kOutputDpi / kMmPerInch;
    const int columns = static_cast<int>(dots.dotsPerColumn.size());
    const int rows = *std::max_element(dots.dotsPerColumn.begin(), dots.dotsPerColumn.end());
    // The dots span one pitch less than their number. For seven columns 2 mm apart the pitch is
    // 39.37 pixels, so the left edge is (320 - 6 x 39.37) / 2 = 41.89.
    const double left = (content.outputWidth - (columns - 1) * pitchPixels) / 2.0;
    const double top = (content.outputHeight - (rows - 1) * pitchPixels) / 2.0;
    std::vector<StRecordPoint> measured;
    for (int column = 0; column < columns; ++column) {
        // A shorter column also starts at the top row, so the dots it lacks are missing at the
        // bottom. The rows are centred by the tallest column, not by each column's own length.
        for (int row = 0; row < dots.dotsPerColumn[column]; ++row) {
            content.target.push_back(StRecordPoint{static_cast<float>(left + column * pitchPixels),
                                                   static_cast<float>(top + row * pitchPixels)});
            const double u = (column - (columns - 1) / 2.0) * dots.pitchMm;
            const double v = (row - (rows - 1) / 2.0) * dots.pitchMm;
            // For a dot 6 mm across and 10 mm down from the centre with a barrel of 1e-4, this is
            // 1 + 1e-4 x 136 = 1.0136.
            const double stretch = 1.0 + dots.barrel * (u * u + v * v);
            // Added in the same pass as the target dot, so the same index names the same dot in
            // both lists. LayOutGeometricHashInput relies on this pairing.
            measured.push_back(
                StRecordPoint{static_cast<float>(content.inputWidth / 2.0 + u * stretch * dots.rawDpiX / kMmPerInch),
                              static_cast<float>(content.inputHeight / 2.0 + v * stretch * dots.rawDpiY / kMmPerInch)});
        }
    }
    content.measured = {measured};
    return content;
}

} // namespace

std::vector<std::uint8_t> LayOutGeometricRecord(const StGeometricRecordContent& content)
{
    const int v = content.layoutVersion;
    ByteLayout layout(true);
    layout.Tag(content.signature);
    layout.Tag(content.kind);
    layout.Tag(content.versionText);
    layout.UInt32(content.inputWidth);
    layout.UInt32(content.inputHeight);
    // The optional fields sit between the fixed ones, so each version moves the offsets of
    // everything after them.
    if (v >= 5) {
        layout.UInt32(content.inputXResolution);
        layout.UInt32(content.inputYResolution);
    }
    layout.UInt32(content.outputWidth);
    layout.UInt32(content.outputHeight);
    if (v >= 2) {
        layout.UInt32(content.outputXResolution);
        layout.UInt32(content.outputYResolution);
    }
    if (v >= 3) {
        layout.UInt32(content.measuredSetCount);
    }
    if (v >= 4) {
        layout.Byte(content.backgroundIntensity);
    }
    // Up to version 2 the measured points come before the target, only one measured set is
    // written, and no set count precedes it. From version 3 on the target comes first and all sets
    // follow.
    if (v <= 2) {
        layout.PointSet(FirstMeasuredSet(content));
        layout.PointSet(content.target);
    } else {
        layout.PointSet(content.target);
        // Writes the sets that are present, not measuredSetCount of them, so the content must keep
        // the two equal for the record to agree with its own count.
        std::for_each(content.measured.begin(), content.measured.end(),
                      [&layout](const std::vector<StRecordPoint>& set) { layout.PointSet(set); });
    }
    if (v >= 6) {
        // Covers every byte before it, so it is computed before it is appended and has to stay the
        // last field.
        const std::uint32_t crc = ClCRC32().Compute(layout.Bytes().data(), layout.Bytes().size());
        layout.UInt32(crc);
    }
    return std::move(layout.Bytes());
}

std::vector<std::uint8_t> LayOutGeometricHashInput(const StGeometricRecordContent& content)
{
    ByteLayout layout(false);
    for (const std::uint32_t value : {content.inputWidth, content.inputHeight, content.inputXResolution,
                                      content.inputYResolution, content.outputWidth, content.outputHeight,
                                      content.outputXResolution, content.outputYResolution, content.measuredSetCount}) {
        layout.UInt32(value);
    }
    layout.Byte(content.backgroundIntensity);
    for (std::size_t i = 0; i < content.target.size(); ++i) {
        // Points are interleaved here: target point i, then point i of each measured set. The
        // record keeps the sets apart instead.
        layout.Point(content.target[i]);
        for (std::uint32_t set = 0; set < content.measuredSetCount; ++set) {
            // The checked access throws std::out_of_range when the count exceeds the sets present
            // or a set is shorter than the target. Points of a set beyond the target's length are
            // left out.
            layout.Point(content.measured.at(set).at(i));
        }
    }
    return std::move(layout.Bytes());
}

StGeometricRecordContent Km1RecordContent()
{
    // The two outer columns have 10 dots and the five between them 11, which makes 75 dots in all.
    return DotTargetRecord(
        StDotTarget{{10, 11, 11, 11, 11, 11, 10}, 2.0, 320, 960, 492.706, 1009.287, 320, 480, 1e-4, 255});
}

StGeometricRecordContent Pr10RecordContent()
{
    return DotTargetRecord(StDotTarget{std::vector<int>(8, 8), 10.0, 3200, 3400, 1000.0, 1062.5, 1600, 1600, 4e-6, 0});
}

// Sets a field only from the version whose layout writes it, so older samples keep the defaults
// elsewhere. Neighbouring values such as 19000 and 19001 differ so that swapped fields show, and
// the coordinates are exact as floats.
StGeometricRecordContent VersionRecordContent(int version)
{
    StGeometricRecordContent content;
    content.layoutVersion = version;
    if (version == 0) {
        content.signature = {'C', 'a', 'l', '\0'};
        content.kind = {'F', 'u', 't', '\0'};
        content.versionText = {'0', '0', '2', '\0'};
    } else {
        // Gives one digit, so version 5 becomes "005"; this works only up to version 9.
        content.versionText = {'0', '0', static_cast<char>('0' + version), '\0'};
    }
    content.inputWidth = 640;
    content.inputHeight = 480;
    if (version >= 5) {
        content.inputXResolution = 15748;
        content.inputYResolution = 15749;
    }
    content.outputWidth = 500;
    content.outputHeight = 400;
    if (version >= 2) {
        content.outputXResolution = 19000;
        content.outputYResolution = 19001;
    }
    content.target = {{250.5f, 120.25f}};
    content.measured = {{{301.75f, 140.5f}}};
    content.measuredSetCount = 1;
    // The set and the count are raised together, because the layout writes the count from version
    // 3 on and the hash input loops by it.
    if (version >= 3) {
        content.measured.push_back({{305.0f, 150.125f}});
        content.measuredSetCount = 2;
    }
    if (version >= 4) {
        content.backgroundIntensity = 200;
    }
    return content;
}

std::vector<StCalibrationFixture> CalibrationFixtures()
{
    std::vector<StCalibrationFixture> fixtures;
    // Both ends are included, so this makes eight files, geometric_v0.bin to geometric_v7.bin, and
    // the two dot targets bring the list to ten.
    for (int version = 0; version <= 7; ++version) {
        fixtures.push_back(
            {"geometric_v" + std::to_string(version) + ".bin", LayOutGeometricRecord(VersionRecordContent(version))});
    }
    fixtures.push_back({"geometric_km1.bin", LayOutGeometricRecord(Km1RecordContent())});
    fixtures.push_back({"geometric_pr10.bin", LayOutGeometricRecord(Pr10RecordContent())});
    return fixtures;
}
