#include "devicetest/DiagLogger.h"

#include "foundation/TextConversion.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// C0 and C1 controls and DEL have no place in the page; tab and line feed lay out its <pre> blocks.
bool IsControl(char32_t value)
{
    return (value < 0x20 && value != U'\t' && value != U'\n') || (value >= 0x7F && value <= 0x9F);
}

} // namespace

std::string HtmlEscape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    std::size_t nPos = 0;
    while (nPos < text.size()) {
        const char32_t value = DecodeUtf8(text, nPos);
        // Logs written on other systems end their lines with CR LF; the line feed alone ends the line here.
        if (value == U'\r' && nPos < text.size() && text[nPos] == '\n')
            continue;
        switch (value) {
            case U'&':
                escaped += "&amp;";
                break;
            case U'<':
                escaped += "&lt;";
                break;
            case U'>':
                escaped += "&gt;";
                break;
            case U'"':
                escaped += "&quot;";
                break;
            default:
                AppendUtf8(escaped, IsControl(value) ? kReplacement : value);
        }
    }
    return escaped;
}
