/*
 * Plays the device end of a bulk command protocol in memory. OnWrite records a command and passes
 * it to Answer, which picks the reply for pipe 0x82 by the first byte; breaches are collected as
 * text instead of thrown. The free builder functions produce EEPROM images and blocks that a test
 * places in the model, and command 0x9C then serves them piece by piece. Delays and failed reads
 * are scheduled on the transport through the weak pointer set by Attach, so they need an attached
 * device that is still alive.
 */
#include "support/SimKM1Device.h"

#include "foundation/CRC32.h"
#include "foundation/TextConversion.h"
#include "usb/KM1Scanner.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::uint8_t kUnwritten = 0xEE;

// Stores the low `count` bytes of the value, lowest first: 0x0123 with count 2 becomes 23 01. An
// index past the end throws std::out_of_range, as the vector is never grown here.
void PutLittle(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (8 * i));
}

// A length below 8 cuts the signature short. From byte 8 on the pattern wraps at 256: with seed
// 0x11, byte 8 is 17 + 8 * 31 = 265, stored as 9.
std::vector<std::uint8_t> Signed(std::size_t length, const std::uint8_t (&signature)[8], std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = i < 8 ? signature[i] : static_cast<std::uint8_t>(seed + i * 31);
    return bytes;
}

// Each byte is followed by a space, the last one too, so callers append the next word directly:
// "command 98 of 1 bytes".
std::string Hex(std::span<const std::uint8_t> bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const auto b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
        text += ' ';
    }
    return text;
}

} // namespace

std::vector<std::uint8_t> Km1CalibrationRecord(std::size_t length)
{
    static const std::uint8_t signature[8] = {'C', 'A', 'L', 0, 'G', 'E', 'O', 0};
    return Signed(length, signature, 0x11);
}

std::vector<std::uint8_t> Km1InfoBlock(std::size_t length, char version)
{
    const std::uint8_t signature[8] = {'N', 'F', 'O', 0, '0', '0', static_cast<std::uint8_t>(version), 0};
    return Signed(length, signature, 0x5A);
}

std::vector<std::uint8_t> Km1DatedInfoBlock(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour,
                                            std::uint8_t minute, std::uint8_t second, const std::string& text)
{
    std::vector<std::uint8_t> block{'N', 'F', 'O', 0, '0', '0', '1', 0};
    // The fixed part is 17 bytes: signature 0-7, year 8-9, month to second 10-14, text length
    // 15-16. The text is appended after the resize and so begins at byte 17.
    block.resize(17);
    PutLittle(block, 8, year, 2);
    block[10] = month;
    block[11] = day;
    block[12] = hour;
    block[13] = minute;
    block[14] = second;
    PutLittle(block, 15, static_cast<std::uint16_t>(text.size()), 2);
    block.insert(block.end(), text.begin(), text.end());
    return block;
}

