#pragma once

#include "calibration/CalibrateDataBase.h"
#include "foundation/Array.h"
#include "foundation/Vector.h"

#include <array>
#include <cstddef>
#include <cstdint>

class ClStream;

// The geometric calibration record: ideal dot positions in the calibrated image, up to three sets
// of the same dots as the scanner saw them in its raw image, both image geometries and the
// background intensity. Reads every stored version (0 to 7, legacy tags) and writes version 6.
class ClCalibrateGeometricData : public ClCalibrateDataBase
{
public:
    using PointSet = TpArrayDynamic<ClVector, 10>;
    static constexpr std::uint32_t kMaxMeasuredSets = 3;
    // Output resolution of records that do not store one (500 dpi).
    static constexpr std::uint32_t kDefaultOutputResolution = 19685;

    ClCalibrateGeometricData();
    ClCalibrateGeometricData(const ClCalibrateGeometricData& other);
    ClCalibrateGeometricData& operator=(const ClCalibrateGeometricData& other);
    ~ClCalibrateGeometricData() override = default;

    // Read and Write in the stored form: big-endian, short transfers thrown; the stream's own
    // settings are restored afterwards.
    void Load(ClStream& stream);
    void Save(ClStream& stream);

    bool IsValid() const override;
    void Clear() override;
    // Failures: -40 wrong tag, -39 corrupt content or CRC, -201 record cut short. A failed read
    // leaves the record partly overwritten; callers discard it.
    void Read(ClStream& stream) override;
    void Write(ClStream& stream) override;
    // MD5 of the geometry and the point pairs (little-endian integers and float32 coordinates).
    // -39 when a measured set in use holds fewer points than the target set.
    virtual void ComputeHash(std::uint8_t digest[16]) const;
    // Debug aid: formats one line per point and discards it.
    void Dump() const;

    std::uint32_t GetInputWidth() const { return m_nInputWidth; }
    std::uint32_t GetInputHeight() const { return m_nInputHeight; }
    std::uint32_t GetInputXResolution() const { return m_nInputXResolution; }
    std::uint32_t GetInputYResolution() const { return m_nInputYResolution; }
    std::uint32_t GetOutputWidth() const { return m_nOutputWidth; }
    std::uint32_t GetOutputHeight() const { return m_nOutputHeight; }
    std::uint32_t GetOutputXResolution() const { return m_nOutputXResolution; }
    std::uint32_t GetOutputYResolution() const { return m_nOutputYResolution; }
    std::uint32_t GetMeasuredSetCount() const { return m_nMeasuredSetCount; }
    std::uint8_t GetBackgroundIntensity() const { return m_nBackgroundIntensity; }

    void SetInputSize(std::uint32_t width, std::uint32_t height);
    void SetInputResolution(std::uint32_t x, std::uint32_t y);
    void SetOutputSize(std::uint32_t width, std::uint32_t height);
    void SetOutputResolution(std::uint32_t x, std::uint32_t y);
    // Above kMaxMeasuredSets: ClException -35, the count unchanged.
    void SetMeasuredSetCount(std::uint32_t count);
    void SetBackgroundIntensity(std::uint8_t value) { m_nBackgroundIntensity = value; }

    PointSet& GetTargetSet() { return m_TargetSet; }
    const PointSet& GetTargetSet() const { return m_TargetSet; }
    // index below kMaxMeasuredSets, else ClException -35.
    PointSet& GetMeasuredSet(std::size_t index);
    const PointSet& GetMeasuredSet(std::size_t index) const;

private:
    std::uint32_t m_nInputWidth = 0;
    std::uint32_t m_nInputHeight = 0;
    std::uint32_t m_nInputXResolution = 0;
    std::uint32_t m_nInputYResolution = 0;
    std::uint32_t m_nOutputWidth = 0;
    std::uint32_t m_nOutputHeight = 0;
    std::uint32_t m_nOutputXResolution = 0;
    std::uint32_t m_nOutputYResolution = 0;
    std::uint32_t m_nMeasuredSetCount = 0;
    std::uint8_t m_nBackgroundIntensity = 0;
    PointSet m_TargetSet;
    std::array<PointSet, kMaxMeasuredSets> m_MeasuredSets;
};
