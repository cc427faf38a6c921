#pragma once

#include <cstddef>
#include <cstring>

// Sample `index` of a row as raw bytes of type T. Rows of unaligned images need not start on a
// sample boundary, so the access goes through memcpy (one plain load or store once compiled).
namespace zx::imaging {

template <typename T>
T LoadRaw(const unsigned char* row, std::ptrdiff_t index) noexcept
{
    T value;
    std::memcpy(&value, row + index * static_cast<std::ptrdiff_t>(sizeof(T)), sizeof(T));
    return value;
}

template <typename T>
void StoreRaw(unsigned char* row, std::ptrdiff_t index, T value) noexcept
{
    std::memcpy(row + index * static_cast<std::ptrdiff_t>(sizeof(T)), &value, sizeof(T));
}

} // namespace zx::imaging
