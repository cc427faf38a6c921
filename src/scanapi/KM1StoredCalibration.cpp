/*
 * Writes a short report on a stored KM1 calibration to the logger: first that it exists, then the
 * information block if there is one, then the background intensity. Each line is logged as soon as
 * its value is known, so when the parse or the load throws, the earlier lines are already in the
 * log.
 */
#include "scanapi/KM1StoredCalibration.h"

#include <cstdio>
#include <string>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>

#include "calibration/CalibrateGeometricData.h"
#include "devicetest/DiagLogger.h"
#include "foundation/MemStream.h"
#include "scanapi/RDKM1ScanAPIWrapper.h"

namespace {

constexpr std::uint8_t kBackgroundOk = 255;

// "2024-Apr-05 13:45:10".
std::string CalibrationTimeText(const boost::posix_time::ptime& time)
{
    const boost::posix_time::time_duration day = time.time_of_day();
    char szTime[48];
    std::snprintf(szTime, sizeof szTime, " %02d:%02d:%02d", static_cast<int>(day.hours()),
                  static_cast<int>(day.minutes()), static_cast<int>(day.seconds()));
    return boost::gregorian::to_simple_string(time.date()) + szTime;
}

} // namespace

void ReportStoredCalibration(ClDiagLogger& logger, std::vector<std::uint8_t>& calibration,
                             const std::vector<std::uint8_t>& information)
{
    logger.LogInfo("Calibration data found.");
    if (!information.empty()) {
        logger.LogInfo("Calibration Info present.");
        std::string strText;
        boost::posix_time::ptime time;
        // The time starts as not-a-date-time and the text empty; both get their values from this
        // parse, so it has to come before the line is formatted.
        ClRDKM1ScanAPIWrapper::ParseInfoBlock(information, strText, time);
        logger.LogInfo((boost::format("Calibrated on %s UTC (%s)") % CalibrationTimeText(time) % strText).str());
    }
    ClMemStream stream(calibration.data(), calibration.size(), false);
    ClCalibrateGeometricData record;
    record.Load(stream);
    const std::uint8_t nBackground = record.GetBackgroundIntensity();
    // Only 255 counts as OK; a value of 200 is reported as "Background intensity: 200", because
    // std::to_string prints the byte as a number and not as a character.
    logger.LogInfo(nBackground == kBackgroundOk ? std::string("Background intensity: OK")
                                                : "Background intensity: " + std::to_string(nBackground));
}
