#pragma once

// Whole runs of the capture-SDK plug-in tests: a simulated USB topology, the fake SDK found on the
// SDK's search list, the probe libraries beside the test program and a clock whose sleeps pass a
// thousandth of their time, so the 30 s bound of a capture ends within 30 ms.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "support/RunFixture.h"
#include "support/ScaledClock.h"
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
    std::shared_ptr<ScaledClock> pClock = std::make_shared<ScaledClock>(1000);
    RecordingRunner runner;
    ClFakeUnifiedCapture fake;
};
