#pragma once

#include "foundation/Stream.h"

#include <cstdint>
#include <memory>

// A stream over memory: either its own growable buffer or a caller's buffer of fixed capacity
// (attached: never freed, never grown).
class ClMemStream : public ClStream
{
public:
    // Empty, owning, writable.
    ClMemStream() = default;
    // Over a caller buffer of the given size; it stays the caller's.
    ClMemStream(void* buffer, std::uint64_t size, bool writable);
    ~ClMemStream() override;

    void Attach(void* buffer, std::uint64_t size, bool writable);
    void Close() override;
    // Makes the capacity at least n; n == UINT64_MAX doubles it. Throws ClExStream -204 when
    // attached and ClExBadAlloc when memory runs out.
    void ExpandData(std::uint64_t n);

    std::uint64_t Tell() override { return m_nPosition; }
    std::uint64_t GetSize() override { return m_nSize; }
    std::int32_t Seek(std::int32_t offset, std::int32_t origin) override;
    const char* GetName() const override { return "Mem Stream"; }
    bool IsReadable() const override { return true; }
    std::size_t WriteRaw(const void* data, std::size_t count) override;
    std::size_t ReadRaw(void* data, std::size_t count) override;
    // The data, or null while the size is 0.
    virtual std::uint8_t* GetBuffer();

    std::uint64_t GetCapacity() const { return m_nCapacity; }
    bool IsAttached() const { return m_bAttached; }
    bool IsWritable() const { return m_bWritable; }

private:
    std::uint8_t* m_pData = nullptr;
    std::uint64_t m_nSize = 0;
    std::uint64_t m_nCapacity = 0;
    std::uint64_t m_nPosition = 0;
    bool m_bAttached = false;
    bool m_bWritable = true;
    std::unique_ptr<std::uint8_t[]> m_owned;
};
