/*
 * Turns a geometric calibration record into its stored bytes and back, and copies and hashes the
 * same fields. Load and Save wrap Read and Write, setting the stream's byte order and throw flag
 * for the duration. Read branches on the stored version and checks a CRC from version 6 on; Write
 * assembles the record in memory, appends the CRC and sends it in one call. The measured set count
 * governs the point sets: those from the count up are neither read, written, copied nor hashed.
 */
#include "calibration/CalibrateGeometricData.h"

#include "calibration/CalibrateRecordReader.h"
#include "calibration/StreamSettingsGuard.h"
#include "foundation/CRC32.h"
#include "foundation/Exception.h"
#include "foundation/MD5.h"
#include "foundation/MemStream.h"

#include <bit>
#include <cstdio>
#include <string>

namespace {

// Legacy tags. Read accepts either signature with either kind, but only the legacy kind changes
// how the version text is understood.
constexpr ClCalibrateDataBase::Tag kLegacySignature{'C', 'a', 'l', '\0'};
constexpr ClCalibrateDataBase::Tag kLegacyKind{'F', 'u', 't', '\0'};
// Under the legacy kind "001" is refused and "002" means version 0; other texts count by their
// number.
constexpr ClCalibrateDataBase::Tag kLegacyRejected{'0', '0', '1', '\0'};
constexpr ClCalibrateDataBase::Tag kLegacyVersion0{'0', '0', '2', '\0'};

// The six characters that are white space in the C locale, tested without consulting the current
// locale.
bool IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The decimal value the C library's text-to-long conversion gives, taken from the four stored
// bytes alone: they need not hold a NUL.
long VersionNumber(const ClCalibrateDataBase::Tag& text)
{
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Stops at the first byte that is not a digit: "006" gives 6, " -5" gives -5, and text without
    // digits gives 0. Four characters reach 9999 at most, so the value cannot overflow.
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

// Stores the count, then x and y of each point as float32 bits. The coordinates are doubles in
// memory, so they are rounded here.
void WritePointSet(ClStream& stream, const ClCalibrateGeometricData::PointSet& set)
{
    stream.WriteUInt32(static_cast<std::uint32_t>(set.GetCount()));
    for (std::size_t i = 0; i < set.GetCount(); ++i) {
        stream.WriteUInt32(std::bit_cast<std::uint32_t>(static_cast<float>(set[i].x)));
        stream.WriteUInt32(std::bit_cast<std::uint32_t>(static_cast<float>(set[i].y)));
    }
}

// Same points, count and capacity; the elements beyond the count are copied too.
void CopyPointSet(ClCalibrateGeometricData::PointSet& target, const ClCalibrateGeometricData::PointSet& source)
{
    target.Allocate(source.GetCapacity());
    target.Clear();
    for (std::size_t i = 0; i < source.GetCapacity(); ++i) {
        target[i] = source[i];
    }
    // Writing by index does not raise the count, so the points in use go in again through Add.
    for (std::size_t i = 0; i < source.GetCount(); ++i) {
        target.Add(source[i]);
    }
}

// Takes the bytes out by shifts, so the digest does not depend on the byte order of the machine.
void HashUInt32(StMD5Context& context, std::uint32_t value)
{
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    MD5Update(context, bytes, sizeof bytes);
}

// Hashes the coordinates at the float32 precision WritePointSet stores, so the rounding on save
// does not alter the digest.
void HashPoint(StMD5Context& context, const ClVector& point)
{
    HashUInt32(context, std::bit_cast<std::uint32_t>(static_cast<float>(point.x)));
    HashUInt32(context, std::bit_cast<std::uint32_t>(static_cast<float>(point.y)));
}

// Tests against the slots that exist, not the count in use, so a set can be filled before
// SetMeasuredSetCount includes it.
void CheckSetIndex(std::size_t index)
{
    if (index >= ClCalibrateGeometricData::kMaxMeasuredSets) {
        throw ClException("Measured set index out of range", QRK_ERROR_PARAM_OUT_OF_RANGE, false);
    }
}

} // namespace

// Replaces the base class's kind and version; the signature "CAL" stays. Write therefore stamps
// "006" on a record whatever version it was read from.
ClCalibrateGeometricData::ClCalibrateGeometricData()
{
    m_Kind = MakeTag("GEO");
    m_Version = MakeTag("006");
}

// Leaves the fields and point sets to the assignment operator, which works on members already set
// to their defaults.
ClCalibrateGeometricData::ClCalibrateGeometricData(const ClCalibrateGeometricData& other) : ClCalibrateDataBase(other)
{
    *this = other;
}

ClCalibrateGeometricData& ClCalibrateGeometricData::operator=(const ClCalibrateGeometricData& other)
{
    // CopyPointSet empties its target before reading the source's count, so assigning an object to
    // itself would lose its points.
    if (this == &other) {
        return *this;
    }
    ClCalibrateDataBase::operator=(other);
    m_nInputWidth = other.m_nInputWidth;
    m_nInputHeight = other.m_nInputHeight;
    m_nInputXResolution = other.m_nInputXResolution;
    m_nInputYResolution = other.m_nInputYResolution;
    m_nOutputWidth = other.m_nOutputWidth;
    m_nOutputHeight = other.m_nOutputHeight;
    m_nOutputXResolution = other.m_nOutputXResolution;
    m_nOutputYResolution = other.m_nOutputYResolution;
    m_nMeasuredSetCount = other.m_nMeasuredSetCount;
    m_nBackgroundIntensity = other.m_nBackgroundIntensity;
    CopyPointSet(m_TargetSet, other.m_TargetSet);
    // Sets from the count up are skipped and keep what this object already held in them.
    for (std::uint32_t i = 0; i < other.m_nMeasuredSetCount; ++i) {
        CopyPointSet(m_MeasuredSets[i], other.m_MeasuredSets[i]);
    }
    return *this;
}

void ClCalibrateGeometricData::Load(ClStream& stream)
{
    // Must be built before the two setters, because it has to capture the settings they change; as
    // a local object it also ends when Read throws.
    const ClStreamSettingsGuard guard(stream);
    stream.SetReadBigEndian(true);
    stream.SetThrowOnShortTransfer(true);
    Read(stream);
}

void ClCalibrateGeometricData::Save(ClStream& stream)
{
    const ClStreamSettingsGuard guard(stream);
    stream.SetWriteBigEndian(true);
    stream.SetThrowOnShortTransfer(true);
    Write(stream);
}

// Looks at the count alone: one measured set without points is enough to be valid.
bool ClCalibrateGeometricData::IsValid() const
{
    return m_nMeasuredSetCount > 0;
}

// Resets the geometry and frees all four point buffers; the tags and the version text of the last
// read remain.
void ClCalibrateGeometricData::Clear()
{
    m_nInputWidth = m_nInputHeight = 0;
    m_nInputXResolution = m_nInputYResolution = 0;
    m_nOutputWidth = m_nOutputHeight = 0;
    m_nOutputXResolution = m_nOutputYResolution = 0;
    m_nMeasuredSetCount = 0;
    m_nBackgroundIntensity = 0;
    // Allocate(0) frees the buffer; the dynamic array's own Clear would keep it.
    m_TargetSet.Allocate(0);
    for (PointSet& set : m_MeasuredSets) {
        set.Allocate(0);
    }
}

// Parses the fields in stored order, the version deciding which exist: output resolution from 2,
// set count from 3, background intensity from 4, input resolution from 5, CRC from 6. The reader
// keeps a copy of what it takes, which the CRC check needs at the end.
void ClCalibrateGeometricData::Read(ClStream& stream)
{
    ClCalibrateRecordReader reader(stream);

    Tag tag{};
    reader.ReadTag(tag);
    if (tag != m_Signature && tag != kLegacySignature) {
        throw ClExZelmorix(QRK_ERROR_UNEXPECTED_SIGNATURE);
    }
    reader.ReadTag(tag);
    if (tag != m_Kind && tag != kLegacyKind) {
        throw ClExZelmorix(QRK_ERROR_UNEXPECTED_SIGNATURE);
    }
    const bool legacyKind = tag == kLegacyKind;
    reader.ReadTag(m_StoredVersion);
    if (legacyKind && m_StoredVersion == kLegacyRejected) {
        throw ClExZelmorix(QRK_ERROR_UNEXPECTED_SIGNATURE);
    }
    // Legacy "002" has the version 0 layout and must not reach the version 2 branch; under kind
    // "GEO" the same text is plain version 2.
    const long version = legacyKind && m_StoredVersion == kLegacyVersion0 ? 0 : VersionNumber(m_StoredVersion);

    reader.ReadUInt32(m_nInputWidth);
    reader.ReadUInt32(m_nInputHeight);
    if (version >= 5) {
        reader.ReadUInt32(m_nInputXResolution);
        reader.ReadUInt32(m_nInputYResolution);
    } else {
        m_nInputXResolution = m_nInputYResolution = 0;
    }
    reader.ReadUInt32(m_nOutputWidth);
    reader.ReadUInt32(m_nOutputHeight);

    // Versions 0 and 1 store no output resolution and exactly one measured set, which comes ahead
    // of the target set.
    if (version < 2) {
        m_nOutputXResolution = m_nOutputYResolution = kDefaultOutputResolution;
        m_nMeasuredSetCount = 1;
        reader.ReadPointSet(m_MeasuredSets[0]);
        reader.ReadPointSet(m_TargetSet);
        return;
    }
    reader.ReadUInt32(m_nOutputXResolution);
    reader.ReadUInt32(m_nOutputYResolution);
    m_nMeasuredSetCount = 1;
    if (version >= 3) {
        // Checked in a local first, so that the member, which bounds the loops over the set array,
        // never exceeds 3. A count of 0 passes and gives a record that IsValid refuses.
        std::uint32_t count = 0;
        reader.ReadUInt32(count);
        if (count > kMaxMeasuredSets) {
            ThrowCalibrationDataCorrupt();
        }
        m_nMeasuredSetCount = count;
    }
    if (version >= 4) {
        reader.ReadUInt8(m_nBackgroundIntensity);
    }
    // Version 2 still has the old order, measured set first; from version 3 on the target set
    // leads.
    if (version == 2) {
        reader.ReadPointSet(m_MeasuredSets[0]);
        reader.ReadPointSet(m_TargetSet);
        return;
    }
    reader.ReadPointSet(m_TargetSet);
    for (std::uint32_t i = 0; i < m_nMeasuredSetCount; ++i) {
        reader.ReadPointSet(m_MeasuredSets[i]);
    }
    if (version >= 6) {
        // Taken before the stored CRC is read, since that read is added to the copy too and would
        // put the CRC inside its own range.
        const std::uint64_t covered = reader.GetCopySize();
        std::uint32_t stored = 0;
        reader.ReadUInt32(stored);
        if (ClCRC32().Compute(reader.GetCopy(), covered) != stored) {
            ThrowCalibrationDataCorrupt();
        }
    }
}

void ClCalibrateGeometricData::Write(ClStream& stream)
{
    // The CRC needs the finished bytes, so the record is built in memory; a failure while building
    // leaves the destination stream untouched.
    ClMemStream record;
    ClCalibrateDataBase::Write(record);
    // This order and the point sets after it must match what Read expects of version 6.
    for (const std::uint32_t value :
         {m_nInputWidth, m_nInputHeight, m_nInputXResolution, m_nInputYResolution, m_nOutputWidth, m_nOutputHeight,
          m_nOutputXResolution, m_nOutputYResolution, m_nMeasuredSetCount}) {
        record.WriteUInt32(value);
    }
    record.WriteUInt8(m_nBackgroundIntensity);
    WritePointSet(record, m_TargetSet);
    for (std::uint32_t i = 0; i < m_nMeasuredSetCount; ++i) {
        WritePointSet(record, m_MeasuredSets[i]);
    }
    // Covers everything from the signature to the last point. With one measured set and no points
    // that is 12 + 36 + 1 + 4 + 4 = 57 bytes, and the CRC makes 61.
    record.WriteUInt32(ClCRC32().Compute(record.GetBuffer(), record.GetSize()));
    stream.WriteBytes(record.GetBuffer(), record.GetSize());
}

void ClCalibrateGeometricData::ComputeHash(std::uint8_t digest[16]) const
{
    // Done for the sets in use before any hashing, because the loop below indexes them by the
    // target set's point numbers.
    for (std::uint32_t i = 0; i < m_nMeasuredSetCount; ++i) {
        if (m_MeasuredSets[i].GetCount() < m_TargetSet.GetCount()) {
            ThrowCalibrationDataCorrupt();
        }
    }
    StMD5Context context;
    MD5Init(context);
    for (const std::uint32_t value :
         {m_nInputWidth, m_nInputHeight, m_nInputXResolution, m_nInputYResolution, m_nOutputWidth, m_nOutputHeight,
          m_nOutputXResolution, m_nOutputYResolution, m_nMeasuredSetCount}) {
        HashUInt32(context, value);
    }
    MD5Update(context, &m_nBackgroundIntensity, 1);
    // Goes point by point, not set by set: with two measured sets the order is target 0, first set
    // 0, second set 0, target 1. Measured points beyond the target's count do not enter the
    // digest.
    for (std::size_t point = 0; point < m_TargetSet.GetCount(); ++point) {
        HashPoint(context, m_TargetSet[point]);
        for (std::uint32_t set = 0; set < m_nMeasuredSetCount; ++set) {
            HashPoint(context, m_MeasuredSets[set][point]);
        }
    }
    MD5Final(digest, context);
}

void ClCalibrateGeometricData::Dump() const
{
    std::string line;
    char text[160];
    for (std::size_t point = 0; point < m_TargetSet.GetCount(); ++point) {
        std::snprintf(text, sizeof text, "%zu: target (%.3f, %.3f)", point, m_TargetSet[point].x, m_TargetSet[point].y);
        line = text;
        // The first set too short for this point ends the line, so later sets are left out even if
        // they hold it.
        for (std::uint32_t set = 0; set < m_nMeasuredSetCount && point < m_MeasuredSets[set].GetCount(); ++set) {
            std::snprintf(text, sizeof text, " measured %u (%.3f, %.3f)", set, m_MeasuredSets[set][point].x,
                          m_MeasuredSets[set][point].y);
            line += text;
        }
    }
}

void ClCalibrateGeometricData::SetInputSize(std::uint32_t width, std::uint32_t height)
{
    m_nInputWidth = width;
    m_nInputHeight = height;
}

void ClCalibrateGeometricData::SetInputResolution(std::uint32_t x, std::uint32_t y)
{
    m_nInputXResolution = x;
    m_nInputYResolution = y;
}

void ClCalibrateGeometricData::SetOutputSize(std::uint32_t width, std::uint32_t height)
{
    m_nOutputWidth = width;
    m_nOutputHeight = height;
}

void ClCalibrateGeometricData::SetOutputResolution(std::uint32_t x, std::uint32_t y)
{
    m_nOutputXResolution = x;
    m_nOutputYResolution = y;
}

// Raising the count brings slots into use with whatever they hold; lowering it frees nothing.
void ClCalibrateGeometricData::SetMeasuredSetCount(std::uint32_t count)
{
    if (count > kMaxMeasuredSets) {
        throw ClException("Too many measured sets", QRK_ERROR_PARAM_OUT_OF_RANGE, false);
    }
    m_nMeasuredSetCount = count;
}

ClCalibrateGeometricData::PointSet& ClCalibrateGeometricData::GetMeasuredSet(std::size_t index)
{
    CheckSetIndex(index);
    return m_MeasuredSets[index];
}

const ClCalibrateGeometricData::PointSet& ClCalibrateGeometricData::GetMeasuredSet(std::size_t index) const
{
    CheckSetIndex(index);
    return m_MeasuredSets[index];
}
