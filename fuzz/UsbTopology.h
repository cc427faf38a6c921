#pragma once

#include "FuzzInput.h"
#include "support/SimulatedUsb.h"

#include <array>

// The simulated topology of the USB walk target: two devices on the root hub of bus 1 and one
// behind a hub on its second port; every device's descriptors, strings and BOS come from the
// input, in the order UsbDevicePieces writes them.
inline constexpr std::size_t kFuzzUsbDevices = 3;

inline SimUsbDevice ReadUsbDevice(FuzzInput& input)
{
    SimUsbDevice device;
    const std::uint8_t flags = input.Byte();
    device.speed = flags & 3;
    if ((flags & 4) != 0)
        device.superSpeed = (flags & 8) != 0;
    device.deviceDescriptor = input.Piece();
    device.configurationDescriptor = input.Piece();
    for (std::uint8_t index = 0; index < 4; ++index)
        device.strings[index] = input.Piece();
    device.bos = input.Piece();
    return device;
}

inline void WriteUsbDevice(FuzzOutput& out, const SimUsbDevice& device)
{
    out.Byte(static_cast<std::uint8_t>((device.speed & 3) | (device.superSpeed ? 4 : 0) |
                                       (device.superSpeed.value_or(false) ? 8 : 0)));
    out.Piece(device.deviceDescriptor).Piece(device.configurationDescriptor);
    for (std::uint8_t index = 0; index < 4; ++index) {
        const auto found = device.strings.find(index);
        out.Piece(found != device.strings.end() ? found->second : std::vector<std::uint8_t>());
    }
    out.Piece(device.bos);
}

inline void BuildUsbTopology(SimulatedUsb& usb, std::array<SimUsbDevice, kFuzzUsbDevices> devices)
{
    SimUsbHub& root = usb.AddController(1, 3);
    root.Attach(1, std::move(devices[0]));
    root.Attach(3, std::move(devices[1]));
    SimUsbHub& hub = root.AttachHub(2, 0x05E3, 0x0608, 2);
    hub.Attach(2, std::move(devices[2]));
}
