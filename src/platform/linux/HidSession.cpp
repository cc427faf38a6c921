/*
 * Drives one HID interface of a USB device through libusb, behind IHidDevice. StartHidSession()
 * builds a HidSession and calls Start(), which takes the interface from the kernel driver, claims
 * it and picks the interrupt endpoints that the transfers then use; a session that fails to start
 * is destroyed instead of returned. In callers' buffers a report begins with an id byte: Write()
 * drops it when it is 0, and Read() puts a 0 in front of what arrives. MakeHidIdentity() gives an
 * object that knows only attributes and serial and refuses transfers.
 */
#include "platform/linux/UsbSessions.h"

#include "platform/linux/UsbSysfs.h"

#include <algorithm>
#include <vector>

namespace {

constexpr unsigned int kControlTimeoutMs = 5000;
// Stale input reports are drained by short reads, never more than this many.
constexpr int kMaxDrainedReports = 16;

// Needs no open device: it answers from values kept since construction. The refused calls set
// their count to 0 first, so a caller finds no stale length. HidSession inherits Attributes() and
// SerialNumber() and overrides the rest.
class HidIdentity : public IHidDevice
{
public:
    HidIdentity(const HidAttributes& attributes, std::string serial)
        : m_Attributes(attributes), m_strSerial(std::move(serial))
    {}

    std::uint32_t Write(const std::uint8_t*, std::size_t, std::int32_t, std::size_t& written) override
    {
        written = 0;
        return WinError::kInvalidFunction;
    }
    std::uint32_t Read(std::uint8_t*, std::size_t, std::int32_t, std::size_t& read) override
    {
        read = 0;
        return WinError::kInvalidFunction;
    }
    std::uint32_t FlushInput() override { return WinError::kInvalidFunction; }
    std::uint32_t PhysicalDescriptor(std::uint8_t*, std::size_t, std::size_t& got) override
    {
        got = 0;
        return WinError::kInvalidFunction;
    }
    std::uint32_t Attributes(HidAttributes& attributes) override
    {
        attributes = m_Attributes;
        return WinError::kSuccess;
    }
    std::uint32_t SerialNumber(std::u16string& serial) override
    {
        // An empty serial is reported as kNotFound, and the caller's string stays as it was.
        if (m_strSerial.empty())
            return WinError::kNotFound;
        serial = Utf8ToUtf16(m_strSerial);
        return WinError::kSuccess;
    }

protected:
    HidAttributes m_Attributes;
    std::string m_strSerial;
};

class HidSession : public HidIdentity
{
public:
    HidSession(std::unique_ptr<LibusbDevice> device, int interfaceNumber, const HidAttributes& attributes,
               const std::string& serial)
        : HidIdentity(attributes, serial), m_pDevice(std::move(device)), m_nInterface(interfaceNumber)
    {}

    // Undoes only the steps Start() got through, in reverse order: the kernel driver can't be
    // attached while the interface is still claimed. m_pDevice is destroyed after this body, so
    // its handle still serves both calls.
    ~HidSession() override
    {
        if (m_bClaimed)
            libusb_release_interface(m_pDevice->Get(), m_nInterface);
        if (m_bDetached)
            libusb_attach_kernel_driver(m_pDevice->Get(), m_nInterface);
    }

