/*
 * Finds and opens a USB device by bus and address, reads the endpoints of one of its interfaces,
 * and converts libusb's results and time-outs to and from the callers' terms. The handle held by
 * an opened LibusbDevice is what ReadInterfaceFacts works on. Both the opening and the reading
 * return an empty result on failure and pass the reason through WinErrorFromLibusb.
 */
#include "platform/linux/Libusb.h"

#include <algorithm>
#include <limits>

std::uint32_t WinErrorFromLibusb(int result)
{
    // Takes a status, not a count: a positive value would fall to the default and read as a
    // failure.
    switch (result) {
        case LIBUSB_SUCCESS:
            return WinError::kSuccess;
        case LIBUSB_ERROR_INVALID_PARAM:
            return WinError::kInvalidParameter;
        case LIBUSB_ERROR_ACCESS:
            return WinError::kAccessDenied;
        case LIBUSB_ERROR_NO_DEVICE:
            return WinError::kDeviceNotConnected;
        case LIBUSB_ERROR_NOT_FOUND:
            return WinError::kFileNotFound;
        case LIBUSB_ERROR_BUSY:
            return WinError::kSharingViolation;
        case LIBUSB_ERROR_TIMEOUT:
            return WinError::kSemTimeout;
        case LIBUSB_ERROR_OVERFLOW:
            return WinError::kMoreData;
        case LIBUSB_ERROR_INTERRUPTED:
            return WinError::kOperationAborted;
        case LIBUSB_ERROR_NO_MEM:
            return WinError::kNotEnoughMemory;
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return WinError::kNotSupported;
        default: // LIBUSB_ERROR_IO, LIBUSB_ERROR_PIPE (a stall), LIBUSB_ERROR_OTHER
            return WinError::kGenFailure;
    }
}

LibusbDevice::LibusbDevice(std::shared_ptr<libusb_context> context, libusb_device_handle* handle)
    : m_pContext(std::move(context)), m_pHandle(handle)
{}

LibusbDevice::~LibusbDevice()
{
    // Runs before the members are destroyed, so the context is still held while the handle closes.
    libusb_close(m_pHandle);
}

std::unique_ptr<LibusbDevice> OpenLibusbDevice(const std::shared_ptr<libusb_context>& context, int bus, int address,
                                               const std::string& node, UsbOpenFailure& failure)
{
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context.get(), &list);
    if (count < 0) {
        failure = {WinErrorFromLibusb(static_cast<int>(count)), {}};
        return nullptr;
    }
    libusb_device_handle* handle = nullptr;
    // Stays as it is when no listed device matches, which the caller sees as kDeviceNotConnected.
    int result = LIBUSB_ERROR_NO_DEVICE;
    for (ssize_t i = 0; i < count; ++i) {
        if (libusb_get_bus_number(list[i]) == bus && libusb_get_device_address(list[i]) == address) {
            result = libusb_open(list[i], &handle);
            break;
        }
    }
    // The 1 drops the list's reference to each device, so this must follow the open; an open
    // handle keeps its own reference.
    libusb_free_device_list(list, 1);
    if (result != LIBUSB_SUCCESS) {
        failure.error = WinErrorFromLibusb(result);
        failure.node = failure.error == WinError::kAccessDenied ? node : std::string();
        return nullptr;
    }
    return std::make_unique<LibusbDevice>(context, handle);
}

std::optional<InterfaceFacts> ReadInterfaceFacts(libusb_device_handle* handle, int number, std::uint32_t& error)
{
    libusb_config_descriptor* config = nullptr;
    const int result = libusb_get_active_config_descriptor(libusb_get_device(handle), &config);
    if (result != LIBUSB_SUCCESS) {
        error = WinErrorFromLibusb(result);
        return std::nullopt;
    }
    std::optional<InterfaceFacts> facts;
    // The break below leaves only the inner loop; `!facts` ends this one.
    for (int i = 0; i < config->bNumInterfaces && !facts; ++i) {
        const libusb_interface& candidate = config->interface[i];
        for (int a = 0; a < candidate.num_altsetting; ++a) {
            const libusb_interface_descriptor& setting = candidate.altsetting[a];
            if (setting.bInterfaceNumber != number || setting.bAlternateSetting != 0)
                continue;
            // Set before the endpoints are read, so an interface without endpoints still counts as
            // found.
            facts.emplace();
            facts->interfaceClass = setting.bInterfaceClass;
            for (int e = 0; e < setting.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
                // The low two bits of bmAttributes hold the transfer type: 0x0D gives 1,
                // isochronous.
                facts->endpoints.push_back({endpoint.bEndpointAddress,
                                            static_cast<std::uint8_t>(endpoint.bmAttributes & 0x03),
                                            endpoint.wMaxPacketSize});
            }
            break;
        }
    }
    // The facts are copies, so they outlive the descriptor.
    libusb_free_config_descriptor(config);
    error = facts ? WinError::kSuccess : WinError::kFileNotFound;
    return facts;
}

unsigned int LibusbTimeout(std::int64_t timeoutMs)
{
    // Larger values are capped before the cast: with a 32-bit unsigned int, 4294967296 would
    // otherwise wrap to 0 and wait without limit.
    if (timeoutMs < 0)
        return 0;
    // 0 would mean "no limit" to libusb; the caller meant "do not wait".
    return static_cast<unsigned int>(std::clamp<std::int64_t>(timeoutMs, 1, std::numeric_limits<unsigned int>::max()));
}
