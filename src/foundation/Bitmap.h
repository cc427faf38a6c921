#pragma once

#include "foundation/FpImage.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

class ClStream;

// The BMP records as they lie in memory and in files (little-endian, no padding). They are
// accessed in place inside foreign blocks at any address, hence packed.
#pragma pack(push, 1)
struct BITMAPFILEHEADER
{
    std::uint16_t bfType;
    std::uint32_t bfSize;
    std::uint16_t bfReserved1;
    std::uint16_t bfReserved2;
    std::uint32_t bfOffBits;
};

struct BITMAPINFOHEADER
{
    std::uint32_t biSize;
    std::int32_t biWidth;
    std::int32_t biHeight;
    std::uint16_t biPlanes;
    std::uint16_t biBitCount;
    std::uint32_t biCompression;
    std::uint32_t biSizeImage;
    std::int32_t biXPelsPerMeter;
    std::int32_t biYPelsPerMeter;
    std::uint32_t biClrUsed;
    std::uint32_t biClrImportant;
};

struct RGBQUAD
{
    std::uint8_t rgbBlue;
    std::uint8_t rgbGreen;
    std::uint8_t rgbRed;
    std::uint8_t rgbReserved;
};
#pragma pack(pop)

static_assert(sizeof(BITMAPFILEHEADER) == 14);
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(RGBQUAD) == 4);

// A device-independent bitmap: information header, colour table and pixel rows (bottom row of the
// picture first for a positive height, rows padded to 4 bytes). Header and table live in one
// block that the bitmap owns or only views; the rows follow them in owned blocks, or share a
// ClImage's buffer. Views stay valid only while the foreign memory lives.
class ClBitmap
{
public:
    // Owner of viewed memory: frees nothing.
    struct void_deleter
    {
        void operator()(const void*) const noexcept {}
    };
    // Owner of rows inside a header block: frees nothing itself, but keeps the block alive for as
    // long as anyone (a bitmap or an image) holds the rows.
    struct BIH_deleter
    {
        boost::shared_ptr<BITMAPINFOHEADER> header;
        void operator()(const void*) const noexcept {}
    };

    ClBitmap() noexcept = default;
    // Assign (other, deep); the copy constructor makes a deep copy.
    ClBitmap(const ClBitmap& other, bool deep = true);
    // attach: a view of the caller's packed DIB (AttachMemory with unknown size); otherwise a
    // deep copy of the header, colour table and rows, taken to be contiguous.
    ClBitmap(void* packedDib, bool attach);
    virtual ~ClBitmap() = default;

    ClBitmap& operator=(const ClBitmap& other); // deep
    ClBitmap& operator=(const ClImage& image);  // deep

    void Release() noexcept;
    void Clear() noexcept { Release(); }

    // Checks a bare information header (codes -10, -36, -32, -11, -31, -12 in that order; -39
    // for dimensions no BMP can hold or a top-down layout) and returns it.
    static const BITMAPINFOHEADER* Attach(const void* header);
    static bool IsSupportedBitCount(std::uint32_t bitCount) noexcept;

    // A view of an in-memory BMP (optional 14-byte file header); nothing copied. sizeBytes 0
    // means unknown; a known size must hold header, colour table and rows (else -21). Any
    // failure leaves the bitmap empty.
    void AttachMemory(void* memory, std::size_t sizeBytes);
    // Takes ownership of a contiguous block (header, colour table, rows) after the checks of
    // AttachMemory; returns the colour table or null. The pixels are set by AttachPixels.
    RGBQUAD* Adopt(std::unique_ptr<unsigned char[]> block, std::size_t sizeBytes);
    // Points the pixels right behind the colour table.
    void AttachPixels();
    // A BMP returned in memory (size unknown): copied into an owned block, or viewed (the memory
    // must then outlive the bitmap).
    void LoadFromMemory(void* memory, bool copy);

    // A new owned block with a grey ramp (up to 8 bits) or the channel masks (compression 3);
    // rows not initialised.
    void Create(std::int32_t width, std::int32_t height, std::uint16_t bitCount, std::uint32_t compression);
    // Writes a fresh header and its colour table or masks into block.
    static void InitHeader(void* block, std::int32_t width, std::int32_t height, std::uint16_t bitCount,
                           std::uint32_t compression);

    void Assign(const ClBitmap& other, bool deep);
    // An (8 x planes)-bit bitmap of an image with one-byte samples and aligned rows; shallow
    // shares the image's buffer. The image's row 0 becomes the first stored row.
    void Assign(const ClImage& image, bool deep);

    // Writes a BMP file image, little-endian whatever the stream's byte order; corrects
    // biSizeImage, biClrUsed and biClrImportant in place first.
    void Store(ClStream& stream);
    // Replaces the file at path with the BMP. When it cannot be written whole the file is removed
    // and the failure thrown.
    void Save(const std::filesystem::path& path);
    void Save(const char* utf8Path);

    // Entries of the colour table (or 3 masks); throws -10 on an empty bitmap.
    std::uint32_t GetColorCount() const;
    // Bytes of header, colour table and rows; throws -10 on an empty bitmap.
    std::uint32_t GetDibSize() const;
    // Bytes per row and of all rows by the header; 0 for an empty bitmap.
    std::uint32_t GetStride() const noexcept;
    std::uint32_t GetPixelBytes() const noexcept;
    static std::uint64_t StrideOf(std::uint32_t bitCount, std::int64_t width) noexcept;

    bool IsEmpty() const noexcept { return !m_spHeader; }
    BITMAPINFOHEADER* GetHeader() const noexcept { return m_spHeader.get(); }
    RGBQUAD* GetColorTable() const noexcept { return m_pColorTable; }
    unsigned char* GetPixels() const noexcept { return m_spPixels.get(); }
    const ClImage::Buffer& GetPixelBuffer() const noexcept { return m_spPixels; }

private:
    void AdoptBlock(std::unique_ptr<unsigned char[]> block);
    void PointPixelsBehindTable();

    boost::shared_ptr<BITMAPINFOHEADER> m_spHeader;
    RGBQUAD* m_pColorTable = nullptr;
    ClImage::Buffer m_spPixels;
};
