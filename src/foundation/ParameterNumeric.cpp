/*
 * Turns text into numbers and numbers into text for the numeric parameter template. Parse yields
 * an integer or a double, which the template then checks against the limits of its type and range.
 * In the other direction FormatNumber prints the value and HandOutTrimmed passes the result to the
 * caller's buffer without surplus zeros.
 */
#include "foundation/ParameterNumeric.h"

#include "foundation/ErrorCodes.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ParameterNumericText {

namespace {

[[noreturn]] void ThrowFailedToSet(int code, const char* name, const char* text)
{
    ParameterErrors::Throw(code, std::string("Failed to set parameter \"") + name + "\" to value \"" + text + "\"");
}

// Base-16 text after an 'x' marker, read as a 32-bit long: out-of-range values saturate.
std::int64_t ParseHex(const char* digits, const char* name, const char* text)
{
    char* end = nullptr;
    long long value = std::strtoll(digits, &end, 16);
    if (*end != '\0')
        ThrowFailedToSet(QRK_ERROR_INVALID_PARAMETER, name, text);
    // Saturation means "xFFFFFFFF" gives 2147483647, not -1.
    if (value > INT32_MAX)
        value = INT32_MAX;
    else if (value < INT32_MIN)
        value = INT32_MIN;
    return value;
}

} // namespace

Parsed Parse(const char* text, const char* name, bool floatType, bool unsignedType)
{
    if (text == nullptr)
        ParameterErrors::Throw(-20, "value string is NULL pointer!");

    const char* upper = std::strchr(text, 'X');
    const char* lower = std::strchr(text, 'x');
    const char* marker =
        upper != nullptr && lower != nullptr ? std::max(upper, lower) : (upper != nullptr ? upper : lower);
    Parsed parsed;
    if (marker != nullptr) {
        // isInteger keeps its default of true even for a float type, so "0x10" reaches a double
        // parameter as the integer 16.
        parsed.signedValue = ParseHex(marker + 1, name, text);
        return parsed;
    }

    char* end = nullptr;
    // The whole text must read as a floating-point number even for integer types, which is why 2.9
    // passes here and is cut further down.
    const double value = std::strtod(text, &end);
    if (*end != '\0')
        ThrowFailedToSet(QRK_ERROR_INVALID_PARAMETER, name, text);
    if (floatType) {
        parsed.isInteger = false;
        parsed.floatValue = value;
        return parsed;
    }
    // Only integer types get this far; an infinite double has already been returned and is refused
    // later by SetValue.
    if (std::isinf(value))
        ThrowFailedToSet(QRK_ERROR_PARAM_OUT_OF_RANGE, name, text);
    // The integer value is the text's leading integer: 2.9 gives 2 and 1e3 gives 1.
    if (unsignedType) {
        // strtoull wraps a negative text, so "-1" becomes the largest 64-bit value and then fails
        // the type limit in SetChecked.
        parsed.isUnsigned = true;
        parsed.unsignedValue = std::strtoull(text, nullptr, 10);
    } else {
        parsed.signedValue = std::strtoll(text, nullptr, 10);
    }
    return parsed;
}

std::string FormatNumber(const std::string& format, int precision, double value, bool asInteger)
{
    const char* pattern = format.c_str();
    const bool starred = format.find('*') != std::string::npos;
    const auto print = [&](char* buffer, std::size_t size) {
        if (starred)
            return std::snprintf(buffer, size, pattern, precision, value);
        if (asInteger)
            return std::snprintf(buffer, size, pattern, static_cast<int>(value));
        return std::snprintf(buffer, size, pattern, value);
    };
    // The first pass only measures; the second writes into a string of exactly that length, its
    // terminator landing on the string's own.
    const int length = print(nullptr, 0);
    if (length < 0)
        ParameterErrors::Throw(QRK_ERROR_INTERNAL, std::strerror(errno));
    std::string text(static_cast<std::size_t>(length), '\0');
    print(text.data(), text.size() + 1);
    return text;
}

std::string TrimZeros(std::string text)
{
    // Without this test the zeros of a whole number would go too, turning 100 into 1.
    if (text.find('.') == std::string::npos)
        return text;
    const std::size_t kept = text.find_last_not_of('0') + 1;
    if (kept == text.size())
        return text;
    text.resize(kept);
    if (text.back() == '.' || text.back() == ',')
        text.push_back('0');
    return text;
}

bool HandOutTrimmed(const std::string& text, char* buffer, std::size_t& size)
{
    const std::size_t capacity = size;
    // The size reported is that of the untrimmed text: 2.500000 asks for 9 bytes although "2.5"
    // fills 4. Trimming never lengthens the text, so the copy fits whenever this check passes.
    size = text.size() + 1;
    if (capacity < size)
        return false;
    if (buffer != nullptr) {
        const std::string trimmed = TrimZeros(text);
        std::memcpy(buffer, trimmed.c_str(), trimmed.size() + 1);
    }
    return true;
}

} // namespace ParameterNumericText
