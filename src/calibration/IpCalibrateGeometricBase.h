#pragma once

#include "calibration/CalibrateGeometricData.h"
#include "calibration/IpCalibrateBase.h"
#include "calibration/WeightedSum4x4.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// What every geometric calibrator shares: the geometry copied from the record, the per-pixel table
// a subclass builds from the point sets, and the checks and output set-up of a calibration run.
// The table addresses a raw 8-bit image whose rows are padded to 4 bytes, so an input is taken
// only in exactly that layout.
class ClIpCalibrateGeometricBase : public ClIpCalibrateBase
{
public:
    using PointSet = ClCalibrateGeometricData::PointSet;
    // Largest image side a record may describe.
    static constexpr std::uint32_t kMaxSide = 16384;

    ClIpCalibrateGeometricBase() = default;
    ClIpCalibrateGeometricBase(const ClIpCalibrateGeometricBase&) = delete;
    ClIpCalibrateGeometricBase& operator=(const ClIpCalibrateGeometricBase&) = delete;
    ~ClIpCalibrateGeometricBase() override = default;

    void Reset() override;
    // Once per record (until Reset): -37 without a record, -39 for a record outside the limits.
    void Initiate() override;
    void Calibrate() override;

    // Builds the table from the target set and the first `count` measured sets.
    virtual void InitiateParams(const PointSet& targetSet, const PointSet* const measuredSets[],
                                std::uint32_t count) = 0;
    // Fills the output from the input through the table.
    virtual void CalibrateGeo(const ClImage& in, ClImage& out) = 0;

    std::uint32_t GetInputWidth() const { return m_nInputWidth; }
    std::uint32_t GetInputHeight() const { return m_nInputHeight; }
    std::uint32_t GetOutputWidth() const { return m_nOutputWidth; }
    std::uint32_t GetOutputHeight() const { return m_nOutputHeight; }
    std::uint32_t GetMeasuredSetCount() const { return m_nMeasuredSetCount; }
    std::uint8_t GetBackgroundIntensity() const { return m_nBackgroundIntensity; }
    bool HasTable() const { return m_pTable != nullptr; }
    std::uint64_t GetEntrySize() const { return m_nEntrySize; }
    std::size_t GetTableBytes() const { return m_nTableBytes; }
    const std::byte* GetTable() const { return m_pTable.get(); }

    // Bytes per raw row the table was built for: width x planes rounded up to 4.
    static std::uint32_t RawRowBytes(std::uint32_t width, std::uint32_t planes) { return (width * planes + 3) & ~3u; }
    // A weighted sum of bytes with weights scaled by 1024, rounded up (not to nearest) and clamped.
    static unsigned char RoundedByte(std::int32_t sum) { return RoundedWeightedByte(sum); }

protected:
    // Drops the old table, then provides `entries` entries of `entrySize` bytes; sizes that do not
    // fit or memory that runs out throw ClExBadAlloc with no table left.
    void AllocateTable(std::uint64_t entrySize, std::size_t entries);
    void FreeTable();
    template <typename Entry>
    Entry* TableAs()
    {
        return reinterpret_cast<Entry*>(m_pTable.get());
    }
    template <typename Entry>
    const Entry* TableAs() const
    {
        return reinterpret_cast<const Entry*>(m_pTable.get());
    }
    // measured sets x output height x output width, or ClExBadAlloc when that overflows.
    std::size_t TableEntryCount() const;

    // -14 when the input's size is not the record's.
    void CheckInputSize(const ClImage& in) const;
    // -44 when the input is not unsigned 8-bit with one plane per measured set and the row length
    // the table was built for.
    void CheckInputLayout(const ClImage& in) const;
    bool IsInitiated() const
    {
        return m_nInputWidth != 0 && m_nInputHeight != 0 && m_nOutputWidth != 0 && m_nOutputHeight != 0;
    }
    [[noreturn]] static void ThrowNotInitialized();

    std::uint32_t m_nInputWidth = 0;
    std::uint32_t m_nInputHeight = 0;
    std::uint32_t m_nOutputWidth = 0;
    std::uint32_t m_nOutputHeight = 0;
    std::uint32_t m_nOutputXResolution = 0;
    std::uint32_t m_nOutputYResolution = 0;
    std::uint32_t m_nMeasuredSetCount = 0;
    std::uint8_t m_nBackgroundIntensity = 0;

private:
    // -39 unless both geometries, the set count and the set lengths lie within the limits.
    static void CheckRecordLimits(const ClCalibrateGeometricData& record);

    std::unique_ptr<std::byte[]> m_pTable;
    std::size_t m_nTableBytes = 0;
    std::uint64_t m_nEntrySize = 0;
};
