#pragma once

#include "foundation/Vector.h"
#include "support/CalibrationRecordWriter.h"

#include <vector>

namespace calibration_test {

// The ideal grid of a record as origins and its first measured set as targets, as the
// calibrators pair them.
struct StPointPairs
{
    std::vector<ClVector> origin;
    std::vector<ClVector> target;
};

inline std::vector<ClVector> ToVectors(const std::vector<StRecordPoint>& points)
{
    std::vector<ClVector> vectors;
    for (const StRecordPoint& point : points) {
        vectors.push_back(ClVector{point.x, point.y});
    }
    return vectors;
}

inline StPointPairs PairsOf(const StGeometricRecordContent& content)
{
    return StPointPairs{ToVectors(content.target), ToVectors(content.measured.at(0))};
}

} // namespace calibration_test
