#pragma once

// One configuration of a simulated WN1 or KM1, shared by the device program that presents it on
// a kernel's USB bus and by the in-process run that gives the images expected of it.

#include "support/SimKM1Device.h"
#include "support/SimWN1Device.h"

#include <boost/program_options.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class GadgetModel
{
    Wn1,
    Km1,
};

struct KernelDeviceSettings
{
    GadgetModel model = GadgetModel::Wn1;
    std::optional<std::string> serial; // the USB serial string (and the WN1's serial block)
    std::vector<std::uint8_t> eeprom;  // KM1; empty: an EEPROM with a valid calibration block
    std::uint8_t imageSeed = 0;        // added to every image sample
};

// What the gadget's device descriptor and strings must say (set outside the function).
struct GadgetIds
{
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t bcdDevice = 0;
    std::string manufacturer;
    std::string product;
    std::string serial;
};

// --model, --serial, --eeprom, --image-seed.
boost::program_options::options_description DeviceOptions();
// Throws std::runtime_error with one line on a bad value or an unreadable EEPROM file.
KernelDeviceSettings SettingsFrom(const boost::program_options::variables_map& values);

GadgetIds IdsOf(const KernelDeviceSettings& settings);
// One "name=value" line each, numbers as 0x%04x.
std::string IdLines(const GadgetIds& ids);

SimKM1Options Km1Options(const KernelDeviceSettings& settings);
void Configure(SimWN1Device& model, const KernelDeviceSettings& settings);
void Configure(SimKM1Device& model, const KernelDeviceSettings& settings);
