#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Abstract byte stream: subclasses move raw bytes, this class adds typed transfers with a
// byte-order switch per direction, length-prefixed strings, an optional exception on short
// transfers and the pending-bit buffer.
class ClStream
{
public:
    ClStream() = default;
    ClStream(const ClStream&) = delete;
    ClStream& operator=(const ClStream&) = delete;
    virtual ~ClStream() = default;

    virtual void Close();
    virtual std::uint64_t Tell() { return 0; }
    virtual std::uint64_t GetSize() { return 0; }
    virtual void FlushBits();
    // origin 0 = begin, 1 = current, 2 = end; returns 0 on success, -1 on failure.
    virtual std::int32_t Seek(std::int32_t offset, std::int32_t origin);
    virtual const char* GetName() const { return "Unknown Stream"; }
    virtual bool IsReadable() const = 0;
    virtual std::size_t WriteRaw(const void* data, std::size_t count) = 0;
    virtual std::size_t ReadRaw(void* data, std::size_t count) = 0;

    // Each setter returns the previous value.
    bool SetReadBigEndian(bool bigEndian);
    bool SetWriteBigEndian(bool bigEndian);
    bool SetThrowOnShortTransfer(bool enable);
    bool IsReadBigEndian() const { return m_bReadBigEndian; }
    bool IsWriteBigEndian() const { return m_bWriteBigEndian; }
    bool IsThrowOnShortTransfer() const { return m_bThrowOnShort; }

    // Throws ClException -39 while bit output is pending.
    void CheckBitsFlushed() const;
    // Absolute seek; positions above 2147483647 throw ClException -35.
    std::int32_t SeekTo(std::uint64_t position);

    // Typed transfers return the bytes moved; with the throw flag set a short transfer throws
    // ClExStreamUnexpectedEnd -201. Multi-byte values follow the direction's byte-order flag.
    std::size_t ReadUInt8(std::uint8_t& value);
    std::size_t ReadBool(bool& value);
    std::size_t ReadUInt16(std::uint16_t& value);
    std::size_t ReadUInt32(std::uint32_t& value);
    std::size_t ReadUInt64(std::uint64_t& value);
    std::size_t ReadUInt64(double& value);
    std::size_t WriteUInt8(std::uint8_t value);
    std::size_t WriteUInt16(std::uint16_t value);
    std::size_t WriteUInt32(std::uint32_t value);
    std::size_t WriteDouble(double value);
    std::size_t ReadBytes(void* buffer, std::size_t count);
    std::size_t WriteBytes(const void* buffer, std::size_t count);

    // A 32-bit length, then that many bytes whose last one is the terminating NUL. Length 0 gives
    // a null text. Never allocates more than the bytes that actually arrive; a text that ends
    // early or lacks its NUL throws ClException -39 (or -201 with the throw flag set).
    std::size_t ReadString(std::unique_ptr<char[]>& text);
    // Writes length + 1 and the text with its NUL; a null text is written as a single NUL.
    std::size_t WriteString(const char* text);

protected:
    // Bit output state; nothing in the library adds bits, so it stays cleared in practice.
    bool m_bBitOutput = false;
    std::uint64_t m_nPendingBits = 0;
    std::uint8_t m_nBitByte = 0;

private:
    std::size_t ReadOrdered(unsigned char* value, std::size_t width);
    std::size_t WriteOrdered(const unsigned char* value, std::size_t width);
    void CheckShort(std::size_t moved, std::size_t wanted) const;

    bool m_bThrowOnShort = false;
    bool m_bReadBigEndian = true;
    bool m_bWriteBigEndian = true;
};
