#pragma once

// The HID and bulk sessions of the Linux USB device access, over libusb.

#include "platform/UsbDeviceIo.h"
#include "platform/linux/Libusb.h"

#include <memory>
#include <string>

// Ids and serial of a listed HID device, answered from its sysfs record; transfers are refused.
std::unique_ptr<IHidDevice> MakeHidIdentity(const HidAttributes& attributes, const std::string& serial);

// Takes interface `interfaceNumber` from the kernel's HID driver for the session (the hidraw
// node has no physical-descriptor request) and gives it back when the session ends.
std::unique_ptr<IHidDevice> StartHidSession(std::unique_ptr<LibusbDevice> device, int interfaceNumber,
                                            const HidAttributes& attributes, const std::string& serial,
                                            const std::string& node, UsbOpenFailure& failure);

// The device with nothing claimed yet; Initialize claims interface 0.
std::unique_ptr<IBulkDevice> MakeBulkSession(std::unique_ptr<LibusbDevice> device);

// The HID physical descriptor: GET_DESCRIPTOR (type 0x23, index 0) directed at the interface.
int RequestPhysicalDescriptor(libusb_device_handle* handle, int interfaceNumber, std::uint8_t* data, std::size_t size);
