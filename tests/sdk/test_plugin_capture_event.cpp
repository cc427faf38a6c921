// The capture callback of the plug-in tests, called directly with hand-built event items: which item
// it takes, what ends the wait, and that a bitmap it cannot take in becomes the capture's error.

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "foundation/ErrorCodes.h"
#include "sdk/ScannerDiagnosticPlugin.h"

namespace {

struct STItemSpec
{
    std::int32_t nKind;
    // For an image item the type, for an error item the code.
    std::int32_t nValue = 0;
    std::vector<std::uint8_t> vImage = {};
    std::string strText = {};
    // A null item payload (or, for an image item, a null image address).
    bool bNullPayload = false;
    bool bNullImage = false;
};

STItemSpec Image(std::int32_t nType, std::vector<std::uint8_t> vBytes)
{
    return {ZUC_ITEM_IMAGE, nType, std::move(vBytes)};
}

STItemSpec Error(std::int32_t nCode, std::string strText)
{
    return {ZUC_ITEM_ERROR, nCode, {}, std::move(strText)};
}

// A BMP file image whose information header says nBitCount bits per pixel and nHeaderSize bytes.
std::vector<std::uint8_t> CorruptBmp(std::uint16_t nBitCount, std::uint32_t nHeaderSize)
{
    std::vector<std::uint8_t> vBytes = MakeBmpFile(4, 3);
    std::memcpy(vBytes.data() + 14, &nHeaderSize, sizeof(nHeaderSize));
    std::memcpy(vBytes.data() + 14 + 14, &nBitCount, sizeof(nBitCount));
    return vBytes;
}

// The same image as a packed device-independent bitmap (no file header).
std::vector<std::uint8_t> PackedDib(std::int32_t nWidth, std::int32_t nHeight)
{
    std::vector<std::uint8_t> vBytes = MakeBmpFile(nWidth, nHeight);
    return std::vector<std::uint8_t>(vBytes.begin() + 14, vBytes.end());
}

struct STCaptureEventCase
{
    const char* szName;
    std::int32_t nEventId;
    std::vector<STItemSpec> vItems;
    bool bDone;
    std::int32_t nError;
    std::string strErrorText;
    // Width and height of the image taken; none: the state's bitmap stays empty.
    std::optional<std::pair<std::int32_t, std::int32_t>> size;
};

void PrintTo(const STCaptureEventCase& testCase, std::ostream* pStream)
{
    *pStream << testCase.szName;
}

// Calls a finger member's callback with the items laid out as the SDK lays them out; the item memory
// is gone when it returns, so whatever the state holds is its own copy.
void Deliver(STCaptureState& state, const STCaptureEventCase& testCase)
{
    std::list<std::vector<std::uint8_t>> images;
    std::vector<STEventImage> vImages(testCase.vItems.size());
    std::vector<STEventError> vErrors(testCase.vItems.size());
    std::vector<STEventItem> vItems(testCase.vItems.size());
    for (std::size_t i = 0; i < testCase.vItems.size(); ++i) {
        const STItemSpec& spec = testCase.vItems[i];
        vItems[i].kind = spec.nKind;
        vItems[i].payload = nullptr;
        if (spec.bNullPayload)
            continue;
        if (spec.nKind == ZUC_ITEM_IMAGE) {
            const std::uint8_t* pImage = spec.bNullImage ? nullptr : images.emplace_back(spec.vImage).data();
            vImages[i] = STEventImage{spec.nValue, pImage};
            vItems[i].payload = &vImages[i];
        } else {
            vErrors[i] = STEventError{spec.nValue, spec.strText.c_str()};
            vItems[i].payload = &vErrors[i];
        }
    }
    ZUCEventCallback* pCallback = &OnCaptureEvent<ZUC_EVENT_FINGER_RESULT, ZUC_IMAGE_FINGER>;
    pCallback(nullptr, testCase.nEventId, vItems.data(), vItems.size(), &state);
}

class CaptureEventThreads : public ::testing::TestWithParam<STCaptureEventCase>
{};

TEST_P(CaptureEventThreads, FillsTheStateAsTheEventSays)
{
    const STCaptureEventCase& testCase = GetParam();
    STCaptureState state;
    state.m_sErrorText = "before";
    Deliver(state, testCase);

    EXPECT_EQ(state.m_bDone.load(), testCase.bDone);
    EXPECT_EQ(state.m_nError, testCase.nError);
    EXPECT_EQ(state.m_sErrorText.substr(0, testCase.strErrorText.size()), testCase.strErrorText) << state.m_sErrorText;
    ASSERT_EQ(!state.m_oBitmap.IsEmpty(), testCase.size.has_value());
    if (!testCase.size)
        return;
    const BITMAPINFOHEADER* pHeader = state.m_oBitmap.GetHeader();
    EXPECT_EQ(pHeader->biWidth, testCase.size->first);
    EXPECT_EQ(pHeader->biHeight, testCase.size->second);
    // Pixel (x, y) of the fake's images is (x + 3y) & 0xFF; row 1, column 2 tells a copy from garbage.
    EXPECT_EQ(state.m_oBitmap.GetPixels()[state.m_oBitmap.GetStride() + 2], 5);
}

const STCaptureEventCase kCaptureEventCases[] = {
    {"ErrorTakesTheFirstErrorItem",
     ZUC_EVENT_ERROR,
     {Image(ZUC_IMAGE_FINGER, MakeBmpFile(4, 3)), Error(-5, "x"), Error(-7, "y")},
     true,
     -5,
     "x",
     std::nullopt},
    {"ErrorWithoutErrorItemIsUnspecified",
     ZUC_EVENT_ERROR,
     {Image(ZUC_IMAGE_FINGER, MakeBmpFile(4, 3))},
     true,
     QRK_ERROR_UNSPECIFIED_INTERNAL,
     "before",
     std::nullopt},
    {"ErrorItemWithoutPayloadIsUnspecified",
     ZUC_EVENT_ERROR,
     {{.nKind = ZUC_ITEM_ERROR, .bNullPayload = true}},
     true,
     QRK_ERROR_UNSPECIFIED_INTERNAL,
     "before",
     std::nullopt},
    {"ErrorWithoutItems", ZUC_EVENT_ERROR, {}, true, QRK_ERROR_UNSPECIFIED_INTERNAL, "before", std::nullopt},
    {"ResultTakesTheFirstImageOfItsType",
     ZUC_EVENT_FINGER_RESULT,
     {Image(ZUC_IMAGE_HALF_PALM, MakeBmpFile(5, 5)), Image(ZUC_IMAGE_FINGER, MakeBmpFile(4, 3)),
      Image(ZUC_IMAGE_FINGER, MakeBmpFile(6, 2))},
     true,
     0,
     "before",
     std::make_pair(4, 3)},
    {"ResultTakesAPackedBitmap",
     ZUC_EVENT_FINGER_RESULT,
     {Image(ZUC_IMAGE_FINGER, PackedDib(7, 2))},
     true,
     0,
     "before",
     std::make_pair(7, 2)},
    {"ResultWithoutItsImageTypeEndsEmpty",
     ZUC_EVENT_FINGER_RESULT,
     {Image(ZUC_IMAGE_DOCUMENT, MakeBmpFile(4, 3)), {.nKind = ZUC_ITEM_IMAGE, .bNullPayload = true}},
     true,
     0,
     "before",
     std::nullopt},
    {"ResultSkipsErrorItems",
     ZUC_EVENT_FINGER_RESULT,
     {Error(-5, "x"), Image(ZUC_IMAGE_FINGER, MakeBmpFile(4, 3))},
     true,
     0,
     "before",
     std::make_pair(4, 3)},
    {"NullImageAddressIsAnError",
     ZUC_EVENT_FINGER_RESULT,
     {{.nKind = ZUC_ITEM_IMAGE, .nValue = ZUC_IMAGE_FINGER, .bNullImage = true}},
     true,
     QRK_ERROR_BITMAP_PTR,
     "",
     std::nullopt},
    {"CorruptHeaderSizeIsAnError",
     ZUC_EVENT_FINGER_RESULT,
     {Image(ZUC_IMAGE_FINGER, CorruptBmp(8, 7))},
     true,
     QRK_ERROR_BITMAP_HEADERSIZE,
     "",
     std::nullopt},
    {"CorruptBitCountIsAnError",
     ZUC_EVENT_FINGER_RESULT,
     {Image(ZUC_IMAGE_FINGER, CorruptBmp(3, 40))},
     true,
     QRK_ERROR_BITMAP_BITCOUNT,
     "",
     std::nullopt},
    {"OtherResultEventKeepsWaiting",
     ZUC_EVENT_HALF_PALM_RESULT,
     {Image(ZUC_IMAGE_FINGER, MakeBmpFile(4, 3))},
     false,
     0,
     "before",
     std::nullopt},
    {"UnknownEventKeepsWaiting", 7, {Error(-5, "x")}, false, 0, "before", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Events, CaptureEventThreads, ::testing::ValuesIn(kCaptureEventCases),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST(CaptureStateThreads, ResetForgetsTheLastCapture)
{
    STCaptureState state;
    Deliver(state, {"", ZUC_EVENT_FINGER_RESULT, {Image(ZUC_IMAGE_FINGER, CorruptBmp(3, 40))}, true, 0, "", {}});
    ASSERT_TRUE(state.m_bDone.load());
    ASSERT_NE(state.m_nError, 0);
    ASSERT_FALSE(state.m_sErrorText.empty());

    state.Reset();
    EXPECT_FALSE(state.m_bDone.load());
    EXPECT_EQ(state.m_nError, 0);
    EXPECT_TRUE(state.m_sErrorText.empty());
    EXPECT_TRUE(state.m_oBitmap.IsEmpty());
}

} // namespace
