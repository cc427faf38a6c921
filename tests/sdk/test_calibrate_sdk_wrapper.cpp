// The calibration SDK wrapper over the fake SDK: the handle's life, the size protocol of
// Calibrate and the checked option and data calls.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/calibratesdk/FakeCalibrateSdk.h"
#include "fakes/control/FakeLibrary.h"
#include "foundation/Bitmap.h"
#include "foundation/Exception.h"
#include "sdk/CalibrateSDKWrapper.h"
#include "support/RecordingDynamicLibrary.h"

namespace {

// The fake's call log names a handle by its address as a decimal number, so expected lines have to
// be built in the same form.
std::string HandleText(CalibrateHandle hCalibrate)
{
    return std::to_string(reinterpret_cast<std::uintptr_t>(hCalibrate));
}

// A packed 8-bit bitmap block (header, grey palette, rows) as the KM1 test hands to Calibrate.
std::vector<std::uint8_t> PackedBitmap(std::int32_t nWidth, std::int32_t nHeight)
{
    const std::size_t nStride = ClBitmap::StrideOf(8, nWidth);
    // The block is 40 header bytes, 1024 palette bytes and one stride per row. It gets its full
    // size first, because InitHeader writes into memory that must already exist.
    std::vector<std::uint8_t> vBlock(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD) + nStride * nHeight, 0x40);
    ClBitmap::InitHeader(vBlock.data(), nWidth, nHeight, 8, 0);
    return vBlock;
}

} // namespace

TEST(CalibrateSDKWrapper, NullHandleFailsWithCode101AndReleasesTheLibrary)
{
    ClFakeLibrary fake(FakeSdkFile(EFakeSdk::eCalibrate));
    // Scripted before the wrapper is built, since its constructor is what calls CalibrateCreate.
    // The answer 0 reaches the wrapper as a null handle.
    fake.ScriptAnswer("CalibrateCreate", 0);
    // The test shares ownership of the recording loader, so its count of held libraries can still
    // be read after the constructor has thrown.
    auto pApi = std::make_shared<ClRecordingDynamicLibrary>();
    try {
        ClZelmorixCalibrateSDKWrapper sdk(ClZelmorixCalibrateSDKWrapper::kSearchList,
                                          ClZelmorixCalibrateSDKWrapper::kLibraryName, pApi);
        ADD_FAILURE() << "the wrapper was built";
    } catch (const ClException& e) {
        EXPECT_EQ(e.GetErrorCode(), 101);
        // The text joins two parts with a line break: the general text for code 101, then the
        // wrapper's own message.
        EXPECT_STREQ(e.what(), "Unknown error code.\nFailed to create the calibrate Handle");
    }
    // No destructor runs for an object whose constructor threw, so the library has to be let go
    // while the construction is being undone.
    EXPECT_EQ(pApi->nHeld, 0);
    // Nothing to delete: the handle never existed.
    EXPECT_EQ(fake.CallLog(), std::vector<std::string>{"CalibrateCreate"});
}

TEST(CalibrateSDKWrapper, DestructionDeletesTheHandleOnceThroughItsAddress)
{
    ClFakeLibrary fake(FakeSdkFile(EFakeSdk::eCalibrate));
    std::string strHandle;
    {
        ClZelmorixCalibrateSDKWrapper sdk;
        ASSERT_NE(sdk.GetCalibrateHandle(), nullptr);
        // The handle's text is taken while the wrapper lives, because the log is compared only
        // after the wrapper and its handle are gone.
        strHandle = HandleText(sdk.GetCalibrateHandle());
    }
    EXPECT_EQ(fake.CallLog(), (std::vector<std::string>{"CalibrateCreate", "CalibrateDelete " + strHandle}));
}

// The log prints these bytes as two lower-case hex digits each, giving 0908a70605. The uneven
// values make a changed order or a dropped leading zero visible.
const std::uint8_t kCalibrationData[5] = {9, 8, 0xA7, 6, 5};

