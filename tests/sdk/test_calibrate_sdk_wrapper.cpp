// The calibration SDK wrapper over the fake SDK: the handle's life, the size protocol of
// Calibrate and the checked option and data calls.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/control/FakeLibrary.h"
#include "foundation/Exception.h"
#include "sdk/CalibrateSDKWrapper.h"
#include "support/RecordingDynamicLibrary.h"

namespace {

std::string HandleText(CalibrateHandle hCalibrate)
{
    return std::to_string(reinterpret_cast<std::uintptr_t>(hCalibrate));
}

} // namespace

TEST(CalibrateSDKWrapper, NullHandleFailsWithCode101AndReleasesTheLibrary)
{
    ClFakeLibrary fake(FakeSdkFile(EFakeSdk::eCalibrate));
    fake.ScriptAnswer("CalibrateCreate", 0);
    auto pApi = std::make_shared<ClRecordingDynamicLibrary>();
    try {
        ClZelmorixCalibrateSDKWrapper sdk(ClZelmorixCalibrateSDKWrapper::kSearchList,
                                          ClZelmorixCalibrateSDKWrapper::kLibraryName, pApi);
        ADD_FAILURE() << "the wrapper was built";
    } catch (const ClException& e) {
        EXPECT_EQ(e.GetErrorCode(), 101);
        EXPECT_STREQ(e.what(), "Unknown error code.\nFailed to create the calibrate Handle");
    }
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
        strHandle = HandleText(sdk.GetCalibrateHandle());
    }
    EXPECT_EQ(fake.CallLog(), (std::vector<std::string>{"CalibrateCreate", "CalibrateDelete " + strHandle}));
}

TEST(CalibrateSDKWrapper, CalibrateReportsWhetherTheOutputNeedsMoreRoom)
{
    const std::vector<std::uint8_t> vInput = {1, 2, 3, 4, 5, 6, 7};
    struct Case
    {
        const char* szName;
        std::optional<std::int32_t> scripted;
        std::uint64_t nRoom; // 0: no output buffer
        bool bExpectMoreRoom;
        std::uint64_t nExpectedSize;
    };
    const Case kCases[] = {
        {"size query (-21)", std::nullopt, 0, true, vInput.size()},
        {"buffer too small (-21)", std::nullopt, 3, true, vInput.size()},
        {"complete output (0)", std::nullopt, 16, false, vInput.size()},
        {"0 without a buffer", 0, 0, false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        ClFakeLibrary fake(FakeSdkFile(EFakeSdk::eCalibrate));
        ClZelmorixCalibrateSDKWrapper sdk;
        if (c.scripted)
            fake.ScriptAnswer("Calibrate", *c.scripted);
        std::vector<std::uint8_t> vOutput(c.nRoom, 0xEE);
        std::uint64_t nSize = c.nRoom;
        EXPECT_EQ(sdk.Calibrate(vInput.data(), vInput.size(), vOutput.empty() ? nullptr : vOutput.data(), &nSize),
                  c.bExpectMoreRoom);
        EXPECT_EQ(nSize, c.nExpectedSize);
        if (!c.bExpectMoreRoom && !vOutput.empty()) {
            EXPECT_EQ(std::vector<std::uint8_t>(vOutput.begin(), vOutput.begin() + nSize), vInput);
        }
        const std::string strRoom = vOutput.empty() ? "null" : "room=" + std::to_string(c.nRoom);
        EXPECT_EQ(fake.CallLog().at(1), "Calibrate " + HandleText(sdk.GetCalibrateHandle()) + " in=7 out=" + strRoom);
    }
}

TEST(CalibrateSDKWrapper, NonZeroAnswersOfTheCheckedCallsThrowTheirCode)
{
    const std::uint8_t data[5] = {9, 8, 7, 6, 5};
    struct Case
    {
        const char* szEntry;
        std::int32_t nCode;
        void (*call)(ClZelmorixCalibrateSDKWrapper&, const std::uint8_t*);
        const char* szLogTail;
    };
    const Case kCases[] = {
        {"Calibrate", -5,
         [](ClZelmorixCalibrateSDKWrapper& sdk, const std::uint8_t* p) {
             std::uint64_t nSize = 0;
             sdk.Calibrate(p, 5, nullptr, &nSize);
         },
         " in=5 out=null"},
        {"CalibrateSetData", -12, [](ClZelmorixCalibrateSDKWrapper& sdk, const std::uint8_t* p) { sdk.SetData(p, 5); },
         " size=5"},
        {"CalibrateSetOption", 3,
         [](ClZelmorixCalibrateSDKWrapper& sdk, const std::uint8_t*) { sdk.SetOption("DynamicFingerMask=false"); },
         " DynamicFingerMask=false"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szEntry);
        ClFakeLibrary fake(FakeSdkFile(EFakeSdk::eCalibrate));
        ClZelmorixCalibrateSDKWrapper sdk;
        const std::string strLine = std::string(c.szEntry) + " " + HandleText(sdk.GetCalibrateHandle()) + c.szLogTail;

        EXPECT_NO_THROW(c.call(sdk, data)) << "the fake's own answer is a success or -21";
        fake.ScriptAnswer(c.szEntry, c.nCode);
        try {
            c.call(sdk, data);
            ADD_FAILURE() << "no throw";
        } catch (const ClExZelmorix& e) {
            EXPECT_EQ(e.GetErrorCode(), c.nCode);
        }
        EXPECT_EQ(fake.CallLog(), (std::vector<std::string>{"CalibrateCreate", strLine, strLine}));
    }
}
