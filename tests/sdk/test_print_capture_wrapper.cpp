// The print-capture API wrapper holds its entry points itself: two wrappers alive at once each
// reach their own library, and the optional entry points the tests call are reached through
// CallEntry, which refuses a missing one.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fakes/control/FakeLibrary.h"
#include "foundation/Exception.h"
#include "sdk/CallEntry.h"
#include "sdk/PrintCaptureAPIWrapper.h"

namespace {

// Sets two forms of the fake print-capture library side by side, the complete one and the
// "without-optional" variant, and judges a wrapper by the call log of the library it should reach.
// A ClFakeLibrary scripts answers and reads the log, while the wrapper is handed the library's
// path, so this helper and the one below must name the same variant folder. Both tests keep a
// wrapper on either form alive together, so a call that went astray would be absent from one log
// and turn up in the other.
std::filesystem::path WithoutOptionalFile()
{
    return FakeSdkFile(EFakeSdk::ePrintCapture, FakeSdkVariantFolder(EFakeSdk::ePrintCapture, "without-optional"));
}

std::string WithoutOptionalName()
{
    return (FakeSdkVariantFolder(EFakeSdk::ePrintCapture, "without-optional") /
            ClZelmorixPrintCaptureAPIWrapper::kLibraryName)
        .string();
}

} // namespace

TEST(PrintCaptureAPIWrapper, TwoWrappersAliveEachReachTheirOwnLibrary)
{
    ClFakeLibrary first(FakeSdkFile(EFakeSdk::ePrintCapture));
    ClFakeLibrary second(WithoutOptionalFile());
    const std::string strSecond = WithoutOptionalName();

    // The order matters: the second wrapper binds after the first, so entry points shared between
    // wrappers would by now lead the first one into the variant.
    auto pFirst = std::make_unique<ClZelmorixPrintCaptureAPIWrapper>();
    const ClZelmorixPrintCaptureAPIWrapper sdk2(nullptr, strSecond.c_str());
    // The first wrapper still calls its own library after the second one bound the other.
    EXPECT_EQ(pFirst->ZqvPRInitialize(0), ZQVPR_OK);
    EXPECT_EQ(sdk2.ZqvPRUninitialize(), ZQVPR_OK);
    EXPECT_EQ(first.CallLog(), std::vector<std::string>{"ZqvPRInitialize 0"});
    EXPECT_EQ(second.CallLog(), std::vector<std::string>{"ZqvPRUninitialize"});

    // Destroying the first wrapper must leave the second one's binding intact: its next call is
    // appended to its own log, and the first log keeps its single line.
    pFirst.reset();
    EXPECT_EQ(sdk2.ZqvPRInitialize(0), ZQVPR_OK);
    EXPECT_EQ(second.CallLog(), (std::vector<std::string>{"ZqvPRUninitialize", "ZqvPRInitialize 0"}));
    EXPECT_EQ(first.CallLog(), std::vector<std::string>{"ZqvPRInitialize 0"});
}

TEST(PrintCaptureAPIWrapper, OptionalEntriesAreCalledOnlyWhenTheLibraryHasThem)
{
    struct Case
    {
        // Serves three times: as the key for the scripted answer, as the start of the expected log
        // line and as the last line of the refusal text.
        const char* szEntry;
        std::function<std::int32_t(const ClZelmorixPrintCaptureAPIWrapper&)> call;
    };
    std::uint64_t nSize = 0;
    const Case kCases[] = {
        {"ZqvPRGetSpecificScanners",
         [&nSize](const auto& sdk) {
             return CallEntry(sdk.ZqvPRGetSpecificScanners, "ZqvPRGetSpecificScanners", "KM1", nullptr, &nSize);
         }},
        {"ZqvPRGetVersionInfo",
         [&nSize](const auto& sdk) {
             return CallEntry(sdk.ZqvPRGetVersionInfo, "ZqvPRGetVersionInfo", nullptr, ZQVPR_VERSION_API, nullptr,
                              &nSize);
         }},
        {"ZqvPRSetCaptureMode",
         [](const auto& sdk) {
             return CallEntry(sdk.ZqvPRSetCaptureMode, "ZqvPRSetCaptureMode", nullptr, ZQVPR_CAPTURE_FLAT);
         }},
        {"ZqvPRExtendedScannerAccess",
         [&nSize](const auto& sdk) {
             return CallEntry(sdk.ZqvPRExtendedScannerAccess, "ZqvPRExtendedScannerAccess", nullptr,
                              ZQVPR_ACCESS_READ_JSON, nullptr, &nSize);
         }},
    };
    ClFakeLibrary complete(FakeSdkFile(EFakeSdk::ePrintCapture));
    ClFakeLibrary lacking(WithoutOptionalFile());
    // Built without error over both forms: a missing optional entry point does not fail the
    // construction, it surfaces when the entry is called.
    const ClZelmorixPrintCaptureAPIWrapper withEntries;
    const std::string strLacking = WithoutOptionalName();
    const ClZelmorixPrintCaptureAPIWrapper withoutEntries(nullptr, strLacking.c_str());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szEntry);
        // Lines left from the previous round would break the count of one call below.
        complete.Reset();
        lacking.Reset();
        // Bound: the call goes through with its answer.
        complete.ScriptAnswer(c.szEntry, -33);
        EXPECT_EQ(c.call(withEntries), -33);
        const std::vector<std::string> vLog = complete.CallLog();
        // Fatal on failure, because the next line indexes the first entry.
        ASSERT_EQ(vLog.size(), 1U);
        EXPECT_TRUE(vLog[0].starts_with(c.szEntry)) << vLog[0];
        // Missing: refused before any call.
        try {
            c.call(withoutEntries);
            ADD_FAILURE() << "a missing entry point was called";
        } catch (const ClException& e) {
            EXPECT_EQ(e.GetErrorCode(), QRK_ERROR_LIBRARY_FUNCTION_LOAD_FAILED);
            EXPECT_EQ(std::string(e.what()),
                      std::string("The requested function could not be loaded from the library.\n") + c.szEntry);
        }
        EXPECT_TRUE(lacking.CallLog().empty());
    }
}
