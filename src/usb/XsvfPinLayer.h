#pragma once

// The JTAG pin layer of the vector-file player: TMS, TDI and TCK changes packed into 64-byte USB
// packets for a device that plays them, whole TDI bytes shifted in one packet, and the TDO bit
// read back through an exchange of packets.

#include "usb/USBInterfaceWinUSB.h"

#include <array>
#include <cstdint>
#include <mutex>

// What the player sends through: one OUT pipe of a USB interface and an exchange of a request
// packet for a reply.
class ClXsvfTransport
{
public:
    using Packet = std::array<std::uint8_t, 64>;

    ClXsvfTransport(USBInterface& usb, std::uint8_t nOutPipe, std::uint8_t nInPipe);
    virtual ~ClXsvfTransport() = default;

    ClXsvfTransport(const ClXsvfTransport&) = delete;
    ClXsvfTransport& operator=(const ClXsvfTransport&) = delete;

    // One packet on the OUT pipe, the pipe's time-out left as it is.
    void Send(const Packet& packet);
    // Sends the request and reads the reply into the same packet from the IN pipe; the argument is
    // the time-out of both transfers in milliseconds.
    virtual void Exchange(Packet& packet, std::int32_t nArgument);

private:
    USBInterface& m_Usb;
    std::mutex m_Mutex;
    std::uint8_t m_nOutPipe;
    std::uint8_t m_nInPipe;
};

class ClXsvfPinLayer
{
public:
    enum EPin : std::uint8_t
    {
        eTCK = 1,
        eTMS = 2,
        eTDI = 4,
    };
    static constexpr std::uint8_t kPlayPins = 0xA1;
    static constexpr std::uint8_t kShiftBytes = 0xA2;
    static constexpr std::uint8_t kReadTdo = 0xA0;
    static constexpr std::size_t kMaxPayload = 62;
    static constexpr std::size_t kMaxNibbles = 2 * kMaxPayload;
    static constexpr std::int32_t kExchangeArgument = 50;

    explicit ClXsvfPinLayer(ClXsvfTransport& transport) : m_Transport(transport) {}

    // Sends the queued TDI bytes, then appends the changed pin byte as the next nibble.
    void SetPin(EPin pin, bool bValue);
    // TCK 0, then TCK 1.
    void Clock();
    void TmsTransition(bool bTms);
    // Queues a byte to be shifted with TMS 0, least significant bit first.
    void QueueTdiByte(std::uint8_t nByte);
    // Sends everything queued, then reads the TDO bit.
    bool ReadTdo();
    // Sends everything queued, then clocks once per microsecond.
    void Wait(std::uint32_t nMicroseconds);
    void Flush();

private:
    void SendNibbles();
    void SendTdiBytes();

    ClXsvfTransport& m_Transport;
    std::uint8_t m_nPins = 0;
    std::array<std::uint8_t, kMaxPayload> m_Nibbles{};
    std::size_t m_nNibbles = 0;
    std::array<std::uint8_t, kMaxPayload> m_TdiBytes{};
    std::size_t m_nTdiBytes = 0;
};
