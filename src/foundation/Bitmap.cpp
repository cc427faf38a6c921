/*
 * Holds a device-independent bitmap as a header, an optional colour table and pixel rows, and
 * reads, builds, copies and writes such bitmaps. The header is the source of all sizes: table
 * length, stride and row bytes are worked out from its fields each time, so header and memory must
 * agree. Foreign memory is checked by Attach and CheckBlock, then either referred to in place or
 * copied into one block. AdoptBlock takes over such a block and sets header and table, but the
 * rows stay unset until PointPixelsBehindTable or an outside buffer supplies them. Store writes
 * the three parts separately, so they need not lie next to each other.
 */
#include "foundation/Bitmap.h"

#include "foundation/Exception.h"
#include "foundation/FileStream.h"
#include "foundation/Stream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>

// Headers are copied to and from files byte for byte.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr std::uint32_t kInfoHeaderSize = sizeof(BITMAPINFOHEADER);
constexpr std::uint32_t kFileHeaderSize = sizeof(BITMAPFILEHEADER);
constexpr const char* kBitCountText = "The Bitmap format does only support 1, 4, 8, 16, 24 and 32 bit counts!";

std::uint64_t ColorCountOf(const BITMAPINFOHEADER& header) noexcept
{
    if (header.biBitCount <= 8) {
        // A count of 0 stands for the full palette: 8 bits give 256 entries, while a biClrUsed of
        // 16 gives 16.
        return header.biClrUsed != 0 ? header.biClrUsed : std::uint64_t{1} << header.biBitCount;
    }
    // Compression 3 puts three channel masks where the table would be; each takes 4 bytes like a
    // colour, so they count as entries.
    return header.biCompression == 3 ? 3 : header.biClrUsed;
}

// Cannot wrap: the stride stays below 2^33 and the row count below 2^31.
std::uint64_t PixelBytesOf(const BITMAPINFOHEADER& header) noexcept
{
    // The height is signed; anything not positive counts as no rows, as a plain cast would turn it
    // into a huge number.
    const std::uint64_t rows = header.biHeight > 0 ? static_cast<std::uint64_t>(header.biHeight) : 0;
    return ClBitmap::StrideOf(header.biBitCount, header.biWidth) * rows;
}

// Bytes behind the header up to the first row: the colour table or the channel masks.
std::uint64_t TableBytesOf(const BITMAPINFOHEADER& header) noexcept
{
    return 4 * ColorCountOf(header);
}

// A BMP file records its whole size in 32 bits; nothing larger is a bitmap.
bool FitsFile(std::uint64_t tableBytes, std::uint64_t pixelBytes) noexcept
{
    return kFileHeaderSize + kInfoHeaderSize + tableBytes + pixelBytes <= std::numeric_limits<std::uint32_t>::max();
}

std::unique_ptr<unsigned char[]> AllocateBlock(std::uint64_t bytes)
{
    // The bytes are left unset, so whoever allocates must fill them; Create hands out its pixel
    // rows unset.
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[bytes]);
    if (!block) {
        throw ClExBadAlloc();
    }
    return block;
}

// Where header, colour table and rows of a validated block lie.
struct STBlockLayout
{
    // These point into the checked block and own nothing.
    BITMAPINFOHEADER* header = nullptr;
    // Stays null when the header calls for neither colours nor masks.
    RGBQUAD* colorTable = nullptr;
    unsigned char* pixels = nullptr;
};