// Lays the parts out one after another, each position depending on the sizes before it. With n = 0
// and a 100-byte record, L is at 21, the record at 25-124, M at 125, its checksum at 127 and the
// info block at 129.
std::vector<std::uint8_t> BuildKm1Eeprom(const SimKM1EepromLayout& layout)
{
    std::vector<std::uint8_t> bytes(layout.kib * 1024, kUnwritten);
    const auto fits = [&](std::size_t end) {
        if (end > bytes.size())
            throw std::length_error("the calibration block does not fit the EEPROM");
    };
    fits(21);
    for (std::size_t i = 0; i < 3; ++i)
        bytes[4 + i] = i < layout.header.size() ? static_cast<std::uint8_t>(layout.header[i]) : 0;
    const std::size_t n = layout.variableLength;
    bytes[20] = layout.variableLength;
    // Checked before anything past byte 20 is written, because fill_n and copy do not check bounds
    // themselves.
    fits(25 + n + layout.record.size());
    std::fill_n(bytes.begin() + 21, n, 0x42);
    PutLittle(bytes, 21 + n, layout.recordLength.value_or(static_cast<std::uint32_t>(layout.record.size())), 4);
    std::copy(layout.record.begin(), layout.record.end(), bytes.begin() + static_cast<std::ptrdiff_t>(25 + n));
    // Without an info block the bytes after the record keep the 0xEE filler, so no valid-looking
    // zero length appears there.
    if (!layout.info)
        return bytes;
    // The position follows the record's real size. An overridden recordLength changes only the
    // stored number, so a reader that trusts it looks for M elsewhere.
    const std::size_t at = 25 + n + layout.record.size();
    fits(at + 4 + layout.info->size());
    const auto m = layout.infoLength.value_or(static_cast<std::uint16_t>(layout.info->size()));
    PutLittle(bytes, at, m, 2);
    // The checksum covers only the two stored bytes of M, not the info block. When it must be
    // wrong the complement is stored, which differs in every bit and so can never match by chance.
    std::uint16_t crc = 0xFFFF;
    UpdateCrc16(crc, bytes.data() + at, 2);
    PutLittle(bytes, at + 2, layout.crcOk ? crc : static_cast<std::uint16_t>(~crc), 2);
    std::copy(layout.info->begin(), layout.info->end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
    return bytes;
}

SimKM1Device::SimKM1Device(SimKM1Identity id) : identity(id) {}

// Counts commands as written, including those with a wrong length or listed in `unanswered`, since
// OnWrite records before it judges.
std::size_t SimKM1Device::CommandCount(std::uint8_t code) const
{
    return static_cast<std::size_t>(std::count_if(m_Commands.begin(), m_Commands.end(),
                                                  [code](const auto& c) { return !c.empty() && c[0] == code; }));
}

std::vector<std::uint8_t> SimKM1Device::InfoBlock() const
{
    std::vector<std::uint8_t> block(kBlock, 0);
    const SimKM1Identity& id = identity;
    block[0] = id.firmwareMinor;
    block[1] = id.firmwareMajor;
    block[2] = id.hardwareMinor;
    block[3] = id.hardwareMajor;
    // The sides go high byte first, unlike the little-endian EEPROM fields: 40 is stored as 00 28.
    block[4] = static_cast<std::uint8_t>(id.firstSide >> 8);
    block[5] = static_cast<std::uint8_t>(id.firstSide);
    block[6] = static_cast<std::uint8_t>(id.secondSide >> 8);
    block[7] = static_cast<std::uint8_t>(id.secondSide);
    block[8] = static_cast<std::uint8_t>(0xF0 | (id.orientation & 3)); // high bits are not the orientation
    block[9] = static_cast<std::uint8_t>(0x01 | (id.flip ? 2 : 0));
    block[19] = id.leds ? 1 : 0;
    block[23] = id.modelCode;
    block[24] = id.controlBytes ? 1 : 0;
    block[25] = id.requiredFlag;
    block[26] = id.eepromKiB;
    block[30] = id.hardwareBuild;
    block[31] = id.firmwareBuild;
    block[32] = id.secondMemoryKiB;
    return block;
}

std::pair<std::uint16_t, std::uint16_t> SimKM1Device::FrameSides() const
{
    // Orientations 1 and 3 exchange the sides, so 40 x 30 becomes 30 x 40. The fixed height below
    // is applied after the exchange and therefore holds for every orientation.
    const bool swapped = (identity.orientation & 3) == 1 || (identity.orientation & 3) == 3;
    std::uint16_t width = swapped ? identity.secondSide : identity.firstSide;
    std::uint16_t height = swapped ? identity.firstSide : identity.secondSide;
    if (identity.modelCode == 1 || identity.modelCode == 4)
        height = 960; // the first two revisions' sensor, whatever the block says
    return {width, height};
}

// Rows are stored one after another and values wrap at 256. With seed 0, sample (2, 1) is 2 * 7 +
// 13 = 27.
std::vector<std::uint8_t> SimKM1Device::Frame(std::size_t width, std::size_t height, std::uint8_t seed)
{
    std::vector<std::uint8_t> frame(width * height);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            frame[y * width + x] = static_cast<std::uint8_t>(x * 7 + y * 13 + seed);
    return frame;
}

// The declared size in the identity decides: a shorter image is padded with 0xEE, a longer one is
// cut off.
std::vector<std::uint8_t> SimKM1Device::EepromBytes() const
{
    std::vector<std::uint8_t> bytes = eeprom;
    bytes.resize(std::size_t{identity.eepromKiB} * 1024, kUnwritten);
    return bytes;
}

void SimKM1Device::InjectStale(std::size_t blocks, std::chrono::milliseconds delay)
{
    if (const auto device = m_pDevice.lock())
        device->Inject(0x82, std::vector<std::uint8_t>(blocks * kBlock, 0x5E), delay);
}

std::vector<SimBulkReply> SimKM1Device::OnWrite(std::uint8_t pipe, std::span<const std::uint8_t> data)
{
    m_Commands.emplace_back(data.begin(), data.end());
    if (pipe != 0x01) {
        Violation("write on pipe " + std::to_string(pipe));
        return {};
    }
    // The command is carried out even if its code is in `unanswered`; only the reply is dropped.
    // LEDs, control writes, capture counts and violations change all the same.
    auto replies = Answer(data);
    if (!data.empty() && unanswered.contains(data[0]))
        replies.clear();
    const auto device = m_pDevice.lock();
    if (device && latency.count() > 0 && !replies.empty())
        device->LateReplyTo(device->Count(SimTransfer::PipeWrite), latency);
    return replies;
}

std::vector<SimBulkReply> SimKM1Device::Image(std::size_t width, std::size_t height, std::uint8_t seed)
{
    // Counted before the failure check, so Captures() includes failed captures. With failCaptures
    // = 2 the next two fail and the third delivers a frame.
    ++m_nCaptures;
    if (failCaptures > 0) {
        --failCaptures;
        // The device reports an error on the IN pipe in place of the frame.
        if (const auto device = m_pDevice.lock())
            device->RefuseTransfer(SimTransfer::PipeRead, device->Count(SimTransfer::PipeRead) + 1,
                                   WinError::kGenFailure);
        return {};
    }
    auto frame = frames ? frames(width, height, seed) : Frame(width, height, seed);
    // The minimum keeps the unsigned subtraction from wrapping: a 1200-byte frame short by 100 has
    // 1100 bytes, and one short by 5000 is empty.
    frame.resize(frame.size() - std::min(shortFrameBy, frame.size()));
    return {{0x82, std::move(frame)}};
}

std::vector<SimBulkReply> SimKM1Device::Answer(std::span<const std::uint8_t> c)
{
    // Brings a reply to exactly 512 bytes, filling with zeros or cutting the excess. Image frames
    // bypass this and keep their own length.
    const auto block = [](std::vector<std::uint8_t> bytes) {
        bytes.resize(kBlock, 0);
        return std::vector<SimBulkReply>{{0x82, std::move(bytes)}};
    };
    const auto expect = [&](std::size_t size) {
        if (c.size() != size)
            Violation("command " + Hex(c) + "of " + std::to_string(c.size()) + " bytes");
        return c.size() == size;
    };
    switch (c[0]) {
        case 0xE0:
            return expect(1) ? block(InfoBlock()) : std::vector<SimBulkReply>{};
        case 0x98:
            return expect(2) ? block(std::vector<std::uint8_t>(serial.begin(), serial.end()))
                             : std::vector<SimBulkReply>{};
        case 0x50:
            return expect(1) ? block(std::vector<std::uint8_t>(control.begin(), control.end()))
                             : std::vector<SimBulkReply>{};
        case 0x40:
            // The seven bytes after the code are only recorded. `control` stays as it was, so a
            // later 0x50 still answers the test's value.
            if (expect(8)) {
                std::array<std::uint8_t, 7> written{};
                std::copy_n(c.begin() + 1, 7, written.begin());
                m_ControlWrites.push_back(written);
            }
            return {};
        case 0xDD:
            if (expect(3))
                m_Leds = {c[1], c[2]};
            return {};
        case 0x6B: {
            if (!expect(2))
                return {};
            const auto [width, height] = FrameSides();
            return Image(width, height, c[1]);
        }
        case 0x37:
            if (!expect(13))
                return {};
            // Width and height come high byte first (01 2C is 300), and byte 2 becomes the seed of
            // the frame.
            return Image(std::size_t(c[5] << 8 | c[6]), std::size_t(c[7] << 8 | c[8]), c[2]);
        case 0x9C: {
            if (!expect(4))
                return {};
            // The offset comes low byte first: 40 01 is 320.
            const std::size_t offset = std::size_t{c[2]} | std::size_t{c[3]} << 8;
            const std::size_t length = c[1];
            const auto bytes = EepromBytes();
            // A read may end exactly at the declared size: in 4096 bytes, offset 4064 with length
            // 32 passes and 33 does not. A refused read still gets a block of zeros, so the host
            // sees an answer, and does not move the read end.
            if (length > 64 || offset + length > bytes.size()) {
                Violation("EEPROM read " + Hex(c));
                return block({});
            }
            m_nEepromReadEnd = std::max(m_nEepromReadEnd, offset + length);
            return block(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                                   bytes.begin() + static_cast<std::ptrdiff_t>(offset + length)));
        }
        default:
            Violation("unknown command " + Hex(c));
            return {};
    }
}

SimKM1 AddSimulatedKM1(STTestPlatform& test, const SimKM1Options& options)
{
    SimKM1 km1;
    km1.path = options.path;
    km1.model = std::make_shared<SimKM1Device>(options.identity);
    km1.bulk = std::make_shared<SimBulkDevice>(km1.model);
    // The bulk device takes the model in its constructor, so the model's pointer back can only be
    // set afterwards.
    km1.model->Attach(km1.bulk);

    SimUsbDevice device = SimUsbDevice::Make(options.vendorId, options.productId, options.manufacturer, options.product,
                                             options.usbSerial);
    auto [attached, port] = test.pUsb->AttachToFreePort(std::move(device));
    // The key is extended before it is copied, so the bulk listing below receives it with the port
    // number.
    attached.driverKey += u"\\" + Utf8ToWide(std::to_string(port)); // one key per port
    const std::u16string key = attached.driverKey;
    test.pUsb->AddBulkDevice(ClKM1Scanner::InterfaceClass(), options.path, km1.bulk, key);
    return km1;
}
