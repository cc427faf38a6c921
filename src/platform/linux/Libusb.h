#pragma once

// libusb-1.0 pieces shared by the HID and bulk sessions: one library context, opened device
// handles, endpoint facts and the mapping of libusb results onto Windows error numbers.

#include "platform/UsbDeviceIo.h"

#include <libusb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

std::uint32_t WinErrorFromLibusb(int result);

// One opened device; keeps the context alive as long as it lives.
class LibusbDevice
{
public:
    LibusbDevice(std::shared_ptr<libusb_context> context, libusb_device_handle* handle);
    ~LibusbDevice();
    LibusbDevice(const LibusbDevice&) = delete;
    LibusbDevice& operator=(const LibusbDevice&) = delete;

    libusb_device_handle* Get() const { return m_pHandle; }

private:
    std::shared_ptr<libusb_context> m_pContext;
    libusb_device_handle* m_pHandle;
};

// Opens the device at `bus`/`address`; `failure` names `node` when the system refuses it.
std::unique_ptr<LibusbDevice> OpenLibusbDevice(const std::shared_ptr<libusb_context>& context, int bus, int address,
                                               const std::string& node, UsbOpenFailure& failure);

struct EndpointFacts
{
    std::uint8_t address = 0;
    std::uint8_t type = 0; // LIBUSB_TRANSFER_TYPE_*
    std::uint16_t maxPacketSize = 0;
};

struct InterfaceFacts
{
    std::uint8_t interfaceClass = 0;
    std::vector<EndpointFacts> endpoints;
};

// Alternate setting 0 of interface `number` in the active configuration.
std::optional<InterfaceFacts> ReadInterfaceFacts(libusb_device_handle* handle, int number, std::uint32_t& error);

// A call's time-out (negative: no limit, 0: at once) in libusb's terms, where 0 means no limit.
unsigned int LibusbTimeout(std::int64_t timeoutMs);
