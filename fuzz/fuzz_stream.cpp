// The byte stream's typed and string readers over outside bytes, in both byte orders, with and
// without the throw on short reads, and with bits of a bit writer pending. The input's head is a
// script: flags, the number of reads and one byte per read; the rest is the stream.
#include "FuzzInput.h"
#include "foundation/Exception.h"
#include "foundation/MemStream.h"

#include <memory>

namespace {

// A memory stream that a bit writer has left some bits in.
class BitStream : public ClMemStream
{
public:
    using ClMemStream::ClMemStream;
    void PendBits(std::uint8_t bits, std::uint8_t count)
    {
        m_bBitOutput = true;
        m_nBitByte = bits;
        m_nPendingBits = count;
    }
};

void ReadOne(ClStream& stream, std::uint8_t op)
{
    switch (op % 9) {
        case 0: {
            std::uint8_t value = 0;
            stream.ReadUInt8(value);
            break;
        }
        case 1: {
            bool value = false;
            stream.ReadBool(value);
            break;
        }
        case 2: {
            std::uint16_t value = 0;
            stream.ReadUInt16(value);
            break;
        }
        case 3: {
            std::uint32_t value = 0;
            stream.ReadUInt32(value);
            break;
        }
        case 4: {
            std::uint64_t value = 0;
            stream.ReadUInt64(value);
            break;
        }
        case 5: {
            double value = 0;
            stream.ReadUInt64(value);
            break;
        }
        case 6: {
            std::unique_ptr<char[]> text;
            stream.ReadString(text);
            break;
        }
        case 7: {
            std::uint8_t buffer[64];
            stream.ReadBytes(buffer, op / 9 % sizeof buffer);
            break;
        }
        default:
            stream.Seek(static_cast<std::int8_t>(op) / 9, op & 1);
            break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::uint8_t flags = input.Byte();
    const std::uint8_t count = input.Byte() % 33;
    std::vector<std::uint8_t> ops;
    for (std::uint8_t i = 0; i < count; ++i)
        ops.push_back(input.Byte());
    std::vector<std::uint8_t> bytes = input.Rest();

    BitStream stream(bytes.data(), bytes.size(), (flags & 8) != 0);
    stream.SetReadBigEndian((flags & 1) != 0);
    stream.SetThrowOnShortTransfer((flags & 2) != 0);
    if ((flags & 4) != 0)
        stream.PendBits(static_cast<std::uint8_t>(flags & 0xF0), static_cast<std::uint8_t>(1 + (flags >> 4) % 7));
    for (const std::uint8_t op : ops) {
        try {
            ReadOne(stream, op);
        } catch (const ClException&) {
        }
    }
    try {
        stream.Close();
    } catch (const ClException&) {
    }
    return 0;
}
