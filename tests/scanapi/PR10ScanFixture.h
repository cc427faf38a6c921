#pragma once

// A PR10 behind the fake PR scan API with its three calibration files, and a device test over it
// whose report lines are recorded.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calibration/threads/Pr10SetupFixtures.h"
#include "fakes/prscanapi/PRScanFake.h"
#include "scanapi/ScannerDiagnosticPR10.h"
#include "support/RecordingLogger.h"
#include "support/TempDir.h"

// Mode-1 gain of the gain file; revision 0 scanners carry their own.
inline constexpr std::uint32_t kPr10FileGain = 0x302418;

// The three files of a working PR10: the stored 8 x 8 record, flat brightness, the gains.
inline void AddPr10CalibrationFiles(ClPRScanFake& fake, bool withGain = true)
{
    fake.SetFile("GEOCAL", pr10_test::GeometricFile(pr10_test::Pr10Record()));
    fake.SetFile("BRGHTCAL", pr10_test::GreyBrightnessFile(180));
    if (withGain)
        fake.SetFile("GAINSET", pr10_test::LegacyGainFile({{1, kPr10FileGain}, {2, 0x101010}}));
}

inline bool HasLine(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

class PR10ScanThreads : public ::testing::Test
{
protected:
    explicit PR10ScanThreads(const std::filesystem::path& library = FakeSdkFile(EFakeSdk::ePRScan),
                             std::string searchList = ClZelmorixPRScanAPIWrapper::kSearchList)
        : fake(library),
          test(std::make_unique<ClScannerDiagnosticPR10>(&logger, output.Folder(), std::move(searchList)))
    {
        AddPr10CalibrationFiles(fake);
    }

    // Initialize, Enumerate and Open(0).
    void OpenFirst()
    {
        test->Initialize();
        test->Enumerate();
        test->Open(0);
    }

    TempDir output;
    RecordingLogger logger;
    ClPRScanFake fake;
    std::unique_ptr<ClScannerDiagnosticPR10> test;
};
