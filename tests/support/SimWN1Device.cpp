/*
 * Plays the scanner's side of the WN1 protocol: a written report is checked, logged and turned
 * into a reply, and a capture opens a run of 24 image blocks that physical-descriptor requests
 * then drain. The order counts: the chip id is read first, since commands sent before that must
 * carry a zero id, then 0x08 arms the scanner, 0x1A polls it and 0x1E captures. A breach doesn't
 * stop the exchange but is noted as text, and Violations() adds the mismatched replies it finds in
 * the transport's log.
 */
#include "support/SimWN1Device.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

constexpr std::size_t kReportSize = 65;
constexpr std::size_t kCode = 8;
constexpr std::size_t kArgument = 9;
constexpr std::uint8_t kChipIdRequest = 0xFF;
// 256 * 360 / 2 = 46080 bytes per half. Eleven blocks of 4096 carry 45056 of them, so the twelfth
// holds the last 1024.
constexpr std::size_t kHalfBytes = SimWN1Device::kWidth * SimWN1Device::kHeight / 2;
constexpr std::size_t kBlocksPerHalf = SimWN1Device::kBlocks / 2;
constexpr std::size_t kRowHalf = SimWN1Device::kWidth / 2;

std::string WN1Hex(std::uint8_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Zero-padded to `size` with no terminator required; longer text is cut.
std::vector<std::uint8_t> Text(const char* text, std::size_t size)
{
    std::vector<std::uint8_t> block(size);
    std::copy_n(text, std::min(size, std::char_traits<char>::length(text)), block.begin());
    return block;
}

bool AllEqual(std::span<const std::uint8_t> bytes, std::uint8_t value)
{
    return std::all_of(bytes.begin(), bytes.end(), [value](std::uint8_t b) { return b == value; });
}

} // namespace

SimWN1Device::SimWN1Device()
{
    infoBlocks[0] = Text("12345678", 56);
    infoBlocks[1] = Text("FingerScan", 56);
    infoBlocks[2] = std::vector<std::uint8_t>(56);
    for (std::size_t i = 0; i < infoBlocks[2].size(); ++i)
        infoBlocks[2][i] = static_cast<std::uint8_t>(0xA0 + i);
    for (auto& image : images)
        image.resize(kWidth * kHeight);
    // Row and column both move every pixel, so a swapped half, row or column shows.
    for (std::size_t r = 0; r < kHeight; ++r) {
        for (std::size_t c = 0; c < kWidth; ++c) {
            // The cast wraps modulo 256: row 1, column 128 gives 7 + 384 + 64 = 455, stored as
            // 199.
            images[0][r * kWidth + c] = static_cast<std::uint8_t>(r * 7 + c * 3 + (c >= kRowHalf ? 0x40 : 0));
            images[1][r * kWidth + c] = static_cast<std::uint8_t>(255 - images[0][r * kWidth + c]);
        }
    }
}

std::vector<std::uint8_t> SimWN1Device::Block(const Image& image, std::size_t k)
{
    // Half 1 is the right half of every row, half 2 the left half.
    const std::size_t column = k < kBlocksPerHalf ? kRowHalf : 0;
    const std::size_t start = (k % kBlocksPerHalf) * kBlockBytes;
    std::vector<std::uint8_t> block(kBlockBytes, 0xEE); // past the half's end: filler
    for (std::size_t i = 0; i < kBlockBytes && start + i < kHalfBytes; ++i) {
        // `at` counts pixels of the half image, 128 to a row: block 13, byte 130 gives 4096 + 130
        // = 4226, so row 33, column 2 of the left half.
        const std::size_t at = start + i;
        block[i] = image[(at / kRowHalf) * kWidth + column + at % kRowHalf];
    }
    return block;
}

void SimWN1Device::Check(bool condition, const std::string& text)
{
    if (!condition)
        m_Violations.push_back(text);
}

std::vector<SimReport> SimWN1Device::OnOutputReport(std::span<const std::uint8_t> report)
{
    if (report.size() != kReportSize) {
        m_Violations.push_back("report of " + std::to_string(report.size()) + " bytes");
        return {};
    }
    Check(report[0] == 0, "report id " + WN1Hex(report[0]));
    // Tested before the id check below, which 0xFF in the id bytes would normally fail.
    if (AllEqual(report.subspan(1), 0xFF)) {
        m_Commands.push_back(kChipIdRequest);
        m_bChipIdRead = true;
        return Reply(kChipIdRequest, report);
    }
    const std::uint8_t code = report[kCode];
    m_Commands.push_back(code);
    std::array<std::uint8_t, 6> expected{};
    if (m_bChipIdRead)
        expected = chipId;
    Check(std::equal(expected.begin(), expected.end(), report.begin() + 1), "chip id of command " + WN1Hex(code));
    Check(report[7] == 0, "byte 7 of command " + WN1Hex(code));
    // These two commands carry an argument in byte 9, so their zero check starts at byte 10.
    const bool hasArgument = code == 0x02 || code == 0x1E;
    Check(AllEqual(report.subspan(hasArgument ? kArgument + 1 : kArgument), 0), "arguments of command " + WN1Hex(code));
    return Reply(code, report);
}

