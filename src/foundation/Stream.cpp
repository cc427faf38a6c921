/*
 * Builds typed values, strings and byte blocks on top of the ReadRaw and WriteRaw of a subclass.
 * Multi-byte values go through ReadOrdered or WriteOrdered, which apply the byte-order flag of
 * their direction. These transfers first refuse to run while bits are pending, then move the
 * bytes, then let CheckShort decide whether a short count throws or is merely returned. Strings
 * are a length prefix and a byte block made from the same calls.
 */
#include "foundation/Stream.h"

#include "foundation/Exception.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

static_assert(std::endian::native == std::endian::little,
              "the unswapped transfers store values in the machine's order, assumed little-endian");

namespace {

// Strings are read in pieces of this size so that a hostile length prefix never decides how much
// memory is taken: only bytes that really arrive are held.
constexpr std::size_t kStringChunk = 64 * 1024;

} // namespace

void ClStream::Close()
{
    if (m_bBitOutput) {
        FlushBits();
    }
}

// The default reports success without moving, so a subclass with a real position has to override
// it.
std::int32_t ClStream::Seek(std::int32_t /*offset*/, std::int32_t /*origin*/)
{
    return 0;
}

void ClStream::FlushBits()
{
    if (m_nPendingBits == 0) {
        return;
    }
    // Pending bits fill the byte from the top. With 3 pending, the shift by 5 gives the mask 0xE0,
    // and the low 5 bits do not belong to the output.
    const auto mask = static_cast<std::uint8_t>(0xFFu << (8 - m_nPendingBits));
    std::uint8_t out = m_nBitByte & mask;
    // On a readable stream the low bits of the byte already there are kept. Reading it advances
    // the position, so the stream steps back one byte before writing; at the end of the stream
    // nothing is read and those bits become 0.
    if (IsReadable()) {
        std::uint8_t existing = 0;
        if (ReadRaw(&existing, 1) == 1) {
            Seek(-1, 1);
        }
        out = static_cast<std::uint8_t>(out | (existing & static_cast<std::uint8_t>(~mask)));
    }
    if (WriteRaw(&out, 1) != 1) {
        throw ClExStreamFailToWrite("Fail to write BitBuffer into stream", QRK_ERROR_WRITE_FAIL, false);
    }
    // Reached only after a successful write. If the write throws, the bits stay pending and typed
    // transfers keep being refused.
    m_nPendingBits = 0;
}

bool ClStream::SetReadBigEndian(bool bigEndian)
{
    return std::exchange(m_bReadBigEndian, bigEndian);
}

bool ClStream::SetWriteBigEndian(bool bigEndian)
{
    return std::exchange(m_bWriteBigEndian, bigEndian);
}

bool ClStream::SetThrowOnShortTransfer(bool enable)
{
    return std::exchange(m_bThrowOnShort, enable);
}

// Whole bytes moved now would overtake the bits still held in m_nBitByte, so the typed transfers
// call this first.
void ClStream::CheckBitsFlushed() const
{
    if (m_nPendingBits != 0) {
        throw ClException("the last bit I/O was finish with out bitflush.", QRK_ERROR_CORRUPT_DATA, false);
    }
}

std::int32_t ClStream::SeekTo(std::uint64_t position)
{
    // Seek takes a signed 32-bit offset; a larger position would turn into another value in the
    // cast.
    if (position > 2147483647u) {
        throw ClException("nPos is too big.", QRK_ERROR_PARAM_OUT_OF_RANGE, false);
    }
    return Seek(static_cast<std::int32_t>(position), 0);
}

// With the flag off a short transfer is silent here, and the caller has to compare the returned
// count.
void ClStream::CheckShort(std::size_t moved, std::size_t wanted) const
{
    if (m_bThrowOnShort && moved < wanted) {
        throw ClExStreamUnexpectedEnd("Unexpected end of stream", QRK_ERROR_UNEXPECTED_EOF, false);
    }
}

// value points at the variable's bytes in machine (little-endian) order.
std::size_t ClStream::ReadOrdered(unsigned char* value, std::size_t width)
{
    CheckBitsFlushed();
    std::size_t moved = 0;
    if (m_bReadBigEndian) {
        // The most significant byte arrives first and belongs at the highest address. For 0x1234
        // the bytes 12 34 arrive: 12 goes to value[1], then 34 to value[0].
        for (std::size_t i = width; i > 0; --i) {
            const std::size_t got = ReadRaw(value + i - 1, 1);
            moved += got;
            // Stops at the first missing byte. The bytes already stored stay in the variable, so
            // after a short read its value is only partly replaced.
            if (got != 1) {
                break;
            }
        }
    } else {
        moved = ReadRaw(value, width);
    }
    CheckShort(moved, width);
    return moved;
}

std::size_t ClStream::WriteOrdered(const unsigned char* value, std::size_t width)
{
    CheckBitsFlushed();
    std::size_t moved = 0;
    if (m_bWriteBigEndian) {
        // Walks from the highest address down: 0x1234 lies in memory as 34 12 and leaves as 12 34.
        for (std::size_t i = width; i > 0; --i) {
            moved += WriteRaw(value + i - 1, 1);
        }
    } else {
        moved = WriteRaw(value, width);
    }
    CheckShort(moved, width);
    return moved;
}

