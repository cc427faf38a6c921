#pragma once

#include "foundation/Exception.h"
#include "foundation/FpImage.h"
#include "imaging/FilterKernels.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

// Small images for the imaging tests: filled from a list of rows (row-major), read back as a
// flat vector, with aligned or unaligned rows.
namespace imaging_test {

// Bytes drawn from a fixed seed, so a failing case repeats.
inline std::vector<std::uint8_t> RandomBytes(std::size_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> values(count);
    for (auto& v : values)
        v = static_cast<std::uint8_t>(random());
    return values;
}

template <typename T>
void SetSample(ClImage& image, std::int32_t x, std::int32_t y, T value)
{
    std::memcpy(image.Row(y) + static_cast<std::size_t>(x) * sizeof(T), &value, sizeof(T));
}

template <typename T>
T GetSample(const ClImage& image, std::int32_t x, std::int32_t y)
{
    T value;
    std::memcpy(&value, image.Row(y) + static_cast<std::size_t>(x) * sizeof(T), sizeof(T));
    return value;
}

// `samples` holds width * planes values per row.
template <typename T>
void MakeImage(ClImage& image, ClImage::EDataType type, std::int32_t width, std::int32_t height,
               const std::vector<T>& samples, bool alignRows = true, std::int32_t planes = 1)
{
    image.Create(type, width, height, planes, 0, 0, alignRows);
    const std::int32_t perRow = width * planes;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t i = 0; i < perRow; ++i)
            SetSample<T>(image, i, y, samples[static_cast<std::size_t>(y * perRow + i)]);
}

inline void MakeBytes(ClImage& image, std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& samples,
                      bool alignRows = true)
{
    MakeImage<std::uint8_t>(image, ClImage::eUInt8, width, height, samples, alignRows);
}

template <typename T>
std::vector<T> Samples(const ClImage& image)
{
    std::vector<T> result;
    const std::int32_t perRow = image.GetWidth() * image.GetPlanes();
    for (std::int32_t y = 0; y < image.GetHeight(); ++y)
        for (std::int32_t i = 0; i < perRow; ++i)
            result.push_back(GetSample<T>(image, i, y));
    return result;
}

inline std::vector<std::uint8_t> Bytes(const ClImage& image)
{
    return Samples<std::uint8_t>(image);
}

// Uniform noise with a fixed seed, optionally mixed with long runs of equal values (which is
// where a running extreme has to rescan).
inline void MakeNoise(ClImage& image, std::int32_t width, std::int32_t height, std::uint32_t seed,
                      bool alignRows = true, bool runs = false)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(width) * height);
    std::uint8_t current = 0;
    for (auto& s : samples) {
        if (!runs || random() % 8 == 0)
            current = static_cast<std::uint8_t>(random());
        s = current;
    }
    MakeBytes(image, width, height, samples, alignRows);
}

// Every kernel path: the scalar steps, the vector kernels forced to each instruction set, and the
// widest the processor has.
inline const auto kAllPaths = ::testing::Values(
    zx::imaging::KernelPath::Scalar, zx::imaging::KernelPath::Vector128, zx::imaging::KernelPath::Vector256,
    zx::imaging::KernelPath::Vector512, zx::imaging::KernelPath::Vector512Vbmi, zx::imaging::KernelPath::Vector);

// A test over kAllPaths; a path forced to a set the processor lacks is skipped, naming the set
// (Vector takes whatever there is and always runs).
class KernelPathTest : public ::testing::TestWithParam<zx::imaging::KernelPath>
{
protected:
    void SetUp() override
    {
        const zx::imaging::InstructionSet set = zx::imaging::RequestedSet(GetParam());
        if (GetParam() != zx::imaging::KernelPath::Vector && !zx::imaging::Supported(set))
            GTEST_SKIP() << "the processor has no " << zx::imaging::RowOf(set).name;
    }
};

inline std::string PathName(const ::testing::TestParamInfo<zx::imaging::KernelPath>& info)
{
    switch (info.param) {
        case zx::imaging::KernelPath::Scalar:
            return "Scalar";
        case zx::imaging::KernelPath::Vector128:
            return "Vector128";
        case zx::imaging::KernelPath::Vector256:
            return "Vector256";
        case zx::imaging::KernelPath::Vector512:
            return "Vector512";
        case zx::imaging::KernelPath::Vector512Vbmi:
            return "Vector512Vbmi";
        case zx::imaging::KernelPath::Vector:
            return "Vector";
    }
    return "Unknown";
}

// The code of the ClException an action throws, 0 when it throws none.
inline int CodeOf(const std::function<void()>& action)
{
    return zx_test::ThrownBy(action).Code();
}

// "<code> <text after the table text>" of the ClException an action throws, or "no error".
inline std::string ErrorOf(const std::function<void()>& action)
{
    const auto thrown = zx_test::ThrownBy(action);
    if (!thrown)
        return "no error";
    const std::string message = thrown.Message();
    return std::to_string(thrown.Code()) + " " + message.substr(message.find('\n') + 1);
}

} // namespace imaging_test
