// The resize protocol of the SDK's buffer-filling calls, driven through the wrapper's query helpers
// against scripted answers of the fake SDK.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "foundation/Exception.h"
#include "sdk/UnifiedCaptureSDKWrapper.h"
#include "support/Thrown.h"

namespace {

constexpr std::uint32_t kWN1Filter = ZUCDeviceFilter(0x5A4D, 0x0032);
// Devices under this filter are invisible to a query for kWN1Filter, which gives a test an empty
// result although the fake has devices.
constexpr std::uint32_t kOtherFilter = ZUCDeviceFilter(0x5A4D, 0x0036);

class UnifiedCaptureResize : public ::testing::Test
{
protected:
    // This call is the first entry of the fake's log, so expected log sizes are one higher than
    // the number of calls a test makes itself.
    void SetUp() override { ASSERT_EQ(sdk.ZUCInitialize(0), ZUC_OK); }

    // Names count up from "Device 0" in each call, so a list that is cut, reordered or only partly
    // filled shows in the names.
    void AddDevices(int nCount, std::uint32_t nFilter = kWN1Filter)
    {
        for (int i = 0; i < nCount; ++i)
            fake.AddDevice(nFilter, "Device " + std::to_string(i));
    }

    // The code of the ClExZelmorix a call throws; nullopt when it throws nothing.
    template <class TCall>
    static std::optional<std::int32_t> ThrownCode(TCall call)
    {
        const auto thrown = zx_test::ThrownBy<ClExZelmorix>(call);
        return thrown ? std::optional<std::int32_t>(thrown.Code()) : std::nullopt;
    }

    ClFakeUnifiedCapture fake;
    ClZelmorixUnifiedCaptureSDKWrapper sdk;
};

std::vector<std::string> DeviceNames(const std::vector<STDeviceInfo>& vDevices)
{
    std::vector<std::string> vNames;
    for (const STDeviceInfo& device : vDevices)
        vNames.push_back(FieldText(device.name));
    return vNames;
}

} // namespace

TEST_F(UnifiedCaptureResize, HundredThirtyPluginsGrowTheListOnceAndFillIt)
{
    // The last part of the version carries the index, so entry 129 can be recognised by more than
    // its name.
    for (int i = 0; i < 130; ++i)
        fake.AddPlugin("Plugin" + std::to_string(i), {1, 2, 3, static_cast<std::uint32_t>(i)}, "Description");

    const std::vector<STPluginInfo> vPlugins = ListAvailablePlugins(sdk);

    ASSERT_EQ(vPlugins.size(), 130u);
    EXPECT_EQ(FieldText(vPlugins[0].name), "Plugin0");
    EXPECT_EQ(FieldText(vPlugins[129].name), "Plugin129");
    EXPECT_EQ(vPlugins[129].version[3], 129u);
    EXPECT_EQ(FieldText(vPlugins[129].description), "Description");
    // The helper first offers room for 128 entries. With 130 plugins that is too small, the call
    // writes back 130, and the one repeated call offers exactly that.
    EXPECT_EQ(fake.CallLog(), (std::vector<std::string>{"ZUCInitialize 0", "ZUCListAvailablePlugins room=128",
                                                        "ZUCListAvailablePlugins room=130"}));
}

TEST_F(UnifiedCaptureResize, FewPluginsNeedOneCallAndTheListIsCutToTheirCount)
{
    fake.AddPlugin("A", {1, 0, 0, 0}, "a");
    fake.AddPlugin("B", {2, 0, 0, 0}, "b");

    EXPECT_EQ(ListAvailablePlugins(sdk).size(), 2u);
    // The two entries are the initialise and a single list call. The room for 128 was enough, and
    // the result is cut to the 2 entries written.
    EXPECT_EQ(fake.CallLog().size(), 2u);
}