std::size_t ClStream::ReadUInt8(std::uint8_t& value)
{
    CheckBitsFlushed();
    const std::size_t moved = ReadRaw(&value, 1);
    CheckShort(moved, 1);
    return moved;
}

std::size_t ClStream::ReadBool(bool& value)
{
    std::uint8_t byte = 0;
    const std::size_t moved = ReadUInt8(byte);
    // The target keeps its old value when no byte arrived; otherwise any nonzero byte counts as
    // true.
    if (moved == 1) {
        value = byte != 0;
    }
    return moved;
}

std::size_t ClStream::ReadUInt16(std::uint16_t& value)
{
    return ReadOrdered(reinterpret_cast<unsigned char*>(&value), sizeof value);
}

std::size_t ClStream::ReadUInt32(std::uint32_t& value)
{
    return ReadOrdered(reinterpret_cast<unsigned char*>(&value), sizeof value);
}

std::size_t ClStream::ReadUInt64(std::uint64_t& value)
{
    return ReadOrdered(reinterpret_cast<unsigned char*>(&value), sizeof value);
}

// Moves the eight bytes of the double's bit pattern with no numeric conversion, matching
// WriteDouble.
std::size_t ClStream::ReadUInt64(double& value)
{
    return ReadOrdered(reinterpret_cast<unsigned char*>(&value), sizeof value);
}

std::size_t ClStream::WriteUInt8(std::uint8_t value)
{
    CheckBitsFlushed();
    const std::size_t moved = WriteRaw(&value, 1);
    CheckShort(moved, 1);
    return moved;
}

std::size_t ClStream::WriteUInt16(std::uint16_t value)
{
    return WriteOrdered(reinterpret_cast<const unsigned char*>(&value), sizeof value);
}

std::size_t ClStream::WriteUInt32(std::uint32_t value)
{
    return WriteOrdered(reinterpret_cast<const unsigned char*>(&value), sizeof value);
}

std::size_t ClStream::WriteDouble(double value)
{
    return WriteOrdered(reinterpret_cast<const unsigned char*>(&value), sizeof value);
}

std::size_t ClStream::ReadBytes(void* buffer, std::size_t count)
{
    CheckBitsFlushed();
    // An empty request is answered here, so subclasses do not see a zero count from this path.
    const std::size_t moved = count == 0 ? 0 : ReadRaw(buffer, count);
    CheckShort(moved, count);
    return moved;
}

std::size_t ClStream::WriteBytes(const void* buffer, std::size_t count)
{
    CheckBitsFlushed();
    const std::size_t moved = count == 0 ? 0 : WriteRaw(buffer, count);
    CheckShort(moved, count);
    return moved;
}

std::size_t ClStream::ReadString(std::unique_ptr<char[]>& text)
{
    // Cleared first, so each early return or exception below leaves the caller with a null text.
    text.reset();
    std::uint32_t length = 0;
    std::size_t consumed = ReadUInt32(length);
    if (consumed < sizeof length) {
        return consumed;
    }
    if (length == 0) {
        return consumed;
    }

    std::vector<char> bytes;
    // A length of 150000 is read as 65536, 65536 and 18928 bytes, each piece being requested only
    // after the one before it arrived in full.
    while (bytes.size() < length) {
        const std::size_t piece = std::min<std::size_t>(kStringChunk, length - bytes.size());
        const std::size_t offset = bytes.size();
        bytes.resize(offset + piece);
        const std::size_t got = ReadBytes(bytes.data() + offset, piece);
        consumed += got;
        // Trims the piece to what arrived, so that the size test after the loop can detect a short
        // text.
        bytes.resize(offset + got);
        if (got < piece) {
            break;
        }
    }
    // The order matters: a short read may leave the vector empty, and back() is evaluated only
    // once the full, nonzero length is present.
    if (bytes.size() < length || bytes.back() != '\0') {
        throw ClException("The stored text is cut short or not terminated.", QRK_ERROR_CORRUPT_DATA, false);
    }

    std::unique_ptr<char[]> result(new (std::nothrow) char[bytes.size()]);
    if (!result) {
        throw ClExBadAlloc();
    }
    std::memcpy(result.get(), bytes.data(), bytes.size());
    text = std::move(result);
    return consumed;
}

std::size_t ClStream::WriteString(const char* text)
{
    // The count includes the NUL, so "abc" is stored as length 4 and four bytes. A null text
    // becomes length 1 and a NUL, which reads back as an empty text and not as null.
    const std::size_t length = text != nullptr ? std::strlen(text) + 1 : 1;
    if (length > 0xFFFFFFFFu) {
        throw ClException("The text is too long for a stream record.", QRK_ERROR_PARAM_OUT_OF_RANGE, false);
    }
    std::size_t written = WriteUInt32(static_cast<std::uint32_t>(length));
    written += WriteBytes(text != nullptr ? text : "", length);
    return written;
}
