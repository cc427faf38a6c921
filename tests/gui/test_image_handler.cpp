/*
 * Feeds the OpenCV image handler images encoded in memory and checks the pixels it delivers, the
 * input it refuses and how the toolkit finds it. Decode cases pass through a stream whose reported
 * length can be missing or far too large; refusal cases check that a failed load leaves the target
 * image untouched. Fixtures hold blue, green, red as OpenCV does, while expected pixels are red,
 * green, blue as in the toolkit, so a missed channel swap fails.
 */
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <wx/mstream.h>

#include "gui/OpenCVImageHandler.h"

namespace {

std::vector<unsigned char> Encode(const cv::Mat& image, const char* szExtension = ".png")
{
    std::vector<unsigned char> bytes;
    // Throwing keeps a fixture that failed to encode from looking like a refusal by the handler.
    if (!cv::imencode(szExtension, image, bytes))
        throw std::runtime_error("fixture could not be encoded");
    return bytes;
}

// A stream over bytes that tells a chosen size: 0 for none, or more than it holds.
class ClReportingStream : public wxInputStream
{
public:
    ClReportingStream(std::vector<unsigned char> bytes, wxFileOffset nReported)
        : m_Bytes(std::move(bytes)), m_nReported(nReported)
    {}
    // wxInvalidOffset is the toolkit's answer for an unknown length, so 0 here never means an
    // empty stream.
    wxFileOffset GetLength() const override { return m_nReported == 0 ? wxInvalidOffset : m_nReported; }

protected:
    size_t OnSysRead(void* pBuffer, size_t nSize) override
    {
        // m_nPos never passes the size, so the subtraction cannot wrap. With 100 bytes and reads
        // of 64, the calls give 64, then 36, then 0. Only the read that gives nothing sets the end
        // of the stream; a short one reports no error.
        const size_t nCount = std::min(nSize, m_Bytes.size() - m_nPos);
        std::memcpy(pBuffer, m_Bytes.data() + m_nPos, nCount);
        m_nPos += nCount;
        if (nCount == 0)
            m_lasterror = wxSTREAM_EOF;
        return nCount;
    }

private:
    std::vector<unsigned char> m_Bytes;
    size_t m_nPos = 0;
    wxFileOffset m_nReported;
};

struct STPixel
{
    int r, g, b, a; // a < 0: the image has no alpha plane
    bool operator==(const STPixel&) const = default;
};

STPixel PixelAt(const wxImage& image, int x, int y)
{
    // GetAlpha may be asked only of an image that has an alpha plane. Real alpha runs from 0 to
    // 255, so -1 tells a missing plane from a fully opaque one.
    return {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y),
            image.HasAlpha() ? image.GetAlpha(x, y) : -1};
}

struct STDecodeCase
{
    const char* szName;
    cv::Mat source; // OpenCV order: blue, green, red, alpha
    STPixel expected;
};

// 3 x 2 images whose pixel (2, 1) differs from the rest, so a swapped width and height shows.
cv::Mat Fixture(int nType, cv::Scalar background, cv::Scalar marked)
{
    // cv::Mat takes rows before columns, so this is 3 wide and 2 high, and row 1, column 2 is the
    // toolkit's pixel (2, 1). row() and col() share the image's memory, so setTo writes into the
    // image itself.
    cv::Mat image(2, 3, nType, background);
    image.row(1).col(2).setTo(marked);
    return image;
}

class ImageHandlerDecodeTest : public ::testing::TestWithParam<STDecodeCase>
{};

TEST_P(ImageHandlerDecodeTest, ChannelsAlphaAndOrderWithAndWithoutStreamSize)
{
    const STDecodeCase& c = GetParam();
    const std::vector<unsigned char> bytes = Encode(c.source);
    // A sized stream, one that tells no size, and one that claims far more than it holds.
    for (const wxFileOffset nReported :
         {static_cast<wxFileOffset>(bytes.size()), wxFileOffset{0}, std::numeric_limits<wxFileOffset>::max() / 2}) {
        SCOPED_TRACE(nReported);
        // Reading uses a stream up, so each pass makes a new one with its own copy of the bytes.
        // With the huge claim, a handler that reserved the reported length up front could not get
        // the memory.
        ClReportingStream stream(bytes, nReported);
        ClOpenCVImageHandler handler;
        wxImage image;
        ASSERT_TRUE(handler.LoadFile(&image, stream));
        ASSERT_EQ(image.GetWidth(), 3);
        ASSERT_EQ(image.GetHeight(), 2);
        EXPECT_EQ(PixelAt(image, 2, 1), c.expected);
        // Without this, an image filled with the marked colour throughout would pass.
        const STPixel background = PixelAt(image, 0, 0);
        EXPECT_NE(background, c.expected);
    }
}

