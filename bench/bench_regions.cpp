// Labelling, measured components and the fill of every zero region against OpenCV's 4-connected
// labelling, its labelling with statistics and a loop of its flood fill. The inputs are binary:
// the ridge pattern and uniform noise cut at three levels, their zero pixels the regions.
#include "bench_pairs.h"

#include "imaging/IpConnectedComponent2.h"
#include "imaging/IpFloodFill.h"
#include "imaging/IpLabeling.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace bench;

// 0 where the pattern lies below the level, 255 elsewhere; "noise30" has about 30 % zero pixels.
std::shared_ptr<Input> Binary(const std::string& name, Size size)
{
    static std::map<std::string, std::shared_ptr<Input>> inputs;
    // A reference to the map's slot, empty on first use and filled in place below. The label,
    // components and fillall pairs of one name and size thus share one image.
    auto& input = inputs[name + SizeName(size)];
    if (input)
        return input;
    const bool ridges = name == "ridges";
    // Any name but "ridges" must be five characters followed by a number. "noise30" gives 30 *
    // 2.56 = 76.8, so the values 0 to 76 become zero: 77 of 256, about 30 %.
    const double level = ridges ? 128.0 : std::stoi(name.substr(5)) * 2.56;
    input = std::make_shared<Input>();
    // THRESH_BINARY keeps only values strictly above the threshold. The half makes a pixel equal
    // to a whole level count as not below it: for ridges the threshold is 127.5, so 127 becomes 0
    // and 128 becomes 255.
    cv::threshold(MakePattern(ridges ? "ridges" : "noise", size), input->mat, level - 0.5, 255, cv::THRESH_BINARY);
    ToImage(input->mat, input->image);
    return input;
}

// OpenCV labels nonzero pixels, so its side first inverts the image with `in.mat == 0`, and that
// step is timed with it. The label images are compared directly, so both sides must number the
// regions alike, not merely separate them alike.
void RegisterLabelling(const std::string& name, Size size)
{
    auto labelling = std::make_shared<ClIpLabeling>();
    RegisterPair(
        "label/" + name + "/" + SizeName(size), [name, size] { return Binary(name, size); },
        [labelling](Input& in, ClImage& out) {
            labelling->m_pInImage = &in.image;
            labelling->m_pOutImage = &out;
            labelling->Execute();
        },
        [](const Input& in, cv::Mat& out) { cv::connectedComponents(in.mat == 0, out, 4, CV_32S, cv::CCL_WU); },
        SameBytes);
}

// Both sides keep their records for the comparison: ours in the array, OpenCV's in the two Mats.
struct ComponentResults
{
    ClIpConnectedComponent2::ComponentsArray_t records;
    cv::Mat stats;
    cv::Mat centroids;
};

bool SameComponents(const ComponentResults& r)
{
    // OpenCV's row 0 describes the background, which our array does not hold. Hence one row fewer,
    // and record k is matched with row k + 1.
    if (r.records.GetSize() != r.stats.rows - 1)
        return false;
    for (std::int32_t k = 0; k < r.records.GetSize(); ++k) {
        const auto& c = r.records[std::size_t(k)];
        const int label = k + 1;
        // Our maxima are inclusive, so a region over columns 3 to 7 has the width 7 - 3 + 1 = 5.
        // Areas and boxes are whole numbers and must match exactly; the centres are quotients and
        // may differ by rounding.
        if (c.m_dArea != r.stats.at<int>(label, cv::CC_STAT_AREA) ||
            c.m_dMinX != r.stats.at<int>(label, cv::CC_STAT_LEFT) ||
            c.m_dMinY != r.stats.at<int>(label, cv::CC_STAT_TOP) ||
            c.m_dMaxX - c.m_dMinX + 1 != r.stats.at<int>(label, cv::CC_STAT_WIDTH) ||
            c.m_dMaxY - c.m_dMinY + 1 != r.stats.at<int>(label, cv::CC_STAT_HEIGHT) ||
            std::fabs(c.m_dCenterX - r.centroids.at<double>(label, 0)) > 1e-9 ||
            std::fabs(c.m_dCenterY - r.centroids.at<double>(label, 1)) > 1e-9)
            return false;
    }
    return true;
}

