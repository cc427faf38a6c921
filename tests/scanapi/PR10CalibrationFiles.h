#pragma once

// The calibration files of a working PR10 in the fake PR scan API; free of the test framework, so that
// a scenario preloaded into the real program scripts the same scanner.

#include <cstdint>

#include "calibration/threads/Pr10SetupFixtures.h"
#include "fakes/prscanapi/PRScanFake.h"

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
