#pragma once

// Descriptor requests to the device on a hub port, shared by both topology walks. The device's
// answer is checked before a byte of it is used: it must be non-empty, no longer than asked for,
// of the asked type, and its bLength must equal the number of bytes returned.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class IHubHandle;

namespace UsbDescriptorType {
inline constexpr std::uint8_t kDevice = 1;
inline constexpr std::uint8_t kConfiguration = 2;
inline constexpr std::uint8_t kString = 3;
inline constexpr std::uint8_t kBos = 15;
inline constexpr std::uint8_t kDeviceCapability = 16;
} // namespace UsbDescriptorType

inline constexpr std::uint16_t kUsbLanguageEnglishUS = 0x0409;

// Fills `out` (zeroed first) with the validated descriptor; false when the request or the check fails.
bool RequestPortDescriptor(IHubHandle& hub, std::uint32_t port, std::uint8_t type, std::uint8_t index,
                           std::uint16_t language, std::span<std::uint8_t> out);

// The UTF-16 units of a validated string descriptor held in `descriptor`: (bLength - 2) / 2 units
// from byte 2, the odd half unit dropped.
std::u16string StringDescriptorText(std::span<const std::uint8_t> descriptor);