// A count scripted with an answer is written back by that call alone: the answers queued beside it
// and the calls after it report the true count, and a reset drops it with its answer.
TEST_F(UnifiedCaptureResize, AScriptedCountGoesWithItsOwnAnswer)
{
    AddDevices(2);
    // Answers are queued by function name. The 9 scripted for the plugin list is therefore not
    // used up by the device queries below.
    fake.ScriptAnswer("ZUCEnumerateDevices", QRK_ERROR_SIZE_TOO_SMALL, 7);
    fake.ScriptAnswer("ZUCEnumerateDevices", QRK_ERROR_SIZE_TOO_SMALL);
    fake.ScriptAnswer("ZUCListAvailablePlugins", QRK_ERROR_SIZE_TOO_SMALL, 9);
    // The first query gets the scripted 7. The second has a scripted code without a count, so it
    // reports the true 2. The third has no script left and is too small by itself, as two devices
    // do not fit into no room.
    for (const std::uint64_t nExpected : {7u, 2u, 2u}) {
        std::uint64_t nCount = 0;
        EXPECT_EQ(sdk.ZUCEnumerateDevices(nullptr, &nCount, kWN1Filter), QRK_ERROR_SIZE_TOO_SMALL);
        EXPECT_EQ(nCount, nExpected);
    }

    // Had this answer survived the reset, the query below would return ZUC_OK with a count of 1
    // instead of too small with 2.
    fake.ScriptAnswer("ZUCEnumerateDevices", ZUC_OK, 1);
    fake.Reset();
    ASSERT_EQ(sdk.ZUCInitialize(0), ZUC_OK);
    AddDevices(2);
    std::uint64_t nCount = 0;
    EXPECT_EQ(sdk.ZUCEnumerateDevices(nullptr, &nCount, kWN1Filter), QRK_ERROR_SIZE_TOO_SMALL);
    EXPECT_EQ(nCount, 2u);
}

TEST_F(UnifiedCaptureResize, AnswersAfterTheFirstCallDecideTheOutcome)
{
    // Five devices are there; the scripts change what the SDK claims.
    struct Case
    {
        const char* szName;
        std::uint64_t nRoom;
        std::vector<std::pair<std::int32_t, std::int64_t>> vAnswers; // code, count written back (-1: true)
        std::optional<std::int32_t> nThrown;
        std::size_t nDevices;
    };
    // In "count shrinks" the first answer reports 5, the second succeeds with 3, and the list is
    // cut to 3. In "success claims more" a call with room for 2 reports 4 entries written, which
    // cannot be true and is thrown as corrupt data. The absurd count of 2 to the power of 60 ends
    // in that same error and not in a failed allocation.
    const std::vector<Case> vCases = {
        {"size query then fill", 0, {}, std::nullopt, 5},
        {"room first then grow", 2, {}, std::nullopt, 5},
        {"room enough for all", 128, {}, std::nullopt, 5},
        {"second -702 throws", 0, {{-702, -1}, {-702, -1}}, -702, 0},
        {"count shrinks between the calls", 0, {{-702, -1}, {0, 3}}, std::nullopt, 3},
        {"first call fails", 0, {{-5, -1}}, -5, 0},
        {"repeated call fails", 0, {{-702, -1}, {-61, -1}}, -61, 0},
        {"success claims more than the room", 2, {{0, 4}}, QRK_ERROR_CORRUPT_DATA, 0},
        {"-702 asks for an absurd count", 0, {{-702, std::int64_t{1} << 60}}, QRK_ERROR_CORRUPT_DATA, 0},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.szName);
        // A row may leave scripted answers unused, and they would otherwise reach the next row.
        // The reset also makes it necessary to initialise and add the devices again.
        fake.Reset();
        ASSERT_EQ(sdk.ZUCInitialize(0), ZUC_OK);
        AddDevices(5);
        for (const auto& [nCode, nCount] : c.vAnswers)
            fake.ScriptAnswer("ZUCEnumerateDevices", nCode, nCount);

        // Declared outside the lambda so that it stays empty when the call throws, which is why
        // the throwing rows expect 0 devices.
        std::vector<STDeviceInfo> vDevices;
        EXPECT_EQ(ThrownCode([&] { vDevices = EnumerateDevices(sdk, kWN1Filter, c.nRoom); }), c.nThrown);
        ASSERT_EQ(vDevices.size(), c.nDevices);
        for (std::size_t i = 0; i < vDevices.size(); ++i)
            EXPECT_EQ(FieldText(vDevices[i].name), "Device " + std::to_string(i));
    }
}

TEST_F(UnifiedCaptureResize, SecondTooSmallAnswerThrowsTheTableText)
{
    fake.AddPlugin("A", {1, 0, 0, 0}, "a");
    // 130 is more than the 128 first offered, so the helper calls again with more room. The second
    // answer asks for 131, and the helper gives up instead of growing once more.
    fake.ScriptAnswer("ZUCListAvailablePlugins", QRK_ERROR_SIZE_TOO_SMALL, 130);
    fake.ScriptAnswer("ZUCListAvailablePlugins", QRK_ERROR_SIZE_TOO_SMALL, 131);
    try {
        ListAvailablePlugins(sdk);
        ADD_FAILURE() << "nothing thrown";
    } catch (const ClExZelmorix& e) {
        EXPECT_EQ(e.GetErrorCode(), -702);
        EXPECT_STREQ(e.what(), "Given size is too small.");
    }
    EXPECT_EQ(fake.CallLog().size(), 3u) << "exactly one repeated call";
}

