/*
 * Turns command-line options into one settings value and applies it to a simulated scanner.
 * SettingsFrom checks the limits once, and the later functions rely on them without checking
 * again. For the KM1, IdsOf and Configure both start from Km1Options, so the ids the gadget must
 * carry and the model behind it come from the same values.
 */
#include "KernelDeviceSettings.h"

#include "support/CalibrationRecordWriter.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace po = boost::program_options;

namespace {

// Also the longest serial SettingsFrom accepts: Configure copies the serial into a WN1 information
// block with no length check of its own.
constexpr std::size_t kInfoBlockBytes = 56;
constexpr std::size_t kMaxEepromKiB = 255; // one byte of the information block

// The WN1 as AddSimulatedWN1 lists it.
constexpr std::uint16_t kWn1ProductId = 0x0032;
constexpr const char* kWn1Serial = "12345678";
constexpr std::uint16_t kBcdDevice = 0x0100;

std::vector<std::uint8_t> ReadEeprom(const std::string& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        throw std::runtime_error("--eeprom: cannot read " + file);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // An empty file has to be refused here, because an empty `eeprom` in the settings stands for
    // the built-in calibrated one.
    if (bytes.empty() || bytes.size() > kMaxEepromKiB * 1024)
        throw std::runtime_error("--eeprom: " + file + " must hold 1 byte to 255 KiB");
    return bytes;
}

// The calibration block the KM1 raw test reads: the KM1 record and a dated info block.
std::vector<std::uint8_t> CalibratedEeprom(std::size_t kib)
{
    SimKM1EepromLayout layout;
    layout.kib = kib;
    layout.record = LayOutGeometricRecord(Km1RecordContent());
    layout.info = Km1DatedInfoBlock(2024, 4, 5, 13, 45, 10, "Station 7");
    return BuildKm1Eeprom(layout);
}

// Wraps at 256, so 250 with seed 10 becomes 4. Both models shift their samples through this
// function and so treat a seed alike.
std::uint8_t Add(std::uint8_t sample, std::uint8_t seed)
{
    return static_cast<std::uint8_t>(sample + seed);
}

} // namespace

po::options_description DeviceOptions()
{
    po::options_description options("Device");
    options.add_options()("model", po::value<std::string>()->required(), "wn1 or km1")(
        "serial", po::value<std::string>(), "USB serial string (the WN1's serial block as well)")(
        "eeprom", po::value<std::string>(), "file with the KM1's EEPROM bytes")(
        "image-seed", po::value<unsigned>()->default_value(0), "0..255, added to every image sample");
    return options;
}

// Expects values parsed with DeviceOptions and passed through po::notify, which is what reports a
// missing --model; `image-seed` can be read unconditionally because it has a default.
KernelDeviceSettings SettingsFrom(const po::variables_map& values)
{
    KernelDeviceSettings settings;
    const std::string model = values["model"].as<std::string>();
    if (model == "wn1")
        settings.model = GadgetModel::Wn1;
    else if (model == "km1")
        settings.model = GadgetModel::Km1;
    else
        throw std::runtime_error("--model: wn1 or km1, not " + model);
    if (values.count("serial")) {
        settings.serial = values["serial"].as<std::string>();
        if (settings.serial->size() > kInfoBlockBytes)
            throw std::runtime_error("--serial: at most 56 characters");
    }
    if (values.count("eeprom")) {
        if (settings.model != GadgetModel::Km1)
            throw std::runtime_error("--eeprom: only a KM1 has an EEPROM");
        settings.eeprom = ReadEeprom(values["eeprom"].as<std::string>());
    }
    const unsigned seed = values["image-seed"].as<unsigned>();
    // Checked before the narrowing below, which would turn 256 into 0, the seed that changes
    // nothing.
    if (seed > 255)
        throw std::runtime_error("--image-seed: 0..255");
    settings.imageSeed = static_cast<std::uint8_t>(seed);
    return settings;
}

GadgetIds IdsOf(const KernelDeviceSettings& settings)
{
    if (settings.model == GadgetModel::Wn1)
        return {ZELMORIX_VID, kWn1ProductId, kBcdDevice, kZelmorixCompanyName, "", settings.serial.value_or(kWn1Serial)};
    const SimKM1Options options = Km1Options(settings);
    return {options.vendorId, options.productId, kBcdDevice, options.manufacturer, options.product, options.usbSerial};
}

std::string IdLines(const GadgetIds& ids)
{
    // The three lines take at most 16 + 17 + 17 = 50 characters and a terminator, since a 16-bit
    // id never needs more than four hex digits.
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "idVendor=0x%04x\nidProduct=0x%04x\nbcdDevice=0x%04x\n", ids.vendorId,
                  ids.productId, ids.bcdDevice);
    return numbers + ("manufacturer=" + ids.manufacturer + "\nproduct=" + ids.product + "\nserial=" + ids.serial + "\n");
}

SimKM1Options Km1Options(const KernelDeviceSettings& settings)
{
    SimKM1Options options;
    if (settings.serial)
        options.usbSerial = *settings.serial;
    // A third-revision scanner the raw test reports as hardware 6.0.5 and firmware 19.0.2 (the
    // simulator names the version bytes the other way round), whose raw frame has the size the KM1
    // calibration record was measured on.
    SimKM1Identity& identity = options.identity;
    identity.firmwareMajor = 6;
    identity.firmwareMinor = 0;
    identity.firmwareBuild = 5;
    identity.hardwareMajor = 19;
    identity.hardwareMinor = 0;
    identity.hardwareBuild = 2;
    identity.firstSide = 320;
    identity.secondSide = 960;
    // Rounds up to whole KiB: 1 byte gives 1 and 1025 bytes give 2. The limit in ReadEeprom keeps
    // the result at 255 or less, so the cast loses nothing. Without a file the simulator's default
    // size stays, and Configure builds an EEPROM of that size.
    if (!settings.eeprom.empty())
        identity.eepromKiB = static_cast<std::uint8_t>((settings.eeprom.size() + 1023) / 1024);
    return options;
}

// Shifts the stored images in place, so call it once per model: a second call would add the seed
// again.
void Configure(SimWN1Device& model, const KernelDeviceSettings& settings)
{
    const std::string serial = settings.serial.value_or(kWn1Serial);
    std::vector<std::uint8_t>& block = model.infoBlocks[0];
    // Cleared first, so that a serial shorter than the block is followed by zeros and not by the
    // rest of the previous one.
    std::fill(block.begin(), block.end(), 0);
    std::copy(serial.begin(), serial.end(), block.begin());
    for (auto& image : model.images)
        for (auto& sample : image)
            sample = Add(sample, settings.imageSeed);
}

void Configure(SimKM1Device& model, const KernelDeviceSettings& settings)
{
    model.identity = Km1Options(settings).identity;
    // Needs the identity set above, whose size decides how large the calibrated EEPROM is built.
    model.eeprom = settings.eeprom.empty() ? CalibratedEeprom(model.identity.eepromKiB) : settings.eeprom;
    if (settings.imageSeed != 0) {
        // Frames are made on request, so the seed is added to each new one; it is captured by
        // value and does not depend on `settings` living on.
        model.frames = [seed = settings.imageSeed](std::size_t width, std::size_t height, std::uint8_t dose) {
            auto frame = SimKM1Device::Frame(width, height, dose);
            for (auto& sample : frame)
                sample = Add(sample, seed);
            return frame;
        };
    }
}
