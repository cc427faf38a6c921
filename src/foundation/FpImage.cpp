/*
 * Manages the layout and lifetime of a typed raster whose pixel buffer is held by a shared
 * pointer. Create sets the layout fields and settles whether the present buffer can stay;
 * CreateLike, Copy and GetPlane build on it, Share and the moves go through Swap, and FromBitmap
 * refers to a bitmap's buffer. Row length is not stored but computed by RowBytes from type, width,
 * planes and alignment, so those fields and the buffer have to change together. An image can have
 * a layout and no buffer, which is why pixel code tests m_spData first.
 */
#include "foundation/FpImage.h"

#include "foundation/Bitmap.h"
#include "foundation/Exception.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Row length in bytes of a layout, computed wide so that no argument can wrap it.
std::int64_t RowBytes(ClImage::EDataType dataType, std::int32_t width, std::int32_t planes, bool alignRows)
{
    const std::int64_t bytes = std::int64_t{width} * planes * ClImage::BytesPerSample(dataType);
    // Rounds up to a multiple of 4: 5 pixels of 3 uint8 planes take 15 bytes, or 16 when aligned.
    // A negative length skips the rounding, which would turn -1 into 0 and hide it from the check
    // in Create.
    return alignRows && bytes > 0 ? (bytes + 3) / 4 * 4 : bytes;
}

// Sample copy of one plane, by sample width; the bytes are moved as they are.
template <typename Sample>
void CopyPlane(const ClImage& src, std::int32_t index, ClImage& dst)
{
    const std::int32_t planes = src.GetPlanes();
    for (std::int32_t y = 0; y < src.GetHeight(); ++y) {
        // Samples are interleaved: with 3 planes, plane 1 is read from elements 1, 4, 7 and so on,
        // and written to consecutive elements of the one-plane destination.
        const unsigned char* in = src.Row(y) + static_cast<std::size_t>(index) * sizeof(Sample);
        unsigned char* out = dst.Row(y);
        for (std::int32_t x = 0; x < src.GetWidth(); ++x) {
            std::memcpy(out + x * sizeof(Sample), in + static_cast<std::size_t>(x) * planes * sizeof(Sample),
                        sizeof(Sample));
        }
    }
}

// Row 0 starts on a cache line, which is also the widest vector register: whole-image copies and
// vector loops over the first row never split a line. The strides stay those of the layout (the
// bitmap rows shared through FromBitmap fix them), so only the start is aligned. Null when the
// allocation fails.
ClImage::Buffer AllocateBuffer(std::size_t bytes)
{
    constexpr std::align_val_t kAlignment{64};
    auto* block = static_cast<unsigned char*>(::operator new[](bytes, kAlignment, std::nothrow));
    if (block == nullptr)
        return {};
    // Memory from the aligned operator new has to go back through the aligned delete, so the
    // buffer carries its own deleter; a plain delete[] would not match.
    return ClImage::Buffer(block, [](unsigned char* p) { ::operator delete[](p, kAlignment); });
}

} // namespace

ClImage::ClImage() = default;

ClImage::~ClImage()
{
    Release();
}

ClImage::ClImage(ClImage&& other) noexcept
{
    // The members start from their empty defaults, so the swap leaves other as an empty image.
    Swap(other);
}

ClImage& ClImage::operator=(ClImage&& other) noexcept
{
    if (this != &other) {
        Release();
        Swap(other);
    }
    return *this;
}

void ClImage::Release() noexcept
{
    m_eDataType = eTypeUnknown;
    m_eContent = eUnknown;
    m_nWidth = m_nHeight = 0;
    m_nXResolution = m_nYResolution = 0;
    m_nPlanes = 0;
    m_bAlignRows = true;
    m_dValueMin = m_dValueMax = kNaN;
    m_nAttribute = 0;
    m_spData.reset();
}