// The checks shared by AttachMemory and Adopt; sizeBytes 0 means unknown.
STBlockLayout CheckBlock(unsigned char* memory, std::size_t sizeBytes, bool allowFileHeader)
{
    unsigned char* info = memory;
    std::uint64_t pixelOffset = 0;
    bool hasPixelOffset = false;
    // A size of 1 is ruled out first because the test reads two bytes.
    const bool fileHeader = allowFileHeader && sizeBytes != 1 && memory[0] == 'B' && memory[1] == 'M';
    if (fileHeader) {
        if (sizeBytes != 0 && sizeBytes <= kFileHeaderSize) {
            throw ClExZelmorix(-10);
        }
        std::uint32_t offset = 0;
        // Copied bytewise, as the field does not lie on a 4-byte boundary within the file header.
        std::memcpy(&offset, memory + offsetof(BITMAPFILEHEADER, bfOffBits), sizeof offset);
        pixelOffset = offset;
        hasPixelOffset = true;
        info += kFileHeaderSize;
    }
    // 0 for a bare info header, 14 behind a file header. The check above leaves sizeBytes greater
    // than this, so the subtractions below cannot wrap.
    const std::uint64_t infoStart = static_cast<std::uint64_t>(info - memory);
    if (sizeBytes != 0 && sizeBytes - infoStart < kInfoHeaderSize) {
        throw ClExZelmorix(-21);
    }

    // Must come before the sizes are worked out, since they rest on the fields it checks. It
    // throws when the header is refused.
    ClBitmap::Attach(info);
    STBlockLayout layout;
    layout.header = reinterpret_cast<BITMAPINFOHEADER*>(info);
    const std::uint64_t tableBytes = TableBytesOf(*layout.header);
    if (tableBytes != 0) {
        if (sizeBytes != 0 && sizeBytes - infoStart < kInfoHeaderSize + tableBytes) {
            throw ClExZelmorix(-21);
        }
        layout.colorTable = reinterpret_cast<RGBQUAD*>(info + kInfoHeaderSize);
    }
    if (!hasPixelOffset) {
        // Without a file header the rows follow the table directly: an 8-bit bitmap with a full
        // palette has them at 0 + 40 + 1024 = 1064.
        pixelOffset = infoStart + kInfoHeaderSize + tableBytes;
    } else if (pixelOffset < kFileHeaderSize + kInfoHeaderSize) {
        throw ClException("ClBitmap::AttachMemory, pixel offset points into the headers.", -39, false);
    }
    // The offset is compared first so that the subtraction cannot wrap. With a size of 0 no length
    // check runs, and the caller must vouch that the memory holds all its header declares.
    if (sizeBytes != 0 && (pixelOffset > sizeBytes || sizeBytes - pixelOffset < PixelBytesOf(*layout.header))) {
        throw ClExZelmorix(-21);
    }
    layout.pixels = memory + pixelOffset;
    return layout;
}

} // namespace

ClBitmap::ClBitmap(const ClBitmap& other, bool deep)
{
    Assign(other, deep);
}

ClBitmap::ClBitmap(void* packedDib, bool attach)
{
    // Attaching accepts a leading file header and leaves the memory with the caller. The copying
    // path below goes through Attach, which refuses one, and expects header, table and rows in one
    // unbroken run.
    if (attach) {
        AttachMemory(packedDib, 0);
        return;
    }
    const BITMAPINFOHEADER* header = Attach(packedDib);
    const std::uint64_t bytes = header->biSize + TableBytesOf(*header) + PixelBytesOf(*header);
    auto block = AllocateBlock(bytes);
    std::memcpy(block.get(), packedDib, bytes);
    AdoptBlock(std::move(block));
    PointPixelsBehindTable();
}

ClBitmap& ClBitmap::operator=(const ClBitmap& other)
{
    Assign(other, true);
    return *this;
}

ClBitmap& ClBitmap::operator=(const ClImage& image)
{
    Assign(image, true);
    return *this;
}

void ClBitmap::Release() noexcept
{
    // The colour table is a plain pointer into the block, so it has to be cleared along with the
    // two owners.
    m_spPixels.reset();
    m_pColorTable = nullptr;
    m_spHeader.reset();
}

bool ClBitmap::IsSupportedBitCount(std::uint32_t bitCount) noexcept
{
    switch (bitCount) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            return true;
        default:
            return false;
    }
}

std::uint64_t ClBitmap::StrideOf(std::uint32_t bitCount, std::int64_t width) noexcept
{
    if (width <= 0) {
        return 0;
    }
    // Rounds up to whole bytes, then to a multiple of 4: 5 pixels of 24 bits are 15 bytes and give
    // 16; 33 pixels of 1 bit are 5 bytes and give 8.
    const std::uint64_t bytes = (std::uint64_t{bitCount} * static_cast<std::uint64_t>(width) + 7) / 8;
    return (bytes + 3) / 4 * 4;
}

