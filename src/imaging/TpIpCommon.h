#pragma once

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/FpImage.h"

#include "foundation/SourceLocation.h"
#include <cstdint>

// Checks shared by the 8-bit operator and filter templates; each failure is ClException -44 with
// the text that names the broken rule, recorded at the template's own line.
namespace zx::imaging {

// A source path from the tree's "src/" folder on ("imaging/TpIp1To1.h"): what a thrower records
// does not depend on where the tree was checked out.
constexpr const char* SourceName(const char* path) noexcept
{
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if ((p == path || p[-1] == '/') && p[0] == 's' && p[1] == 'r' && p[2] == 'c' && p[3] == '/')
            name = p + 4;
    return name;
}

[[noreturn]] inline void Throw(std::int32_t code, const char* text, SourceLocation where = SourceLocation::current())
{
    throw ClException(text, code, true, SourceName(where.file_name()), static_cast<std::int32_t>(where.line()));
}

[[noreturn]] inline void ThrowInvalid(const char* text, SourceLocation where = SourceLocation::current())
{
    Throw(QRK_ERROR_INVALID_PARAMETER, text, where);
}

inline void RequireImage(const ClImage* image, const char* text, SourceLocation where = SourceLocation::current())
{
    if (image == nullptr)
        ThrowInvalid(text, where);
}

// The sample size of the template instance, and one plane (an image without planes has no
// samples to walk, so it is refused as well).
template <typename TSample>
void RequireSingleSamplePlane(const ClImage& image, SourceLocation where = SourceLocation::current())
{
    if (image.GetBytesPerSample() != static_cast<std::int32_t>(sizeof(TSample)))
        ThrowInvalid("Datatype size of input images and processor configuration differs.", where);
    if (image.GetPlanes() != 1)
        ThrowInvalid("Only single plane images supported.", where);
}

} // namespace zx::imaging