std::uint32_t ClImage::GetLineBytes() const noexcept
{
    return static_cast<std::uint32_t>(RowBytes(m_eDataType, m_nWidth, m_nPlanes, m_bAlignRows));
}

std::int32_t ClImage::GetLineElements() const noexcept
{
    const std::int32_t bytes = GetBytesPerSample();
    // Padding counts as elements: a 15-byte uint8 row aligned to 16 gives 16. An unknown type has
    // zero-byte samples and must not reach the division.
    return bytes == 0 ? 0 : static_cast<std::int32_t>(GetLineBytes() / static_cast<std::uint32_t>(bytes));
}

std::size_t ClImage::GetImageBytes() const noexcept
{
    if (!m_spData) {
        return 0;
    }
    return static_cast<std::size_t>(m_nHeight) * GetLineBytes();
}

void ClImage::Create(EDataType dataType, std::int32_t width, std::int32_t height, std::int32_t planes,
                     std::int32_t xResolution, std::int32_t yResolution, bool alignRows)
{
    // Taken before the fields are overwritten, since the old size follows from the old layout.
    const std::int64_t oldBytes = std::int64_t{m_nHeight} * RowBytes(m_eDataType, m_nWidth, m_nPlanes, m_bAlignRows);

    m_eDataType = dataType;
    m_nWidth = width;
    m_nHeight = height;
    m_nPlanes = planes;
    m_nXResolution = xResolution;
    m_nYResolution = yResolution;
    m_bAlignRows = alignRows;
    m_eContent = ContentFromPlanes(planes);
    // Reads the bit count from m_eDataType, so it has to come after the new type is stored.
    SetValueRange();

    const std::int64_t stride = RowBytes(dataType, width, planes, alignRows);
    const std::int64_t newBytes = std::int64_t{height} * stride;
    if (height < 0 || stride < 0) {
        // The buffer no longer matches the fields; holding on to it could let a later Create
        // "reuse" it for a layout of a different size.
        m_spData.reset();
        throw ClException("Image area must be positive", -101, false, "Unknown", -1);
    }
    if (stride > std::numeric_limits<std::int32_t>::max()) {
        m_spData.reset();
        throw ClException("Image row is too long", -44, false, "Unknown", -1);
    }
    // A buffer with another holder is left to that holder, or its pixels would change under it.
    // Equal totals suffice, whatever the shape: 100 x 50 uint8 and 50 x 50 uint16, one plane each,
    // both need 5000 bytes. The old bytes remain, so a caller that wants a blank image has to call
    // Fill.
    if (m_spData && m_spData.use_count() == 1 && newBytes == oldBytes) {
        return;
    }
    if (newBytes == 0) {
        m_spData.reset();
        return;
    }

    m_spData = AllocateBuffer(static_cast<std::size_t>(newBytes));
    if (!m_spData) {
        Release();
        throw ClExBadAlloc();
    }
}

void ClImage::CreateLike(const ClImage& src)
{
    if (&src == this) {
        return;
    }
    Create(src.m_eDataType, src.m_nWidth, src.m_nHeight, src.m_nPlanes, src.m_nXResolution, src.m_nYResolution, true);
    // Create has just derived content and range from planes and type. The source may hold others,
    // such as eHSV on three planes or a range set by hand, so they are written afterwards.
    m_eContent = src.m_eContent;
    m_nAttribute = src.m_nAttribute;
    m_dValueMin = src.m_dValueMin;
    m_dValueMax = src.m_dValueMax;
}

void ClImage::CreateLike(const ClImage& src, EDataType dataType)
{
    if (&src == this) {
        throw ClException("this function dose not work on the same image.", -44, false);
    }
    Create(dataType, src.m_nWidth, src.m_nHeight, src.m_nPlanes, src.m_nXResolution, src.m_nYResolution, true);
    m_eContent = src.m_eContent;
    m_nAttribute = src.m_nAttribute;
}