const BITMAPINFOHEADER* ClBitmap::Attach(const void* header)
{
    if (header == nullptr) {
        throw ClException("ClBitmap::Attach, Pointer is NULL.", -10, false);
    }
    const auto* bytes = static_cast<const unsigned char*>(header);
    // An accepted info header starts with its size, 40, so with the bytes 0x28 and 0x00, and
    // cannot be mistaken for this mark.
    if (bytes[0] == 'B' && bytes[1] == 'M') {
        throw ClException("ClBitmap::Attach, Bitmapfileheader found Bitmapinfoheader expected.", -36, false);
    }
    const auto* info = static_cast<const BITMAPINFOHEADER*>(header);
    // Only the 40-byte header passes, which lets the rest of the code use biSize and
    // kInfoHeaderSize interchangeably.
    if (info->biSize != kInfoHeaderSize) {
        throw ClException("ClBitmap::Attach, Bitmap Header size is not known.", -32, false);
    }
    if (info->biPlanes != 1) {
        throw ClException("ClBitmap::Attach, pBI->biPlanes != 1.", -11, false);
    }
    if (info->biCompression > 3) {
        throw ClException("ClBitmap::Attach, Not Supported FOCC.", -31, false);
    }
    if (!IsSupportedBitCount(info->biBitCount)) {
        throw ClException(kBitCountText, -12, false);
    }
    // Rows are addressed bottom-up from the header's sizes; anything else would be read or
    // written out of bounds.
    if (info->biWidth <= 0 || info->biHeight < 0 || !FitsFile(TableBytesOf(*info), PixelBytesOf(*info))) {
        throw ClException("ClBitmap::Attach, Bitmap dimensions are not valid.", -39, false);
    }
    return info;
}

void ClBitmap::AttachMemory(void* memory, std::size_t sizeBytes)
{
    // The old content goes first, so a refused block leaves the bitmap empty and not as it was.
    Release();
    if (memory == nullptr) {
        throw ClException("No Bitmap to Attach", -10, false);
    }
    const STBlockLayout layout = CheckBlock(static_cast<unsigned char*>(memory), sizeBytes, true);
    // The memory stays the caller's and must outlive this bitmap and its shallow copies, whose
    // header, table and rows all point into it.
    m_spHeader = boost::shared_ptr<BITMAPINFOHEADER>(layout.header, void_deleter());
    m_pColorTable = layout.colorTable;
    m_spPixels = ClImage::Buffer(layout.pixels, BIH_deleter{m_spHeader});
}

RGBQUAD* ClBitmap::Adopt(std::unique_ptr<unsigned char[]> block, std::size_t sizeBytes)
{
    Release();
    if (!block) {
        throw ClException("No Bitmap to Attach", -10, false);
    }
    // Called only for its checks; if it throws, the block is freed with the parameter. A file
    // header is not allowed because AdoptBlock takes the start of the block to be the info header.
    CheckBlock(block.get(), sizeBytes, false);
    AdoptBlock(std::move(block));
    // Null if the header calls for no table. The pixels are still unset here; AttachPixels points
    // them into the block.
    return m_pColorTable;
}

void ClBitmap::AdoptBlock(std::unique_ptr<unsigned char[]> block)
{
    Release();
    // The owner takes the block over at once (it frees it itself should the owner fail to build).
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(block.release());
    // The deleter casts back, since the block was allocated as an array of unsigned char and must
    // be freed as one.
    m_spHeader = boost::shared_ptr<BITMAPINFOHEADER>(
        header, [](BITMAPINFOHEADER* owned) { delete[] reinterpret_cast<unsigned char*>(owned); });
    if (ColorCountOf(*header) != 0) {
        m_pColorTable = reinterpret_cast<RGBQUAD*>(reinterpret_cast<unsigned char*>(header) + kInfoHeaderSize);
    }
}

void ClBitmap::PointPixelsBehindTable()
{
    auto* block = reinterpret_cast<unsigned char*>(m_spHeader.get());
    // The rows begin at 40 plus the table: at 40 for plain 24-bit, at 1064 for 8-bit with 256
    // colours. The deleter is given the header's pointer, which is the one that frees the block.
    m_spPixels = ClImage::Buffer(block + kInfoHeaderSize + TableBytesOf(*m_spHeader), BIH_deleter{m_spHeader});
}

void ClBitmap::AttachPixels()
{
    if (!m_spHeader) {
        throw ClExZelmorix(-10);
    }
    PointPixelsBehindTable();
}

