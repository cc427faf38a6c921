/*
 * Reads a camera's flash through a stream into a calibration object and decides whether the result
 * is usable. Interpret clears the target, reads the identity texts, then checks the header,
 * derives the format version and walks the body's tagged items. Each later step relies on the
 * header bytes the earlier ones accepted, so their order matters. Identity fields survive a
 * corrupt calibration, because they are stored before the header is checked. The tables are handed
 * over last, and validity requires them, so a body that fails part way cannot count as valid.
 */
#include "sdk/QNS1CalibrationData.h"

#include <boost/crc.hpp>

#include <algorithm>
#include <cstring>
#include <regex>

#include "devicetest/LibraryThread.h"
#include "foundation/CRC32.h"
#include "foundation/Exception.h"
#include "foundation/MemStream.h"
#include "foundation/SDKLogger.h"
#include "foundation/SourceLocation.h"
#include "foundation/Stream.h"

namespace zelmorix::qns1 {

namespace {

constexpr std::uint8_t kTagWidth = 0;
constexpr std::uint8_t kTagHeight = 1;
constexpr std::uint8_t kTagFirstCoefficient = 20;
constexpr std::uint8_t kTagLastCoefficient = 26;
constexpr std::uint8_t kTagShortValue = 50;
constexpr std::uint8_t kTagValue = 51;
constexpr std::uint8_t kTagTable3 = 52;
constexpr std::uint8_t kTagTable2 = 53;
constexpr std::uint8_t kTagTable1 = 54;
constexpr std::uint8_t kTagEndOfRecord = 255;
// An item header: the tag and the 32-bit payload length.
constexpr std::uint64_t kItemHeaderSize = 5;

// Built once, on first use. ReadIdentity applies it with regex_match, so the whole text has to
// fit: "QNS1 AB123456" does, and one more digit does not.
const std::regex& SerialPattern()
{
    static const std::regex pattern("^QNS1 [[:alpha:]]{2}[0-9]{6}");
    return pattern;
}

// The little-endian value at the start of bytes; bytes it lacks count as 0.
template <class T>
T ValueAt(const std::uint8_t* pBytes, std::size_t nAvailable)
{
    // Starting from zero makes a short payload read as a smaller number: the two bytes 80 02 give
    // 640 as a 32-bit value. The copy keeps host byte order, so it needs a little-endian host, and
    // it works at unaligned addresses.
    T value{};
    if (nAvailable > 0)
        std::memcpy(&value, pBytes, std::min(nAvailable, sizeof(T)));
    return value;
}

template <class T, std::size_t N>
T ValueAt(const std::array<std::uint8_t, N>& bytes, std::size_t nOffset)
{
    // nOffset must not exceed N, or the subtraction wraps round. Offset 30 of the 32-byte header
    // leaves exactly the two bytes of the checksum.
    return ValueAt<T>(bytes.data() + nOffset, N - nOffset);
}

std::string TextUpToNul(const std::uint8_t* pBytes, std::size_t nMax)
{
    const auto* pChars = reinterpret_cast<const char*>(pBytes);
    // A text may fill its whole field without a terminator, so the length is capped at nMax.
    return {pChars, ::strnlen(pChars, nMax)};
}

std::vector<std::uint32_t> TableOf(const std::vector<std::uint8_t>& payload)
{
    // Only whole 32-bit entries count: a payload of 10 bytes gives two and drops the last two
    // bytes.
    std::vector<std::uint32_t> vTable(payload.size() / 4);
    if (!vTable.empty())
        std::memcpy(vTable.data(), payload.data(), vTable.size() * 4);
    return vTable;
}

// The exception carries the failing check's place, which the SDK log names.
[[noreturn]] void ThrowCorrupt(const char* szText, SourceLocation where = SourceLocation::current())
{
    throw ClException(szText, QRK_ERROR_CORRUPT_DATA, true, where.file_name(), static_cast<std::int32_t>(where.line()));
}

// The caller's byte order and short-read settings come back however Interpret ends.
class ClStreamSettings
{
public:
    // Each setter returns the previous setting, which the destructor puts back. With throwing on
    // short reads off, a short read leaves the caller's fill bytes in place.
    explicit ClStreamSettings(ClStream& stream)
        : m_Stream(stream), m_bBigEndian(stream.SetReadBigEndian(false)),
          m_bThrowOnShort(stream.SetThrowOnShortTransfer(false))
    {}
    ~ClStreamSettings()
    {
        m_Stream.SetReadBigEndian(m_bBigEndian);
        m_Stream.SetThrowOnShortTransfer(m_bThrowOnShort);
    }
    ClStreamSettings(const ClStreamSettings&) = delete;
    ClStreamSettings& operator=(const ClStreamSettings&) = delete;

private:
    ClStream& m_Stream;
    bool m_bBigEndian;
    bool m_bThrowOnShort;
};

} // namespace

void ClCalibrationData::Clear()
{
    m_mapResolutions.clear();
    m_pTables.reset();
    m_strSerialNumber.clear();
    m_strDeviceName = kDefaultDeviceName;
    m_nInfoValue = kDefaultInfoValue;
    m_strInfoText.clear();
    m_nVersion = 0;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> ClCalibrationData::GetResolutions() const
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> vResolutions;
    for (const auto& [key, calibration] : m_mapResolutions)
        vResolutions.emplace_back(key.nWidth, key.nHeight);
    return vResolutions;
}

void ClCalibrationData::SetResolutionData(STResolutionKey key, const STResolutionCalibration& calibration)
{
    // A later record for the same resolution replaces the earlier one.
    m_mapResolutions[key] = calibration;
}

bool ClCalibrationData::HasRequiredResolutions() const
{
    return m_pTables != nullptr && m_mapResolutions.contains({640, 480}) && m_mapResolutions.contains({1920, 1080});
}

bool ClCalibrationData::IsValid() const
{
    switch (m_nVersion) {
        case 1:
        case 2:
            return HasRequiredResolutions();
        case 3:
            // HasRequiredResolutions has to stay first: it rejects null tables before they are
            // dereferenced.
            return HasRequiredResolutions() && !m_pTables->m_aTable1.empty() && !m_pTables->m_aTable2.empty() &&
                   !m_pTables->m_aTable3.empty();
        default:
            return false;
    }
}

bool ClCalibrationDataInterpreter::Interpret(ClCalibrationData& data, ClStream& stream)
{
    // The private steps store their results through this pointer, so it is set before any of them
    // runs.
    m_pTarget = &data;
    data.Clear();
    const ClStreamSettings settings(stream);
    ReadIdentity(stream);

    // Seek answers a position or a status depending on the stream: it is no verdict here.
    stream.Seek(kHeaderOffset, 0);
    stream.ReadBytes(m_aHeader.data(), m_aHeader.size());
    try {
        CheckHeader();
        SetCalibrationDataVersion();
        ReadCalibrationRecords(stream);
    } catch (const ClExLibraryCallHung&) {
        // Not the data's fault: the camera's device fails.
        throw;
    } catch (const ClException& e) {
        SDKLogError("%s:%d - %s", e.GetSourceFile(), e.GetSourceLine(), e.what());
    }
    // An error logged above was thrown before SetTables, the last step, so the tables are still
    // null and the answer is false.
    return data.IsValid();
}

void ClCalibrationDataInterpreter::ReadIdentity(ClStream& stream)
{
    // Bytes a failed read leaves untouched read as erased flash.
    std::array<std::uint8_t, 32> serial;
    serial.fill(0xFF);
    stream.Seek(kSerialOffset, 0);
    stream.ReadBytes(serial.data(), serial.size());
    const std::string strSerial = TextUpToNul(serial.data(), serial.size());
    // An erased or malformed serial does not match, which leaves the serial number empty.
    if (std::regex_match(strSerial, SerialPattern()))
        m_pTarget->SetSerialNumber(strSerial);

    std::array<std::uint8_t, 64> name;
    name.fill(0xFF);
    stream.Seek(kDeviceNameOffset, 0);
    stream.ReadBytes(name.data(), name.size());
    // Only a first byte of 0xFF means unset. A name that starts with a zero byte is stored as an
    // empty text in place of the default.
    if (name[0] != 0xFF)
        m_pTarget->SetDeviceName(TextUpToNul(name.data(), name.size()));

    std::uint16_t nInfo = 0xFFFF;
    stream.Seek(kInfoValueOffset, 0);
    stream.ReadUInt16(nInfo);
    if (nInfo != 0xFFFF)
        m_pTarget->SetInfoValue(nInfo);

    std::array<std::uint8_t, 32> info;
    info.fill(0xFF);
    stream.Seek(kInfoTextOffset, 0);
    stream.ReadBytes(info.data(), info.size());
    if (info[0] != 0xFF)
        m_pTarget->SetInfoText(TextUpToNul(info.data(), info.size()));
}

void ClCalibrationDataInterpreter::CheckHeader() const
{
    std::size_t nCovered = 0;
    // The tag decides how much the checksum covers: the first 8 bytes for 1, the first 30 for 2,
    // which is everything before the checksum itself at offset 30.
    switch (ValueAt<std::uint32_t>(m_aHeader, 0)) {
        case 1:
            nCovered = 8;
            break;
        case 2:
            nCovered = 30;
            break;
        default:
            ThrowCorrupt("invalid calibration data, invalid header tag");
    }
    std::uint16_t nCrc = 0xFFFF;
    UpdateCrc16(nCrc, m_aHeader.data(), nCovered);
    if (nCrc != ValueAt<std::uint16_t>(m_aHeader, 30))
        ThrowCorrupt("invalid calibration data, header checksum missmatch");
}

void ClCalibrationDataInterpreter::SetCalibrationDataVersion()
{
    const bool bMarked = std::memcmp(m_aHeader.data() + 12, "VER", 3) == 0;
    // Without the "VER" mark the header tag is the version, and CheckHeader has let only 1 and 2
    // through. With it, byte 15 decides: 2 gives version 2, 7 is forced to 3, and 0 or 255 is
    // refused.
    const std::uint32_t nVersion = bMarked ? m_aHeader[15] : ValueAt<std::uint32_t>(m_aHeader, 0);
    if (nVersion == 0 || nVersion == 255)
        ThrowCorrupt("invalid calibration data");
    if (nVersion <= 3) {
        m_pTarget->SetVersion(static_cast<std::int32_t>(nVersion));
        return;
    }
    SDKLogDebug("%s:%d - %s unknown calibration data version, forcing V3", __FILE__, __LINE__,
                "SetCalibrationDataVersion");
    m_pTarget->SetVersion(3);
}

void ClCalibrationDataInterpreter::ReadCalibrationRecords(ClStream& stream)
{
    const std::uint64_t nLength = ValueAt<std::uint64_t>(m_aHeader, 4);
    // A length beyond the region is corrupt data, not a size to allocate.
    if (nLength > kMaxBodyLength)
        ThrowCorrupt("invalid calibration data");
    std::vector<std::uint8_t> vBody(nLength, 0);
    stream.Seek(kBodyOffset, 0);
    if (!vBody.empty())
        stream.ReadBytes(vBody.data(), vBody.size());

    // Only from version 3 on is the body compared with a CRC-32, kept at header offset 16.
    if (m_pTarget->GetVersion() >= 3) {
        boost::crc_32_type crc;
        crc.process_bytes(vBody.data(), vBody.size());
        if (crc.checksum() != ValueAt<std::uint32_t>(m_aHeader, 16))
            ThrowCorrupt("Missmatch data checksum");
    }

    ClMemStream body(vBody.data(), vBody.size(), false);
    body.SetReadBigEndian(false);
    // One set of tables serves the whole body, while the width, height and coefficients below
    // belong to the record being read.
    auto pTables = std::make_unique<STCalibrationTables>();
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
    STResolutionCalibration record;
    // Fewer than five bytes left cannot hold an item header, so they end the walk.
    while (body.GetSize() - body.Tell() >= kItemHeaderSize) {
        std::uint8_t nTag = 0;
        std::uint32_t nPayload = 0;
        body.ReadUInt8(nTag);
        body.ReadUInt32(nPayload);
        // The claimed length is cut to what the body still holds: an item claiming 100 bytes with
        // 12 left gets 12. This also bounds the allocation.
        std::vector<std::uint8_t> vPayload(std::min<std::uint64_t>(nPayload, body.GetSize() - body.Tell()));
        if (!vPayload.empty())
            body.ReadBytes(vPayload.data(), vPayload.size());
        const std::uint8_t* pValue = vPayload.data();
        const std::size_t nValue = vPayload.size();

        // The payload is already consumed here, so an unknown tag is skipped simply by matching no
        // branch.
        if (nTag == kTagWidth) {
            nWidth = ValueAt<std::int32_t>(pValue, nValue);
        } else if (nTag == kTagHeight) {
            nHeight = ValueAt<std::int32_t>(pValue, nValue);
        } else if (nTag >= kTagFirstCoefficient && nTag <= kTagLastCoefficient) {
            // Tags 20 to 26 map to indexes 0 to 6; a coefficient without an item keeps its
            // default.
            record.m_adCoefficients[nTag - kTagFirstCoefficient] = ValueAt<double>(pValue, nValue);
        } else if (nTag == kTagShortValue) {
            pTables->m_nShortValue = ValueAt<std::uint16_t>(pValue, nValue);
        } else if (nTag == kTagValue) {
            pTables->m_nValue = ValueAt<std::uint32_t>(pValue, nValue);
        } else if (nTag == kTagTable3) {
            pTables->m_aTable3 = TableOf(vPayload);
        } else if (nTag == kTagTable2) {
            pTables->m_aTable2 = TableOf(vPayload);
        } else if (nTag == kTagTable1) {
            pTables->m_aTable1 = TableOf(vPayload);
        } else if (nTag == kTagEndOfRecord) {
            // A record is stored only at its end tag and only with both dimensions set, so its
            // items may come in any order and an unfinished last record is dropped.
            if (nWidth != 0 && nHeight != 0)
                m_pTarget->SetResolutionData({static_cast<std::uint32_t>(nWidth), static_cast<std::uint32_t>(nHeight)},
                                             record);
            // Reset so that a following record cannot inherit a size or coefficients from this
            // one.
            nWidth = 0;
            nHeight = 0;
            record = STResolutionCalibration();
        }
    }
    // Set even when the body held no table items: versions 1 and 2 need the object to exist, not
    // its tables to be filled.
    m_pTarget->SetTables(std::move(pTables));
}

} // namespace zelmorix::qns1