// Applies the command's effect on the state first and settles the delivery at the end, so a
// command whose reply is withheld or late has still taken effect.
std::vector<SimReport> SimWN1Device::Reply(std::uint8_t code, std::span<const std::uint8_t> report)
{
    SimReport reply(kReportSize);
    std::copy(chipId.begin(), chipId.end(), reply.begin() + 1);
    reply[kCode] = code;
    std::uint8_t* const data = reply.data() + kArgument;
    switch (code) {
        case kChipIdRequest:
            break;
        case 0x02: {
            const auto it = registers.find(report[kArgument]);
            // The value goes to byte 10 of the reply; byte 9 stays 0, and a register the map lacks
            // reads as 0.
            data[1] = it == registers.end() ? 0 : it->second;
            break;
        }
        case 0x04:
            std::copy(versions.begin(), versions.end(), data);
            break;
        case 0x08:
            data[0] = initReply;
            m_bArmed = initReply == 0xFF;
            break;
        case 0x10:
            m_bArmed = false;
            m_NextBlock.reset();
            break;
        case 0x12:
        case 0x14:
        case 0x21: {
            const auto& block = infoBlocks[code == 0x12 ? 0 : code == 0x14 ? 1 : 2];
            std::copy_n(block.begin(), std::min<std::size_t>(block.size(), 56), data);
            break;
        }
        case 0x1A:
            data[0] = m_bArmed && ready ? 0xFF : 0x00;
            break;
        case 0x1E:
            Check(report[kArgument] == 0x01, "capture argument " + WN1Hex(report[kArgument]));
            Check(m_bArmed && ready, "capture while not armed and ready");
            Check(!m_NextBlock, "capture while an image is being sent");
            // Set even when a check above failed, so the blocks still flow. Returning here skips
            // the delay lookup: a capture has no reply to withhold.
            m_NextBlock = 0;
            ++m_nCaptures;
            return {};
        default:
            m_Violations.push_back("unknown command " + WN1Hex(code));
            return {};
    }
    // No entry: reply at once. Entry without a delay: no reply. Entry with a delay: the transport
    // gets the reply injected later.
    const auto delay = m_ReplyDelay.find(code);
    if (delay == m_ReplyDelay.end())
        return {reply};
    if (delay->second) {
        if (const auto device = m_pDevice.lock())
            device->Inject(std::move(reply), *delay->second);
    }
    return {};
}

std::optional<std::vector<std::uint8_t>> SimWN1Device::OnPhysicalDescriptor()
{
    if (!m_NextBlock) {
        m_Violations.push_back("physical descriptor without a capture");
        return std::nullopt;
    }
    // Advanced before the faults below, so a failed block is used up and the next request gets k +
    // 1. After block 23 the sequence closes and a new capture is allowed.
    const std::size_t k = (*m_NextBlock)++;
    if (*m_NextBlock == kBlocks)
        m_NextBlock.reset();
    if (m_DisconnectAt == k) {
        if (const auto device = m_pDevice.lock())
            device->Disconnect();
        return std::nullopt;
    }
    std::vector<std::uint8_t> block = Block(images[(m_nCaptures - 1) % images.size()], k);
    if (shortLastBlocks && k % kBlocksPerHalf == kBlocksPerHalf - 1)
        block.resize(kLastBlockBytes);
    // Applied last, so a length set for block 11 or 23 overrides shortLastBlocks.
    if (const auto fault = m_BlockFaults.find(k); fault != m_BlockFaults.end()) {
        if (!fault->second)
            return std::nullopt;
        block.resize(*fault->second);
    }
    return block;
}

std::vector<std::string> SimWN1Device::Violations() const
{
    // Works on a copy, so repeated calls don't pile up the entries found in the log.
    std::vector<std::string> violations = m_Violations;
    const auto device = m_pDevice.lock();
    if (!device)
        return violations;
    // Every reply read must answer the command written last.
    std::optional<std::uint8_t> lastCode;
    for (const SimTransferRecord& record : device->Log()) {
        if (record.kind == SimTransfer::HidWrite && record.data.size() == kReportSize)
            lastCode = record.data[kCode];
        if (record.kind == SimTransfer::HidRead && record.data.size() > kCode &&
            (!lastCode || record.data[kCode] != *lastCode))
            violations.push_back("reply to " + WN1Hex(record.data[kCode]) + " read for command " +
                                 (lastCode ? WN1Hex(*lastCode) : std::string("none")));
    }
    return violations;
}

SimWN1 AddSimulatedWN1(STTestPlatform& test, const std::string& path, std::uint16_t vendorId, std::uint16_t productId)
{
    SimWN1 wn1;
    wn1.path = path;
    wn1.model = std::make_shared<SimWN1Device>();
    wn1.hid = std::make_shared<SimHidDevice>(wn1.model, HidAttributes{vendorId, productId, 0x0100}, u"12345678");
    // The transport was given the model as a shared pointer; the model keeps a weak one back, so
    // the two don't keep each other alive.
    wn1.model->Attach(wn1.hid);
    test.pUsb->AddHidDevice(path, wn1.hid);

    // No product string: the run names the maker's WN1 itself.
    test.pUsb->AttachToFreePort(SimUsbDevice::Make(vendorId, productId, "ZELMORIX", "", "12345678"), 1);
    return wn1;
}

SimWN1Session::SimWN1Session(const STTestPlatform& test, const SimWN1& wn1) : hid(test.platform)
{
    STUSBDeviceEntry entry;
    entry.m_strDevicePath = wn1.path;
    hid.Open(entry);
}