TEST_F(UnifiedCaptureResize, FirstAnswerOtherThanTooSmallMeansNoDevicesWhenAllowed)
{
    AddDevices(2, kOtherFilter);
    // With eOnlyTooSmallCounts a first answer of -5 yields an empty list, whereas the default mode
    // throws it, as the "first call fails" row above shows.
    fake.ScriptAnswer("ZUCEnumerateDevices", -5);

    EXPECT_TRUE(EnumerateDevices(sdk, kWN1Filter, 0, EZUCFirstAnswer::eOnlyTooSmallCounts).empty());
    // No device of the filter: the size query answers 0, which counts as none as well.
    EXPECT_TRUE(EnumerateDevices(sdk, kWN1Filter, 0, EZUCFirstAnswer::eOnlyTooSmallCounts).empty());
    EXPECT_EQ(DeviceNames(EnumerateDevices(sdk, kOtherFilter, 0, EZUCFirstAnswer::eOnlyTooSmallCounts)),
              (std::vector<std::string>{"Device 0", "Device 1"}));
    // Only the first answer is forgiven.
    fake.ScriptAnswer("ZUCEnumerateDevices", QRK_ERROR_SIZE_TOO_SMALL);
    // The first answer was too small, so the helper is already in its repeated call, and an error
    // there is thrown in this mode too.
    fake.ScriptAnswer("ZUCEnumerateDevices", -61);
    EXPECT_EQ(ThrownCode([&] { EnumerateDevices(sdk, kOtherFilter, 0, EZUCFirstAnswer::eOnlyTooSmallCounts); }), -61);
}

TEST_F(UnifiedCaptureResize, FeatureBytesComeBackExactlyAsAnswered)
{
    const unsigned nDevice = fake.AddDevice(kWN1Filter, "WN1 01");
    fake.SetFeatureText(nDevice, ZUC_FEAT_ID_INFO, "abcd");
    const std::vector<STDeviceInfo> vDevices = EnumerateDevices(sdk, kWN1Filter, 0);
    ASSERT_EQ(vDevices.size(), 1u);
    ZUCHandle hDevice = nullptr;
    ASSERT_EQ(sdk.ZUCCreateDeviceHandle(&hDevice, &vDevices[0]), ZUC_OK);

    // Four characters come back as five bytes: the closing zero is part of the answer and the
    // helper does not strip it.
    EXPECT_EQ(GetFeatureByteArray(sdk, hDevice, ZUC_FEAT_ID_INFO), (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 0}));
    EXPECT_EQ(ThrownCode([&] { GetFeatureByteArray(sdk, hDevice, ZUC_FEAT_ID_RFID_READER_NAMES); }),
              QRK_ERROR_UNSUPPORTED_FEATURE);

    fake.AddSupportedFeature(nDevice, ZUC_FEAT_ID_INTERNAL_DATA);
    fake.AddSupportedFeature(nDevice, ZUC_FEAT_ID_FINGER_LIVENESS);
    const std::vector<STFeatureInfo> vFeatures = GetSupportedFeatures(sdk, hDevice);
    ASSERT_EQ(vFeatures.size(), 2u);
    EXPECT_EQ(vFeatures[0].id, ZUC_FEAT_ID_INTERNAL_DATA);
    EXPECT_EQ(vFeatures[1].id, ZUC_FEAT_ID_FINGER_LIVENESS);

    EXPECT_EQ(sdk.ZUCDestroyHandle(&hDevice), ZUC_OK);
    EXPECT_EQ(hDevice, nullptr);
}

TEST(UnifiedCaptureFieldText, StopsAtTheFirstZeroOrTheFieldsEnd)
{
    STDeviceInfo device{};
    EXPECT_EQ(FieldText(device.name), "");
    // Copies exactly seven bytes: "Dev", a zero and "ice". The text must end at the zero although
    // more letters follow it.
    std::memcpy(device.name, "Dev\0ice", 7);
    EXPECT_EQ(FieldText(device.name), "Dev");
    // Fills all 32 bytes and leaves no closing zero, so only the field's size can end the text.
    // Reading on to the next zero would run past the field.
    std::memset(device.name, 'A', sizeof(device.name));
    EXPECT_EQ(FieldText(device.name), std::string(32, 'A'));
}
