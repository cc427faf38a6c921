#pragma once

#include "foundation/Exception.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>

// A heap array whose size is set as a whole. Index access is unchecked; callers stay below
// GetSize(). Class elements are value-initialised, plain ones are left unset.
template <typename T>
class TpArrayStatic
{
public:
    TpArrayStatic() = default;
    explicit TpArrayStatic(std::size_t n) { Allocate(n); }
    TpArrayStatic(const TpArrayStatic&) = delete;
    TpArrayStatic& operator=(const TpArrayStatic&) = delete;
    TpArrayStatic(TpArrayStatic&& other) noexcept
        : m_nSize(std::exchange(other.m_nSize, 0)), m_pData(std::move(other.m_pData))
    {}
    TpArrayStatic& operator=(TpArrayStatic&& other) noexcept
    {
        m_pData = std::move(other.m_pData);
        m_nSize = std::exchange(other.m_nSize, 0);
        return *this;
    }
    virtual ~TpArrayStatic() = default;

    virtual std::int32_t GetSize() const { return static_cast<std::int32_t>(m_nSize); }

    // Drops the old elements (never copied) and provides n new ones. On failure the array is left
    // empty and ClExBadAlloc is thrown.
    virtual void Allocate(std::size_t n)
    {
        Release();
        if (n == 0) {
            return;
        }
        m_pData = NewBuffer(n);
        if (!m_pData) {
            throw ClExBadAlloc();
        }
        m_nSize = n;
    }

    virtual void Clear() { Release(); }
    void Free() { Clear(); }

    T& operator[](std::size_t index) { return m_pData[index]; }
    const T& operator[](std::size_t index) const { return m_pData[index]; }
    T* GetData() { return m_pData.get(); }
    const T* GetData() const { return m_pData.get(); }
    // Elements in the buffer (for a dynamic array: its capacity).
    std::size_t GetCapacity() const { return m_nSize; }

protected:
    // Null when memory runs out or the byte count would overflow.
    static std::unique_ptr<T[]> NewBuffer(std::size_t n)
    {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            return nullptr;
        }
        if constexpr (std::is_trivially_default_constructible_v<T>) {
            return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
        } else {
            return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
        }
    }

    void Release() noexcept
    {
        m_pData.reset();
        m_nSize = 0;
    }

    std::size_t m_nSize = 0;
    std::unique_ptr<T[]> m_pData;
};

// A TpArrayStatic with a used count that grows by the fixed step N when an append finds it full.
// GetSize() is the used count; the buffer's size is the capacity.
template <typename T, std::size_t N>
class TpArrayDynamic : public TpArrayStatic<T>
{
    static_assert(N > 0, "the growth step must be positive");

public:
    TpArrayDynamic() = default;
    TpArrayDynamic(TpArrayDynamic&& other) noexcept
        : TpArrayStatic<T>(std::move(other)), m_nCount(std::exchange(other.m_nCount, 0))
    {}
    TpArrayDynamic& operator=(TpArrayDynamic&& other) noexcept
    {
        TpArrayStatic<T>::operator=(std::move(other));
        m_nCount = std::exchange(other.m_nCount, 0);
        return *this;
    }

    std::int32_t GetSize() const override { return static_cast<std::int32_t>(m_nCount); }
    std::size_t GetCount() const { return m_nCount; }

    void Allocate(std::size_t n) override
    {
        m_nCount = 0;
        TpArrayStatic<T>::Allocate(n);
        m_nCount = n;
    }

    // Keeps the buffer, its capacity and the old element values.
    void Clear() override { m_nCount = 0; }

    void Add(const T& element)
    {
        if (m_nCount == this->m_nSize) {
            Grow(N);
        }
        this->m_pData[m_nCount] = element;
        ++m_nCount;
    }

    // Enlarges the capacity by n, keeping the used elements; unchanged on failure.
    void Grow(std::size_t n)
    {
        if (n > std::numeric_limits<std::size_t>::max() - this->m_nSize) {
            throw ClExBadAlloc();
        }
        const std::size_t capacity = this->m_nSize + n;
        if (capacity == 0) {
            return;
        }
        std::unique_ptr<T[]> buffer = ZeroedBuffer(capacity);
        if (!buffer) {
            throw ClExBadAlloc();
        }
        for (std::size_t i = 0; i < m_nCount; ++i) {
            buffer[i] = this->m_pData[i];
        }
        this->m_pData = std::move(buffer);
        this->m_nSize = capacity;
    }

    // Moves the later elements one place down; index must be below the count. Returns the index.
    std::uint32_t RemoveAt(std::size_t index)
    {
        for (std::size_t i = index; i + 1 < m_nCount; ++i) {
            this->m_pData[i] = this->m_pData[i + 1];
        }
        --m_nCount;
        return static_cast<std::uint32_t>(index);
    }

private:
    static std::unique_ptr<T[]> ZeroedBuffer(std::size_t n)
    {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            return nullptr;
        }
        return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
    }

    std::size_t m_nCount = 0;
};
