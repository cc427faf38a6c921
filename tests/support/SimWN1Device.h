#pragma once

// A simulated WN1 fingerprint scanner: the behaviour behind a SimHidDevice. It answers the
// scanner's 65-byte command reports, serves its image as physical-descriptor blocks and notes
// every report that breaks the protocol.
//
//   SimWN1& wn1 = AddSimulatedWN1(test);          // listed, on the USB tree, ready to open
//   wn1.model->registers[28] = 0;                // a scanner whose LED brightness reads 0
//   wn1.model->NoReplyTo(0x1A);                  // IsReady never answered
//   ... EXPECT_TRUE(wn1.model->Violations().empty());

#include "support/RunFixture.h"
#include "support/SimulatedUsbIo.h"
#include "usb/WN1USBProtocol.h"
#include "usb/WinHIDInterface.h"
#include "platform/ZelmorixIds.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class SimWN1Device : public SimHidModel
{
public:
    static constexpr std::size_t kWidth = 256;
    static constexpr std::size_t kHeight = 360;
    static constexpr std::size_t kBlocks = 24;
    static constexpr std::size_t kBlockBytes = 4096;
    using Image = std::vector<std::uint8_t>; // kHeight rows of kWidth bytes

    SimWN1Device();

    // ---- what the scanner holds ----
    std::array<std::uint8_t, 6> chipId{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    std::map<std::uint8_t, std::uint8_t> registers{{28, 0x10}};
    std::array<std::uint8_t, 4> versions{1, 2, 3, 4};
    std::array<std::vector<std::uint8_t>, 3> infoBlocks; // block 0 "12345678", 1 "FingerScan", 2 32 bytes
    bool ready = true;
    std::uint8_t initReply = 0xFF; // byte 9 of the InitDevice reply
    // Captures deliver images[0], images[1], images[0], ...: a row/column pattern and its inverse.
    std::array<Image, 2> images;
    // The twelfth block of each half carries only the kLastBlockBytes the image uses, as some
    // scanners send it; otherwise every block is whole.
    bool shortLastBlocks = false;
    static constexpr std::size_t kLastBlockBytes = 1024;

    // ---- faults, by command code ----
    void NoReplyTo(std::uint8_t code) { m_ReplyDelay[code] = std::nullopt; }
    void LateReplyTo(std::uint8_t code, std::chrono::milliseconds delay) { m_ReplyDelay[code] = delay; }
    // Block k (0-based, 0..23) of every capture fails, or arrives with `bytes` bytes only.
    void FailBlock(std::size_t k) { m_BlockFaults[k] = std::nullopt; }
    void ShortBlock(std::size_t k, std::size_t bytes) { m_BlockFaults[k] = bytes; }
    // The scanner is unplugged when block k of a capture is asked for.
    void DisconnectAtBlock(std::size_t k) { m_DisconnectAt = k; }

    // ---- what happened ----
    bool Armed() const { return m_bArmed; }
    std::size_t Captures() const { return m_nCaptures; }
    // Command codes in the order they arrived (0xFF: the chip-id request).
    const std::vector<std::uint8_t>& Commands() const { return m_Commands; }
    // Protocol breaches seen in the reports, and replies read by another command than their own.
    std::vector<std::string> Violations() const;

    // The transport it sits on; set by AddSimulatedWN1 (or by a test that builds its own).
    void Attach(const std::shared_ptr<SimHidDevice>& device) { m_pDevice = device; }

    std::vector<SimReport> OnOutputReport(std::span<const std::uint8_t> report) override;
    std::optional<std::vector<std::uint8_t>> OnPhysicalDescriptor() override;

    // Block k as the scanner sends it for `image`: half 1 holds img[r][128 + c] in blocks 0..11,
    // half 2 img[r][c] in blocks 12..23.
    static std::vector<std::uint8_t> Block(const Image& image, std::size_t k);

private:
    std::vector<SimReport> Reply(std::uint8_t code, std::span<const std::uint8_t> report);
    void Check(bool condition, const std::string& text);

    std::weak_ptr<SimHidDevice> m_pDevice;
    std::map<std::uint8_t, std::optional<std::chrono::milliseconds>> m_ReplyDelay;
    std::map<std::size_t, std::optional<std::size_t>> m_BlockFaults;
    std::optional<std::size_t> m_DisconnectAt;
    bool m_bChipIdRead = false;
    bool m_bArmed = false;
    std::optional<std::size_t> m_NextBlock; // set while an image is being sent
    std::size_t m_nCaptures = 0;
    std::vector<std::uint8_t> m_Commands;
    std::vector<std::string> m_Violations;
};

struct SimWN1
{
    std::shared_ptr<SimWN1Device> model;
    std::shared_ptr<SimHidDevice> hid;
    std::string path;
};

// A WN1 behind the simulated HID transport at `path` and on the simulated USB tree (the first free
// port of bus 1), with the maker's name and no product string, as the run expects of a WN1.
SimWN1 AddSimulatedWN1(STTestPlatform& test, const std::string& path = "/dev/hidraw0",
                       std::uint16_t vendorId = ZELMORIX_VID, std::uint16_t productId = 0x0032);

// The WN1 protocol on a HID interface opened at a simulated WN1's path.
struct SimWN1Session
{
    SimWN1Session(const STTestPlatform& test, const SimWN1& wn1);

    ClWinHIDInterface hid;
    ClWN1USBProtocol protocol{&hid};
};