ClImage& ClImage::Copy(const ClImage& src)
{
    if (&src == this) {
        return *this;
    }
    // If both images share one buffer, its use count is above 1, so Create gives this image a new
    // one and src keeps its pixels.
    CreateLike(src);
    if (!m_spData || !src.m_spData) {
        return *this;
    }
    if (src.GetLineBytes() == GetLineBytes()) {
        std::memcpy(Data(), src.Data(), GetImageBytes());
        return *this;
    }
    // Row by row: the source's rows may be unpadded while ours are always aligned.
    const std::size_t rowBytes = std::min(src.GetLineBytes(), GetLineBytes());
    // For 5 pixels of 3 uint8 planes, an unaligned source has 15-byte rows and ours have 16; 15
    // bytes are copied and the padding byte is not written.
    for (std::int32_t y = 0; y < m_nHeight; ++y) {
        std::memcpy(Row(y), src.Row(y), rowBytes);
    }
    return *this;
}

void ClImage::Share(const ClImage& src)
{
    if (&src == this) {
        return;
    }
    // The private copy constructor adds a reference to the buffer. After the swap the temporary
    // holds this image's former state and drops it on return. Later pixel writes through either
    // image show in both.
    ClImage shared(src);
    Swap(shared);
}

void ClImage::Swap(ClImage& other) noexcept
{
    if (&other == this) {
        return;
    }
    // Moves and Share rely on this list being complete: a new field missing here would not travel
    // with them.
    std::swap(m_eDataType, other.m_eDataType);
    std::swap(m_eContent, other.m_eContent);
    std::swap(m_nWidth, other.m_nWidth);
    std::swap(m_nHeight, other.m_nHeight);
    std::swap(m_nXResolution, other.m_nXResolution);
    std::swap(m_nYResolution, other.m_nYResolution);
    m_spData.swap(other.m_spData);
    std::swap(m_bAlignRows, other.m_bAlignRows);
    std::swap(m_nPlanes, other.m_nPlanes);
    std::swap(m_dValueMin, other.m_dValueMin);
    std::swap(m_dValueMax, other.m_dValueMax);
    std::swap(m_nAttribute, other.m_nAttribute);
}

bool ClImage::FromBitmap(const ClBitmap& bitmap)
{
    // Emptying first means that each failure below leaves an empty image.
    Release();
    const BITMAPINFOHEADER* header = bitmap.GetHeader();
    if (header == nullptr) {
        throw ClExZelmorix(-10);
    }
    if (header->biCompression != 0) {
        Release();
        return false;
    }
    std::int32_t planes = 0;
    switch (header->biBitCount) {
        case 8:
            planes = 1;
            break;
        case 24:
            planes = 3;
            break;
        case 32:
            planes = 4;
            break;
        default:
            throw ClException("bitmap bit depth not supported\n", -12, false);
    }
    // Top-down rows or a header edited after validation: no sound view of the rows exists.
    if (header->biWidth <= 0 || header->biHeight < 0) {
        throw ClException("bitmap dimensions not supported", -39, false);
    }

    m_eDataType = eUInt8;
    m_nWidth = header->biWidth;
    m_nHeight = header->biHeight;
    m_nXResolution = header->biXPelsPerMeter;
    m_nYResolution = header->biYPelsPerMeter;
    // Bitmap rows are padded to 4 bytes, the rule RowBytes applies too, so the computed stride
    // fits the shared rows.
    m_bAlignRows = true;
    m_nPlanes = planes;
    m_eContent = ContentFromPlanes(planes);
    m_dValueMin = 0.0;
    m_dValueMax = 255.0;
    m_spData = bitmap.GetPixelBuffer();
    if (!m_spData && m_nHeight > 0) {
        // Header without rows: keep the image self-consistent rather than point at nothing.
        Release();
        throw ClExZelmorix(-10);
    }
    return true;
}

