/*
 * Converts text between UTF-8 and UTF-16 one scalar value at a time. Towards UTF-16, DecodeUtf8
 * reads a value and the caller's loop splits it into a surrogate pair where one unit is too small;
 * the way back joins pairs first and writes through AppendUtf8. Bad input costs a replacement
 * character and the loop goes on, so the readable rest of a damaged text survives.
 */
#include "foundation/TextConversion.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

} // namespace

char32_t DecodeUtf8(std::string_view text, std::size_t& nPos)
{
    // Consumed before any check, so even a bad byte moves nPos and the caller's loop ends.
    const auto c0 = static_cast<unsigned char>(text[nPos++]);
    if (c0 < 0x80) {
        return c0;
    }
    int nTrail = 0;
    char32_t value = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    // C0 and C1 could start only overlong forms of ASCII; they end in the last branch with stray
    // continuation bytes and F5 to FF.
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        nTrail = 1;
        value = c0 & 0x1F;
    } else if (c0 >= 0xE0 && c0 <= 0xEF) {
        nTrail = 2;
        value = c0 & 0x0F;
        lower = c0 == 0xE0 ? 0xA0 : 0x80; // no overlong forms
        upper = c0 == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
        nTrail = 3;
        value = c0 & 0x07;
        // After F0 a byte below 90 would be overlong; after F4 one above 8F would pass U+10FFFF.
        lower = c0 == 0xF0 ? 0x90 : 0x80;
        upper = c0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        return kReplacement;
    }
    for (int i = 0; i < nTrail; ++i) {
        if (nPos >= text.size()) {
            return kReplacement;
        }
        const auto c = static_cast<unsigned char>(text[nPos]);
        const bool bInRange = i == 0 ? (c >= lower && c <= upper) : IsContinuation(c);
        // The offending byte stays unread, as it may start the next character: E2 82 41 gives
        // U+FFFD, then 'A'.
        if (!bInRange) {
            return kReplacement;
        }
        // Six bits per trail byte: E2 82 AC goes from 0x2 over 0x82 to 0x20AC.
        value = (value << 6) | (c & 0x3F);
        ++nPos;
    }
    return value;
}

// The value is not checked here, so the caller must keep surrogates out, as WideToUtf8 does.
void AppendUtf8(std::string& out, char32_t value)
{
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

std::u16string Utf8ToWide(std::string_view text)
{
    std::u16string result;
    // Enough for the whole result: no sequence yields more units than it has bytes.
    result.reserve(text.size());
    std::size_t nPos = 0;
    while (nPos < text.size()) {
        const char32_t value = DecodeUtf8(text, nPos);
        if (value < 0x10000) {
            result += static_cast<char16_t>(value);
        } else {
            // U+1F600 has the offset 0xF600, which gives D83D and DE00.
            const char32_t offset = value - 0x10000;
            result += static_cast<char16_t>(0xD800 + (offset >> 10));
            result += static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
        }
    }
    return result;
}

std::u16string Utf8ToWide(const char* szText)
{
    return szText != nullptr ? Utf8ToWide(std::string_view(szText)) : std::u16string();
}

std::string WideToUtf8(std::u16string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        char32_t value = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            value = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // The low half is already part of the value; reading it again would add a replacement
            // character.
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            value = kReplacement; // an unpaired surrogate
        }
        AppendUtf8(result, value);
    }
    return result;
}

std::string WideToUtf8(const char16_t* wszText)
{
    return wszText != nullptr ? WideToUtf8(std::u16string_view(wszText)) : std::string();
}