    // Must succeed before any transfer, since it chooses the endpoints. Each flag is set right
    // after its step, so an early return leaves the destructor exactly that much to undo.
    std::uint32_t Start()
    {
        libusb_device_handle* handle = m_pDevice->Get();
        // Only 1 means that a driver is bound. 0 and errors go on to the claim, whose result then
        // decides.
        if (libusb_kernel_driver_active(handle, m_nInterface) == 1) {
            const int result = libusb_detach_kernel_driver(handle, m_nInterface);
            if (result != LIBUSB_SUCCESS)
                return WinErrorFromLibusb(result);
            m_bDetached = true;
        }
        const int result = libusb_claim_interface(handle, m_nInterface);
        if (result != LIBUSB_SUCCESS)
            return WinErrorFromLibusb(result);
        m_bClaimed = true;
        std::uint32_t error = WinError::kSuccess;
        const auto facts = ReadInterfaceFacts(handle, m_nInterface, error);
        if (!facts)
            return error;
        for (const auto& endpoint : facts->endpoints) {
            if (endpoint.type != LIBUSB_TRANSFER_TYPE_INTERRUPT)
                continue;
            // The first interrupt endpoint of each direction wins. The top bit of the address is
            // the direction: 0x81 is taken as IN, 0x02 as OUT. Address 0 stands for "none yet", as
            // endpoint 0 is the control pipe and can't be an interrupt endpoint.
            if ((endpoint.address & LIBUSB_ENDPOINT_IN) != 0 && m_InEndpoint.address == 0)
                m_InEndpoint = endpoint;
            else if ((endpoint.address & LIBUSB_ENDPOINT_IN) == 0 && m_OutEndpoint.address == 0)
                m_OutEndpoint = endpoint;
        }
        // A missing OUT endpoint is no failure, because Write() falls back to the control pipe;
        // input has no such fallback.
        return m_InEndpoint.address == 0 ? WinError::kNotSupported : WinError::kSuccess;
    }

    std::uint32_t Write(const std::uint8_t* data, std::size_t size, std::int32_t timeoutMs,
                        std::size_t& written) override
    {
        written = 0;
        // data[0] is read below, so an empty buffer has to be refused first; the upper bound is
        // what the 16-bit length of a control transfer can hold.
        if (size == 0 || size > 0xFFFF)
            return WinError::kInvalidParameter;
        // A report id of 0 marks a device without numbered reports: the id is not sent.
        const std::size_t skip = data[0] == 0 ? 1 : 0;
        std::vector<std::uint8_t> payload(data + skip, data + size);
        int moved = 0;
        int result = 0;
        if (m_OutEndpoint.address != 0) {
            result = libusb_interrupt_transfer(m_pDevice->Get(), m_OutEndpoint.address, payload.data(),
                                               static_cast<int>(payload.size()), &moved, LibusbTimeout(timeoutMs));
        } else {
            // SET_REPORT (output) on the control pipe for devices without an interrupt OUT endpoint.
            result = libusb_control_transfer(m_pDevice->Get(), 0x21, 0x09, static_cast<std::uint16_t>(0x0200 | data[0]),
                                             static_cast<std::uint16_t>(m_nInterface), payload.data(),
                                             static_cast<std::uint16_t>(payload.size()), LibusbTimeout(timeoutMs));
            // A control transfer returns its byte count or a negative error in one value; an error
            // counts as nothing moved.
            moved = std::max(result, 0);
        }
        // The dropped id counts as written, so the result matches the caller's size: 00 11 22
        // sends two bytes and reports 3, while 05 11 22 sends and reports 3.
        written = static_cast<std::size_t>(moved) + skip;
        return result < 0 ? WinErrorFromLibusb(result) : WinError::kSuccess;
    }

    std::uint32_t Read(std::uint8_t* data, std::size_t size, std::int32_t timeoutMs, std::size_t& read) override
    {
        read = 0;
        if (size == 0)
            return WinError::kInvalidParameter;
        int result = LIBUSB_SUCCESS;
        // One byte of the caller's buffer is kept for the id: a size of 65 asks for 64 bytes.
        const std::vector<std::uint8_t> report = Receive(size - 1, LibusbTimeout(timeoutMs), result);
        if (result != LIBUSB_SUCCESS)
            return WinErrorFromLibusb(result);
        // The leading report id 0 keeps the byte offsets of reports as the protocols count them.
        data[0] = 0;
        // Whole packets are received, so a report can exceed the caller's room, and the excess is
        // dropped: with a size of 9 and a 64-byte report, 8 bytes are copied and read becomes 9.
        const std::size_t copied = std::min(report.size(), size - 1);
        std::copy_n(report.begin(), copied, data + 1);
        read = copied + 1;
        return WinError::kSuccess;
    }

