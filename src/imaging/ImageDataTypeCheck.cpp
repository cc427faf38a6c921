/*
 * Keeps a list of pixel types without duplicates and looks an input's type up in it, throwing when
 * the search finds nothing. Prepare and IsInputSupported both go through the virtual
 * CheckDataType, the first letting its exception pass and the second turning it into false. Types
 * have to be added before a check, since an empty list refuses every image.
 */
#include "imaging/ImageDataTypeCheck.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"

#include <cstdio>

namespace NewIpBase {

void ClImageDataTypeCheck::AddSupportedType(ClImage::EDataType type)
{
    for (std::size_t i = 0; i < m_aeSupportedTypes.GetCount(); ++i)
        if (m_aeSupportedTypes[i] == type)
            return;
    m_aeSupportedTypes.Add(type);
}

void ClImageDataTypeCheck::AddSupportedTypes(const ClImage::EDataType* types, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        AddSupportedType(types[i]);
}

void ClImageDataTypeCheck::CheckImageDataType(const ClImage* image) const
{
    const ClImage::EDataType type = image->GetDataType();
    for (std::size_t i = 0; i < m_aeSupportedTypes.GetCount(); ++i)
        if (m_aeSupportedTypes[i] == type)
            return;
    char text[128];
    // A type name too long for the buffer is cut off, still with its terminator.
    std::snprintf(text, sizeof text, "Input pixel type \"%s\" not supported by processor.",
                  ClImage::GetDataTypeName(type));
    throw ClException(text, QRK_ERROR_FORMAT_NOTSUPPORTED, true);
}

bool ClIpProcessorBase::IsInputSupported()
{
    try {
        CheckDataType();
        return true;
    } catch (const ClException&) {
        return false;
    }
}

int ClIpProcessorBase::Prepare()
{
    CheckDataType();
    return 0;
}

} // namespace NewIpBase
