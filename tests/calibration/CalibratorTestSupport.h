/*
 * Builds calibration records and pictures for calibrator tests, runs the calibrators and captures
 * their trace lines and errors. A record from MakeRecord or RecordOf goes to Prepare, which runs
 * the calibrator once without images; Warp then sends an input image through to an output image.
 * Prepare has to come first, as Warp passes no calibration data. PointMap functions such as Shift
 * define where the measured points lie relative to the target, so a test knows the mapping to
 * expect.
 */
#pragma once

#include "SplineTestSupport.h"

#include "calibration/CalibrateGeometricData.h"
#include "foundation/Exception.h"
#include "foundation/FpImage.h"
#include "foundation/SDKLogger.h"
#include "support/Thrown.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace calibration_test {

// Collects the trace lines written while it lives.
class TraceRecorder
{
public:
    TraceRecorder()
    {
        // Cleared at the start and not at the end, so the lines can still be read once the
        // recorder is gone. A nested recorder empties the same list.
        Lines().clear();
        m_pPrevious = SetTraceCallback(&Record);
    }
    ~TraceRecorder() { SetTraceCallback(m_pPrevious); }
    // A copy would put the previous callback back a second time, possibly over a newer one.
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;

    static std::vector<std::string>& Lines()
    {
        // Static because the callback is a plain function without an object to write to. The list
        // is shared by the whole test program and has no lock.
        static std::vector<std::string> lines;
        return lines;
    }

private:
    static int Record(int level, const char* text)
    {
        // The level comes first, so level 2 with the text "open" is kept as "2 open".
        Lines().push_back(std::to_string(level) + " " + text);
        return 0;
    }
    TraceCallback m_pPrevious = nullptr;
};

using PointMap = std::function<ClVector(const ClVector&)>;

struct StRecordShape
{
    std::uint32_t inputWidth;
    std::uint32_t inputHeight;
    std::uint32_t outputWidth;
    std::uint32_t outputHeight;
    std::uint8_t background = 7;
};

// A record whose target grid spans the output on a `columns` x `rows` lattice and whose measured
// sets are the grid through each map.
inline ClCalibrateGeometricData MakeRecord(const StRecordShape& shape, const std::vector<PointMap>& maps,
                                           int columns = 5, int rows = 5)
{
    ClCalibrateGeometricData record;
    record.SetInputSize(shape.inputWidth, shape.inputHeight);
    record.SetOutputSize(shape.outputWidth, shape.outputHeight);
    record.SetInputResolution(1000, 1000);
    // The two axes differ by one, so a mix-up of X and Y shows in a test that checks them.
    record.SetOutputResolution(19685, 19686);
    record.SetBackgroundIntensity(shape.background);
    record.SetMeasuredSetCount(static_cast<std::uint32_t>(maps.size()));
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < columns; ++i) {
            // Points lie in the middle of the lattice cells: an output width of 100 with 5 columns
            // gives x = 10, 30, 50, 70 and 90, so none falls on the border.
            const ClVector point{shape.outputWidth * (i + 0.5) / columns, shape.outputHeight * (j + 0.5) / rows};
            record.GetTargetSet().Add(point);
            // Each map adds its point in the same pass, so index i means the same dot in the
            // target and in the measured sets, row by row.
            for (std::size_t s = 0; s < maps.size(); ++s) {
                record.GetMeasuredSet(s).Add(maps[s](point));
            }
        }
    }
    return record;
}

// A record of the writer's content (target and measured sets as stored, float coordinates).
inline ClCalibrateGeometricData RecordOf(const StGeometricRecordContent& content)
{
    ClCalibrateGeometricData record;
    record.SetInputSize(content.inputWidth, content.inputHeight);
    record.SetOutputSize(content.outputWidth, content.outputHeight);
    record.SetOutputResolution(content.outputXResolution, content.outputYResolution);
    record.SetBackgroundIntensity(content.backgroundIntensity);
    record.SetMeasuredSetCount(content.measuredSetCount);
    // Points are added in stored order, which keeps the pairing by index between target and
    // measured sets.
    for (const ClVector& point : ToVectors(content.target)) {
        record.GetTargetSet().Add(point);
    }
    for (std::size_t s = 0; s < content.measured.size(); ++s) {
        for (const ClVector& point : ToVectors(content.measured[s])) {
            record.GetMeasuredSet(s).Add(point);
        }
    }
    return record;
}

inline PointMap Shift(double dx, double dy)
{
    // The offsets are captured by value, so the map stays usable after this call. Shift(2, -1)
    // takes (10, 10) to (12, 9).
    return [dx, dy](const ClVector& p) { return ClVector{p.x + dx, p.y + dy}; };
}

// A smooth 8-bit picture (slow waves over a ramp), each plane with its own phase.
inline void MakeSmoothImage(ClImage& image, int width, int height, int planes = 1, bool alignRows = true)
{
    image.Create(ClImage::eUInt8, width, height, planes, 0, 0, alignRows);
    for (int y = 0; y < height; ++y) {
        unsigned char* row = image.Row(y);
        for (int x = 0; x < width; ++x) {
            for (int p = 0; p < planes; ++p) {
                // The waves stay between 68 and 188 and the ramp adds 0.1 per pixel of x - y, so
                // the clamp can act only when x - y is above 670 or below -680.
                const double v = 128 + 60 * std::sin(x * 0.09 + p) * std::cos(y * 0.07 - p) + 0.1 * (x - y);
                row[x * planes + p] = static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
            }
        }
    }
}

// A one-plane image as a Mat view (no copy).
inline cv::Mat AsMat(ClImage& image)
{
    // The line length is passed on because rows may be padded. The Mat borrows the pixels, so the
    // image must outlive it and must not be created anew meanwhile.
    return cv::Mat(image.GetHeight(), image.GetWidth(), CV_8UC(image.GetPlanes()), image.Data(), image.GetLineBytes());
}

// Prepares a calibrator from the record (no input set), as its owners do.
template <class Calibrator>
void Prepare(Calibrator& calibrator, const ClCalibrateGeometricData& record)
{
    calibrator.SetCalibrationData(&record);
    // Null images replace those an earlier Warp may have set, so this run concerns the record
    // alone.
    calibrator.SetInImage(nullptr);
    calibrator.SetOutImage(nullptr);
    calibrator.Execute();
}

template <class Calibrator>
void Warp(Calibrator& calibrator, ClImage& in, ClImage& out)
{
    // Both pointers are still set in the calibrator on return, so another Execute would need the
    // two images alive.
    calibrator.SetInImage(&in);
    calibrator.SetOutImage(&out);
    calibrator.Execute();
}

template <typename Call>
std::int32_t ErrorCodeOf(Call&& call)
{
    // Gives 0 when the call throws nothing, so a test for success can compare with 0.
    return zx_test::ThrownBy(std::forward<Call>(call)).Code();
}

template <typename Call>
std::string MessageOf(Call&& call)
{
    return zx_test::ThrownBy(std::forward<Call>(call)).Message();
}

} // namespace calibration_test
