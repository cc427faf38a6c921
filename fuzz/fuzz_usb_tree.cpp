// USB descriptors, string descriptors and BOS from devices, read by both tree walks (the
// numbered-controller walk, with and without the hubs' own descriptors, and the registry-listed
// walk) over a simulated topology.
#include "UsbTopology.h"
#include "usb/RawUsbNode.h"
#include "usb/UsbTreeNode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const bool hubDescriptors = (input.Byte() & 1) != 0;
    std::array<SimUsbDevice, kFuzzUsbDevices> devices;
    for (SimUsbDevice& device : devices)
        device = ReadUsbDevice(input);

    SimulatedUsb usb;
    BuildUsbTopology(usb, std::move(devices));
    STUSBTreeNode tree(eUSBRoot);
    EnumerateHostControllers(usb, tree, hubDescriptors);
    STRawUSBNode raw(eUSBRoot);
    EnumerateUSBTree(usb, usb, raw);
    return 0;
}
