/*
 * Parses a brightness block into a map from mode key to the bytes of three colour planes, and
 * hands those bytes out by mode. Read takes the stream as one block, picks the tagged or the
 * legacy layout by its first four bytes, and builds id, count and map in locals; the members
 * change only after the size checks have passed. GetValues then serves from that map.
 */
#include "calibration/CalibrateBrightnessData.h"

#include "calibration/CalibrateBlock.h"
#include "calibration/CalibrateDataBase.h"
#include "foundation/Exception.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr std::size_t kTaggedHeader = 8;
constexpr std::size_t kModeKeyBytes = 8;
constexpr std::size_t kLegacyCount = 64;
constexpr std::size_t kLegacyFirstOffset = 128;
// The 128 bytes ahead of the tables plus five modes of 192 bytes: 128 + 960 = 1088.
constexpr std::size_t kLegacySize = 1088;
// Stored one after the other from kLegacyFirstOffset, 3 x 64 bytes each.
constexpr std::array<std::uint64_t, 5> kLegacyModes = {16, 1, 8, 2, 4};

} // namespace

void ClCalibrateBrightnessData::Read(ClStream& stream)
{
    const std::vector<std::uint8_t> block = ReadWholeBlock(stream);
    const std::span<const std::uint8_t> bytes(block);
    std::map<std::uint64_t, std::vector<std::uint8_t>> values;
    // The legacy layout stores no id, so it keeps 0, which IsValid accepts because it rejects only
    // -1.
    std::int32_t id = 0;
    std::size_t count = kLegacyCount;

    if (BlockHasTag(bytes, "CBD")) {
        if (bytes.size() < kTaggedHeader) {
            ThrowCalibrationDataCorrupt();
        }
        id = static_cast<std::int32_t>(LittleEndianAt(bytes, 4, 2));
        count = static_cast<std::size_t>(LittleEndianAt(bytes, 6, 2));
        // A count of 64 gives 8 + 192 = 200 bytes. Even a count of 0 leaves the 8-byte key, so the
        // remainder below never divides by zero.
        const std::size_t recordSize = kModeKeyBytes + 3 * count;
        if ((bytes.size() - kTaggedHeader) % recordSize != 0) {
            ThrowCalibrationDataCorrupt();
        }
        for (std::size_t offset = kTaggedHeader; offset < bytes.size(); offset += recordSize) {
            const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(offset + kModeKeyBytes);
            // A key that occurs twice ends up with the later record's bytes.
            values[LittleEndianAt(bytes, offset, kModeKeyBytes)].assign(first,
                                                                        first + static_cast<std::ptrdiff_t>(3 * count));
        }
    } else {
        if (bytes.size() < kLegacySize) {
            ThrowCalibrationDataCorrupt();
        }
        const std::size_t modeBytes = 3 * kLegacyCount;
        for (std::size_t i = 0; i < kLegacyModes.size(); ++i) {
            const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(kLegacyFirstOffset + i * modeBytes);
            values[kLegacyModes[i]].assign(first, first + static_cast<std::ptrdiff_t>(modeBytes));
        }
    }
    m_nId = id;
    m_nCount = static_cast<std::int32_t>(count);
    m_Values = std::move(values);
}

void ClCalibrateBrightnessData::GetValues(std::uint64_t mode, std::span<std::uint8_t> destination)
{
    const std::vector<std::uint8_t>& values = m_Values[mode];
    if (destination.size() < values.size()) {
        throw ClException("The buffer is too small for the brightness values.", QRK_ERROR_SIZE_TOO_SMALL, false);
    }
    std::copy(values.begin(), values.end(), destination.begin());
}
