#pragma once

#include "foundation/FpImage.h"
#include "imaging/FilterKernels.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

// Typed access to one-plane images for the line passes of the window filters: a pass is written
// once for a contiguous line of samples and run along every row or every column.
namespace zx::imaging {

template <typename T>
struct TypedPlane
{
    T* data;
    std::ptrdiff_t stride; // elements from one row to the next
    std::int32_t width;
    std::int32_t height;

    T* Row(std::int32_t y) const noexcept { return data + y * stride; }
};

template <typename T>
TypedPlane<const T> TypedViewOf(const ClImage& image)
{
    return {reinterpret_cast<const T*>(image.Data()), image.GetLineElements(), image.GetWidth(), image.GetHeight()};
}

template <typename T>
TypedPlane<T> TypedTargetOf(ClImage& image)
{
    return {reinterpret_cast<T*>(image.Data()), image.GetLineElements(), image.GetWidth(), image.GetHeight()};
}

inline bool HasSamples(const ClImage& image) noexcept
{
    return image.Data() != nullptr && image.GetWidth() > 0 && image.GetHeight() > 0;
}

// The pixel type of a sample type.
template <typename T>
constexpr ClImage::EDataType TypeOf()
{
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return ClImage::eUInt8;
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return ClImage::eUInt16;
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return ClImage::eUInt32;
    else if constexpr (std::is_same_v<T, std::int8_t>)
        return ClImage::eInt8;
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return ClImage::eInt16;
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return ClImage::eInt32;
    else if constexpr (std::is_same_v<T, float>)
        return ClImage::eFloat32;
    else
        return ClImage::eDouble64;
}

// Calls visit(T{}) with the sample type T of one of the eight pixel types, refuse() for any other.
template <typename Visit, typename Refuse>
int WithSampleType(ClImage::EDataType type, Visit visit, Refuse refuse)
{
    switch (type) {
        case ClImage::eUInt8:
            return visit(std::uint8_t{});
        case ClImage::eUInt16:
            return visit(std::uint16_t{});
        case ClImage::eUInt32:
            return visit(std::uint32_t{});
        case ClImage::eInt8:
            return visit(std::int8_t{});
        case ClImage::eInt16:
            return visit(std::int16_t{});
        case ClImage::eInt32:
            return visit(std::int32_t{});
        case ClImage::eFloat32:
            return visit(float{});
        case ClImage::eDouble64:
            return visit(double{});
        default:
            return refuse();
    }
}

// Runs `line(src, dst, n)` on every row, or on every column. Columns are copied in blocks into
// contiguous lines and back, so that the line code reads and writes memory in order whatever the
// axis.
template <typename T, typename LineFn>
void ForEachLine(TypedPlane<const T> in, TypedPlane<T> out, Axis axis, LineFn line)
{
    if (axis == Axis::Rows) {
        for (std::int32_t y = 0; y < in.height; ++y)
            line(in.Row(y), out.Row(y), in.width);
        return;
    }
    constexpr std::int32_t kBlock = 16;
    const std::int32_t n = in.height;
    std::vector<T> source(static_cast<std::size_t>(n) * kBlock);
    std::vector<T> result(source.size());
    for (std::int32_t x0 = 0; x0 < in.width; x0 += kBlock) {
        const std::int32_t columns = std::min(kBlock, in.width - x0);
        for (std::int32_t y = 0; y < n; ++y) {
            const T* row = in.Row(y) + x0;
            for (std::int32_t c = 0; c < columns; ++c)
                source[static_cast<std::size_t>(c) * n + y] = row[c];
        }
        for (std::int32_t c = 0; c < columns; ++c)
            line(source.data() + static_cast<std::size_t>(c) * n, result.data() + static_cast<std::size_t>(c) * n, n);
        for (std::int32_t y = 0; y < n; ++y) {
            T* row = out.Row(y) + x0;
            for (std::int32_t c = 0; c < columns; ++c)
                row[c] = result[static_cast<std::size_t>(c) * n + y];
        }
    }
}

} // namespace zx::imaging
