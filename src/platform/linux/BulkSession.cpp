/*
 * Runs the transfers of one opened USB device's interface 0 through libusb and turns libusb's
 * results into Windows error numbers. Initialize comes first: it claims the interface and reads
 * the facts that the interface and pipe queries answer from and that Transfer uses to tell
 * interrupt pipes from bulk ones. Time-outs are kept per pipe in a map and looked up at each
 * transfer, so a change takes effect from the next one.
 */
#include "platform/UsbHostAccess.h"
#include "platform/linux/UsbSessions.h"

#include <algorithm>
#include <limits>
#include <map>

namespace {

// Applies only while no time-out is stored for pipe 0; a stored 0 reaches libusb as it is and
// means no limit.
constexpr unsigned int kDefaultControlTimeoutMs = 5000;

class BulkSession : public IBulkDevice
{
public:
    explicit BulkSession(std::unique_ptr<LibusbDevice> device) : m_pDevice(std::move(device)) {}

    // The body runs before m_pDevice is destroyed, so the handle still exists for the release, and
    // only a claim that succeeded is given back.
    ~BulkSession() override
    {
        if (m_bClaimed)
            libusb_release_interface(m_pDevice->Get(), 0);
    }

    std::uint32_t Initialize() override
    {
        // Must precede the claim: libusb then detaches a kernel driver bound to the interface when
        // claiming and attaches it again on release.
        libusb_set_auto_detach_kernel_driver(m_pDevice->Get(), 1);
        const int result = libusb_claim_interface(m_pDevice->Get(), 0);
        if (result != LIBUSB_SUCCESS)
            return WinErrorFromLibusb(result);
        // Set before the facts are read, so that the destructor releases the interface even when
        // that reading fails.
        m_bClaimed = true;
        std::uint32_t error = WinError::kSuccess;
        m_Facts = ReadInterfaceFacts(m_pDevice->Get(), 0, error);
        return error;
    }

    std::uint32_t QuerySpeed(std::uint8_t& speed) override
    {
        switch (libusb_get_device_speed(libusb_get_device(m_pDevice->Get()))) {
            case LIBUSB_SPEED_LOW:
                speed = UsbSpeed::kLow;
                return WinError::kSuccess;
            case LIBUSB_SPEED_FULL:
                speed = UsbSpeed::kFull;
                return WinError::kSuccess;
            case LIBUSB_SPEED_HIGH:
                speed = UsbSpeed::kHigh;
                return WinError::kSuccess;
            case LIBUSB_SPEED_UNKNOWN:
                return WinError::kNotSupported;
            // SuperSpeed and anything faster share kSuper, the highest value UsbSpeed has.
            default:
                speed = UsbSpeed::kSuper;
                return WinError::kSuccess;
        }
    }

    std::uint32_t QueryInterface0(UsbInterfaceSettings& settings) override
    {
        if (!m_Facts)
            return WinError::kInvalidHandle;
        settings.interfaceNumber = 0;
        settings.interfaceClass = m_Facts->interfaceClass;
        settings.endpoints.clear();
        for (const auto& endpoint : m_Facts->endpoints)
            settings.endpoints.push_back(endpoint.address);
        return WinError::kSuccess;
    }

    std::uint32_t QueryPipe(std::uint8_t index, UsbPipeInfo& pipe) override
    {
        if (!m_Facts)
            return WinError::kInvalidHandle;
        // With two endpoints, indexes 0 and 1 are answered and 2 gives kNoMoreItems, so a caller
        // can count upwards until that error.
        if (index >= m_Facts->endpoints.size())
            return WinError::kNoMoreItems;
        const auto& endpoint = m_Facts->endpoints[index];
        pipe = {endpoint.address, endpoint.type, endpoint.maxPacketSize};
        return WinError::kSuccess;
    }

    std::uint32_t SetPipeTimeout(std::uint8_t pipeId, std::uint32_t timeoutMs) override
    {
        // The pipe id is not checked against the endpoints; id 0 sets the limit that Control uses.
        m_Timeouts[pipeId] = timeoutMs;
        return WinError::kSuccess;
    }

