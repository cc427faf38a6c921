#pragma once

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/FpImage.h"

#include <cstdint>

// Checks shared by the 8-bit operator and filter templates; each failure is ClException -44 with
// the text that names the broken rule.
namespace zx::imaging {

[[noreturn]] inline void ThrowInvalid(const char* text)
{
    throw ClException(text, QRK_ERROR_INVALID_PARAMETER, true);
}

inline void RequireImage(const ClImage* image, const char* text)
{
    if (image == nullptr)
        ThrowInvalid(text);
}

// The sample size of the template instance, and one plane (an image without planes has no
// samples to walk, so it is refused as well).
template <typename TSample>
void RequireSingleSamplePlane(const ClImage& image)
{
    if (image.GetBytesPerSample() != static_cast<std::int32_t>(sizeof(TSample)))
        ThrowInvalid("Datatype size of input images and processor configuration differs.");
    if (image.GetPlanes() != 1)
        ThrowInvalid("Only single plane images supported.");
}

} // namespace zx::imaging
