// The wait for a library call once the run's interrupt is in: a call that returns (a clean-up call, a
// thread that starts late) is not taken for a hung one.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "devicetest/LibraryThread.h"
#include "devicetest/RunInterruption.h"
#include "support/RecordingLogger.h"

namespace {

TEST(LibraryCallInterruptThreads, ACallThatReturnsSomePollsAfterTheInterruptIsNotGivenUp)
{
    std::promise<void> answer;
    const std::shared_future<void> answered = answer.get_future().share();
    // The interrupt is in from the start; the call returns only once the wait has asked it thrice.
    int nAsked = 0;
    const ClRunInterruption interruption([&] {
        if (++nAsked == 3)
            answer.set_value();
        return true;
    });
    RecordingLogger logger;
    ClLibraryThread thread("libx.so");
    thread.SetWaiter({&interruption, &logger});

    const int nResult = thread.Call("XGetImage", [answered] {
        answered.wait_for(std::chrono::seconds(10));
        return 7;
    });

    EXPECT_EQ(nResult, 7);
    EXPECT_GE(nAsked, 3);
    EXPECT_FALSE(thread.IsHung()) << thread.GetHungText();
    EXPECT_TRUE(logger.vLines.empty()) << testing::PrintToString(logger.vLines);
}

} // namespace
