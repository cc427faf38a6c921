/*
 * Holds the shared base of parameters: queries for the kind of a parameter, its optional name and
 * description, and the helpers that raise parameter errors. The As... methods give null when the
 * object is not of the kind asked for. Error texts are cut to kMaxMessage before they are thrown.
 */
#include "foundation/Parameter.h"

#include "foundation/BadAlloc.h"
#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"

#include <cstring>

ClParameterContainer* ClParameterBase::AsContainer()
{
    return dynamic_cast<ClParameterContainer*>(this);
}

ClParameter* ClParameterBase::AsParameter()
{
    return dynamic_cast<ClParameter*>(this);
}

ClParameterNumericInterface* ClParameterBase::AsNumeric()
{
    // dynamic_cast also reaches an interface that sits beside this base in the object, where a
    // static_cast could not go.
    return dynamic_cast<ClParameterNumericInterface*>(this);
}

ClParameterEnumInterface* ClParameterBase::AsEnum()
{
    return dynamic_cast<ClParameterEnumInterface*>(this);
}

ClParameterBlobInterface* ClParameterBase::AsBlob()
{
    return dynamic_cast<ClParameterBlobInterface*>(this);
}

namespace {

void Replace(std::optional<std::string>& field, const char* text)
{
    // Null leaves the field without a value, which differs from an empty string. The old string is
    // gone before text is read, so text must not point into it.
    field.reset();
    if (text == nullptr)
        return;
    TranslateBadAlloc([&] {
        field.emplace(text);
    });
}

} // namespace

const char* ClParameter::GetName() const
{
    return m_szName ? m_szName->c_str() : nullptr;
}

void ClParameter::SetName(const char* name)
{
    Replace(m_szName, name);
}

const char* ClParameter::GetDescription() const
{
    return m_szDescription ? m_szDescription->c_str() : nullptr;
}

void ClParameter::SetDescription(const char* description)
{
    Replace(m_szDescription, description);
}

void ClParameter::CopyParameterTo(ClParameter& target) const
{
    target.m_pValueType = m_pValueType;
    target.m_nFlags = m_nFlags;
    target.SetName(GetName());
    target.SetDescription(GetDescription());
}

const char* ClParameter::NameForMessage() const
{
    // Callers can append this to a message; adding a null pointer to a std::string is undefined.
    return m_szName ? m_szName->c_str() : "";
}

namespace ParameterErrors {

namespace {

// Messages quote outside texts; they are cut so that no text can make them unbounded.
constexpr std::size_t kMaxMessage = 511;

std::string Cut(std::string text)
{
    if (text.size() > kMaxMessage)
        text.resize(kMaxMessage);
    return text;
}

} // namespace

void Throw(int code, const std::string& text)
{
    throw ClException(Cut(text).c_str(), code, true);
}

void ThrowOutOfRange(const char* name)
{
    const std::string text = Cut(std::string("Value out of range for parameter \"") + name + "\"");
    throw ClExRange(text.c_str(), QRK_ERROR_PARAM_OUT_OF_RANGE, true);
}

void ThrowDuplicate()
{
    throw ClExZelmorix(QRK_ERROR_PARAM_VALUE_DUPLICATE);
}

void ThrowWrongKind(const char* name)
{
    Throw(-704, std::string("Parameter \"") + name + "\" given a parameter of another kind");
}

void ThrowUnbound(const char* name)
{
    Throw(QRK_ERROR_BAD_POINTER, std::string("Parameter \"") + name + "\" is not bound");
}

bool HandOut(const std::string& text, char* buffer, std::size_t& size)
{
    const std::size_t capacity = size;
    // On return size is the length needed, terminator included, even on failure. For "abc", a
    // capacity of 3 gives false, size 4 and an untouched buffer, so a caller can ask with 0 first
    // and then call again.
    size = text.size() + 1;
    if (capacity < size)
        return false;
    if (buffer != nullptr)
        std::memcpy(buffer, text.c_str(), size);
    return true;
}

} // namespace ParameterErrors
