#pragma once

#include "foundation/Array.h"
#include "foundation/FpImage.h"
#include "foundation/ProcessorBase.h"

#include <cstddef>

namespace NewIpBase {

// The list of pixel types a processor accepts, and the check of an input against it.
class ClImageDataTypeCheck
{
public:
    ClImageDataTypeCheck() = default;
    ClImageDataTypeCheck(const ClImageDataTypeCheck&) = delete;
    ClImageDataTypeCheck& operator=(const ClImageDataTypeCheck&) = delete;
    virtual ~ClImageDataTypeCheck() = default;

    // Checks the processor's bound input(s); throws when one is missing or refused.
    virtual void CheckDataType() = 0;

    // Appends the type unless the list holds it already.
    void AddSupportedType(ClImage::EDataType type);
    void AddSupportedTypes(const ClImage::EDataType* types, std::size_t count);
    // Throws ClException -33 "Input pixel type "<name>" not supported by processor." for a type
    // that is not in the list.
    void CheckImageDataType(const ClImage* image) const;

    const TpArrayDynamic<ClImage::EDataType, 8>& GetSupportedTypes() const { return m_aeSupportedTypes; }

protected:
    TpArrayDynamic<ClImage::EDataType, 8> m_aeSupportedTypes;
};

// A processor whose Prepare step is the accepted-type check.
class ClIpProcessorBase : public ClProcessorBase, public ClImageDataTypeCheck
{
public:
    // True when the bound input passes the check; a refusal is swallowed.
    bool IsInputSupported() override;
    // Runs the check (its exception leaves Execute before Process), then returns 0.
    int Prepare() override;
};

} // namespace NewIpBase
