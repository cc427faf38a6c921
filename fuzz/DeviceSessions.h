#pragma once

#include "FuzzInput.h"
#include "foundation/Bitmap.h"
#include "foundation/Exception.h"
#include "support/RunFixture.h"
#include "support/SimulatedUsbIo.h"
#include "usb/KM1Scanner.h"
#include "usb/WN1USBProtocol.h"
#include "usb/WinHIDInterface.h"
#include "usb/WinUSBInterface.h"
#include "platform/ZelmorixIds.h"

#include <list>
#include <memory>
#include <stdexcept>

// The devices behind the reply-parser targets. A scripted model answers every command from the
// fuzz input; a recording model passes the commands to a simulated scanner and writes its answers
// in the same framing, which is how the seed writer makes the seeds.

// Bulk: per OUT write a count (0-3) of IN transfers, each a piece.
class ScriptedBulk : public SimBulkModel
{
public:
    explicit ScriptedBulk(FuzzInput& input) : m_Input(input) {}
    std::vector<SimBulkReply> OnWrite(std::uint8_t, std::span<const std::uint8_t>) override
    {
        std::vector<SimBulkReply> replies(m_Input.Byte() % 4);
        for (SimBulkReply& reply : replies)
            reply.data = m_Input.Piece();
        return replies;
    }

private:
    FuzzInput& m_Input;
};

class RecordingBulk : public SimBulkModel
{
public:
    RecordingBulk(std::shared_ptr<SimBulkModel> device, FuzzOutput& out) : m_pDevice(std::move(device)), m_Out(out) {}
    std::vector<SimBulkReply> OnWrite(std::uint8_t pipe, std::span<const std::uint8_t> data) override
    {
        std::vector<SimBulkReply> replies = m_pDevice->OnWrite(pipe, data);
        if (replies.size() > 3)
            replies.resize(3);
        m_Out.Byte(static_cast<std::uint8_t>(replies.size()));
        for (const SimBulkReply& reply : replies)
            m_Out.Piece(reply.data);
        return replies;
    }

private:
    std::shared_ptr<SimBulkModel> m_pDevice;
    FuzzOutput& m_Out;
};

// HID: per output report a count (0-3) of input reports, each a piece; the physical descriptor is
// a piece after a byte whose low bit says whether the device stalls it.
class ScriptedHid : public SimHidModel
{
public:
    explicit ScriptedHid(FuzzInput& input) : m_Input(input) {}
    std::vector<SimReport> OnOutputReport(std::span<const std::uint8_t>) override
    {
        std::vector<SimReport> reports(m_Input.Byte() % 4);
        for (SimReport& report : reports)
            report = m_Input.Piece();
        return reports;
    }
    std::optional<std::vector<std::uint8_t>> OnPhysicalDescriptor() override
    {
        if ((m_Input.Byte() & 1) != 0)
            return std::nullopt;
        return m_Input.Piece();
    }

private:
    FuzzInput& m_Input;
};

class RecordingHid : public SimHidModel
{
public:
    RecordingHid(std::shared_ptr<SimHidModel> device, FuzzOutput& out) : m_pDevice(std::move(device)), m_Out(out) {}
    std::vector<SimReport> OnOutputReport(std::span<const std::uint8_t> report) override
    {
        std::vector<SimReport> replies = m_pDevice->OnOutputReport(report);
        if (replies.size() > 3)
            replies.resize(3);
        m_Out.Byte(static_cast<std::uint8_t>(replies.size()));
        for (const SimReport& reply : replies)
            m_Out.Piece(reply);
        return replies;
    }
    std::optional<std::vector<std::uint8_t>> OnPhysicalDescriptor() override
    {
        const std::optional<std::vector<std::uint8_t>> block = m_pDevice->OnPhysicalDescriptor();
        m_Out.Byte(block ? 0 : 1);
        if (block)
            m_Out.Piece(*block);
        return block;
    }

private:
    std::shared_ptr<SimHidModel> m_pDevice;
    FuzzOutput& m_Out;
};

