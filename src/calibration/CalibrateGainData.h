#pragma once

#include <cstdint>
#include <map>

class ClStream;

// Sensor gains per capture mode: two 24-bit values per mode key (the gain and a second value that
// is carried and written back). Parsed from a whole stored block, tagged "CGD" or legacy.
class ClCalibrateGainData
{
public:
    ClCalibrateGainData() = default;
    virtual ~ClCalibrateGainData() = default;

    // Adds the block's modes to the ones already held (a mode read again takes the new values). A
    // block too short for its form, or a tagged block whose last record is cut, is -39 and leaves
    // the content as it was.
    void Read(ClStream& stream);
    // The legacy form: 30 bytes for the modes 16, 1, 8, 2, 4, each missing one added with 0.
    void Write(ClStream& stream);
    // A mode not present is added with 0.
    std::int32_t GetGain(std::uint64_t mode);
    // 0 for a mode not present; nothing is added.
    std::int32_t GetSecondValue(std::uint64_t mode) const;

    bool IsValid() const { return m_nId != -1; }
    std::int32_t GetId() const { return m_nId; }

private:
    std::int32_t m_nId = -1;
    std::map<std::uint64_t, std::int32_t> m_Gains;
    std::map<std::uint64_t, std::int32_t> m_SecondValues;
};
