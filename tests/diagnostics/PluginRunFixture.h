#pragma once

// Whole runs of the capture-SDK plug-in tests: a simulated USB topology, the fake SDK found on the
// SDK's search list, the probe libraries beside the test program and a clock that moves on only while
// the fake's capture threads wait, so the 30 s bound of a capture passes at once, yet never before a
// capture thread that started late has delivered its events.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "support/RunFixture.h"
#include "support/SettlingClock.h"
#include "support/TempDir.h"
#include "support/TextSearch.h"
#include "support/ThreadCount.h"

class PluginRunFixture : public ::testing::Test
{
protected:
    PluginRunFixture()
    {
        test.platform.m_pDynamicLibrary = CreateLinuxDynamicLibrary();
        test.platform.m_pClock = pClock;
    }

    // The result the run reported for a step; -9999 when it reported none.
    EDiagResult StepResult(const std::string& strStep) const { return runner.ResultOf(strStep).value_or(-9999); }

    TempDir output;
    STTestPlatform test = MakeTestPlatform();
    RecordingRunner runner;
    ClFakeUnifiedCapture fake;
    std::shared_ptr<SettlingClock> pClock = std::make_shared<SettlingClock>([this] { return CapturesWait(); });

private:
    bool CapturesWait() const
    {
        constexpr auto kLimit = std::chrono::seconds(60);
        const bool bQuiet = fake.WaitForQuietCaptures(kLimit);
        if (!bQuiet)
            ADD_FAILURE() << "the fake SDK's capture threads neither waited for a trigger nor ended within "
                          << kLimit.count() << " s";
        return bQuiet;
    }
};