    std::uint32_t FlushInput() override
    {
        int result = LIBUSB_SUCCESS;
        // With a timeout of 1 ms, an empty queue soon ends the loop with a timeout error. That is
        // the normal end, so only a lost device is reported as a failure.
        for (int i = 0; i < kMaxDrainedReports && result == LIBUSB_SUCCESS; ++i)
            Receive(m_InEndpoint.maxPacketSize, 1, result);
        return result == LIBUSB_ERROR_NO_DEVICE ? WinError::kDeviceNotConnected : WinError::kSuccess;
    }

    std::uint32_t PhysicalDescriptor(std::uint8_t* data, std::size_t size, std::size_t& got) override
    {
        got = 0;
        const int result = RequestPhysicalDescriptor(m_pDevice->Get(), m_nInterface, data, size);
        if (result < 0)
            return WinErrorFromLibusb(result);
        got = static_cast<std::size_t>(result);
        return WinError::kSuccess;
    }

private:
    // One interrupt IN transfer of whole packets, at least `wanted` bytes of room.
    std::vector<std::uint8_t> Receive(std::size_t wanted, unsigned int timeout, int& result)
    {
        const std::size_t packet = std::max<std::size_t>(m_InEndpoint.maxPacketSize, 1);
        // Rounds up to whole packets, since libusb reports an overflow when a packet is larger
        // than the room left. With 64-byte packets, 65 wanted bytes give 128, and 0 gives 64. The
        // minimum of 1 for packet avoids a division by zero.
        std::vector<std::uint8_t> buffer(std::max(packet, (wanted + packet - 1) / packet * packet));
        int moved = 0;
        result = libusb_interrupt_transfer(m_pDevice->Get(), m_InEndpoint.address, buffer.data(),
                                           static_cast<int>(buffer.size()), &moved, timeout);
        // After an error the result is empty, even if some bytes had arrived.
        buffer.resize(result == LIBUSB_SUCCESS ? static_cast<std::size_t>(moved) : 0);
        return buffer;
    }

    std::unique_ptr<LibusbDevice> m_pDevice;
    int m_nInterface;
    EndpointFacts m_InEndpoint;
    EndpointFacts m_OutEndpoint;
    bool m_bDetached = false;
    bool m_bClaimed = false;
};

} // namespace

// Returns the number of bytes received or a negative libusb error. A size above 65535 is cut to
// fit the 16-bit length field.
int RequestPhysicalDescriptor(libusb_device_handle* handle, int interfaceNumber, std::uint8_t* data, std::size_t size)
{
    // Standard request, IN, recipient interface; descriptor type 0x23 (physical) in the high byte.
    return libusb_control_transfer(handle, 0x81, LIBUSB_REQUEST_GET_DESCRIPTOR, 0x2300,
                                   static_cast<std::uint16_t>(interfaceNumber), data,
                                   static_cast<std::uint16_t>(std::min<std::size_t>(size, 0xFFFF)), kControlTimeoutMs);
}

std::unique_ptr<IHidDevice> MakeHidIdentity(const HidAttributes& attributes, const std::string& serial)
{
    return std::make_unique<HidIdentity>(attributes, serial);
}

// Takes the device over whether or not the start succeeds; on failure the session's destructor
// gives the interface back. The node is named in the failure only when access was denied.
std::unique_ptr<IHidDevice> StartHidSession(std::unique_ptr<LibusbDevice> device, int interfaceNumber,
                                            const HidAttributes& attributes, const std::string& serial,
                                            const std::string& node, UsbOpenFailure& failure)
{
    auto session = std::make_unique<HidSession>(std::move(device), interfaceNumber, attributes, serial);
    const std::uint32_t error = session->Start();
    if (error != WinError::kSuccess) {
        failure = {error, error == WinError::kAccessDenied ? node : std::string()};
        return nullptr;
    }
    return session;
}