void ClBitmap::LoadFromMemory(void* memory, bool copy)
{
    ClBitmap view;
    // The size is passed as unknown, so the memory must hold everything its header declares. A
    // leading file header is accepted.
    view.AttachMemory(memory, 0);
    if (!copy) {
        // Shares the view's pointers, so the caller's memory has to stay alive as long as this
        // bitmap uses it.
        Assign(view, false);
        return;
    }
    const BITMAPINFOHEADER& header = *view.m_spHeader;
    const std::uint64_t tableBytes = TableBytesOf(header);
    const std::uint64_t pixelBytes = PixelBytesOf(header);
    auto block = AllocateBlock(header.biSize + tableBytes + pixelBytes);
    std::memcpy(block.get(), &header, header.biSize);
    if (tableBytes != 0) {
        std::memcpy(block.get() + header.biSize, view.m_pColorTable, tableBytes);
    }
    // The rows are copied from where the view found them: a file header's offset may leave a gap
    // behind the table, which the new block does not have.
    std::memcpy(block.get() + header.biSize + tableBytes, view.GetPixels(), pixelBytes);
    AdoptBlock(std::move(block));
    PointPixelsBehindTable();
}

void ClBitmap::Create(std::int32_t width, std::int32_t height, std::uint16_t bitCount, std::uint32_t compression)
{
    if (!IsSupportedBitCount(bitCount)) {
        throw ClException(kBitCountText, -12, false);
    }
    if (compression > 3) {
        throw ClException("ClBitmap::Create, Not Supported FOCC.", -31, false);
    }
    // Must agree with ColorCountOf for a header whose biClrUsed is 0, as InitHeader writes it;
    // otherwise the rows would be looked for at the wrong place.
    const std::uint64_t entries = bitCount <= 8 ? std::uint64_t{1} << bitCount : (compression == 3 ? 3 : 0);
    // The height is raised to 0 before the cast, so a negative one cannot become a huge row count;
    // it is refused just below.
    const std::uint64_t pixelBytes = StrideOf(bitCount, width) * static_cast<std::uint64_t>(std::max(height, 0));
    if (width <= 0 || height < 0 || !FitsFile(4 * entries, pixelBytes)) {
        throw ClException("ClBitmap::Create, Bitmap dimensions are not valid.", -44, false);
    }
    // 10 by 2 pixels at 8 bits have a stride of 12, so the block takes 40 + 1024 + 24 = 1088
    // bytes.
    auto block = AllocateBlock(kInfoHeaderSize + 4 * entries + pixelBytes);
    InitHeader(block.get(), width, height, bitCount, compression);
    AdoptBlock(std::move(block));
    PointPixelsBehindTable();
}

void ClBitmap::InitHeader(void* block, std::int32_t width, std::int32_t height, std::uint16_t bitCount,
                          std::uint32_t compression)
{
    // Fields not set below stay 0; a biClrUsed of 0 declares the full palette, so the block needs
    // room for all of it.
    BITMAPINFOHEADER header{};
    header.biSize = kInfoHeaderSize;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = bitCount;
    header.biCompression = compression;
    header.biSizeImage = static_cast<std::uint32_t>(PixelBytesOf(header));
    auto* bytes = static_cast<unsigned char*>(block);
    std::memcpy(bytes, &header, sizeof header);

    unsigned char* table = bytes + kInfoHeaderSize;
    if (bitCount > 0 && bitCount <= 8) {
        const std::uint32_t entries = 1u << bitCount;
        // Spreads the greys evenly from 0 to 255: the step is 255 for 1 bit, 17 for 4 bits and 1
        // for 8 bits.
        const std::uint32_t step = 255 / (entries - 1);
        for (std::uint32_t i = 0; i < entries; ++i) {
            const auto grey = static_cast<std::uint8_t>(step * i % 256);
            const RGBQUAD entry{grey, grey, grey, 0};
            std::memcpy(table + 4 * i, &entry, sizeof entry);
        }
    } else if (compression == 3) {
        const bool wide = bitCount > 16;
        // Up to 16 bits each channel has 5 bits, above that 8 bits; the first mask covers the
        // lowest bits.
        const std::uint32_t masks[3] = {wide ? 0x000000FFu : 0x001Fu, wide ? 0x0000FF00u : 0x03E0u,
                                        wide ? 0x00FF0000u : 0x7C00u};
        std::memcpy(table, masks, sizeof masks);
    }
}

