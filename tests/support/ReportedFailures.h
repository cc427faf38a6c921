#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// The messages of the failures a call reports on this thread, kept from the test (they do not fail
// it), for tests of a helper that fails the test itself.
template <class Call>
std::vector<std::string> ReportedFailures(Call&& call)
{
    ::testing::TestPartResultArray results;
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        std::forward<Call>(call)();
    }
    std::vector<std::string> vMessages;
    for (int i = 0; i < results.size(); ++i) {
        if (results.GetTestPartResult(i).failed())
            vMessages.emplace_back(results.GetTestPartResult(i).message());
    }
    return vMessages;
}