// Grey 200 must spread to all three channels. Blue 10, green 20, red 30 must come out as 30, 20,
// 10, and alpha 40 must arrive unchanged.
INSTANTIATE_TEST_SUITE_P(
    Images, ImageHandlerDecodeTest,
    ::testing::Values(STDecodeCase{"Grey", Fixture(CV_8UC1, cv::Scalar(7), cv::Scalar(200)), {200, 200, 200, -1}},
                      STDecodeCase{
                          "Colour", Fixture(CV_8UC3, cv::Scalar(1, 2, 3), cv::Scalar(10, 20, 30)), {30, 20, 10, -1}},
                      STDecodeCase{"ColourWithAlpha",
                                   Fixture(CV_8UC4, cv::Scalar(1, 2, 3, 255), cv::Scalar(10, 20, 30, 40)),
                                   {30, 20, 10, 40}}),
    [](const auto& info) { return std::string(info.param.szName); });

// OpenCV writes no two-channel file, but reads a grey-and-alpha PAM as one.
std::vector<unsigned char> TwoChannelImage()
{
    const std::string strHeader = "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
    std::vector<unsigned char> bytes(strHeader.begin(), strHeader.end());
    // Two samples for each of 3 x 2 pixels make 12 bytes, matching the sizes in the header.
    bytes.insert(bytes.end(), 3 * 2 * 2, 77);
    return bytes;
}

struct STRefusedCase
{
    const char* szName;
    std::vector<unsigned char> bytes;
    int nDecodedChannels; // what OpenCV itself makes of the bytes; 0 for nothing
};

std::vector<STRefusedCase> RefusedCases()
{
    return {
        {"NoImage", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, 0},
        {"Empty", {}, 0},
        {"TwoChannels", TwoChannelImage(), 2},
        {"SixteenBit", Encode(cv::Mat(2, 3, CV_16UC3, cv::Scalar(1000, 2000, 3000))), 3},
    };
}

class ImageHandlerRefuseTest : public ::testing::TestWithParam<STRefusedCase>
{};

TEST_P(ImageHandlerRefuseTest, ReturnsFalseAndLeavesTheTargetAsItWas)
{
    const STRefusedCase& c = GetParam();
    // Shows that OpenCV can read these bytes, so the refusal is the handler's own and not a failed
    // decode. The sixteen-bit case has three ordinary channels; only its depth sets it apart.
    if (c.nDecodedChannels != 0) {
        const cv::Mat decoded = cv::imdecode(c.bytes, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(decoded.channels(), c.nDecodedChannels) << "fixture does not decode as intended";
    }
    wxImage target(4, 5);
    target.SetRGB(wxRect(0, 0, 4, 5), 1, 2, 3);
    const unsigned char* pData = target.GetData();

    wxMemoryInputStream stream(c.bytes.data(), c.bytes.size());
    ClOpenCVImageHandler handler;
    EXPECT_FALSE(handler.LoadFile(&target, stream));

    ASSERT_TRUE(target.IsOk());
    // The same address shows that the pixel buffer was not replaced; the pixel check below looks
    // for a write into it.
    EXPECT_EQ(target.GetData(), pData);
    EXPECT_EQ(target.GetSize(), wxSize(4, 5));
    EXPECT_EQ(PixelAt(target, 3, 4), (STPixel{1, 2, 3, -1}));
}

INSTANTIATE_TEST_SUITE_P(Bytes, ImageHandlerRefuseTest, ::testing::ValuesIn(RefusedCases()),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST(ImageHandlerTest, SelectedByType33ReadsAnythingButSavesNothing)
{
    // This lookup needs a handler registered before the tests run, which the test program's main
    // does. The local handler below is a separate object.
    ASSERT_NE(wxImage::FindHandler(kOpenCVBitmapType), nullptr);
    EXPECT_EQ(wxImage::FindHandler(kOpenCVBitmapType)->GetName(), "OpenCV image handler");

    const std::vector<unsigned char> noImage{'x', 'y', 'z'};
    wxMemoryInputStream garbage(noImage.data(), noImage.size());
    ClOpenCVImageHandler handler;
    // CanRead accepts even bytes that are no image, so only LoadFile can turn them down.
    EXPECT_TRUE(handler.CanRead(garbage));

    const wxImage image(3, 3);
    std::vector<unsigned char> sink(1024);
    wxMemoryOutputStream out(sink.data(), sink.size());
    // SaveFile takes a pointer to a non-const image, which the const one cannot give.
    wxImage copy = image;
    EXPECT_FALSE(handler.SaveFile(&copy, out, false));

    // The toolkit's loading call reaches the handler by the type.
    const std::vector<unsigned char> bytes = Encode(cv::Mat(4, 6, CV_8UC3, cv::Scalar(0, 0, 255)));
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImage loaded;
    ASSERT_TRUE(loaded.LoadFile(stream, kOpenCVBitmapType));
    // Four rows by six columns become a size of 6 x 4, and pixel (5, 3) is the far corner.
    EXPECT_EQ(loaded.GetSize(), wxSize(6, 4));
    EXPECT_EQ(PixelAt(loaded, 5, 3), (STPixel{255, 0, 0, -1}));
}

} // namespace
