#pragma once

// What both KM1 tests report of the calibration stored in a scanner: that it was found, the
// calibration station's information block when there is one, and the record's background
// intensity once the record has been read and checked.

#include <cstdint>
#include <vector>

class ClDiagLogger;

// Throws the information block's or the record's errors; the record bytes are not changed.
void ReportStoredCalibration(ClDiagLogger& logger, std::vector<std::uint8_t>& calibration,
                             const std::vector<std::uint8_t>& information);
