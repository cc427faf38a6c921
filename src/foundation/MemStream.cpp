/*
 * Implements stream reads, writes and seeks on a block of memory. Position, size and capacity are
 * kept apart: reads stop at the size, writes past the capacity go through ExpandData, and writes
 * past the size move it. An owned buffer can be replaced when it grows, while an attached one
 * makes ExpandData throw.
 */
#include "foundation/MemStream.h"

#include "foundation/Exception.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// floor(x * 1.2) in exact integer arithmetic; kNoLimit when it does not fit (no allocation can
// satisfy it anyway).
std::uint64_t GrowthOf(std::uint64_t x)
{
    if (x > kNoLimit / 6) {
        // One below kNoLimit, because ExpandData takes kNoLimit itself as the request to double.
        return kNoLimit - 1;
    }
    return x * 6 / 5;
}

} // namespace

ClMemStream::ClMemStream(void* buffer, std::uint64_t size, bool writable)
{
    Attach(buffer, size, writable);
}

ClMemStream::~ClMemStream()
{
    try {
        Close();
    } catch (const ClException&) {
        // A destructor reports nothing: bits that cannot be stored (a read-only or full caller
        // buffer) are lost with the stream; Close() called by the owner reports them.
    }
}

void ClMemStream::Attach(void* buffer, std::uint64_t size, bool writable)
{
    // Pending bits belong to the old buffer and are flushed there before the fields are replaced.
    Close();
    m_pData = static_cast<std::uint8_t*>(buffer);
    m_nSize = size;
    m_nCapacity = size;
    m_nPosition = 0;
    m_bAttached = true;
    m_bWritable = writable;
    m_bBitOutput = false;
    m_nPendingBits = 0;
    m_nBitByte = 0;
}

void ClMemStream::Close()
{
    if (m_bBitOutput) {
        FlushBits();
    }
    m_owned.reset();
    m_pData = nullptr;
    m_nSize = 0;
    m_nCapacity = 0;
    m_nPosition = 0;
}

void ClMemStream::ExpandData(std::uint64_t n)
{
    if (m_bAttached) {
        throw ClExStream("ClMemStream::ExpandData. Stream too small", QRK_ERROR_IO, false);
    }
    if (n == kNoLimit) {
        n = m_nCapacity > kNoLimit / 2 ? kNoLimit - 1 : m_nCapacity * 2;
    }
    if (m_nCapacity >= n) {
        return;
    }
    if (n > std::numeric_limits<std::size_t>::max()) {
        throw ClExBadAlloc();
    }
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[n]);
    if (!buffer) {
        throw ClExBadAlloc();
    }
    // The old buffer stays in place until the new one exists, so a failed allocation leaves the
    // stream's data as it was. Bytes beyond the size are not initialised.
    if (m_nSize > 0) {
        std::memcpy(buffer.get(), m_pData, m_nSize);
    }
    m_owned = std::move(buffer);
    m_pData = m_owned.get();
    m_nCapacity = n;
}

std::size_t ClMemStream::WriteRaw(const void* data, std::size_t count)
{
    if (!m_bWritable) {
        throw ClExStream("ClMemStream::WriteRaw. Stream is not open for write", QRK_ERROR_IO, false);
    }
    if (count > kNoLimit - m_nPosition) {
        throw ClExBadAlloc();
    }
    if (m_nPosition + count > m_nCapacity) {
        if (count > kNoLimit - 8 - m_nCapacity) {
            throw ClExBadAlloc();
        }
        // The spare room saves reallocations on later small writes: 100 bytes into an empty stream
        // ask for 108 * 6 / 5 = 129.
        ExpandData(GrowthOf(m_nCapacity + count + 8));
    }
    if (count > 0) {
        std::memcpy(m_pData + m_nPosition, data, count);
    }
    m_nPosition += count;
    // Overwriting in the middle leaves the size alone.
    m_nSize = std::max(m_nSize, m_nPosition);
    return count;
}

std::size_t ClMemStream::ReadRaw(void* data, std::size_t count)
{
    // Seek can put the position past the size, where the subtraction below would wrap.
    if (m_nPosition >= m_nSize) {
        return 0;
    }
    const std::size_t moved = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_nSize - m_nPosition));
    if (moved > 0) {
        std::memcpy(data, m_pData + m_nPosition, moved);
    }
    m_nPosition += moved;
    return moved;
}

std::int32_t ClMemStream::Seek(std::int32_t offset, std::int32_t origin)
{
    std::int64_t target = 0;
    switch (origin) {
        case 0:
            target = offset;
            break;
        case 1:
            target = static_cast<std::int64_t>(m_nPosition) + offset;
            break;
        case 2:
            target = static_cast<std::int64_t>(m_nSize) + offset;
            break;
        default:
            return -1;
    }
    if (target < 0) {
        return -1;
    }
    const auto position = static_cast<std::uint64_t>(target);
    if (position > m_nSize) {
        if (m_bWritable) {
            ExpandData(GrowthOf(position));
        }
        if (!m_bWritable || position >= m_nCapacity) {
            return -1;
        }
        // The gap is cleared because new capacity holds arbitrary bytes. The size does not move
        // yet: from size 10, a seek to 50 clears 40 bytes, and a 5-byte write then makes the size
        // 55.
        std::memset(m_pData + m_nSize, 0, position - m_nSize);
    }
    m_nPosition = position;
    return 0;
}

std::uint8_t* ClMemStream::GetBuffer()
{
    // The pointer holds until the stream grows, closes or is attached elsewhere.
    return m_nSize == 0 ? nullptr : m_pData;
}
