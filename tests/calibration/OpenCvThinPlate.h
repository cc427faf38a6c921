#pragma once

#include "foundation/Vector.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <vector>

namespace calibration_test {

// U(r^2) = r^2 log r^2, the thin-plate kernel on squared distances.
inline double ThinPlateKernel(double s)
{
    return s > 0 ? s * std::log(s) : 0.0;
}

// The thin-plate system of the point pairs with its two right-hand sides, solved by OpenCV's LU: an
// independent check of our solve and its timing partner. The weights are n + 3 rows of (w_x, w_y);
// empty when OpenCV finds the system singular.
inline cv::Mat SolveThinPlateWithOpenCv(const std::vector<ClVector>& origin, const std::vector<ClVector>& target)
{
    const int n = static_cast<int>(origin.size());
    cv::Mat system = cv::Mat::zeros(n + 3, n + 3, CV_64F);
    cv::Mat rhs = cv::Mat::zeros(n + 3, 2, CV_64F);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const double dx = origin[i].x - origin[j].x;
            const double dy = origin[i].y - origin[j].y;
            system.at<double>(i, j) = ThinPlateKernel(dx * dx + dy * dy);
        }
        const double affine[3] = {1.0, origin[i].x, origin[i].y};
        for (int k = 0; k < 3; ++k) {
            system.at<double>(i, n + k) = affine[k];
            system.at<double>(n + k, i) = affine[k];
        }
        rhs.at<double>(i, 0) = target[i].x;
        rhs.at<double>(i, 1) = target[i].y;
    }
    cv::Mat weights;
    if (!cv::solve(system, rhs, weights, cv::DECOMP_LU))
        return {};
    return weights;
}

} // namespace calibration_test