TEST(CalibrateSDKWrapper, CalibrateReportsWhetherTheOutputNeedsMoreRoom)
{
    const std::vector<std::uint8_t> vInput = PackedBitmap(6, 3);
    struct Case
    {
        const char* szName;
        std::optional<std::int32_t> scripted;
        // Serves both as the length of the buffer and as the size passed in, which Calibrate then
        // overwrites with the size of the output.
        std::uint64_t nRoom; // 0: no output buffer
        bool bExpectMoreRoom;
        std::uint64_t nExpectedSize;
    };
    // One byte too few already asks for more room, while 16 bytes too many succeed and the size
    // shrinks to the bytes really produced. In the last case the scripted 0 alone decides: the
    // result is false although no buffer was given.
    const Case kCases[] = {
        {"size query (-21)", std::nullopt, 0, true, kFakeCalibratedBytes},
        {"buffer too small (-21)", std::nullopt, kFakeCalibratedBytes - 1, true, kFakeCalibratedBytes},
        {"complete output (0)", std::nullopt, kFakeCalibratedBytes + 16, false, kFakeCalibratedBytes},
        {"0 without a buffer", 0, 0, false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        ClFakeLibrary fake(FakeSdkFile(EFakeSdk::eCalibrate));
        ClZelmorixCalibrateSDKWrapper sdk;
        // Without calibration data the fake refuses to calibrate. This call also takes the second
        // place in the log, which the index used below relies on.
        sdk.SetData(kCalibrationData, sizeof kCalibrationData);
        if (c.scripted)
            fake.ScriptAnswer("Calibrate", *c.scripted);
        // The filler 0xEE differs from the expected header values, so output that was never
        // written fails the checks of width and bit depth.
        std::vector<std::uint8_t> vOutput(c.nRoom, 0xEE);
        std::uint64_t nSize = c.nRoom;
        // An empty vector's data() need not be null, so the size query passes null explicitly.
        EXPECT_EQ(sdk.Calibrate(vInput.data(), vInput.size(), vOutput.empty() ? nullptr : vOutput.data(), &nSize),
                  c.bExpectMoreRoom);
        EXPECT_EQ(nSize, c.nExpectedSize);
        if (!c.bExpectMoreRoom && !vOutput.empty()) {
            // A packed 8-bit block of the fake's size.
            std::int32_t nWidth = 0;
            // Offset 4 of a BITMAPINFOHEADER is its width and offset 14 the low byte of its bit
            // count. Copying the bytes avoids reading an integer through a pointer to a byte
            // buffer.
            std::memcpy(&nWidth, vOutput.data() + 4, sizeof nWidth);
            EXPECT_EQ(nWidth, kFakeCalibratedWidth);
            EXPECT_EQ(vOutput[14], 8);
        }
        const std::string strRoom = vOutput.empty() ? "null" : "room=" + std::to_string(c.nRoom);
        // Entry 0 is CalibrateCreate and entry 1 CalibrateSetData, so the calibration is entry 2.
        // With a shorter log, at() throws and fails the test.
        EXPECT_EQ(fake.CallLog().at(2), "Calibrate " + HandleText(sdk.GetCalibrateHandle()) +
                                            " in=" + std::to_string(vInput.size()) + " out=" + strRoom);
    }
}

TEST(CalibrateSDKWrapper, NonZeroAnswersOfTheCheckedCallsThrowTheirCode)
{
    using Bytes = std::vector<std::uint8_t>;
    const Bytes vBitmap = PackedBitmap(4, 2);
    const std::string strBitmapSize = std::to_string(vBitmap.size());
    struct Case
    {
        const char* szEntry;
        // The codes have both signs, because a positive answer such as 3 is an error just as a
        // negative one is.
        std::int32_t nCode;
        // A plain function pointer accepts only lambdas without captures, so the bitmap comes in
        // as a parameter.
        void (*call)(ClZelmorixCalibrateSDKWrapper&, const Bytes&);
        std::string strLogTail;
    };
    const Case kCases[] = {
        {"Calibrate", -5,
         [](ClZelmorixCalibrateSDKWrapper& sdk, const Bytes& v) {
             std::uint64_t nSize = 0;
             sdk.Calibrate(v.data(), v.size(), nullptr, &nSize);
         },
         " in=" + strBitmapSize + " out=null"},
        // The journal holds the data as it was handed over.
        {"CalibrateSetData", -12,
         [](ClZelmorixCalibrateSDKWrapper& sdk, const Bytes&) { sdk.SetData(kCalibrationData, sizeof kCalibrationData); },
         " size=5 0908a70605"},
        {"CalibrateSetOption", 3,
         [](ClZelmorixCalibrateSDKWrapper& sdk, const Bytes&) { sdk.SetOption("DynamicFingerMask=false"); },
         " DynamicFingerMask=false"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szEntry);
        ClFakeLibrary fake(FakeSdkFile(EFakeSdk::eCalibrate));
        ClZelmorixCalibrateSDKWrapper sdk;
        // The SDK calibrates only with calibration data set.
        sdk.SetData(kCalibrationData, sizeof kCalibrationData);
        const std::string strHandle = HandleText(sdk.GetCalibrateHandle());
        const std::string strLine = std::string(c.szEntry) + " " + strHandle + c.strLogTail;
        const std::string strSetData = "CalibrateSetData " + strHandle + " size=5 0908a70605";

        EXPECT_NO_THROW(c.call(sdk, vBitmap)) << "the fake's own answer is a success or -21";
        // Scripted only after the first call, which has to see the fake's own answer and must not
        // throw.
        fake.ScriptAnswer(c.szEntry, c.nCode);
        try {
            c.call(sdk, vBitmap);
            ADD_FAILURE() << "no throw";
        } catch (const ClExZelmorix& e) {
            EXPECT_EQ(e.GetErrorCode(), c.nCode);
        }
        // The failing call is logged like the successful one, hence the same line twice. For
        // CalibrateSetData the preparing call adds a third equal line.
        EXPECT_EQ(fake.CallLog(), (std::vector<std::string>{"CalibrateCreate", strSetData, strLine, strLine}));
    }
}

// An input that is not a packed 8-bit block of exactly its size is refused, so a caller that hands
// over a wrong size shows; so is a calibration before any calibration data, as the SDK refuses it.
TEST(CalibrateSDKWrapper, TheFakeRefusesAnInputWhoseSizeIsNotTheBlocks)
{
    ClFakeLibrary fake(FakeSdkFile(EFakeSdk::eCalibrate));
    ClZelmorixCalibrateSDKWrapper sdk;
    const std::vector<std::uint8_t> vBitmap = PackedBitmap(6, 3);
    try {
        std::uint64_t nOut = 0;
        // This attempt has to come before SetData, as the same wrapper is used for the wrong sizes
        // below.
        sdk.Calibrate(vBitmap.data(), vBitmap.size(), nullptr, &nOut);
        ADD_FAILURE() << "calibrated without data";
    } catch (const ClExZelmorix& e) {
        EXPECT_EQ(e.GetErrorCode(), QRK_ERROR_PARAM_IS_MISSING);
    }
    sdk.SetData(kCalibrationData, sizeof kCalibrationData);
    // The block itself stays whole and only the stated size is wrong: one byte short, 18 bytes
    // short, or just the 40-byte header. The explicit type of 40 lets the list have a single
    // element type.
    for (const std::uint64_t nSize : {vBitmap.size() - 1, vBitmap.size() - 18, std::uint64_t{40}}) {
        std::uint64_t nOut = 0;
        try {
            sdk.Calibrate(vBitmap.data(), nSize, nullptr, &nOut);
            ADD_FAILURE() << nSize;
        } catch (const ClExZelmorix& e) {
            EXPECT_EQ(e.GetErrorCode(), QRK_ERROR_INVALID_PARAMETER) << nSize;
        }
    }
}
