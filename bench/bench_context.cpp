// Names the machine and OpenCV's code paths in the run's context (the JSON "context" object and
// the console header), so that a table of times can be tied to the CPU it was measured on.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The value of the first line of `text` that starts (after blanks) with `key`, trimmed; "" when
// there is none.
std::string ValueOf(std::istream& text, const std::string& key)
{
    std::string line;
    while (std::getline(text, line)) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
            continue;
        const std::size_t value = line.find_first_not_of(" \t:", start + key.size());
        return value == std::string::npos ? std::string() : line.substr(value);
    }
    return {};
}

std::string CpuModel()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    const std::string model = ValueOf(cpuinfo, "model name");
    return model.empty() ? "unknown" : model;
}

std::string OpenCvBuild(const std::string& key)
{
    std::istringstream build(cv::getBuildInformation());
    return ValueOf(build, key);
}

const bool g_context = [] {
    benchmark::AddCustomContext("cpu_model", CpuModel());
    benchmark::AddCustomContext("opencv_version", CV_VERSION);
    benchmark::AddCustomContext("opencv_baseline", OpenCvBuild("Baseline"));
    benchmark::AddCustomContext("opencv_dispatched", OpenCvBuild("Dispatched code generation"));
    benchmark::AddCustomContext("opencv_parallel", OpenCvBuild("Parallel framework"));
    return true;
}();

} // namespace