void RegisterComponents(const std::string& name, Size size)
{
    // Shared by the three callbacks: each side overwrites its own part on every run, and the
    // comparison reads what both have left there, since its arguments carry only the label images.
    auto results = std::make_shared<ComponentResults>();
    auto components = std::make_shared<ClIpConnectedComponent2>();
    RegisterPair(
        "components/" + name + "/" + SizeName(size), [name, size] { return Binary(name, size); },
        [components, results](Input& in, ClImage& out) {
            components->m_pInImage = &in.image;
            components->m_pOutImage = &out;
            components->m_pOutObjectArray = &results->records;
            components->Execute();
        },
        [results](const Input& in, cv::Mat& out) {
            cv::connectedComponentsWithStats(in.mat == 0, out, results->stats, results->centroids, 4, CV_32S);
        },
        [results](const ClImage& ours, const cv::Mat& theirs) {
            return SameBytes(ours, theirs) && SameComponents(*results);
        });
}

// The areas of the fills in scan order, as the mask counts its zero regions.
struct FillResults
{
    std::vector<int> ours;
    std::vector<int> theirs;
};

// Each side scans its copy row by row and fills from every zero it meets. The fill turns the whole
// region nonzero, so the scan passes over the rest of it and each region is filled once, from its
// first pixel in scan order. That gives both area lists the same order.
void RegisterFillAll(const std::string& name, Size size)
{
    auto results = std::make_shared<FillResults>();
    RegisterPair(
        "fillall/" + name + "/" + SizeName(size), [name, size] { return Binary(name, size); },
        [results](Input& in, ClImage& out) {
            // The fill destroys the zeros it looks for, so each run needs a fresh copy; OpenCV's
            // side pays for one too.
            out.Copy(in.image);
            // The callback runs many times, and without this the areas of earlier runs would stay
            // in the list.
            results->ours.clear();
            ClIpFloodFill fill;
            ClIpFloodFill::StFillInfo info{};
            fill.m_pInImage = &out;
            fill.m_pFillInfo = &info;
            fill.m_nFillColor = 255;
            for (std::int32_t y = 0; y < out.GetHeight(); ++y) {
                // Points into the image being filled, so the test below sees the fills already
                // made.
                const std::uint8_t* row = out.Row(y);
                for (std::int32_t x = 0; x < out.GetWidth(); ++x) {
                    if (row[x] != 0)
                        continue;
                    fill.m_nStartX = x;
                    fill.m_nStartY = y;
                    fill.Execute();
                    results->ours.push_back(info.nCount);
                }
            }
        },
        [results](const Input& in, cv::Mat& out) {
            in.mat.copyTo(out);
            results->theirs.clear();
            for (int y = 0; y < out.rows; ++y) {
                const std::uint8_t* row = out.ptr<std::uint8_t>(y);
                // The zero differences given to floodFill let it spread only over equal pixels,
                // and 4 keeps it from crossing diagonals. It returns the number of pixels
                // repainted.
                for (int x = 0; x < out.cols; ++x)
                    if (row[x] == 0)
                        results->theirs.push_back(cv::floodFill(out, cv::Point(x, y), cv::Scalar(255), nullptr,
                                                                cv::Scalar(), cv::Scalar(), 4));
            }
        },
        [results](const ClImage& ours, const cv::Mat& theirs) {
            // Once all zeros are filled, both images should be 255 throughout, whatever the
            // regions were. It is the area lists that show whether the two sides divided the zeros
            // in the same way.
            return SameBytes(ours, theirs) && results->ours == results->theirs;
        });
}

// Initialising this constant registers the pairs before main runs: 2 sizes, 4 names and 3 kinds
// make 24. Each pair is handed a function that returns its image, not the image itself.
const bool g_regionsRegistered = [] {
    for (const Size size : {Size{1600, 1500}, Size{800, 750}})
        for (const std::string name : {"ridges", "noise30", "noise50", "noise70"}) {
            RegisterLabelling(name, size);
            RegisterComponents(name, size);
            RegisterFillAll(name, size);
        }
    return true;
}();

} // namespace
