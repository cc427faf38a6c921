#pragma once

// The fixture of the plug-in test tests: the fake SDK, a run folder, a report that records its lines
// and a clock that moves on only while the fake's capture threads wait, so a wait bound of the test
// under test never runs out before a late capture thread has delivered its events.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "sdk/ScannerDiagnosticPlugin.h"
#include "support/RecordingLogger.h"
#include "support/SettlingClock.h"
#include "support/TempDir.h"
#include "support/ThreadCount.h"

class PluginTestFixture : public ::testing::Test
{
protected:
    // Every thread the fake SDK started for a capture has ended with the test.
    void TearDown() override { EXPECT_EQ(ThreadCount(), m_nThreads); }

    STPluginTestContext Context(std::chrono::milliseconds waitBound = std::chrono::seconds(30)) const
    {
        return {pClock, nullptr, std::chrono::milliseconds(50), waitBound};
    }

    // A device of a member with the finger result event: information "info <name>" and one image.
    unsigned AddDevice(std::uint32_t nFilter, const std::string& strName, std::int32_t nEvent = ZUC_EVENT_FINGER_RESULT,
                       std::int32_t nImageType = ZUC_IMAGE_FINGER)
    {
        const unsigned nDevice = fake.AddDevice(nFilter, strName);
        fake.SetFeatureText(nDevice, ZUC_FEAT_ID_INFO, "info " + strName);
        fake.AddEvent(nDevice, nEvent);
        fake.AddImageItem(nDevice, nImageType, MakeBmpFile(4, 3));
        return nDevice;
    }

    // The SDK calls whose line names the device, in order.
    std::vector<std::string> DeviceCalls(const std::string& strName) const
    {
        std::vector<std::string> vCalls;
        for (const std::string& strLine : fake.CallLog()) {
            if (strLine.find(" " + strName) != std::string::npos)
                vCalls.push_back(strLine);
        }
        return vCalls;
    }

    std::vector<std::string> Lines(const std::string& strPrefix) const
    {
        std::vector<std::string> vLines;
        std::copy_if(log.vLines.begin(), log.vLines.end(), std::back_inserter(vLines),
                     [&](const std::string& strLine) { return strLine.starts_with(strPrefix); });
        return vLines;
    }

    std::vector<std::string> SavedFiles() const
    {
        std::vector<std::string> vFiles;
        for (const auto& entry : std::filesystem::directory_iterator(output.Path()))
            vFiles.push_back(entry.path().filename().string());
        std::sort(vFiles.begin(), vFiles.end());
        return vFiles;
    }

    ClFakeUnifiedCapture fake;
    TempDir output;
    RecordingLogger log;
    std::shared_ptr<SettlingClock> pClock = std::make_shared<SettlingClock>([this] { return CapturesWait(); });

private:
    bool CapturesWait() const
    {
        const bool bQuiet = fake.WaitForQuietCaptures(std::chrono::seconds(10));
        if (!bQuiet)
            ADD_FAILURE() << "the fake SDK's capture threads neither waited for a trigger nor ended within 10 s";
        return bQuiet;
    }

    const std::size_t m_nThreads = ThreadCount();
};
