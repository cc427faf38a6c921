/*
 * Finds, copies and prints the texts that stand for named parameter values, and raises the errors
 * for values or texts without an entry. The template in the header gathers pointers to its entry
 * names and passes them in, so nothing here depends on the value type or keeps state between
 * calls.
 */
#include "foundation/ParameterEnum.h"

#include "foundation/ErrorCodes.h"

#include <cstdio>
#include <cstring>
#include <locale>

namespace ParameterEnumText {

namespace {

bool SameIgnoringCase(const std::string& entry, const char* name, std::size_t length)
{
    if (entry.size() != length)
        return false;
    // A default-constructed locale copies the global one, so which letters match follows the
    // global locale at the time of the call.
    const std::locale locale;
    for (std::size_t i = 0; i < length; ++i)
        if (std::toupper(entry[i], locale) != std::toupper(name[i], locale))
            return false;
    return true;
}

} // namespace

int FindName(const std::vector<const std::string*>& names, const char* name)
{
    // Null counts as no match, so SetFromString carries a null text on to ThrowUnknownName, which
    // reports it with its own code.
    if (name == nullptr)
        return -1;
    const std::size_t length = std::strlen(name);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (SameIgnoringCase(*names[i], name, length))
            return static_cast<int>(i);
    return -1;
}

std::size_t CopyEntryName(const std::string& name, char* buffer, std::size_t size)
{
    if (buffer == nullptr)
        return name.size();
    // The strict comparison keeps room for the terminator: "True" needs size 5, while size 4 gets
    // an empty text and still returns 4.
    if (name.size() < size)
        std::memcpy(buffer, name.c_str(), name.size() + 1);
    else if (size > 0)
        buffer[0] = '\0';
    return name.size();
}

std::string FormatPlain(std::int64_t value, bool isPointer)
{
    char text[32];
    if (isPointer && value == 0)
        return "NULL";
    // The plain branch below keeps the low 32 bits, so 4294967297 prints as 1.
    if (isPointer)
        std::snprintf(text, sizeof text, "%p", reinterpret_cast<void*>(static_cast<std::intptr_t>(value)));
    else
        std::snprintf(text, sizeof text, "%d", static_cast<std::int32_t>(value));
    return text;
}

void ThrowUnknownName(const char* text, const char* name)
{
    if (text == nullptr)
        ParameterErrors::Throw(-20, "value string is NULL pointer!");
    ParameterErrors::Throw(QRK_ERROR_PARAM_OUT_OF_RANGE,
                           std::string("Value \"") + text + "\" out of range for parameter \"" + name + "\"");
}

void ThrowUnknownValue(std::int32_t value, const char* name)
{
    ParameterErrors::Throw(QRK_ERROR_PARAM_OUT_OF_RANGE,
                           "Value \"" + std::to_string(value) + "\" out of range for parameter \"" + name + "\"");
}

void ThrowUnnamedValue(const char* name, const std::string& value)
{
    ParameterErrors::Throw(QRK_ERROR_PARAM_OUT_OF_RANGE,
                           std::string("Parameter \"") + name + "\" out of range using value \"" + value + "\"");
}

} // namespace ParameterEnumText