void ClBitmap::Assign(const ClBitmap& other, bool deep)
{
    if (&other == this) {
        return;
    }
    // Assigning an empty bitmap empties this one.
    if (!other.m_spHeader) {
        Release();
        return;
    }
    const BITMAPINFOHEADER& header = *other.m_spHeader;
    if (!deep) {
        if (!IsSupportedBitCount(header.biBitCount)) {
            throw ClException(kBitCountText, -12, false);
        }
        // A shallow copy shares header, table and rows, so a change made through either bitmap
        // shows in both.
        m_spHeader = other.m_spHeader;
        m_pColorTable = other.m_pColorTable;
        m_spPixels = other.m_spPixels;
        return;
    }
    const std::uint64_t tableBytes = TableBytesOf(header);
    const std::uint64_t pixelBytes = PixelBytesOf(header);
    // A header may be there without its rows, for example after Adopt, and then there is nothing
    // to copy from.
    if ((pixelBytes != 0 && !other.m_spPixels) || (tableBytes != 0 && other.m_pColorTable == nullptr)) {
        throw ClExZelmorix(-10);
    }
    auto block = AllocateBlock(header.biSize + tableBytes + pixelBytes);
    std::memcpy(block.get(), &header, header.biSize);
    if (tableBytes != 0) {
        std::memcpy(block.get() + header.biSize, other.m_pColorTable, tableBytes);
    }
    if (pixelBytes != 0) {
        std::memcpy(block.get() + header.biSize + tableBytes, other.GetPixels(), pixelBytes);
    }
    // The old block is let go only once the copy is complete. A failed allocation therefore leaves
    // this bitmap as it was, and other may share its block.
    AdoptBlock(std::move(block));
    PointPixelsBehindTable();
}

void ClBitmap::Assign(const ClImage& image, bool deep)
{
    if (image.GetBytesPerSample() != 1 || !image.IsRowAligned() || image.GetWidth() <= 0 || image.GetHeight() < 0) {
        throw ClException("ClBitmap::Assign, the image needs one-byte samples, aligned rows and a width.", -44, false);
    }
    // One byte per plane: 1 plane gives 8 bits, 3 give 24 and 4 give 32.
    const auto bitCount = static_cast<std::uint32_t>(8 * image.GetPlanes());
    if (image.GetPlanes() <= 0 || !IsSupportedBitCount(bitCount)) {
        throw ClException(kBitCountText, -12, false);
    }
    // An 8-bit image gets the full grey palette of 256 entries with 4 bytes each; the other depths
    // have no table.
    const std::uint64_t tableBytes = bitCount == 8 ? 1024 : 0;
    const std::uint64_t pixelBytes =
        std::uint64_t{image.GetLineBytes()} * static_cast<std::uint64_t>(image.GetHeight());
    if (!FitsFile(tableBytes, pixelBytes)) {
        throw ClException("ClBitmap::Assign, the image is too large for a bitmap.", -44, false);
    }
    if (pixelBytes != 0 && image.Data() == nullptr) {
        throw ClExZelmorix(-10);
    }
    // A shallow assignment allocates only header and table, as the rows stay in the image's own
    // buffer.
    auto block = AllocateBlock(kInfoHeaderSize + tableBytes + (deep ? pixelBytes : 0));
    InitHeader(block.get(), image.GetWidth(), image.GetHeight(), static_cast<std::uint16_t>(bitCount), 0);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(block.get());
    header->biXPelsPerMeter = image.GetXResolution();
    header->biYPelsPerMeter = image.GetYResolution();

    // This share is taken before AdoptBlock drops the old rows, which the image may be using; the
    // copy below still reads them.
    ClImage::Buffer imageRows = image.GetBuffer();
    AdoptBlock(std::move(block));
    if (deep) {
        PointPixelsBehindTable();
        if (pixelBytes != 0) {
            std::memcpy(m_spPixels.get(), image.Data(), pixelBytes);
        }
    } else {
        // Here the rows do not lie behind the table, so code that needs them must go through
        // m_spPixels.
        m_spPixels = std::move(imageRows);
    }
}

