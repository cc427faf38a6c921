/*
 * Copies samples between interleaved images and one-plane images, one plane or three at a time,
 * and fills a plane with a constant. The sample width in bytes picks an unsigned integer type, and
 * the row loops then move samples of that type without looking at their meaning. Three-plane
 * copies of 8-bit samples go to the byte kernels instead, as a single run when no image has
 * padding between its rows. Sizes, sample types and plane numbers are not checked here, so callers
 * must pass images that already match.
 */
#include "imaging/PlaneCopy.h"

#include "imaging/PlaneKernels.h"
#include "imaging/RawSample.h"

#include <cstring>
#include <initializer_list>

namespace zx::imaging {
namespace {

// Samples of 1, 2, 4 and 8 bytes move as unsigned integers of that width, which keeps float and
// double bits (NaN payloads included) unchanged.
template <std::size_t Bytes>
struct RawOf;
template <>
struct RawOf<1>
{
    using Type = std::uint8_t;
};
template <>
struct RawOf<2>
{
    using Type = std::uint16_t;
};
template <>
struct RawOf<4>
{
    using Type = std::uint32_t;
};
template <>
struct RawOf<8>
{
    using Type = std::uint64_t;
};

// Turns the run-time sample width into a compile-time type: `body` gets a zero of the matching
// unsigned type and reads only its type, through decltype. Any other width returns without calling
// `body`, so the destination stays unwritten and the caller is not told.
template <typename F>
void ForSampleWidth(std::int32_t bytes, F&& body)
{
    switch (bytes) {
        case 1:
            return body(RawOf<1>::Type{});
        case 2:
            return body(RawOf<2>::Type{});
        case 4:
            return body(RawOf<4>::Type{});
        case 8:
            return body(RawOf<8>::Type{});
        default:
            return;
    }
}

// Rows of 8-bit samples that lie end to end in every image go to a byte kernel as one long row,
// so the kernel's dispatch and tail are paid once per image, not once per row.
bool EndToEnd(std::initializer_list<const ClImage*> images)
{
    // Compares bytes with a sample count, so it holds for 8-bit samples only. A three-plane row of
    // 5 pixels must take 15 bytes; with rows padded to 16 it fails. One padded image is enough to
    // refuse, because the long run would read or write its padding as pixels. The product is taken
    // in 64 bits so that wide rows cannot overflow it.
    for (const ClImage* image : images)
        if (std::int64_t{image->GetLineBytes()} != std::int64_t{image->GetWidth()} * image->GetPlanes())
            return false;
    return true;
}

// Calls `row(y, count)` with a count in pixels, not bytes. The size comes from a one-plane image,
// and the callback finds the other images' rows by the same y.
template <typename Row>
void ForByteRows(const ClImage& plane, bool endToEnd, Row row)
{
    if (endToEnd) {
        // Widened before the multiplication, since the pixel count of a whole image can exceed 32
        // bits.
        row(0, static_cast<std::ptrdiff_t>(plane.GetWidth()) * plane.GetHeight());
        return;
    }
    for (std::int32_t y = 0; y < plane.GetHeight(); ++y)
        row(y, plane.GetWidth());
}

} // namespace

bool IsSampleType(ClImage::EDataType type) noexcept
{
    switch (type) {
        case ClImage::eUInt8:
        case ClImage::eInt8:
        case ClImage::eUInt16:
        case ClImage::eInt16:
        case ClImage::eUInt32:
        case ClImage::eInt32:
        case ClImage::eFloat32:
        case ClImage::eDouble64:
            return true;
        default:
            return false;
    }
}

// Sample `plane` of pixel x sits at index x * planes + plane: in a three-plane row, plane 1 of
// pixel 2 is sample 7. The type comes from `in` and is used for both sides, so `out` must have the
// same sample width.
void CopyPlaneOut(const ClImage& in, std::int32_t plane, ClImage& out)
{
    const std::int32_t planes = in.GetPlanes();
    ForSampleWidth(in.GetBytesPerSample(), [&](auto raw) {
        using T = decltype(raw);
        for (std::int32_t y = 0; y < out.GetHeight(); ++y) {
            const unsigned char* src = in.Row(y);
            unsigned char* dst = out.Row(y);
            for (std::ptrdiff_t x = 0; x < out.GetWidth(); ++x)
                StoreRaw<T>(dst, x, LoadRaw<T>(src, x * planes + plane));
        }
    });
}

void CopyThreePlanesOut(const ClImage& in, ClImage& out0, ClImage& out1, ClImage& out2)
{
    if (in.GetBytesPerSample() == 1) {
        ForByteRows(out0, EndToEnd({&in, &out0, &out1, &out2}), [&](std::int32_t y, std::ptrdiff_t count) {
            bytes::Deinterleave3(in.Row(y), out0.Row(y), out1.Row(y), out2.Row(y), count, KernelPath::Vector);
        });
        return;
    }
    ForSampleWidth(in.GetBytesPerSample(), [&](auto raw) {
        using T = decltype(raw);
        for (std::int32_t y = 0; y < out0.GetHeight(); ++y) {
            // The restrict qualifiers promise the compiler that the rows do not overlap, so the
            // four images must have separate buffers.
            const unsigned char* __restrict src = in.Row(y);
            unsigned char* __restrict d0 = out0.Row(y);
            unsigned char* __restrict d1 = out1.Row(y);
            unsigned char* __restrict d2 = out2.Row(y);
            for (std::ptrdiff_t x = 0; x < out0.GetWidth(); ++x) {
                StoreRaw<T>(d0, x, LoadRaw<T>(src, 3 * x));
                StoreRaw<T>(d1, x, LoadRaw<T>(src, 3 * x + 1));
                StoreRaw<T>(d2, x, LoadRaw<T>(src, 3 * x + 2));
            }
        }
    });
}

// Only the samples of `plane` are written; the other planes of `out` keep their values, so an
// image can be built up by one call per plane. Here the stride belongs to the destination and the
// source is read sample by sample.
void CopyPlaneIn(const ClImage& in, ClImage& out, std::int32_t plane)
{
    const std::int32_t planes = out.GetPlanes();
    ForSampleWidth(out.GetBytesPerSample(), [&](auto raw) {
        using T = decltype(raw);
        for (std::int32_t y = 0; y < in.GetHeight(); ++y) {
            const unsigned char* src = in.Row(y);
            unsigned char* dst = out.Row(y);
            for (std::ptrdiff_t x = 0; x < in.GetWidth(); ++x)
                StoreRaw<T>(dst, x * planes + plane, LoadRaw<T>(src, x));
        }
    });
}

void CopyThreePlanesIn(const ClImage& in0, const ClImage& in1, const ClImage& in2, ClImage& out)
{
    if (out.GetBytesPerSample() == 1) {
        // All four images must be free of padding for the single run; otherwise the kernel is
        // called once per row.
        ForByteRows(in0, EndToEnd({&in0, &in1, &in2, &out}), [&](std::int32_t y, std::ptrdiff_t count) {
            bytes::Interleave3(in0.Row(y), in1.Row(y), in2.Row(y), out.Row(y), count, KernelPath::Vector);
        });
        return;
    }
    ForSampleWidth(out.GetBytesPerSample(), [&](auto raw) {
        using T = decltype(raw);
        for (std::int32_t y = 0; y < out.GetHeight(); ++y) {
            const unsigned char* __restrict s0 = in0.Row(y);
            const unsigned char* __restrict s1 = in1.Row(y);
            const unsigned char* __restrict s2 = in2.Row(y);
            unsigned char* __restrict dst = out.Row(y);
            for (std::ptrdiff_t x = 0; x < out.GetWidth(); ++x) {
                // Pixel x fills samples 3x to 3x + 2, so pixel 2 lands in samples 6, 7 and 8.
                StoreRaw<T>(dst, 3 * x, LoadRaw<T>(s0, x));
                StoreRaw<T>(dst, 3 * x + 1, LoadRaw<T>(s1, x));
                StoreRaw<T>(dst, 3 * x + 2, LoadRaw<T>(s2, x));
            }
        }
    });
}

void FillPlane(ClImage& out, std::int32_t plane, const void* value)
{
    const std::int32_t planes = out.GetPlanes();
    ForSampleWidth(out.GetBytesPerSample(), [&](auto raw) {
        using T = decltype(raw);
        T sample;
        // Reads exactly one sample's bytes from `value`, which may have any alignment. The bits
        // are stored as they are, so the value must already be in out's sample type.
        std::memcpy(&sample, value, sizeof(T));
        for (std::int32_t y = 0; y < out.GetHeight(); ++y) {
            unsigned char* dst = out.Row(y);
            for (std::ptrdiff_t x = 0; x < out.GetWidth(); ++x)
                StoreRaw<T>(dst, x * planes + plane, sample);
        }
    });
}

} // namespace zx::imaging
