#pragma once

// What a device presents through FunctionFS: its descriptors, its answers to control requests on
// ep0 and its answers to what the host sends on its OUT endpoint. The transport calls Setup and
// OnOut from different threads.

#include "platform/UsbDeviceIo.h"

#include <cstdint>
#include <span>
#include <vector>

// A request whose data stage goes to the host.
inline bool IsIn(const UsbSetupPacket& setup)
{
    return (setup.requestType & 0x80) != 0;
}

struct ControlAnswer
{
    bool stall = false;
    std::vector<std::uint8_t> data; // the IN data stage (cut to the request's length by the transport)

    static ControlAnswer Stall() { return {true, {}}; }
    static ControlAnswer Accept(std::vector<std::uint8_t> data = {}) { return {false, std::move(data)}; }
};

class GadgetFunction
{
public:
    virtual ~GadgetFunction() = default;

    virtual std::vector<std::uint8_t> Descriptors() const = 0;
    virtual std::uint8_t InAddress() const = 0;
    virtual std::uint8_t OutAddress() const = 0;
    // The room of one OUT read: a whole transfer, never more than the host sends in one (an
    // interrupt report fills its packet, so a larger read would wait for the next one).
    virtual std::size_t OutTransferSize() const = 0;

    // `outData` is the OUT data stage, already read.
    virtual ControlAnswer Setup(const UsbSetupPacket& setup, std::span<const std::uint8_t> outData) = 0;
    // One OUT transfer; the IN transfers the device sends in reply, in order.
    virtual std::vector<std::vector<std::uint8_t>> OnOut(std::span<const std::uint8_t> transfer) = 0;
};
