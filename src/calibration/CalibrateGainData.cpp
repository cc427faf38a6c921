/*
 * Parses gain blocks into two maps keyed by mode, one for the gain and one for the second value,
 * and writes them back in the legacy layout. Read gathers the records in a local list, so that a
 * rejected block touches neither map, and then merges them into what is already held. Write walks
 * the five legacy modes, so other modes and the id do not reach the stream.
 */
#include "calibration/CalibrateGainData.h"

#include "calibration/CalibrateBlock.h"
#include "calibration/CalibrateDataBase.h"
#include "foundation/Stream.h"

#include <array>
#include <span>
#include <vector>

namespace {

constexpr std::size_t kGainTaggedHeader = 6;
constexpr std::size_t kGainModeKeyBytes = 8;
// Gain byte 0, second byte 0, gain byte 1, second byte 1, gain byte 2, second byte 2.
constexpr std::size_t kPairBytes = 6;
constexpr std::size_t kTaggedRecord = kGainModeKeyBytes + kPairBytes;
constexpr std::array<std::uint64_t, 5> kGainLegacyModes = {16, 1, 8, 2, 4};
// The legacy layout has no header: its pairs start at byte 0 and take 5 x 6 = 30 bytes.
constexpr std::size_t kGainLegacySize = kGainLegacyModes.size() * kPairBytes;

struct StGainEntry
{
    std::uint64_t mode;
    std::int32_t gain;
    std::int32_t second;
};

StGainEntry Unpack(std::uint64_t mode, std::span<const std::uint8_t> pair)
{
    // The two values are interleaved, low bytes first: 01 0A 02 0B 00 00 gives gain 0x000201 and
    // second value 0x000B0A. Bits 24 to 31 stay 0, so neither can be negative.
    return StGainEntry{mode, pair[0] | pair[2] << 8 | pair[4] << 16, pair[1] | pair[3] << 8 | pair[5] << 16};
}

} // namespace

void ClCalibrateGainData::Read(ClStream& stream)
{
    const std::vector<std::uint8_t> block = ReadWholeBlock(stream);
    const std::span<const std::uint8_t> bytes(block);
    std::vector<StGainEntry> entries;
    std::int32_t id = 0;

    if (BlockHasTag(bytes, "CGD")) {
        // The size test guards the unsigned subtraction, which would wrap for a tagged block of 4
        // or 5 bytes.
        if (bytes.size() < kGainTaggedHeader || (bytes.size() - kGainTaggedHeader) % kTaggedRecord != 0) {
            ThrowCalibrationDataCorrupt();
        }
        id = static_cast<std::int32_t>(LittleEndianAt(bytes, 4, 2));
        for (std::size_t offset = kGainTaggedHeader; offset < bytes.size(); offset += kTaggedRecord) {
            entries.push_back(Unpack(LittleEndianAt(bytes, offset, kGainModeKeyBytes),
                                     bytes.subspan(offset + kGainModeKeyBytes, kPairBytes)));
        }
    } else {
        if (bytes.size() < kGainLegacySize) {
            ThrowCalibrationDataCorrupt();
        }
        for (std::size_t i = 0; i < kGainLegacyModes.size(); ++i) {
            entries.push_back(Unpack(kGainLegacyModes[i], bytes.subspan(i * kPairBytes, kPairBytes)));
        }
    }
    m_nId = id;
    for (const StGainEntry& entry : entries) {
        m_Gains[entry.mode] = entry.gain;
        m_SecondValues[entry.mode] = entry.second;
    }
}

void ClCalibrateGainData::Write(ClStream& stream)
{
    for (const std::uint64_t mode : kGainLegacyModes) {
        const auto gain = static_cast<std::uint32_t>(m_Gains[mode]);
        const auto second = static_cast<std::uint32_t>(m_SecondValues[mode]);
        // Shifts 0, 8 and 16 undo Unpack; bits from 24 up are dropped.
        for (int shift = 0; shift < 24; shift += 8) {
            stream.WriteUInt8(static_cast<std::uint8_t>(gain >> shift));
            stream.WriteUInt8(static_cast<std::uint8_t>(second >> shift));
        }
    }
}

std::int32_t ClCalibrateGainData::GetGain(std::uint64_t mode)
{
    return m_Gains[mode];
}

std::int32_t ClCalibrateGainData::GetSecondValue(std::uint64_t mode) const
{
    const auto found = m_SecondValues.find(mode);
    return found != m_SecondValues.end() ? found->second : 0;
}