void ClImage::GetPlane(std::int32_t index, ClImage& dst) const
{
    const std::int32_t sampleBytes = GetBytesPerSample();
    switch (m_eDataType) {
        case eUInt8:
        case eUInt16:
        case eUInt32:
        case eInt8:
        case eInt16:
        case eInt32:
        case eFloat32:
        case eDouble64:
            break;
        default:
            return;
    }
    if (index < 0 || index >= m_nPlanes) {
        throw ClException("plane index out of range", -44, false);
    }
    if (&dst == this) {
        // Creating the destination would free the rows being read.
        ClImage plane;
        GetPlane(index, plane);
        // Create does not touch the attribute, so a separate dst keeps its own. Carrying it into
        // the temporary gives the same result when an image extracts from itself.
        plane.m_nAttribute = m_nAttribute;
        dst.Swap(plane);
        return;
    }
    dst.Create(m_eDataType, m_nWidth, m_nHeight, 1, m_nXResolution, m_nYResolution, true);
    if (!dst.m_spData || !m_spData) {
        return;
    }
    // Copying depends on sample width alone, so integer and floating types share these cases. The
    // type check above leaves 8 bytes as the one width for the default.
    switch (sampleBytes) {
        case 1:
            CopyPlane<std::uint8_t>(*this, index, dst);
            break;
        case 2:
            CopyPlane<std::uint16_t>(*this, index, dst);
            break;
        case 4:
            CopyPlane<std::uint32_t>(*this, index, dst);
            break;
        default:
            CopyPlane<std::uint64_t>(*this, index, dst);
            break;
    }
}

void ClImage::Fill(const std::uint8_t& value)
{
    // Zero bytes mean the number 0 in each integer and floating type, whereas a repeated 1 would
    // read as 257 in uint16.
    if (value != 0 && GetBytesPerSample() != 1) {
        throw ClException("Image Type is not the assigned type", -101, false, "Unknown", -1);
    }
    if (m_spData) {
        std::memset(m_spData.get(), value, GetImageBytes());
    }
}

void ClImage::SetValueRange(EDataType dataType) noexcept
{
    const int bits = 8 * GetBytesPerSample();
    switch (dataType) {
        case eUInt8:
        case eUInt16:
            m_dValueMin = 0.0;
            m_dValueMax = std::ldexp(1.0, bits) - 1.0;
            break;
        case eUInt32:
            m_dValueMin = 0.0;
            m_dValueMax = 4294967295.0;
            break;
        case eInt8:
        case eInt16:
        case eInt32:
            // Two's complement limits: 16 bits give -32768 to 32767.
            m_dValueMin = -std::ldexp(1.0, bits - 1);
            m_dValueMax = std::ldexp(1.0, bits - 1) - 1.0;
            break;
        case eFloat32:
        case eDouble64:
            m_dValueMin = -1.0;
            m_dValueMax = 1.0;
            break;
        default:
            m_dValueMin = m_dValueMax = kNaN;
            break;
    }
}

const char* ClImage::GetDataTypeName(EDataType dataType) noexcept
{
    switch (dataType) {
        case eTypeUnknown:
            return "unknown";
        case eUInt8:
            return "uint8";
        case eUInt16:
            return "uint16";
        case eUInt32:
            return "uint32";
        case eInt8:
            return "int8";
        case eInt16:
            return "int16";
        case eInt32:
            return "int32";
        case eFloat32:
            return "float32";
        case eDouble64:
            return "double64";
        case eTypeDefault:
            return "default";
    }
    return "not valid";
}

// The count alone never yields eHSV or the other colour spaces; those tags have to be set with
// SetContent or carried over from another image.
ClImage::EContent ClImage::ContentFromPlanes(std::int32_t planes) noexcept
{
    switch (planes) {
        case 1:
            return eGrayscale;
        case 3:
            return eRGB;
        case 4:
            return eRGBA;
        default:
            return eUnknown;
    }
}
