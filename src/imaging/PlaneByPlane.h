#pragma once

#include "foundation/FpImage.h"
#include "foundation/ProcessorBase.h"

#include <cstdint>
#include <functional>
#include <utility>

// The plane-by-plane run shared by the processors that work on one plane at a time: split the
// input, run the one-plane work on each plane, join the results.
namespace zx::imaging {

// Gives a variable (typically a processor's bound image pointer) a value for one scope and the
// old value back when the scope ends, also through an exception.
template <typename T>
class ScopedValue
{
public:
    ScopedValue(T& variable, T value) : m_variable(variable), m_old(std::exchange(variable, std::move(value))) {}
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;
    ~ScopedValue() { m_variable = std::move(m_old); }

private:
    T& m_variable;
    T m_old;
};

// Moves an image's content into a local image for one scope, leaving the image empty, and gives it
// back when the scope ends, also through an exception. What the image holds by then is dropped.
class ScopedParkedImage
{
public:
    explicit ScopedParkedImage(ClImage& image) : m_image(image) { m_image.Swap(m_parked); }
    ScopedParkedImage(const ScopedParkedImage&) = delete;
    ScopedParkedImage& operator=(const ScopedParkedImage&) = delete;
    ~ScopedParkedImage() { m_image.Swap(m_parked); }

    ClImage& Parked() noexcept { return m_parked; }

private:
    ClImage& m_image;
    ClImage m_parked;
};

struct PlaneRunSettings
{
    ClImage::EContent content = ClImage::eRGB; // content the join gives the output
    std::int32_t maxPlanes = 3;                // planes taken from the input; later ones are dropped
    bool logging = false;                      // logging state handed to the split and the join
};

// Runs `processPlane(plane, result)` once per plane of `input`, from the last plane taken down to
// plane 0, and joins the results into `output` with the settings' content. The input is never
// changed, and `output` may be the input image: the joined image replaces it only after every
// plane ran. Returns the join's result (-35 for a content without a plane count); exceptions of
// the split, the join and `processPlane` pass through, leaving `output` untouched.
int RunPlaneByPlane(ClImage& input, ClImage& output, const PlaneRunSettings& settings,
                    const std::function<void(ClImage& plane, ClImage& result)>& processPlane);

// The plane-by-plane run of a processor's own Process(): for each plane, the processor's bound
// input and output (`boundIn`, `boundOut`) point to the plane and its result while Process()
// runs, and get their images back afterwards, also through an exception. The run's input is
// *boundIn, its output *boundOut (both must be set). The per-plane results are not examined.
int ProcessEachPlane(ClProcessorBase& processor, ClImage*& boundIn, ClImage*& boundOut,
                     const PlaneRunSettings& settings);

// True when the input is one the plane-by-plane run refuses: exactly two planes, or a content
// for which the join has no plane count (`checkContent`).
bool IsRefusedPlaneLayout(const ClImage& input, bool checkContent) noexcept;

} // namespace zx::imaging
