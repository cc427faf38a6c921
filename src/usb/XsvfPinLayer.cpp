/*
 * Packs JTAG pin changes and whole TDI bytes into 64-byte packets. The pin layer keeps two queues,
 * of which at most one is filled: adding to one first sends the other, so the device gets
 * everything in call order. The transport's mutex guards single transfers and exchanges, not the
 * pin layer's queues.
 */
#include "usb/XsvfPinLayer.h"

#include <algorithm>

namespace {

// The device plays the pins after a TDI byte packet as TDI 1, TMS 0, TCK 0.
constexpr std::uint8_t kPinsAfterBytes = ClXsvfPinLayer::eTDI;
constexpr std::size_t kTdoByte = 3;

ClXsvfTransport::Packet MakePacket(std::uint8_t nCommand, const std::uint8_t* pData, std::size_t nBytes)
{
    ClXsvfTransport::Packet packet{};
    packet[0] = nCommand;
    packet[1] = static_cast<std::uint8_t>(nBytes);
    // Two bytes go to the command and the count, so nBytes may be at most 62; the rest stays zero.
    std::copy_n(pData, nBytes, packet.begin() + 2);
    return packet;
}

} // namespace

ClXsvfTransport::ClXsvfTransport(USBInterface& usb, std::uint8_t nOutPipe, std::uint8_t nInPipe)
    : m_Usb(usb), m_nOutPipe(nOutPipe), m_nInPipe(nInPipe)
{}

void ClXsvfTransport::Send(const Packet& packet)
{
    const std::lock_guard lock(m_Mutex);
    m_Usb.Send(m_nOutPipe, packet.data(), static_cast<std::uint32_t>(packet.size()), -1);
}

void ClXsvfTransport::Exchange(Packet& packet, std::int32_t nArgument)
{
    // One lock spans both transfers, so no other packet from this transport gets between request
    // and reply.
    const std::lock_guard lock(m_Mutex);
    m_Usb.Send(m_nOutPipe, packet.data(), static_cast<std::uint32_t>(packet.size()), nArgument);
    m_Usb.Read(m_nInPipe, packet.data(), static_cast<std::uint32_t>(packet.size()), nArgument);
}

void ClXsvfPinLayer::SetPin(EPin pin, bool bValue)
{
    // Must precede the pin change: sending bytes resets m_nPins to the state the device is left
    // in.
    SendTdiBytes();
    m_nPins = bValue ? (m_nPins | pin) : (m_nPins & ~pin);
    const std::size_t nByte = m_nNibbles / 2;
    // The earlier nibble is the low one: pins 5 store 0x55, then pins 4 make it 0x45.
    if (m_nNibbles % 2 == 0)
        m_Nibbles[nByte] = static_cast<std::uint8_t>(m_nPins << 4 | m_nPins); // a repeat of the same pins is harmless
    else
        m_Nibbles[nByte] = static_cast<std::uint8_t>((m_Nibbles[nByte] & 0x0F) | m_nPins << 4);
    if (++m_nNibbles == kMaxNibbles)
        SendNibbles();
}

void ClXsvfPinLayer::Clock()
{
    SetPin(eTCK, false);
    SetPin(eTCK, true);
}

void ClXsvfPinLayer::TmsTransition(bool bTms)
{
    SetPin(eTMS, bTms);
    Clock();
}

void ClXsvfPinLayer::QueueTdiByte(std::uint8_t nByte)
{
    SendNibbles();
    m_TdiBytes[m_nTdiBytes++] = nByte;
    if (m_nTdiBytes == kMaxPayload)
        SendTdiBytes();
}

bool ClXsvfPinLayer::ReadTdo()
{
    Flush();
    ClXsvfTransport::Packet packet{};
    packet[0] = kReadTdo;
    m_Transport.Exchange(packet, kExchangeArgument);
    return packet[kTdoByte] != 0;
}

void ClXsvfPinLayer::Wait(std::uint32_t nMicroseconds)
{
    Flush();
    // Clocks may stay queued on return: 100 clocks make 200 nibbles, of which 124 are sent and 76
    // wait.
    for (std::uint32_t i = 0; i < nMicroseconds; ++i)
        Clock();
}

void ClXsvfPinLayer::Flush()
{
    SendNibbles();
    SendTdiBytes();
}

void ClXsvfPinLayer::SendNibbles()
{
    if (m_nNibbles == 0)
        return;
    // Rounds up, so 3 nibbles take 2 bytes.
    const std::size_t nBytes = (m_nNibbles + 1) / 2;
    m_nNibbles = 0;
    m_Transport.Send(MakePacket(kPlayPins, m_Nibbles.data(), nBytes));
}

void ClXsvfPinLayer::SendTdiBytes()
{
    if (m_nTdiBytes == 0)
        return;
    const std::size_t nBytes = m_nTdiBytes;
    m_nTdiBytes = 0;
    m_Transport.Send(MakePacket(kShiftBytes, m_TdiBytes.data(), nBytes));
    m_nPins = kPinsAfterBytes;
}
