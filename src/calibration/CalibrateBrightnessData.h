#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

class ClStream;

// Brightness of the calibration dots per capture mode: for each mode key, n values of each of the
// three colour planes. Parsed from a whole stored block, tagged "CBD" or in the legacy layout.
class ClCalibrateBrightnessData
{
public:
    ClCalibrateBrightnessData() = default;
    virtual ~ClCalibrateBrightnessData() = default;

    // Replaces the content with the block's. A block too short for its form, or a tagged block
    // whose records do not fill it whole, is -39 and leaves the content as it was.
    void Read(ClStream& stream);
    // Copies the mode's 3n bytes to the front of destination (-702 when it is smaller); a mode
    // not present is added without values and copies nothing.
    void GetValues(std::uint64_t mode, std::span<std::uint8_t> destination);

    bool IsValid() const { return m_nId != -1; }
    std::int32_t GetId() const { return m_nId; }
    std::int32_t GetCount() const { return m_nCount; }

private:
    std::int32_t m_nId = -1;
    std::int32_t m_nCount = 0;
    std::map<std::uint64_t, std::vector<std::uint8_t>> m_Values;
};