    std::uint32_t GetPipeTimeout(std::uint8_t pipeId, std::uint32_t& timeoutMs) override
    {
        const auto it = m_Timeouts.find(pipeId);
        timeoutMs = it == m_Timeouts.end() ? 0 : it->second;
        return WinError::kSuccess;
    }

    std::uint32_t ReadPipe(std::uint8_t pipeId, std::uint8_t* data, std::size_t size, std::size_t& moved) override
    {
        return Transfer(pipeId, data, size, moved);
    }

    std::uint32_t WritePipe(std::uint8_t pipeId, const std::uint8_t* data, std::size_t size,
                            std::size_t& moved) override
    {
        // libusb takes one buffer for both directions; an OUT transfer only reads it.
        return Transfer(pipeId, const_cast<std::uint8_t*>(data), size, moved);
    }

    std::uint32_t Control(const UsbSetupPacket& setup, std::uint8_t* data, std::size_t size,
                          std::size_t& moved) override
    {
        moved = 0;
        // The smaller of the two lengths keeps libusb inside the caller's buffer: a size of 64
        // with a setup length of 255 asks for 64 bytes. The result never exceeds setup.length, so
        // the cast loses nothing.
        const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(size, setup.length));
        const auto it = m_Timeouts.find(0x00);
        const int result =
            libusb_control_transfer(m_pDevice->Get(), setup.requestType, setup.request, setup.value, setup.index, data,
                                    length, it == m_Timeouts.end() ? kDefaultControlTimeoutMs : it->second);
        if (result < 0)
            return WinErrorFromLibusb(result);
        moved = static_cast<std::size_t>(result);
        return WinError::kSuccess;
    }

    // Every transfer of this session ends within its call, so there is nothing to abort or to
    // flush.
    std::uint32_t AbortPipe(std::uint8_t) override { return WinError::kSuccess; }
    std::uint32_t FlushPipe(std::uint8_t) override { return WinError::kSuccess; }

    std::uint32_t ResetPipe(std::uint8_t pipeId) override
    {
        return WinErrorFromLibusb(libusb_clear_halt(m_pDevice->Get(), pipeId));
    }

private:
    std::uint32_t Transfer(std::uint8_t pipeId, std::uint8_t* data, std::size_t size, std::size_t& moved)
    {
        moved = 0;
        // libusb takes the length as an int, so a larger size would change its value in the casts
        // below.
        if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            return WinError::kInvalidParameter;
        const auto it = m_Timeouts.find(pipeId);
        const unsigned int timeout = it == m_Timeouts.end() ? 0 : it->second;
        int transferred = 0;
        const int result =
            IsInterrupt(pipeId)
                ? libusb_interrupt_transfer(m_pDevice->Get(), pipeId, data, static_cast<int>(size), &transferred,
                                            timeout)
                : libusb_bulk_transfer(m_pDevice->Get(), pipeId, data, static_cast<int>(size), &transferred, timeout);
        // Filled in whatever the result, so a read that times out after 512 of 4096 bytes reports
        // 512 along with its error.
        moved = static_cast<std::size_t>(std::max(transferred, 0));
        return WinErrorFromLibusb(result);
    }

    // Compares the whole address, direction bit included, so 0x81 and 0x01 are different pipes.
    // Without facts or a match, the transfer goes out as bulk.
    bool IsInterrupt(std::uint8_t pipeId) const
    {
        if (!m_Facts)
            return false;
        return std::any_of(m_Facts->endpoints.begin(), m_Facts->endpoints.end(), [pipeId](const EndpointFacts& e) {
            return e.address == pipeId && e.type == LIBUSB_TRANSFER_TYPE_INTERRUPT;
        });
    }

    std::unique_ptr<LibusbDevice> m_pDevice;
    std::optional<InterfaceFacts> m_Facts;
    std::map<std::uint8_t, std::uint32_t> m_Timeouts; // 0: no limit
    bool m_bClaimed = false;
};

} // namespace

std::unique_ptr<IBulkDevice> MakeBulkSession(std::unique_ptr<LibusbDevice> device)
{
    return std::make_unique<BulkSession>(std::move(device));
}
