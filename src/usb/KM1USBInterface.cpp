/*
 * Moves bytes between the protocol layer and a borrowed USB interface, turning whatever a transfer
 * throws into one error code per direction. Reads of device replies are cut into chunks, while
 * frames go through as a single transfer. The chunk buffer is shared by all chunked reads of an
 * object, so these must not overlap.
 */
#include "usb/KM1USBInterface.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"

#include <cstring>

namespace {

// Runs the transfer and passes its result on; a ClException keeps its message but gets the
// caller's code, and anything else gets the fixed text.
template <class Transfer>
auto Guarded(std::int32_t code, const char* otherText, Transfer transfer)
{
    try {
        return transfer();
    } catch (const ClException& e) {
        // Every line of the caught message: its table text names the transport's own failure.
        throw ClException(e.GetMessageText(), code, true);
    } catch (...) {
        throw ClException(otherText, code, true);
    }
}

} // namespace

ClKM1USBInterface::ClKM1USBInterface(ClUSBInterface* pUsbInterface, std::uint8_t inPipe, std::uint8_t outPipe,
                                     std::uint32_t chunkSize)
    : m_pUsbInterface(pUsbInterface), m_nInPipe(inPipe), m_nOutPipe(outPipe)
{
    if (m_pUsbInterface == nullptr)
        throw ClExZelmorix(QRK_ERROR_BAD_POINTER);
    if (chunkSize == 0)
        throw ClExZelmorix(QRK_ERROR_INVALID_PARAMETER);
    m_Chunk.resize(chunkSize);
}

void ClKM1USBInterface::ReadPipe(void* buffer, std::uint32_t length)
{
    Guarded(QRK_ERROR_READ_FAIL, "(...) exception at USBInterface->Read",
            [&] { return m_pUsbInterface->Read(m_nInPipe, buffer, length); });
}

void ClKM1USBInterface::Read(void* buffer, std::uint32_t length)
{
    if (buffer == nullptr)
        throw ClExZelmorix(QRK_ERROR_BAD_POINTER);
    auto* position = static_cast<std::uint8_t*>(buffer);
    const auto chunk = static_cast<std::uint32_t>(m_Chunk.size());
    while (length >= chunk) {
        ReadPipe(position, chunk);
        position += chunk;
        length -= chunk;
    }
    // The device is asked for a whole chunk, which would overrun the caller's buffer, so it lands
    // in m_Chunk first. With 512-byte chunks, 1408 bytes take two direct reads and a third of
    // which 384 bytes are copied.
    if (length > 0) {
        ReadPipe(m_Chunk.data(), chunk);
        std::memcpy(position, m_Chunk.data(), length);
    }
}

void ClKM1USBInterface::ReadDirect(void* buffer, std::uint32_t length)
{
    if (buffer == nullptr)
        throw ClExZelmorix(QRK_ERROR_BAD_POINTER);
    ReadPipe(buffer, length);
}

std::uint32_t ClKM1USBInterface::Send(const void* buffer, std::uint32_t length)
{
    return Guarded(QRK_ERROR_WRITE_FAIL, "(...) exception at USBInterface->Send",
                   [&] { return m_pUsbInterface->Write(m_nOutPipe, buffer, length); });
}
