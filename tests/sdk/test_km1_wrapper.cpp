// The scan-library wrapper's global option and its pin of libraries older than API version 10.
// The pin lasts for the process, so every case runs in a child process of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/control/FakeLibrary.h"
#include "sdk/KM1Wrapper.h"
#include "support/ChildProcess.h"
#include "support/RecordingDynamicLibrary.h"

namespace {

const std::string kOptionLine = "kmScanGlobalSetOptions 1 0";
const std::string kVersionLine = "kmScanGetVersion null size=28";

// A fake of the scan library: the complete one beside this executable or a variant.
struct STKMFake
{
    const char* szLabel;
    std::filesystem::path folder;

    std::filesystem::path File() const { return FakeSdkFile(EFakeSdk::eKMScan, folder); }
    // The name a wrapper is given: the folder and the Windows file name.
    std::string Name() const { return (folder / ClZelmorixKM1Wrapper::kLibraryName).string(); }
};

STKMFake Variant(const char* szVariant)
{
    return {szVariant, FakeSdkVariantFolder(EFakeSdk::eKMScan, szVariant)};
}

long CountLines(const std::vector<std::string>& vLog, const std::string& strLine)
{
    return std::count(vLog.begin(), vLog.end(), strLine);
}

// Builds and destroys one wrapper; returns the fake's log of it. The log is read through a control
// that is let go before the wrapper, so afterwards only the wrapper's own references count.
std::vector<std::string> ConstructOnce(const STKMFake& fake, const std::shared_ptr<ClRecordingDynamicLibrary>& pApi)
{
    std::optional<ClFakeLibrary> control(std::in_place, fake.File());
    const std::string strName = fake.Name();
    const ClZelmorixKM1Wrapper wrapper(nullptr, strName.c_str(), pApi);
    std::vector<std::string> vLog = control->CallLog();
    control.reset();
    return vLog;
}

} // namespace

TEST(KM1Wrapper, BareNameLoadsTheLibraryBesideTheExecutable)
{
    ExpectPassesInChild([] {
        const ClZelmorixKM1Wrapper wrapper;
        EXPECT_NE(g_kmScan.kmScanGetSerialNumber, nullptr);
        EXPECT_TRUE(
            std::filesystem::equivalent(CreateLinuxDynamicLibrary()->ModulePath(wrapper.GetHandle()).value_or("/"),
                                        FakeSdkFile(EFakeSdk::eKMScan)));
    });
}

TEST(KM1Wrapper, BareNamePinTakesTheLibraryTheWrapperLoaded)
{
    // The system loader alone would not find a library beside the executable.
    ExpectPassesInChild([] {
        auto pApi = std::make_shared<ClRecordingDynamicLibrary>();
        std::optional<ClFakeLibrary> control(std::in_place, FakeSdkFile(EFakeSdk::eKMScan));
        control->ScriptAnswer("kmScanGetVersion", 0);
        {
            const ClZelmorixKM1Wrapper wrapper(nullptr, ClZelmorixKM1Wrapper::kLibraryName, pApi);
            control.reset();
        }
        ASSERT_EQ(pApi->vLoads.size(), 2u);
        EXPECT_EQ(pApi->vLoads[1], pApi->vLoads[0]);
        EXPECT_TRUE(std::filesystem::equivalent(pApi->vLoads[1], FakeSdkFile(EFakeSdk::eKMScan)));
        EXPECT_EQ(pApi->nHeld, 1) << "the pin";
    });
}

TEST(KM1Wrapper, LibrariesBeforeVersion10ArePinnedOnceThroughTheSameLookup)
{
    struct Case
    {
        STKMFake fake;
        bool bHasVersion;
        bool bPinned;
    };
    const Case kCases[] = {
        {{"version 10.2", FakeSdkFolder(EFakeSdk::eKMScan)}, true, false},
        {Variant("version-9"), true, true},
        {Variant("without-version"), false, true},
        {Variant("version-answer-0"), true, true},
        {Variant("version-answer-2"), true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.fake.szLabel);
        ExpectPassesInChild([&c] {
            auto pApi = std::make_shared<ClRecordingDynamicLibrary>();
            const std::vector<std::string> vFirst = ConstructOnce(c.fake, pApi);
            EXPECT_EQ(CountLines(vFirst, kOptionLine), 1);
            EXPECT_EQ(CountLines(vFirst, kVersionLine), c.bHasVersion ? 1 : 0);
            ASSERT_EQ(pApi->vLoads.size(), c.bPinned ? 2u : 1u);
            EXPECT_EQ(pApi->vLoads.back(), pApi->vLoads.front()) << "the pin loads what the first load found";
            EXPECT_EQ(IsLibraryLoaded(c.fake.File()), c.bPinned);

            // A second wrapper loads the library once; the version is asked again only while unpinned.
            const std::vector<std::string> vSecond = ConstructOnce(c.fake, pApi);
            EXPECT_EQ(CountLines(vSecond, kOptionLine), 1);
            EXPECT_EQ(CountLines(vSecond, kVersionLine), c.bHasVersion && !c.bPinned ? 1 : 0);
            EXPECT_EQ(pApi->vLoads.size(), c.bPinned ? 3u : 2u);
            EXPECT_EQ(IsLibraryLoaded(c.fake.File()), c.bPinned);
        });
    }
}

TEST(KM1Wrapper, FailedPinIsTriedAgainByTheNextWrapper)
{
    ExpectPassesInChild([] {
        const STKMFake fake = Variant("version-9");
        auto pApi = std::make_shared<ClRecordingDynamicLibrary>();
        pApi->FailLoad(1);
        ConstructOnce(fake, pApi);
        EXPECT_EQ(pApi->vLoads.size(), 2u);
        EXPECT_FALSE(IsLibraryLoaded(fake.File())) << "the failed pin holds nothing";

        EXPECT_EQ(CountLines(ConstructOnce(fake, pApi), kVersionLine), 1);
        EXPECT_EQ(pApi->vLoads.size(), 4u);
        EXPECT_TRUE(IsLibraryLoaded(fake.File()));

        EXPECT_EQ(CountLines(ConstructOnce(fake, pApi), kVersionLine), 0);
        EXPECT_EQ(pApi->vLoads.size(), 5u);
    });
}

TEST(KM1Wrapper, LibraryWithoutGlobalOptionsSkipsTheOption)
{
    ExpectPassesInChild([] {
        auto pApi = std::make_shared<ClRecordingDynamicLibrary>();
        const std::vector<std::string> vLog = ConstructOnce(Variant("without-global-options"), pApi);
        EXPECT_EQ(g_kmScan.kmScanGlobalSetOptions, nullptr);
        EXPECT_EQ(vLog, std::vector<std::string>{kVersionLine});
    });
}
