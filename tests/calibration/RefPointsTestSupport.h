#pragma once

#include "calibration/CalibrateGeometricData.h"
#include "foundation/Exception.h"
#include "foundation/SDKLogger.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace refpoints_test {

// Code and own text (the part after the error table's line) of the ClException a call throws;
// code 0 and an empty text when it returns.
struct StOutcome
{
    std::int32_t code = 0;
    std::string text;
};

template <typename Call>
StOutcome OutcomeOf(Call&& call)
{
    const auto thrown = zx_test::ThrownBy(std::forward<Call>(call));
    if (!thrown)
        return {};
    const std::string message = thrown.Message();
    const std::size_t newline = message.find('\n');
    return {thrown.Code(), newline == std::string::npos ? message : message.substr(newline + 1)};
}

// Keeps every trace line written while it lives.
class ClTraceRecorder
{
public:
    ClTraceRecorder()
    {
        Lines().clear();
        m_pPrevious = SetTraceCallback(&Record);
    }
    ~ClTraceRecorder() { SetTraceCallback(m_pPrevious); }
    ClTraceRecorder(const ClTraceRecorder&) = delete;
    ClTraceRecorder& operator=(const ClTraceRecorder&) = delete;

    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }

private:
    static int Record(int, const char* text)
    {
        Lines().emplace_back(text);
        return 0;
    }
    TraceCallback m_pPrevious;
};

// Every field a check could touch, compared between two records.
inline void ExpectSameRecord(const ClCalibrateGeometricData& actual, const ClCalibrateGeometricData& expected)
{
    EXPECT_EQ(actual.GetOutputXResolution(), expected.GetOutputXResolution());
    EXPECT_EQ(actual.GetOutputYResolution(), expected.GetOutputYResolution());
    EXPECT_EQ(actual.GetMeasuredSetCount(), expected.GetMeasuredSetCount());
    const auto samePoints = [](const ClCalibrateGeometricData::PointSet& a, const ClCalibrateGeometricData::PointSet& b,
                               const char* what) {
        ASSERT_EQ(a.GetCount(), b.GetCount()) << what;
        for (std::size_t i = 0; i < a.GetCount(); ++i) {
            // Bit equality, so that NaN points count as unchanged.
            EXPECT_EQ(0, std::memcmp(&a[i], &b[i], sizeof(ClVector))) << what << " point " << i;
        }
    };
    samePoints(actual.GetTargetSet(), expected.GetTargetSet(), "target");
    samePoints(actual.GetMeasuredSet(0), expected.GetMeasuredSet(0), "measured");
}

} // namespace refpoints_test
