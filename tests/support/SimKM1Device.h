#pragma once

// A simulated KM1 scanner: a model on the simulated bulk transport that answers the scanner's
// commands from named information fields, its serial, control bytes, EEPROM and LEDs, with
// deterministic frames, a reply latency and scheduled capture failures.
//
//   STTestPlatform test = MakeTestPlatform();
//   SimKM1 km1 = AddSimulatedKM1(test);      // on the USB tree and listed for the KM1 class
//   km1.model->eeprom = BuildKm1Eeprom({}); // a valid calibration block
//   km1.model->latency = std::chrono::milliseconds(1500);

#include "support/RunFixture.h"
#include "support/SimulatedUsbIo.h"
#include "platform/ZelmorixIds.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The information block's fields by name.
struct SimKM1Identity
{
    std::uint8_t firmwareMajor = 19, firmwareMinor = 0, firmwareBuild = 2;
    std::uint8_t hardwareMajor = 6, hardwareMinor = 0, hardwareBuild = 1;
    std::uint16_t firstSide = 40, secondSide = 30; // pixels
    std::uint8_t orientation = 0;                  // bits 0-1 of byte 8
    bool flip = false;                             // bit 1 of byte 9
    bool leds = true;
    std::uint8_t modelCode = 13;
    bool controlBytes = true;
    std::uint8_t requiredFlag = 1;
    std::uint8_t eepromKiB = 4;
    std::uint8_t secondMemoryKiB = 0;
};

// The calibration data block of the EEPROM. An empty header leaves byte 4 zero (no version).
struct SimKM1EepromLayout
{
    std::size_t kib = 4;
    std::string header = "001";
    std::uint8_t variableLength = 0;               // n
    std::vector<std::uint8_t> record;              // written at 25 + n; its length is L unless overridden
    std::optional<std::uint32_t> recordLength;     // a stored L that differs from the record's size
    std::optional<std::vector<std::uint8_t>> info; // nothing: no M, C or info block written
    std::optional<std::uint16_t> infoLength;       // a stored M that differs from the block's size
    bool crcOk = true;
};

// A geometric calibration record of `length` bytes with its signature (when it fits) and a pattern.
std::vector<std::uint8_t> Km1CalibrationRecord(std::size_t length);
// An info block of `length` bytes beginning "NFO\0" "00<version>\0".
std::vector<std::uint8_t> Km1InfoBlock(std::size_t length, char version = '1');
// An info block as a calibration station writes it: signature, date and time (UTC), text.
std::vector<std::uint8_t> Km1DatedInfoBlock(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour,
                                            std::uint8_t minute, std::uint8_t second, const std::string& text);
// The EEPROM image; bytes outside the block are 0xEE. Throws std::length_error when the block does
// not fit.
std::vector<std::uint8_t> BuildKm1Eeprom(const SimKM1EepromLayout& layout);

class SimKM1Device : public SimBulkModel
{
public:
    explicit SimKM1Device(SimKM1Identity identity = {});

    SimKM1Identity identity;
    std::string serial = "12345678"; // what command 0x98 answers (its first 8 bytes)
    std::array<std::uint8_t, 7> control{0x01, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<std::uint8_t> eeprom; // empty: 0xEE for every byte of the declared size
    std::chrono::milliseconds latency{0};
    std::size_t failCaptures = 0; // the next captures answer a failed IN transfer
    std::size_t shortFrameBy = 0; // frames arrive this many bytes short
    std::set<std::uint8_t> unanswered; // command codes taken but never answered (the host's read times out)
    // Frame contents in place of Frame(); the seed is as there (the window command's mode: 0 dark).
    std::function<std::vector<std::uint8_t>(std::size_t width, std::size_t height, std::uint8_t seed)> frames;

    std::array<std::uint8_t, 2> Leds() const { return m_Leds; }
    // Every command as it was written, in order.
    const std::vector<std::vector<std::uint8_t>>& Commands() const { return m_Commands; }
    std::size_t CommandCount(std::uint8_t code) const;
    // The control bytes written back with 0x40.
    const std::vector<std::array<std::uint8_t, 7>>& ControlWrites() const { return m_ControlWrites; }
    // End of the highest EEPROM byte read so far (0: none read).
    std::size_t EepromReadEnd() const { return m_nEepromReadEnd; }
    std::size_t Captures() const { return m_nCaptures; }
    // Protocol breaches: unknown commands, lengths that do not fit.
    const std::vector<std::string>& Violations() const { return m_Violations; }

    std::vector<std::uint8_t> InfoBlock() const;
    // The sides the full frame has, as the scanner sends it.
    std::pair<std::uint16_t, std::uint16_t> FrameSides() const;
    // Frame contents: sample (x, y) of a frame requested with `seed` (the dose, or the window mode).
    static std::vector<std::uint8_t> Frame(std::size_t width, std::size_t height, std::uint8_t seed);

    void Attach(const std::shared_ptr<SimBulkDevice>& device) { m_pDevice = device; }
    // Sends `blocks` 512-byte blocks on the IN pipe nobody asked for, arriving after `delay` (data
    // still coming from a former session when the host has flushed the pipe).
    void InjectStale(std::size_t blocks, std::chrono::milliseconds delay = std::chrono::milliseconds(10));

    std::vector<SimBulkReply> OnWrite(std::uint8_t pipe, std::span<const std::uint8_t> data) override;

private:
    std::vector<SimBulkReply> Answer(std::span<const std::uint8_t> command);
    std::vector<SimBulkReply> Image(std::size_t width, std::size_t height, std::uint8_t seed);
    std::vector<std::uint8_t> EepromBytes() const;
    void Violation(const std::string& text) { m_Violations.push_back(text); }

    std::weak_ptr<SimBulkDevice> m_pDevice;
    std::array<std::uint8_t, 2> m_Leds{};
    std::vector<std::vector<std::uint8_t>> m_Commands;
    std::vector<std::array<std::uint8_t, 7>> m_ControlWrites;
    std::size_t m_nEepromReadEnd = 0;
    std::size_t m_nCaptures = 0;
    std::vector<std::string> m_Violations;
};

struct SimKM1Options
{
    std::uint16_t vendorId = ZELMORIX_VID;
    std::uint16_t productId = 0x27;
    std::string usbSerial = "KM12345678"; // the string descriptor the listing reads
    std::string manufacturer = "ZELMORIX";
    std::string product = "ZELMORIX KM1";
    std::string path = "/dev/bus/usb/001/002:km1";
    SimKM1Identity identity;
};

struct SimKM1
{
    std::shared_ptr<SimKM1Device> model;
    std::shared_ptr<SimBulkDevice> bulk;
    std::string path;
};

// A KM1 on the first free port of bus 1 of the simulated tree, listed for the KM1 interface class.
SimKM1 AddSimulatedKM1(STTestPlatform& test, const SimKM1Options& options = {});
