// The line a run tells while it waits long for a maker's call.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "diagnostics/CallWaitTeller.h"

namespace {

using namespace std::chrono_literals;

// The give-up time is the clock's time of day plus what is left, rounded up to a whole second, past
// midnight too; the bound shows in whole seconds where it is whole; the test named where it is known.
TEST(CallWaitTellerTest, NamesTheCallItsTestTheGiveUpTimeAndTheWayOut)
{
    struct STCase
    {
        const char* szName;
        STCallWait wait;
        STLocalTime now;
        std::string strText;
    };
    const STLocalTime kMorning{2026, 12, 17, 8, 30, 5, 500000};
    const STCase kCases[] = {
        {"the whole bound",
         {"libx.so", "ZUCStartCapture", "the WN10 test, SN WB", 90000ms, 60000ms},
         kMorning,
         "Waiting for ZUCStartCapture of libx.so (in the WN10 test, SN WB): the run gives it up at 08:31:05 (after "
         "90 s); Ctrl-C ends the run now with its report"},
        {"a shortened bound, nothing said of the test",
         {"libx.so", "ZUCUninitialize", "", 1500ms, 999ms},
         kMorning,
         "Waiting for ZUCUninitialize of libx.so: the run gives it up at 08:30:06 (after 1.5 s); Ctrl-C ends the "
         "run now with its report"},
        {"past midnight",
         {"liby.so", "Open", "the QNS1 test", 90000ms, 15001ms},
         {2026, 12, 17, 23, 59, 50, 0},
         "Waiting for Open of liby.so (in the QNS1 test): the run gives it up at 00:00:06 (after 90 s); Ctrl-C ends "
         "the run now with its report"},
    };
    for (const STCase& c : kCases) {
        SCOPED_TRACE(c.szName);
        EXPECT_EQ(ClCallWaitTeller::NoticeText(c.wait, c.now, "Ctrl-C"), c.strText);
    }
}

} // namespace