inline constexpr const char* kFuzzKm1Path = "/dev/bus/usb/001/002:km1";
inline constexpr const char* kFuzzWn1Path = "/dev/hidraw0";

// A KM1 bulk device on the simulated tree and listed for the KM1 class.
inline std::shared_ptr<SimBulkDevice> AddKm1Device(STTestPlatform& test, std::shared_ptr<SimBulkModel> model)
{
    auto bulk = std::make_shared<SimBulkDevice>(std::move(model));
    auto [attached, port] =
        test.pUsb->AttachToFreePort(SimUsbDevice::Make(ZELMORIX_VID, 0x27, "ZELMORIX", "ZELMORIX KM1", "KM12345678"));
    (void)port;
    test.pUsb->AddBulkDevice(ClKM1Scanner::InterfaceClass(), kFuzzKm1Path, bulk, attached.driverKey);
    return bulk;
}

inline std::unique_ptr<ClKM1Scanner> OpenKm1(const STTestPlatform& test)
{
    ClWinUSBInterface usb(ClKM1Scanner::InterfaceClass(), test.platform);
    std::list<STUSBDeviceEntry> list;
    usb.Enumerate(list);
    for (const STUSBDeviceEntry& entry : list)
        if (entry.m_strDevicePath == kFuzzKm1Path) {
            auto scanner = std::make_unique<ClKM1Scanner>(test.platform);
            scanner->Open(entry, 1000);
            return scanner;
        }
    throw std::logic_error("the simulated KM1 is not listed");
}

// What the run asks of an opened KM1: identity, serial, a frame of its size, the EEPROM and its
// calibration block. Failures of the device are ClExceptions and end the session.
inline void UseKm1(ClKM1Scanner& scanner)
{
    KM1Version version{};
    scanner.GetFirmwareVersion(version);
    std::string serial;
    scanner.GetSerialNumber(serial);
    std::int32_t width = 0;
    std::int32_t height = 0;
    scanner.GetImageSize(width, height);
    if (width > 0 && height > 0 && width <= 2048 && height <= 2048) {
        const std::size_t rows = ClBitmap::StrideOf(8, width) * static_cast<std::size_t>(height);
        std::vector<std::uint8_t> block(sizeof(BITMAPINFOHEADER) + 1024 + rows);
        ClBitmap::InitHeader(block.data(), width, height, 8, 0);
        scanner.CaptureImage(block.data(), block.size(), 60, 0);
    }
    std::vector<std::uint8_t> calibration;
    std::vector<std::uint8_t> info;
    scanner.ReadCalibrationData(calibration, info);
    std::vector<std::uint8_t> eeprom;
    scanner.ReadEEPROM(eeprom);
}

// A WN1 HID device at kFuzzWn1Path.
inline std::shared_ptr<SimHidDevice> AddWn1Device(STTestPlatform& test, std::shared_ptr<SimHidModel> model)
{
    auto hid =
        std::make_shared<SimHidDevice>(std::move(model), HidAttributes{ZELMORIX_VID, 0x0032, 0x0100}, u"12345678");
    test.pUsb->AddHidDevice(kFuzzWn1Path, hid);
    return hid;
}

// The WN1 commands the run sends, in its order, with the image read last.
inline void UseWn1(const STTestPlatform& test)
{
    ClWinHIDInterface hid(test.platform);
    STUSBDeviceEntry entry;
    entry.m_strDevicePath = kFuzzWn1Path;
    hid.Open(entry);
    ClWN1USBProtocol protocol(&hid);
    protocol.ReadChipId();
    protocol.InitDevice();
    std::int32_t n[4] = {};
    protocol.ReadDeviceInfo(n[0], n[1], n[2], n[3]);
    protocol.ReadRegister(28);
    for (std::uint32_t block = 0; block < 3; ++block) {
        std::uint8_t info[ClWN1USBProtocol::kMaxInfoBytes];
        protocol.ReadInfoBlock(block, info, sizeof info);
    }
    if (protocol.IsReady()) {
        std::vector<std::uint8_t> image(ClWN1USBProtocol::kImageBytes);
        protocol.ReadImage(image.data());
    }
    protocol.ReleaseDevice();
}
