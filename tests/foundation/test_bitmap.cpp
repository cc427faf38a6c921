/*
 * Checks the bitmap class from creation through attaching, copying and storing to saving on disk.
 * Most tests build a small bitmap, number its pixel bytes and compare the stored bytes with a
 * literal file or with the one GreyFile returns, whose sizes (14 + 40 + 1024 + 8 = 1086) recur
 * throughout. Invalid headers, cut memory and short writes must end in an exception with a given
 * code, and several tests also check that the bitmap is then empty. Other tests follow who owns
 * the pixels: views and shallow copies share them, deep copies do not. Conversion to and from the
 * image class is covered in both directions.
 */
#include "foundation/Bitmap.h"
#include "foundation/Exception.h"
#include "foundation/FpImage.h"
#include "foundation/Stream.h"

#include "support/TempDir.h"
#include "test_image_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace image_test;

using Bytes = std::vector<unsigned char>;

// Copied bytewise because the offsets used, such as 2 and 10, are not aligned for a 32-bit read.
// The value is taken in the byte order of the host, so the expected numbers hold on a
// little-endian machine.
std::uint32_t U32(const Bytes& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Used to spoil single header fields; the offset counts from the start of the buffer, so a field
// lies 14 bytes further on when a file header comes first.
void PutU32(Bytes& bytes, std::size_t offset, std::uint32_t value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Collects what is written, up to an optional limit after which writes come up short.
class CollectStream : public ClStream
{
public:
    explicit CollectStream(std::size_t limit = SIZE_MAX) : m_limit(limit) {}
    bool IsReadable() const override { return true; }
    // Takes what still fits and reports that number. With a limit of 20 and 14 bytes held, a write
    // of 40 stores 6 and returns 6. The inner minimum keeps the subtraction from going below zero.
    std::size_t WriteRaw(const void* data, std::size_t count) override
    {
        const std::size_t room = m_limit - std::min(m_limit, bytes.size());
        const std::size_t n = std::min(room, count);
        const auto* p = static_cast<const unsigned char*>(data);
        bytes.insert(bytes.end(), p, p + n);
        return n;
    }
    std::size_t ReadRaw(void*, std::size_t) override { return 0; }

    Bytes bytes;

private:
    std::size_t m_limit;
};

// The bitmap is not const because Store may correct its header.
Bytes StoreBytes(ClBitmap& bitmap)
{
    CollectStream stream;
    bitmap.Store(stream);
    return stream.bytes;
}

// Numbers the padding at the row ends as well. A 3 x 2 bitmap of 8 bits has rows of 4 bytes, so
// the values run from 1 to 8, with 4 and 8 as padding. Values wrap after 255.
void NumberPixels(ClBitmap& bitmap)
{
    for (std::uint32_t i = 0; i < bitmap.GetPixelBytes(); ++i) {
        bitmap.GetPixels()[i] = static_cast<unsigned char>(i + 1);
    }
}

// The stored file of an 8-bit grey 3 x 2 bitmap with pixels 1..8.
Bytes GreyFile()
{
    ClBitmap bitmap;
    bitmap.Create(3, 2, 8, 0);
    NumberPixels(bitmap);
    return StoreBytes(bitmap);
}

TEST(BitmapStore, Grey8BitFileIsByteExact)
{
    const Bytes file = GreyFile();

    Bytes expected = {
        'B', 'M', 0x3E, 0x04, 0, 0, 0, 0, 0, 0, 0x36, 0x04, 0, 0,       // size 1086, offset 1078
        40,  0,   0,    0,    3, 0, 0, 0, 2, 0, 0,    0,    1, 0, 8, 0, // size, width, height, planes, bits
        0,   0,   0,    0,    8, 0, 0, 0, 0, 0, 0,    0,    0, 0, 0, 0, // compression, image size, pels
        0,   0,   0,    0,    0, 0, 0, 0};                              // colours used, important
    // Without a palette from the caller, an 8-bit bitmap gets a grey ramp: 256 entries of 4 bytes,
    // 1024 in all.
    for (int i = 0; i < 256; ++i) {
        const auto grey = static_cast<unsigned char>(i);
        expected.insert(expected.end(), {grey, grey, grey, 0});
    }
    // The padding bytes 4 and 8 are stored as they stand, not zeroed.
    expected.insert(expected.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(file, expected);
}

TEST(BitmapStore, Rgb24BitFileIsByteExact)
{
    ClBitmap bitmap;
    // Two pixels take 6 bytes, rounded up to a row of 8. Without a palette the file is 14 + 40 +
    // 16 = 70 bytes and the rows start at 54.
    bitmap.Create(2, 2, 24, 0);
    NumberPixels(bitmap);
    // 19685 is 4CE5 hex, so the file must show E5 before 4C.
    bitmap.GetHeader()->biXPelsPerMeter = 19685;

    const Bytes expected = {'B', 'M', 70, 0, 0,  0, 0, 0, 0,    0,    54, 0,  0,  0,         //
                            40,  0,   0,  0, 2,  0, 0, 0, 2,    0,    0,  0,  1,  0,  24, 0, //
                            0,   0,   0,  0, 16, 0, 0, 0, 0xE5, 0x4C, 0,  0,  0,  0,  0,  0, // x pels 19685
                            0,   0,   0,  0, 0,  0, 0, 0,                                    //
                            1,   2,   3,  4, 5,  6, 7, 8, 9,    10,   11, 12, 13, 14, 15, 16};
    EXPECT_EQ(StoreBytes(bitmap), expected);
}

TEST(BitmapStore, OneBitPaletteFileIsByteExact)
{
    ClBitmap bitmap;
    bitmap.Create(5, 1, 1, 0);
    // A8 hex is 10101000 in binary; the five pixels are the top five bits, 10101, and the rest
    // fills the row up to 4 bytes.
    const unsigned char row[4] = {0xA8, 0, 0, 0};
    std::memcpy(bitmap.GetPixels(), row, sizeof row);

    const Bytes expected = {'B',  'M', 66, 0, 0,    0,    0,    0, 0, 0, 62, 0, 0, 0,       //
                            40,   0,   0,  0, 5,    0,    0,    0, 1, 0, 0,  0, 1, 0, 1, 0, //
                            0,    0,   0,  0, 4,    0,    0,    0, 0, 0, 0,  0, 0, 0, 0, 0, //
                            0,    0,   0,  0, 0,    0,    0,    0,                          //
                            0,    0,   0,  0, 0xFF, 0xFF, 0xFF, 0,                          // black, white
                            0xA8, 0,   0,  0};
    EXPECT_EQ(StoreBytes(bitmap), expected);
}

TEST(BitmapStore, WritesLittleEndianAndLeavesTheStreamsByteOrder)
{
    CollectStream stream;
    // The stream is set to the opposite byte order on purpose: the file must come out
    // little-endian all the same, and the setting must be back in place afterwards.
    ASSERT_TRUE(stream.SetWriteBigEndian(true));
    ClBitmap bitmap;
    bitmap.Create(3, 2, 8, 0);
    bitmap.Store(stream);
    EXPECT_TRUE(stream.IsWriteBigEndian());
    EXPECT_EQ(U32(stream.bytes, 2), 1086u);
}

TEST(BitmapStore, CorrectsTheHeaderSoTheOffsetPointsAtTheRows)
{
    ClBitmap bitmap;
    bitmap.Create(3, 2, 8, 0);
    NumberPixels(bitmap);
    BITMAPINFOHEADER* header = bitmap.GetHeader();
    // Three header values that do not fit the bitmap: no image size, and more colours than the 256
    // that 8 bits can address.
    header->biSizeImage = 0;
    header->biClrUsed = 300;
    header->biClrImportant = 1000;

    Bytes file = StoreBytes(bitmap);
    // The corrections are made in the bitmap's own header, not just in the written copy.
    EXPECT_EQ(header->biSizeImage, 8u);
    EXPECT_EQ(header->biClrUsed, 256u);
    EXPECT_EQ(header->biClrImportant, 256u);
    ASSERT_EQ(file.size(), 1086u);
    EXPECT_EQ(U32(file, 10), 1078u);
    EXPECT_EQ(U32(file, 34), 8u);
    EXPECT_EQ(U32(file, 46), 256u);
    EXPECT_EQ(U32(file, 50), 256u);
    EXPECT_EQ(Bytes(file.begin() + 1078, file.end()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    // A palette of two entries takes 8 bytes, which moves the rows in the file to 14 + 40 + 8 =
    // 62. In memory the pixels still lie behind the 256 entries laid out by Create, so the rows
    // must be taken from there and not from a position worked out from the shorter palette.
    header->biClrUsed = 2;
    file = StoreBytes(bitmap);
    ASSERT_EQ(file.size(), 14u + 40 + 8 + 8);
    EXPECT_EQ(U32(file, 2), file.size());
    EXPECT_EQ(U32(file, 10), 62u);
    EXPECT_EQ(Bytes(file.begin() + 62, file.end()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    ClBitmap wide;
    wide.Create(1, 1, 16, 0);
    // For 16 bits the upper bound is 2 to the power of 16, so 70000 is cut to 65536.
    wide.GetHeader()->biClrImportant = 70000;
    StoreBytes(wide);
    EXPECT_EQ(wide.GetHeader()->biClrImportant, 65536u);
}

TEST(BitmapStore, DropsTheUnusedPaletteOfATrueColourBitmap)
{
    // 24-bit header claiming 5 palette entries, followed by those entries and one row.
    Bytes dib(40 + 20 + 4, 0xEE);
    ClBitmap::InitHeader(dib.data(), 1, 1, 24, 0);
    PutU32(dib, 32, 5); // biClrUsed
    const unsigned char row[4] = {1, 2, 3, 0};
    // The row follows the header and five entries, 40 + 5 * 4 = 60.
    std::memcpy(dib.data() + 60, row, sizeof row);

    ClBitmap bitmap;
    bitmap.AttachMemory(dib.data(), dib.size());
    // While attached, the entries count, because they decide where the pixels begin. Only the
    // stored file leaves them out.
    EXPECT_EQ(bitmap.GetColorCount(), 5u);
    const Bytes file = StoreBytes(bitmap);

    // 14 + 40 + 4 bytes: the palette is gone, and both the offset and the colour count in the file
    // agree with that.
    ASSERT_EQ(file.size(), 58u);
    EXPECT_EQ(U32(file, 10), 54u);
    EXPECT_EQ(U32(file, 46), 0u);
    EXPECT_EQ(Bytes(file.begin() + 54, file.end()), (Bytes{1, 2, 3, 0}));
}

TEST(BitmapStore, RejectsAMissingImageSizeWithCompression)
{
    ClBitmap bitmap;
    bitmap.Create(4, 1, 8, 1);
    // With compression the size cannot be worked out from width, height and depth, so zero is an
    // error here, while a plain bitmap has it filled in.
    bitmap.GetHeader()->biSizeImage = 0;
    CollectStream stream;
    const ClException e = CatchClException([&] { bitmap.Store(stream); });
    EXPECT_EQ(e.GetErrorCode(), -33);
    EXPECT_EQ(e.what(), ErrorMessage(-33, "Bitmap Store: Combination of biSizeImage not set and compression set to "
                                          "other than plain not allowed"));
    // The check has to come before the first write, or a partial file would be left in the stream.
    EXPECT_TRUE(stream.bytes.empty());
}

TEST(BitmapStore, ShortWritesThrowFailToWrite)
{
    // Each limit stops the output in another section: before the file header, inside the info
    // header (14 to 54), inside the palette (54 to 1078) and inside the rows (1078 to 1086).
    for (const std::size_t limit : {0u, 20u, 100u, 1080u}) {
        ClBitmap bitmap;
        bitmap.Create(3, 2, 8, 0);
        CollectStream stream(limit);
        try {
            bitmap.Store(stream);
            ADD_FAILURE() << "no failure at limit " << limit;
        } catch (const ClExStreamFailToWrite& e) {
            EXPECT_EQ(e.GetErrorCode(), -202);
            EXPECT_EQ(e.what(), ErrorMessage(-202, "Failed to write into stream"));
        }
    }
}

TEST(BitmapCreate, LayoutPaletteAndMasks)
{
    struct Case
    {
        std::int32_t width, height;
        std::uint16_t bits;
        std::uint32_t compression;
        // Expected row length in bytes, number of 4-byte table entries, and total size without a
        // file header.
        std::uint32_t stride, colors, dib;
    };
    // Rows are rounded up to 4 bytes: 9 pixels of 4 bits are 36 bits, so 5 bytes, so 8. The total
    // is then 40 + 16 * 4 + 2 * 8 = 120. With compression 3 the three colour masks count as table
    // entries, giving 40 + 12 + 4 = 56.
    for (const Case c : {Case{3, 2, 8, 0, 4, 256, 1072}, Case{5, 1, 1, 0, 4, 2, 52}, Case{2, 2, 24, 0, 8, 0, 56},
                         Case{9, 2, 4, 0, 8, 16, 120}, Case{2, 1, 16, 3, 4, 3, 56}, Case{1, 1, 32, 3, 4, 3, 56}}) {
        ClBitmap bitmap;
        bitmap.Create(c.width, c.height, c.bits, c.compression);
        const BITMAPINFOHEADER& h = *bitmap.GetHeader();
        EXPECT_EQ(bitmap.GetStride(), c.stride) << c.bits;
        EXPECT_EQ(h.biSizeImage, c.stride * c.height) << c.bits;
        EXPECT_EQ(bitmap.GetColorCount(), c.colors) << c.bits;
        EXPECT_EQ(bitmap.GetDibSize(), c.dib) << c.bits;
        EXPECT_EQ(h.biPlanes, 1);
        // Stays zero even when there is a palette; zero stands for the full table of the depth.
        EXPECT_EQ(h.biClrUsed, 0u);
        EXPECT_EQ(bitmap.GetColorTable() == nullptr, c.colors == 0) << c.bits;
        EXPECT_EQ(bitmap.GetPixels(), reinterpret_cast<unsigned char*>(bitmap.GetHeader()) + 40 + 4 * c.colors);
    }

    ClBitmap ramp;
    ramp.Create(1, 1, 4, 0);
    // Sixteen grey levels are spread over 0 to 255 in steps of 255 / 15 = 17.
    EXPECT_EQ(ramp.GetColorTable()[1].rgbRed, 17);
    EXPECT_EQ(ramp.GetColorTable()[15].rgbGreen, 255);
    EXPECT_EQ(ramp.GetColorTable()[15].rgbReserved, 0);

    for (const auto& [bits, masks] : {std::pair{16, std::vector<std::uint32_t>{0x1F, 0x3E0, 0x7C00}},
                                      std::pair{32, std::vector<std::uint32_t>{0xFF, 0xFF00, 0xFF0000}}}) {
        ClBitmap fields;
        fields.Create(1, 1, static_cast<std::uint16_t>(bits), 3);
        std::vector<std::uint32_t> stored(3);
        // With compression 3 the place of the colour table holds three 32-bit masks, 12 bytes,
        // instead of palette entries.
        std::memcpy(stored.data(), fields.GetColorTable(), 12);
        EXPECT_EQ(stored, masks) << bits;
    }
}

TEST(BitmapCreate, RejectsBadArguments)
{
    struct Case
    {
        std::int32_t width, height;
        std::uint16_t bits;
        std::uint32_t compression;
        std::int32_t code;
    };
    // Bad dimensions give -44, including two positive ones whose product is too large; an unknown
    // depth gives -12 and an unsupported compression -31.
    for (const Case c : {Case{0, 1, 8, 0, -44}, Case{-1, 1, 8, 0, -44}, Case{1, -1, 8, 0, -44},
                         Case{0x7FFFFFFF, 0x7FFFFFFF, 32, 0, -44}, Case{1, 1, 7, 0, -12}, Case{1, 1, 8, 4, -31}}) {
        ClBitmap bitmap;
        // The bitmap already holds a valid image, so the arguments are checked on reuse as well as
        // on first use.
        bitmap.Create(2, 2, 8, 0);
        EXPECT_EQ(CatchClException([&] { bitmap.Create(c.width, c.height, c.bits, c.compression); }).GetErrorCode(),
                  c.code)
            << c.width << "x" << c.height << "x" << c.bits;
    }
}

// A valid header (and grey table) of an 8-bit 4 x 2 bitmap, to be spoiled by each case.
Bytes GoodInfoHeader()
{
    // No room for rows is needed, since Attach is given only a pointer and judges the header
    // alone.
    Bytes header(40 + 1024);
    ClBitmap::InitHeader(header.data(), 4, 2, 8, 0);
    return header;
}

TEST(BitmapAttach, ChecksTheHeaderInTheGivenOrder)
{
    struct Case
    {
        const char* name;
        // Changes a good header in place, so that the named fault is what the check meets.
        void (*spoil)(Bytes&);
        std::int32_t code;
        const char* text;
    };
    const char* dims = "ClBitmap::Attach, Bitmap dimensions are not valid.";
    // The case with 2 planes also sets a bad compression, so its code, -11, proves which check
    // runs first. For the 4 GiB cases, a width of 7FFFFFFF hex rounds up to rows of 2 GiB, and
    // three of them make 6 GiB; the palette case claims about 16 GiB of entries. Worked out in 32
    // bits, both would wrap to smaller sizes.
    const Case cases[] = {
        {"file header", [](Bytes& h) { h[0] = 'B', h[1] = 'M'; }, -36,
         "ClBitmap::Attach, Bitmapfileheader found Bitmapinfoheader expected."},
        {"header size", [](Bytes& h) { PutU32(h, 0, 108); }, -32, "ClBitmap::Attach, Bitmap Header size is not known."},
        {"planes before compression", [](Bytes& h) { h[12] = 2, PutU32(h, 16, 9); }, -11,
         "ClBitmap::Attach, pBI->biPlanes != 1."},
        {"compression", [](Bytes& h) { PutU32(h, 16, 4); }, -31, "ClBitmap::Attach, Not Supported FOCC."},
        {"bit count", [](Bytes& h) { h[14] = 7; }, -12,
         "The Bitmap format does only support 1, 4, 8, 16, 24 and 32 bit counts!"},
        {"zero width", [](Bytes& h) { PutU32(h, 4, 0); }, -39, dims},
        {"negative width", [](Bytes& h) { PutU32(h, 4, static_cast<std::uint32_t>(-4)); }, -39, dims},
        {"top-down", [](Bytes& h) { PutU32(h, 8, static_cast<std::uint32_t>(-2)); }, -39, dims},
        {"rows beyond 4 GiB", [](Bytes& h) { PutU32(h, 4, 0x7FFFFFFF), PutU32(h, 8, 3); }, -39, dims},
        {"palette beyond 4 GiB", [](Bytes& h) { PutU32(h, 32, 0xFFFFFFFF); }, -39, dims},
    };
    for (const Case& c : cases) {
        Bytes header = GoodInfoHeader();
        c.spoil(header);
        const ClException e = CatchClException([&] { ClBitmap::Attach(header.data()); });
        EXPECT_EQ(e.GetErrorCode(), c.code) << c.name;
        EXPECT_EQ(e.what(), ErrorMessage(c.code, c.text)) << c.name;
    }

    EXPECT_EQ(CatchClException([] { ClBitmap::Attach(nullptr); }).what(),
              ErrorMessage(-10, "ClBitmap::Attach, Pointer is NULL."));
    const Bytes good = GoodInfoHeader();
    // On success the result is the same address under another type; nothing is copied.
    EXPECT_EQ(static_cast<const void*>(ClBitmap::Attach(good.data())), good.data());
}

TEST(BitmapAttachMemory, ViewsAFileInPlace)
{
    Bytes file = GreyFile();
    ClBitmap bitmap;
    bitmap.AttachMemory(file.data(), file.size());

    // All three pointers lead into the caller's memory: 14 bytes of file header, 40 of info
    // header, then 1024 of palette.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(bitmap.GetHeader()), file.data() + 14);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(bitmap.GetColorTable()), file.data() + 54);
    EXPECT_EQ(bitmap.GetPixels(), file.data() + 1078);
    bitmap.GetHeader()->biXPelsPerMeter = 19685; // written in place, as the scan handles do
    // The field lies 24 bytes into the info header, so 14 + 24 = 38 in the file.
    EXPECT_EQ(U32(file, 38), 19685u);
    EXPECT_EQ(StoreBytes(bitmap), file);
}

struct TruncationCase
{
    // Whether the memory starts with the file header or directly with the info header.
    bool fileHeader;
    std::size_t size;
    std::int32_t code; // 0: accepted
};

// Printed from the fields: the default dump of the record shows its padding bytes.
void PrintTo(const TruncationCase& c, std::ostream* os)
{
    *os << (c.fileHeader ? "file header, " : "info header, ") << c.size << " bytes";
}

class BitmapAttachMemoryTruncated : public testing::TestWithParam<TruncationCase>
{};

TEST_P(BitmapAttachMemoryTruncated, RejectsMemoryShorterThanItsHeaderClaimsAndStaysEmpty)
{
    const TruncationCase& c = GetParam();
    const Bytes file = GreyFile();
    // Cutting off the 14 bytes of the file header turns the same file into a bare bitmap.
    const std::size_t skip = c.fileHeader ? 0 : 14;
    // Exactly the given bytes, so that any read beyond them shows up in the sanitizer build.
    Bytes memory(file.begin() + skip, file.begin() + skip + c.size);

    ClBitmap bitmap;
    // Gives the bitmap something to lose, so that being empty afterwards shows the failed call
    // dropped the earlier image.
    bitmap.Create(1, 1, 8, 0);
    if (c.code == 0) {
        bitmap.AttachMemory(memory.data(), memory.size());
        EXPECT_EQ(bitmap.GetColorCount(), 256u);
        return;
    }
    const ClException e = CatchClException([&] { bitmap.AttachMemory(memory.data(), memory.size()); });
    EXPECT_EQ(e.GetErrorCode(), c.code) << c.size;
    EXPECT_TRUE(bitmap.IsEmpty());
}

// The sizes sit on the borders: 1086 is the whole file and 1085 is one byte short, and without the
// file header the same pair is 1072 and 1071. With 10 or 14 bytes there is a file header mark but
// no info header behind it, which gives -10 instead of -21.
INSTANTIATE_TEST_SUITE_P(Sizes, BitmapAttachMemoryTruncated,
                         testing::Values(TruncationCase{true, 1, -21}, TruncationCase{true, 10, -10},
                                         TruncationCase{true, 14, -10}, TruncationCase{true, 30, -21},
                                         TruncationCase{true, 54, -21}, TruncationCase{true, 1078, -21},
                                         TruncationCase{true, 1085, -21}, TruncationCase{true, 1086, 0},
                                         TruncationCase{false, 39, -21}, TruncationCase{false, 40, -21},
                                         TruncationCase{false, 1071, -21}, TruncationCase{false, 1072, 0}),
                         // Named from the fields: the record's padding must not reach the test name.
                         [](const testing::TestParamInfo<TruncationCase>& info) {
                             return std::string(info.param.fileHeader ? "File" : "Info") + "Header" +
                                    std::to_string(info.param.size) + "Bytes";
                         });

TEST(BitmapAttachMemory, UnknownSizeTrustsTheHeader)
{
    const Bytes file = GreyFile();
    Bytes headersOnly(file.begin(), file.begin() + 54);
    ClBitmap bitmap;
    // A size of 0 means unknown, so the sizes claimed in the header are not compared with the 54
    // bytes present.
    bitmap.AttachMemory(headersOnly.data(), 0);
    EXPECT_FALSE(bitmap.IsEmpty());
    // Worked out from the header fields alone. The pixels would begin at 1078, beyond this buffer,
    // so this test must not store the bitmap or read its pixels.
    EXPECT_EQ(bitmap.GetDibSize(), 1072u);
}

TEST(BitmapAttachMemory, PixelOffsetMustLieBehindTheHeadersAndInsideTheMemory)
{
    Bytes file = GreyFile();
    ClBitmap bitmap;
    // Offset 20 points into the headers themselves, which is wrong whatever the memory size, so it
    // is refused even when that is unknown.
    PutU32(file, 10, 20);
    EXPECT_EQ(CatchClException([&] { bitmap.AttachMemory(file.data(), 0); }).GetErrorCode(), -39);
    // Offset 2000 is beyond the 1086 bytes, which can only be noticed when the size is given.
    PutU32(file, 10, 2000);
    EXPECT_EQ(CatchClException([&] { bitmap.AttachMemory(file.data(), file.size()); }).GetErrorCode(), -21);
    EXPECT_TRUE(bitmap.IsEmpty());

    EXPECT_EQ(CatchClException([&] { bitmap.AttachMemory(nullptr, 0); }).what(),
              ErrorMessage(-10, "No Bitmap to Attach"));
}

TEST(BitmapAdopt, TakesTheBlockAndLeavesPixelsToAttachPixels)
{
    const Bytes file = GreyFile();
    // 1072 is the file without its 14-byte header.
    auto block = std::make_unique<unsigned char[]>(1072);
    std::memcpy(block.get(), file.data() + 14, 1072);
    unsigned char* raw = block.get();

    ClBitmap bitmap;
    // The result points just behind the 40-byte header, at the palette. The pixels stay unset
    // until AttachPixels is called, which finds them at 40 + 1024 = 1064.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(bitmap.Adopt(std::move(block), 1072)), raw + 40);
    EXPECT_EQ(bitmap.GetPixels(), nullptr);
    bitmap.AttachPixels();
    EXPECT_EQ(bitmap.GetPixels(), raw + 1064);
    EXPECT_EQ(StoreBytes(bitmap), file);

    auto small = std::make_unique<unsigned char[]>(1071);
    std::memcpy(small.get(), file.data() + 14, 1071);
    // One byte short. The bitmap held a good block until now and must end up empty, so the earlier
    // raw pointer is of no use from here on.
    EXPECT_EQ(CatchClException([&] { bitmap.Adopt(std::move(small), 1071); }).GetErrorCode(), -21);
    EXPECT_TRUE(bitmap.IsEmpty());

    auto withFileHeader = std::make_unique<unsigned char[]>(file.size());
    std::memcpy(withFileHeader.get(), file.data(), file.size());
    // Unlike AttachMemory, Adopt does not skip a file header; it expects the block to begin with
    // the info header.
    EXPECT_EQ(CatchClException([&] { bitmap.Adopt(std::move(withFileHeader), file.size()); }).GetErrorCode(), -36);
}

TEST(Bitmap, EmptyBitmapQueriesThrowMinus10)
{
    ClBitmap bitmap;
    CollectStream stream;
    EXPECT_EQ(CatchClException([&] { bitmap.GetColorCount(); }).GetErrorCode(), -10);
    EXPECT_EQ(CatchClException([&] { bitmap.GetDibSize(); }).GetErrorCode(), -10);
    EXPECT_EQ(CatchClException([&] { bitmap.AttachPixels(); }).GetErrorCode(), -10);
    EXPECT_EQ(CatchClException([&] { bitmap.Store(stream); }).GetErrorCode(), -10);
    // The one query here that answers instead of throwing, so a loop over the pixel bytes simply
    // does nothing on an empty bitmap.
    EXPECT_EQ(bitmap.GetPixelBytes(), 0u);
}

TEST(BitmapAssign, ShallowSharesDeepCopies)
{
    ClBitmap source;
    source.Create(3, 2, 8, 0);
    NumberPixels(source);

    ClBitmap shallow;
    // The second argument asks for a deep copy; false shares the source's memory. The copy
    // constructor and plain assignment below copy deeply.
    shallow.Assign(source, false);
    ClBitmap deep(source);
    ClBitmap assigned;
    assigned = source;

    // Pixels and palette are changed after all the copies are made, so whoever shares the memory
    // sees 200 and 9, and the others keep the original 1 in both places.
    source.GetPixels()[0] = 200;
    source.GetColorTable()[1].rgbRed = 9;
    EXPECT_EQ(shallow.GetPixels()[0], 200);
    EXPECT_EQ(shallow.GetColorTable()[1].rgbRed, 9);
    for (ClBitmap* copy : {&deep, &assigned}) {
        EXPECT_EQ(copy->GetPixels()[0], 1);
        EXPECT_EQ(copy->GetColorTable()[1].rgbRed, 1);
        EXPECT_EQ(copy->GetDibSize(), 1072u);
    }
    EXPECT_EQ(StoreBytes(deep), GreyFile());

    source.Release();
    // Release gives up only the source's share; the block must stay alive for the shallow copy,
    // and a sanitizer would report this write otherwise.
    shallow.GetPixels()[7] = 1; // the shared block outlives the source
    ClBitmap empty;
    // Assigning an empty bitmap is no error, even as a deep copy: the target loses its image and
    // becomes empty.
    deep.Assign(empty, true);
    EXPECT_TRUE(deep.IsEmpty());
}

TEST(BitmapLoadFromMemory, CopySurvivesTheSourceAndViewSharesIt)
{
    const Bytes original = GreyFile();
    // Held on the heap so that it can be freed while the copy is still in use.
    auto memory = std::make_unique<Bytes>(original);

    ClBitmap copy;
    copy.LoadFromMemory(memory->data(), true);
    ClBitmap view;
    view.LoadFromMemory(memory->data(), false);
    EXPECT_EQ(view.GetPixels(), memory->data() + 1078);
    (*memory)[1078] = 99;
    EXPECT_EQ(view.GetPixels()[0], 99);
    // The view has no memory of its own, so it lets go before the bytes under it disappear.
    view.Release();

    // Overwritten and then freed, so that a copy still leaning on the source could not match the
    // original.
    std::fill(memory->begin(), memory->end(), 0);
    memory.reset();
    EXPECT_EQ(StoreBytes(copy), original);

    // The same data without a file header must load equally and store to the same complete file.
    Bytes infoOnly(original.begin() + 14, original.end());
    ClBitmap fromDib;
    fromDib.LoadFromMemory(infoOnly.data(), true);
    EXPECT_EQ(StoreBytes(fromDib), original);

    // Here false asks for a copy, the reverse of the flag in LoadFromMemory: the bitmap still
    // matches after its source is zeroed on the next line.
    ClBitmap deepCtor(infoOnly.data(), false);
    infoOnly.assign(infoOnly.size(), 0);
    EXPECT_EQ(StoreBytes(deepCtor), original);
}

// Fills whole lines, padding included. For the small images used here each byte gets its own value
// (the last of a 12-byte second line is 31 + 77 + 1 = 109), so mixed up rows or samples show.
void FillImage(ClImage& image)
{
    for (std::int32_t y = 0; y < image.GetHeight(); ++y) {
        for (std::uint32_t x = 0; x < image.GetLineBytes(); ++x) {
            image.Row(y)[x] = static_cast<unsigned char>(y * 31 + x * 7 + 1);
        }
    }
}

TEST(BitmapImageConversion, ImageToBitmapToImageKeepsEverySample)
{
    // One, three and four planes become 8, 24 and 32 bits per pixel.
    for (const std::int32_t planes : {1, 3, 4}) {
        ClImage image;
        // The two resolutions differ by one so that swapping them would be noticed.
        image.Create(ClImage::eUInt8, 3, 2, planes, 19685, 19684, true);
        FillImage(image);

        ClBitmap bitmap;
        bitmap = image;
        const BITMAPINFOHEADER& h = *bitmap.GetHeader();
        EXPECT_EQ(h.biBitCount, 8 * planes);
        EXPECT_EQ(h.biWidth, 3);
        EXPECT_EQ(h.biHeight, 2);
        EXPECT_EQ(h.biXPelsPerMeter, 19685);
        EXPECT_EQ(h.biYPelsPerMeter, 19684);
        EXPECT_EQ(bitmap.GetColorCount(), planes == 1 ? 256u : 0u);
        // Assigning an image copies its samples, unlike the shallow Assign in the next test.
        EXPECT_NE(bitmap.GetPixels(), image.Data());
        ASSERT_EQ(bitmap.GetPixelBytes(), image.GetImageBytes());
        EXPECT_EQ(std::memcmp(bitmap.GetPixels(), image.Data(), image.GetImageBytes()), 0) << planes;

        // ... and back, once directly and once through the stored file.
        Bytes file = StoreBytes(bitmap);
        ClBitmap loaded;
        loaded.LoadFromMemory(file.data(), true);
        for (const ClBitmap* b : {&bitmap, &loaded}) {
            ClImage back;
            ASSERT_TRUE(back.FromBitmap(*b));
            EXPECT_EQ(back.GetPlanes(), planes);
            EXPECT_EQ(back.GetXResolution(), 19685);
            for (std::int32_t y = 0; y < 2; ++y) {
                // Compares only the samples. With 3 planes a line has 12 bytes but just 9 that
                // belong to pixels.
                EXPECT_EQ(std::memcmp(back.Row(y), image.Row(y), 3 * planes), 0) << planes << " row " << y;
            }
        }
    }
}

TEST(BitmapImageConversion, ShallowAssignSharesTheImageBuffer)
{
    // Held by pointer so that the image can be destroyed before the bitmap.
    auto image = std::make_unique<ClImage>();
    image->Create(ClImage::eUInt8, 5, 3, 1, 0, 0, true);
    FillImage(*image);

    ClBitmap bitmap;
    bitmap.Assign(*image, false);
    EXPECT_EQ(bitmap.GetPixels(), image->Data());
    // Header and palette are counted with the pixels although the pixels lie in the image's
    // buffer. Rows of 5 take 8 bytes each, so three make 24.
    EXPECT_EQ(bitmap.GetDibSize(), 40u + 1024 + 24);
    image->Row(2)[4] = 250;
    // Row 2, column 4 is byte 2 * 8 + 4 = 20, which shows that the rows keep the image's order and
    // are not flipped.
    EXPECT_EQ(bitmap.GetPixels()[2 * 8 + 4], 250);

    image.reset();
    bitmap.GetPixels()[0] = 1; // the image's buffer lives on in the bitmap
    EXPECT_EQ(StoreBytes(bitmap).size(), 1078u + 24);
}

TEST(BitmapImageConversion, RejectsImagesThatAreNoBitmap)
{
    struct Case
    {
        ClImage::EDataType type;
        std::int32_t width, planes;
        bool align;
        std::int32_t code;
    };
    // In order: 16-bit samples, lines not padded to 4 bytes, zero width and an unknown type, all
    // -44. Five planes would need 40 bits per pixel, which fails as a bit count with -12.
    for (const Case c : {Case{ClImage::eUInt16, 2, 1, true, -44}, Case{ClImage::eUInt8, 3, 1, false, -44},
                         Case{ClImage::eUInt8, 0, 1, true, -44}, Case{ClImage::eTypeUnknown, 0, 0, true, -44},
                         Case{ClImage::eUInt8, 2, 5, true, -12}}) {
        ClImage image;
        image.Create(c.type, c.width, 2, c.planes, 0, 0, c.align);
        ClBitmap bitmap;
        EXPECT_EQ(CatchClException([&] { bitmap.Assign(image, true); }).GetErrorCode(), c.code)
            << int(c.type) << " " << c.width << " " << c.planes;
    }

    ClImage twoPlanes;
    // Signed 8-bit samples and two planes are accepted, giving 2 * 8 = 16 bits per pixel.
    twoPlanes.Create(ClImage::eInt8, 2, 1, 2, 0, 0, true);
    ClBitmap bitmap;
    bitmap.Assign(twoPlanes, true);
    EXPECT_EQ(bitmap.GetHeader()->biBitCount, 16);
}

class BitmapSave : public testing::Test
{
protected:
    // Returns the file as bytes, so that it compares directly with what StoreBytes and GreyFile
    // give.
    static Bytes Read(const std::filesystem::path& path)
    {
        const std::string text = ReadFileText(path);
        return Bytes(text.begin(), text.end());
    }

    TempDir m_dir;
};

TEST_F(BitmapSave, ReplacesTheFileWithTheStoredBytes)
{
    ClBitmap bitmap;
    bitmap.Create(3, 2, 8, 0);
    NumberPixels(bitmap);
    // The file already there is longer than the 1086 bytes to be saved, so a save that did not
    // shorten it would leave a tail behind. The name also has a letter outside ASCII.
    const std::filesystem::path path = m_dir.WriteFile("Captured ä.bmp", std::string(5000, 'x'));

    bitmap.Save(path);
    EXPECT_EQ(Read(path), GreyFile());

    const std::string narrow = (m_dir.Path() / "narrow.bmp").string();
    // Goes through the overload that takes a plain character string.
    bitmap.Save(narrow.c_str());
    EXPECT_EQ(Read(narrow), GreyFile());
}

TEST_F(BitmapSave, MissingFolderThrowsFileOpenFailure)
{
    ClBitmap bitmap;
    bitmap.Create(1, 1, 8, 0);
    try {
        // Save does not create the parent folder; the failure to open is reported with -200.
        bitmap.Save(m_dir.Path() / "missing" / "x.bmp");
        ADD_FAILURE() << "no failure";
    } catch (const ClExFilesystem& e) {
        EXPECT_EQ(e.GetErrorCode(), -200);
    }
}

// An image that cannot be written whole is not left behind, empty or cut; the failure is thrown.
TEST_F(BitmapSave, RefusedImageLeavesNoFile)
{
    ClBitmap image;
    image.Create(64, 64, 8, 0);
    struct STCase
    {
        const char* szName;
        // Points to a bitmap outside the table; each case saves its own copy of it.
        const ClBitmap* pBitmap;
        // Where the file goes: a name in the folder, or one that is a link to the always-full device.
        bool bFullDevice;
    };
    const ClBitmap empty;
    const STCase kCases[] = {
        {"bitmap without a header", &empty, false},
        {"no room left on the device", &image, true},
    };
    for (const STCase& c : kCases) {
        SCOPED_TRACE(c.szName);
        const std::filesystem::path path = m_dir.Path() / "Captured.bmp";
        // The link can be opened like a file, but writing to this device fails for lack of space,
        // so the failure comes after the file has been opened.
        if (c.bFullDevice)
            std::filesystem::create_symlink("/dev/full", path);
        // A copy of the empty bitmap is empty too, so in the first case Save meets a bitmap with
        // no header.
        ClBitmap bitmap(*c.pBitmap);
        EXPECT_THROW(bitmap.Save(path), ClException);
        // symlink_status looks at the link itself. Following it would find the device instead and
        // say nothing about what Save left in the folder.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path))) << "a file stayed behind";
        // Both cases use the same path, so anything left by a failed one is cleared before the
        // next; removing a file that is not there is no error.
        std::filesystem::remove(path);
    }
}

} // namespace