void ClBitmap::Store(ClStream& stream)
{
    if (!m_spHeader) {
        throw ClExZelmorix(-10);
    }
    // A reference, so the corrections below change the bitmap's own header and not just the
    // written copy.
    BITMAPINFOHEADER& header = *m_spHeader;
    // The cap of 32 keeps the shift within 64 bits; 8 bits give a limit of 256 colours.
    const std::uint64_t paletteLimit = std::uint64_t{1} << std::min<std::uint32_t>(header.biBitCount, 32);
    if (header.biSizeImage == 0) {
        if (header.biCompression != 0) {
            throw ClException("Bitmap Store: Combination of biSizeImage not set and compression set to other than "
                              "plain not allowed",
                              -33, false);
        }
        // A missing size can be worked out from the dimensions only for uncompressed rows.
        header.biSizeImage = GetPixelBytes();
    }
    if (header.biBitCount > 8) {
        // Above 8 bits no palette is written; the three masks of compression 3 do not depend on
        // this field.
        header.biClrUsed = 0;
    } else {
        header.biClrUsed = static_cast<std::uint32_t>(std::min<std::uint64_t>(header.biClrUsed, paletteLimit));
    }
    header.biClrImportant = static_cast<std::uint32_t>(std::min<std::uint64_t>(header.biClrImportant, paletteLimit));

    // Worked out after the corrections, so that the table written has the length the stored header
    // declares.
    const std::uint64_t tableBytes = TableBytesOf(header);
    const std::uint64_t pixelBytes = PixelBytesOf(header);
    if (!FitsFile(tableBytes, pixelBytes) || (tableBytes != 0 && m_pColorTable == nullptr) ||
        (pixelBytes != 0 && !m_spPixels)) {
        throw ClException("Bitmap Store: header does not match the bitmap's memory", -39, false);
    }

    BITMAPFILEHEADER fileHeader{};
    // Stored low byte first, this gives the characters 'B' and 'M'.
    fileHeader.bfType = 0x4D42;
    fileHeader.bfSize = static_cast<std::uint32_t>(kFileHeaderSize + kInfoHeaderSize + tableBytes + pixelBytes);
    // 54 for plain 24-bit, and 14 + 40 + 1024 = 1078 for 8-bit with a full palette.
    fileHeader.bfOffBits = static_cast<std::uint32_t>(kFileHeaderSize + kInfoHeaderSize + tableBytes);
    unsigned char headers[kFileHeaderSize + kInfoHeaderSize];
    std::memcpy(headers, &fileHeader, kFileHeaderSize);
    std::memcpy(headers + kFileHeaderSize, &header, kInfoHeaderSize);

    const auto write = [&stream](const void* data, std::uint64_t bytes) {
        // A short write counts as a failure.
        if (stream.WriteRaw(data, bytes) != bytes) {
            throw ClExStreamFailToWrite("Failed to write into stream", -202, false);
        }
    };
    stream.CheckBitsFlushed();
    write(headers, sizeof headers);
    if (tableBytes != 0) {
        write(m_pColorTable, tableBytes);
    }
    if (pixelBytes != 0) {
        write(m_spPixels.get(), pixelBytes);
    }
}

void ClBitmap::Save(const std::filesystem::path& path)
{
    Save(path.string().c_str());
}

void ClBitmap::Save(const char* utf8Path)
{
    // Opened outside the try block, so a failure to open does not reach the removal below.
    ClFileStream file(utf8Path, "wb");
    try {
        Store(file);
        // Closed inside the try block, so that an error on closing also removes the file.
        file.Close();
    } catch (...) {
        // A refused or cut image is no image: nothing of it stays behind.
        std::error_code error;
        // This overload reports through error instead of throwing, so the exception passed on is
        // the one that stopped the save.
        std::filesystem::remove(std::filesystem::path(utf8Path), error);
        throw;
    }
}

std::uint32_t ClBitmap::GetColorCount() const
{
    if (!m_spHeader) {
        throw ClExZelmorix(-10);
    }
    // Includes the three masks of a compression 3 bitmap above 8 bits, so the result is not always
    // a number of colours.
    return static_cast<std::uint32_t>(ColorCountOf(*m_spHeader));
}

std::uint32_t ClBitmap::GetDibSize() const
{
    if (!m_spHeader) {
        throw ClExZelmorix(-10);
    }
    // The size of header, table and rows packed together, without a file header.
    return static_cast<std::uint32_t>(m_spHeader->biSize + TableBytesOf(*m_spHeader) + PixelBytesOf(*m_spHeader));
}

std::uint32_t ClBitmap::GetStride() const noexcept
{
    // An empty bitmap gives 0 here, as in GetPixelBytes, while GetColorCount and GetDibSize throw.
    return m_spHeader ? static_cast<std::uint32_t>(StrideOf(m_spHeader->biBitCount, m_spHeader->biWidth)) : 0;
}

std::uint32_t ClBitmap::GetPixelBytes() const noexcept
{
    return m_spHeader ? static_cast<std::uint32_t>(PixelBytesOf(*m_spHeader)) : 0;
}
