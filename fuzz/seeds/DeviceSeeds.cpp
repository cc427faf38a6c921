/*
 * Builds starting inputs for the targets that read system files, USB descriptors, debug messages,
 * an EEPROM and device replies. The file seeds pair with their targets by position, through the
 * same file lists. The reply seeds come from a whole session with a simulated device, run through
 * a recording transport that is given the FuzzOutput. DeviceSeedTargets ties the functions to the
 * target names.
 */
#include "DeviceSessions.h"
#include "SysfsTopology.h"
#include "SystemFactsFiles.h"
#include "UsbTopology.h"
#include "seeds/Seeds.h"
#include "support/SimKM1Device.h"
#include "support/SimWN1Device.h"

#include <fstream>
#include <iterator>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Seed> SystemFactsSeeds()
{
    const std::vector<std::string> texts = {
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
        "VERSION=\"12 (bookworm)\"\nID=debian\n",
        "MemTotal:       24576000 kB\nMemFree:         1200000 kB\nMemAvailable:   16000000 kB\n"
        "SwapTotal:       1000000 kB\nSwapFree:         900000 kB\n",
        "Package: libusb-1.0-0\nStatus: install ok installed\nVersion: 2:1.0.26-1\n\n"
        "Package: pcscd\nStatus: deinstall ok config-files\nVersion: 1.9.9-2\n",
        "usbhid 65536 0 - Live 0x0000000000000000\nxhci_hcd 311296 1 xhci_pci, Live 0x0000000000000000\n",
        "kernel/drivers/hid/usbhid/usbhid.ko: kernel/drivers/hid/hid.ko\nkernel/drivers/usb/host/xhci-hcd.ko:\n",
        "kernel/drivers/usb/core/usbcore.ko\n",
        "cpu  10 0 10 100 0 0 0 0 0 0\nbtime 1765700000\n",
        "0::/user.slice/user-1000.slice/session-3.scope\n",
        "0-7\n",
        "Etc/UTC\n",
        "ZELMORIX\n",
        "1.2.3\n",
    };
    FuzzOutput out;
    // Runs over the files, not the texts, because the target takes one text per file by position;
    // files past the last text get an empty one. A new text has to stand at its file's place in
    // the table.
    for (std::size_t i = 0; i < SystemFactsFiles().size(); ++i)
        out.Text(i < texts.size() ? texts[i] : std::string());
    return {{"debian", out.Bytes()}};
}

std::vector<Seed> UsbSysfsSeeds()
{
    const TempDir dir;
    LayOutSysfsTopology(dir);
    FuzzOutput out;
    for (const std::string& file : SysfsFuzzFiles()) {
        std::ifstream in(dir.Path() / file, std::ios::binary);
        // A file that can't be opened gives an empty piece, for which the target removes the file,
        // so what is absent here is absent there too.
        out.Piece(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    return {{"topology", out.Bytes()}};
}

std::vector<Seed> UsbTreeSeeds()
{
    const DeviceGuid container = *DeviceGuid::Parse("{11111111-2222-3333-4444-555555555555}");
    std::vector<Seed> seeds;
    for (const bool hubDescriptors : {false, true}) {
        FuzzOutput out;
        out.Byte(hubDescriptors ? 1 : 0);
        SimUsbDevice first = SimUsbDevice::Make(ZELMORIX_VID, 0x27, "ZELMORIX", "ZELMORIX KM1", "KM12345678");
        first.superSpeed = false;
        WriteUsbDevice(out, first);
        WriteUsbDevice(out, SimUsbDevice::Make(0x1234, 0x0001, "Maker", "Product", "SN1").WithContainerId(container));
        WriteUsbDevice(out, SimUsbDevice::Make(ZELMORIX_VID, 0x32, "ZELMORIX").WithLanguages({0x0409, 0x0407}));
        seeds.push_back({hubDescriptors ? "with_hub_descriptors" : "plain", out.Bytes()});
    }
    return seeds;
}

std::vector<Seed> DebugChannelSeeds()
{
    // As a sender lays out the shared buffer: its process id (native order), the text, a zero.
    std::vector<Seed> seeds;
    // The first text gives 4 + 18 + 1 = 23 bytes; the empty one still gives 5, the id and the
    // closing zero.
    for (const std::string text : {"ScanAPI: open KM1\n", "partial line without end", ""}) {
        const std::uint32_t pid = 4242;
        Bytes bytes(4);
        std::memcpy(bytes.data(), &pid, 4);
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
        seeds.push_back({"message" + std::to_string(seeds.size()), bytes});
    }
    return seeds;
}

std::vector<Seed> Km1EepromSeeds()
{
    std::vector<Seed> seeds;
    // The other three layouts are copies of this one with a single field changed, so it has to be
    // complete before they are made.
    SimKM1EepromLayout valid;
    valid.record = Km1CalibrationRecord(300);
    valid.info = Km1InfoBlock(20);
    SimKM1EepromLayout noInfo = valid;
    noInfo.info.reset();
    SimKM1EepromLayout shifted = valid;
    shifted.variableLength = 7;
    SimKM1EepromLayout badCrc = valid;
    badCrc.crcOk = false;
    for (const auto& [name, layout] : {std::pair{"valid", valid}, std::pair{"without_info", noInfo},
                                       std::pair{"shifted", shifted}, std::pair{"bad_crc", badCrc}})
        seeds.push_back(
            {name, FuzzOutput().Byte(static_cast<std::uint8_t>(layout.kib)).Rest(BuildKm1Eeprom(layout)).Bytes()});
    return seeds;
}

std::vector<Seed> Km1ReplySeeds()
{
    // Filled while the session runs, so its bytes are taken only after UseKm1 has returned. The
    // EEPROM has to be in the simulated device before OpenKm1.
    FuzzOutput out;
    STTestPlatform test = MakeTestPlatform();
    auto km1 = std::make_shared<SimKM1Device>();
    SimKM1EepromLayout layout;
    layout.record = Km1CalibrationRecord(300);
    layout.info = Km1InfoBlock(20);
    km1->eeprom = BuildKm1Eeprom(layout);
    km1->Attach(AddKm1Device(test, std::make_shared<RecordingBulk>(km1, out)));
    UseKm1(*OpenKm1(test));
    return {{"session", out.Bytes()}};
}

// The target runs the same UseWn1 over a transport that answers from the input, so this seed hands
// it the replies of a complete session.
std::vector<Seed> Wn1ReplySeeds()
{
    FuzzOutput out;
    STTestPlatform test = MakeTestPlatform();
    auto wn1 = std::make_shared<SimWN1Device>();
    wn1->Attach(AddWn1Device(test, std::make_shared<RecordingHid>(wn1, out)));
    UseWn1(test);
    return {{"session", out.Bytes()}};
}

} // namespace

std::vector<SeedTarget> DeviceSeedTargets()
{
    return {{"system_facts", SystemFactsSeeds},   {"usb_sysfs", UsbSysfsSeeds},   {"usb_tree", UsbTreeSeeds},
            {"debug_channel", DebugChannelSeeds}, {"km1_eeprom", Km1EepromSeeds}, {"km1_replies", Km1ReplySeeds},
            {"wn1_replies", Wn1ReplySeeds}};
}
