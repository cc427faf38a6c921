// A maker's library that crashes in a call: the call ends at once as one given up on, named with its
// signal, and the library is set aside; a fault of the program's own still ends the process, after one
// line naming the signal and the step.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "devicetest/LibraryThread.h"
#include "platform/FaultCatch.h"
#include "support/Thrown.h"

namespace {

using namespace std::chrono_literals;

struct STFaultCase
{
    const char* szName;
    int nSignal;
    // Raised by abort() rather than sent to the thread.
    bool bAbort;
    const char* szSignalText;
    // The program's own line, written in the fault handler by the system's words; none: szSignalText.
    const char* szOwnText = nullptr;
};

constexpr STFaultCase kFaults[] = {
    {"segmentation fault", SIGSEGV, false, "SIGSEGV (Segmentation fault)"},
    {"bus error", SIGBUS, false, "SIGBUS (Bus error)"},
    {"illegal instruction", SIGILL, false, "SIGILL (Illegal instruction)"},
    {"arithmetic fault", SIGFPE, false, "SIGFPE (Floating point exception)"},
    {"abort", SIGABRT, true, "SIGABRT (abort)", "SIGABRT (Aborted)"},
};

void Crash(const STFaultCase& c)
{
    if (c.bAbort)
        std::abort();
    raise(c.nSignal);
}

TEST(LibraryFaultThreads, ACrashInACallEndsItAtOnceNamedWithItsSignalAndSetsTheLibraryAside)
{
    for (const STFaultCase& c : kFaults) {
        SCOPED_TRACE(c.szName);
        // A bound far beyond the test's own patience: only the fault can end the call in time.
        ClLibraryThread thread("libx.so", 600s);
        thread.SetWhere("the test of device 1");
        const std::size_t nGivenUpBefore = GivenUpCalls().size();
        const auto start = std::chrono::steady_clock::now();
        const auto error = zx_test::ThrownBy<ClExLibraryCallHung>([&] { thread.Call("Capture", [&c] { Crash(c); }); });
        const auto took = std::chrono::steady_clock::now() - start;

        ASSERT_TRUE(error);
        const std::string strText = std::string("Capture of libx.so ended by ") + c.szSignalText;
        EXPECT_EQ(error->GetText(), strText);
        // The error's text is the account alone: no time-out line of the error table.
        EXPECT_EQ(error.Message(), strText);
        EXPECT_LT(took, 60s);
        EXPECT_TRUE(thread.IsHung());
        const auto setAside = zx_test::ThrownBy<ClExLibraryCallHung>([&] { thread.Call("Close", [] {}); });
        ASSERT_TRUE(setAside);
        EXPECT_EQ(setAside->GetText(),
                  "libx.so was set aside after " + strText + ", in the test of device 1; no further call went into it");
        const std::vector<STGivenUpCall> vCalls = GivenUpCalls();
        ASSERT_EQ(vCalls.size(), nGivenUpBefore + 1);
        EXPECT_EQ(vCalls.back(), (STGivenUpCall{"libx.so", "Capture", strText, "the test of device 1", false}));
    }
    EXPECT_TRUE(LibraryCallLeftBehind());
}

// The text as a death test's pattern matches it.
std::string Literally(const std::string& strText)
{
    std::string strPattern;
    for (const char c : strText) {
        if (std::string_view("()[]{}.*+?^$|\\").find(c) != std::string_view::npos)
            strPattern += '\\';
        strPattern += c;
    }
    return strPattern;
}

// The process ends as it would without the handler, by the signal (or a sanitizer's report of it), after
// its line.
bool EndedByTheFault(int nStatus)
{
    return !(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
}

TEST(LibraryFaultDeathTest, AFaultOfTheProgramsOwnEndsItAfterALineNamingTheSignalAndTheStep)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const STFaultCase& c : kFaults) {
        SCOPED_TRACE(c.szName);
        EXPECT_EXIT(
            {
                InstallFaultHandlers();
                SetFaultLog(STDERR_FILENO);
                SetFaultStep("Get Driver Info");
                Crash(c);
                std::_Exit(0);
            },
            EndedByTheFault,
            Literally(std::string("(Failed) The program ended by ") + (c.szOwnText ? c.szOwnText : c.szSignalText) +
                      " in Get Driver Info"));
    }
}

// A fault on a thread whose maker's call has returned is the program's own again.
TEST(LibraryFaultDeathTest, AFaultAfterAMakersCodeScopeEndedIsTheProgramsOwn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            InstallFaultHandlers();
            SetFaultLog(STDERR_FILENO);
            SetFaultStep("the library probes");
            STFaultSlot slot;
            {
                const ClMakerCodeScope makersCode(slot);
            }
            raise(SIGSEGV);
            std::_Exit(0);
        },
        EndedByTheFault, "The program ended by SIGSEGV \\(Segmentation fault\\) in the library probes");
}

} // namespace
