// An exception out of a maker's entry point ends the call as a give-up, named with what it said; one the
// program's own code throws around the entry point keeps its meaning; and a library given up on in one
// run's threads stays set aside in a later run's.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "devicetest/BoundedDynamicLibrary.h"
#include "devicetest/LibraryThread.h"
#include "devicetest/LoaderHold.h"
#include "devicetest/MakersEntry.h"
#include "foundation/Exception.h"
#include "platform/DynamicLibrary.h"
#include "platform/SystemError.h"
#include "support/Thrown.h"

namespace {

using namespace std::chrono_literals;

// Entry points of a library written in C++ that lets its exceptions out of its C functions.
int ThrowsStd(int)
{
    throw std::runtime_error("the library's own error");
}
int ThrowsInt(int)
{
    throw 7;
}
int Answers(int nValue)
{
    return nValue + 1;
}

TEST(LibraryExceptionThreads, AnExceptionOutOfTheEntryPointIsAGiveUpAndOneOfTheProgramsOwnIsNot)
{
    struct STCase
    {
        const char* szName;
        // The call's task: the entry point and what the program does around it.
        std::function<int()> task;
        // The give-up's account; none: the exception reaches the caller as it was thrown.
        std::optional<std::string> strGivenUp;
    };
    const STCase cases[] = {
        {"a std::exception out of the entry point", [] { return MakersEntry(&ThrowsStd)(1); },
         "Capture of libthrows.so ended by an exception: the library's own error"},
        {"an exception of no std::exception kind", [] { return MakersEntry(&ThrowsInt)(1); },
         "Capture of libthrows.so ended by an exception of unknown type"},
        {"the program's own exception after the entry point answered",
         [] {
             const int nAnswer = MakersEntry(&Answers)(1);
             throw ClException("refused by the program", -61, true);
             return nAnswer;
         },
         std::nullopt},
        {"a std::exception of the program's own code around the entry point",
         [] {
             const int nAnswer = MakersEntry(&Answers)(1);
             throw std::out_of_range("the program's own error");
             return nAnswer;
         },
         std::nullopt},
    };
    for (const STCase& c : cases) {
        SCOPED_TRACE(c.szName);
        ClLibraryThread thread("libthrows.so", 600s);
        thread.SetWhere("the test of device 1");
        const std::size_t nGivenUpBefore = GivenUpCalls().size();
        std::exception_ptr error;
        try {
            thread.Call("Capture", c.task);
        } catch (...) {
            error = std::current_exception();
        }
        ASSERT_TRUE(error);
        if (!c.strGivenUp) {
            EXPECT_FALSE(thread.IsHung());
            EXPECT_EQ(GivenUpCalls().size(), nGivenUpBefore);
            // The library answers the next call.
            EXPECT_EQ(thread.Call("Again", [] { return MakersEntry(&Answers)(2); }), 3);
            try {
                std::rethrow_exception(error);
            } catch (const ClExLibraryCallHung&) {
                ADD_FAILURE() << "taken for the library's";
            } catch (const ClException& e) {
                EXPECT_NE(std::string(e.what()).find("refused by the program"), std::string::npos);
            } catch (const std::out_of_range& e) {
                EXPECT_STREQ(e.what(), "the program's own error");
            }
            continue;
        }
        try {
            std::rethrow_exception(error);
        } catch (const ClExLibraryCallHung& e) {
            EXPECT_EQ(e.GetLibrary(), "libthrows.so");
            EXPECT_EQ(e.GetText(), *c.strGivenUp);
        } catch (...) {
            ADD_FAILURE() << "not given up on";
        }
        EXPECT_TRUE(thread.IsHung());
        EXPECT_EQ(thread.GetHungText(), *c.strGivenUp);
        ASSERT_EQ(GivenUpCalls().size(), nGivenUpBefore + 1);
        EXPECT_EQ(GivenUpCalls().back().strText, *c.strGivenUp);
        EXPECT_EQ(GivenUpCalls().back().strWhere, "the test of device 1");
        // The library takes no further call.
        bool bCalled = false;
        EXPECT_THROW(thread.Call("Close", [&bCalled] { bCalled = true; }), ClExLibraryCallHung);
        EXPECT_FALSE(bCalled);
    }
}

TEST(LibraryExceptionThreads, ALibraryGivenUpOnInOneRunIsSetAsideInTheNextRunsThreads)
{
    const std::string strCause = "Capture of libearlier.so ended by an exception: the library's own error";
    {
        ClLibraryThreads firstRun(600s);
        const std::shared_ptr<ClLibraryThread> pThread = firstRun.For("libearlier.so", {});
        pThread->SetWhere("UnifiedCaptureSDK Test PR10");
        EXPECT_THROW(pThread->Call("Capture", [] { return MakersEntry(&ThrowsStd)(1); }), ClExLibraryCallHung);
    }
    const std::size_t nGivenUpBefore = GivenUpCalls().size();
    ClLibraryThreads laterRun(600s);
    const std::shared_ptr<ClLibraryThread> pLater = laterRun.For("libearlier.so", {});
    EXPECT_TRUE(pLater->IsHung());
    bool bCalled = false;
    const zx_test::TpThrown<ClExLibraryCallHung> thrown(
        [&] { pLater->Call("Initialize", [&bCalled] { return bCalled = true; }); });
    ASSERT_TRUE(thrown);
    EXPECT_FALSE(bCalled);
    EXPECT_EQ(thrown->GetText(),
              "libearlier.so was set aside after " + strCause +
                  ", in UnifiedCaptureSDK Test PR10, in an earlier run; no further call went into it");
    // Not a call of its own: the later run names no second give-up.
    EXPECT_EQ(GivenUpCalls().size(), nGivenUpBefore);
    // Another library answers the later run as ever.
    EXPECT_EQ(laterRun.For("libother.so", {})->Call("Initialize", [] { return MakersEntry(&Answers)(6); }), 7);
}

// Stands in for the system loader with a library whose initialiser throws through it.
class ClThrowingLoader final : public IDynamicLibrary
{
public:
    ModuleHandle Load(const std::string&) override { throw std::runtime_error("the initialiser's own error"); }
    bool Free(ModuleHandle) override { return true; }
    void* FindSymbol(ModuleHandle, const std::string&) override { return nullptr; }
    std::optional<std::string> ModulePath(ModuleHandle) override { return std::nullopt; }
};

TEST(LibraryExceptionThreads, AnExceptionOutOfALoadGivesItUpAndTakesTheLoaderAsHeld)
{
    // No check program: the load is made here unchecked.
    const std::shared_ptr<IDynamicLibrary> pLoader =
        CreateBoundedDynamicLibrary(std::make_shared<ClThrowingLoader>(), "/nonexistent/zelmorix-load-check", 600s);

    EXPECT_EQ(pLoader->Load("libthrowing.so"), nullptr);

    const std::string strGivenUp = "libthrowing.so ended by an exception while loading: the initialiser's own error";
    EXPECT_NE(GetLastSystemError().strDetail.find(strGivenUp), std::string::npos) << GetLastSystemError().strDetail;
    ASSERT_FALSE(GivenUpCalls().empty());
    EXPECT_EQ(GivenUpCalls().back().strText, strGivenUp);
    ASSERT_TRUE(SystemLoaderHold());
    // The loader may be left locked: no later load is tried.
    EXPECT_EQ(pLoader->Load("libother.so"), nullptr);
    EXPECT_NE(GetLastSystemError().strDetail.find("libother.so was not tried: the system loader is held"),
              std::string::npos)
        << GetLastSystemError().strDetail;
}

} // namespace
