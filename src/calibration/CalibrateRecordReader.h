#pragma once

#include "calibration/CalibrateGeometricData.h"
#include "foundation/MemStream.h"

#include <cstdint>

class ClStream;

// Reads the values of a stored record and appends each, big-endian, to a memory copy, so that a
// checksum can be taken over the record as it was stored whatever the source's byte order.
class ClCalibrateRecordReader
{
public:
    explicit ClCalibrateRecordReader(ClStream& source) : m_Source(source) {}

    void ReadTag(ClCalibrateDataBase::Tag& tag);
    void ReadUInt32(std::uint32_t& value);
    void ReadUInt8(std::uint8_t& value);
    // A count and that many float32 pairs. A count whose points need more bytes than the source
    // has left is refused with -201 before any storage is taken; a source that cannot tell its
    // size grows the set as points arrive. With the source's throw flag off the set keeps the
    // points that arrived whole.
    void ReadPointSet(ClCalibrateGeometricData::PointSet& set);

    // The bytes copied so far.
    const std::uint8_t* GetCopy() { return m_Copy.GetBuffer(); }
    std::uint64_t GetCopySize() { return m_Copy.GetSize(); }

private:
    bool ReadCoordinate(double& value);

    ClStream& m_Source;
    ClMemStream m_Copy;
};
