/*
 * Runs a test body inside a gtest death-test child and turns the failures it records into an exit
 * code. The parent only sees that code, so each failure is printed to stderr with its place first.
 */
#include "support/ChildProcess.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The body's failures, printed where the death test shows them; the exit code says whether any.
[[noreturn]] void RunAndExit(const std::function<void()>& body)
{
    ::testing::TestPartResultArray results;
    {
        // Only failures raised on this thread are collected; leaving the block restores the normal
        // reporter before they are read.
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        body();
    }
    bool bFailed = false;
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult& result = results.GetTestPartResult(i);
        if (result.failed()) {
            bFailed = true;
            std::fprintf(stderr, "%s:%d: %s\n", result.file_name() != nullptr ? result.file_name() : "?",
                         result.line_number(), result.message());
        }
    }
    std::fflush(stderr);
    std::exit(bFailed ? 1 : 0);
}

} // namespace

void ExpectPassesInChild(const std::function<void()>& body)
{
    EXPECT_EXIT(RunAndExit(body), ::testing::ExitedWithCode(0), "");
}
