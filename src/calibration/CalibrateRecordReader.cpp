/*
 * Reads the fields of a stored record from a source stream and repeats each into a copy, so that
 * the bytes consumed can be checksummed afterwards. The small readers handle one value at a time,
 * and ReadPointSet builds on them, using the bytes left in the source to limit what it reserves.
 */
#include "calibration/CalibrateRecordReader.h"

#include "foundation/Exception.h"
#include "foundation/Stream.h"

#include <algorithm>
#include <bit>
#include <optional>

namespace {

constexpr std::uint64_t kBytesPerPoint = 8;

// Bytes the source still holds, when it can tell.
std::optional<std::uint64_t> RoomLeft(ClStream& source)
{
    const std::uint64_t size = source.GetSize();
    const std::uint64_t position = source.Tell();
    // A size of 0 is taken as unknown, not as empty; a position past the end would make the
    // subtraction wrap.
    if (size == 0 || position > size) {
        return std::nullopt;
    }
    return size - position;
}

void AddPoint(ClCalibrateGeometricData::PointSet& set, const ClVector& point)
{
    if (set.GetCount() == set.GetCapacity()) {
        // Doubling keeps a long set from being copied once per growth step.
        set.Grow(std::max<std::size_t>(set.GetCapacity(), 10));
    }
    set.Add(point);
}

} // namespace

void ClCalibrateRecordReader::ReadTag(ClCalibrateDataBase::Tag& tag)
{
    m_Source.ReadBytes(tag.data(), tag.size());
    m_Copy.WriteBytes(tag.data(), tag.size());
}

void ClCalibrateRecordReader::ReadUInt32(std::uint32_t& value)
{
    m_Source.ReadUInt32(value);
    m_Copy.WriteUInt32(value);
}

void ClCalibrateRecordReader::ReadUInt8(std::uint8_t& value)
{
    m_Source.ReadUInt8(value);
    m_Copy.WriteUInt8(value);
}

bool ClCalibrateRecordReader::ReadCoordinate(double& value)
{
    std::uint32_t bits = 0;
    // Matters for streams that do not throw on a short read: false tells ReadPointSet to stop.
    if (m_Source.ReadUInt32(bits) != sizeof bits) {
        return false;
    }
    m_Copy.WriteUInt32(bits);
    value = std::bit_cast<float>(bits);
    return true;
}

void ClCalibrateRecordReader::ReadPointSet(ClCalibrateGeometricData::PointSet& set)
{
    std::uint32_t count = 0;
    ReadUInt32(count);
    set.Clear();

    const std::optional<std::uint64_t> room = RoomLeft(m_Source);
    if (room) {
        // The 64-bit constant widens the product; the largest count needs about 32 GiB, beyond 32
        // bits.
        const std::uint64_t needed = count * kBytesPerPoint;
        if (needed > *room && m_Source.IsThrowOnShortTransfer()) {
            throw ClExStreamUnexpectedEnd("Unexpected end of stream", QRK_ERROR_UNEXPECTED_EOF, false);
        }
        // Reserves for what can still arrive, not for what the count claims: 1000 points with 80
        // bytes left reserves room for 10.
        const std::uint64_t fits = std::min<std::uint64_t>(count, *room / kBytesPerPoint);
        if (fits > set.GetCapacity()) {
            set.Grow(fits - set.GetCapacity());
        }
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        ClVector point;
        // If x arrives without y the half point is dropped, and the set keeps the whole points
        // before it.
        if (!ReadCoordinate(point.x) || !ReadCoordinate(point.y)) {
            return;
        }
        AddPoint(set, point);
    }
}
