#pragma once

// A PR10 behind the fake PR scan API with its three calibration files, and a device test over it
// whose report lines are recorded.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PR10CalibrationFiles.h"
#include "fakes/prscanapi/PRScanFake.h"
#include "scanapi/ScannerDiagnosticPR10.h"
#include "support/RecordingLogger.h"
#include "support/TempDir.h"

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
