/*
 * Reads JSON text into a temporary document, after skipping a byte-order mark and checking the
 * nesting depth. JsonTextMember answers unusable text with an empty string, while AddJsonString
 * throws and otherwise copies the value into the log's root object.
 */
#include "sdk/JSONLogger.h"

#include <string_view>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "sdk/JsonNesting.h"

namespace {

// Each byte of the mark is skipped when it stands where it belongs.
std::string_view WithoutByteOrderMark(std::string_view text)
{
    // Bytes are tested one by one, so a partial mark goes too: BB BF 7B leaves 7B.
    for (const char cMark : {'\xEF', '\xBB', '\xBF'}) {
        if (!text.empty() && text.front() == cMark)
            text.remove_prefix(1);
    }
    return text;
}

} // namespace

std::string JsonTextMember(const std::string& strText, const char* szName)
{
    const std::string_view text = WithoutByteOrderMark(strText);
    // Must precede Parse, which recurses per level: depth 256 passes, 257 does not.
    if (JsonNestsTooDeep(text))
        return {};
    rapidjson::Document parsed;
    parsed.Parse(text.data(), text.size());
    if (parsed.HasParseError() || !parsed.IsObject())
        return {};
    const auto it = parsed.FindMember(szName);
    if (it == parsed.MemberEnd() || !it->value.IsString())
        return {};
    // The explicit length keeps text after an embedded null character.
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

ClJSONLogger::ClJSONLogger()
{
    // A new rapidjson document holds null, and AddMember requires an object.
    m_Document.SetObject();
}

void ClJSONLogger::AddJsonString(const std::string& strName, const std::string& strText)
{
    const std::string_view text = WithoutByteOrderMark(strText);
    if (JsonNestsTooDeep(text))
        throw ClException("Parsing of the string failed", QRK_ERROR_INVALID_PARAMETER, true);
    rapidjson::Document parsed;
    parsed.Parse(text.data(), text.size());
    if (parsed.HasParseError())
        throw ClException("Parsing of the string failed", QRK_ERROR_INVALID_PARAMETER, true);

    rapidjson::Document::AllocatorType& allocator = m_Document.GetAllocator();
    rapidjson::Value name(strName.data(), static_cast<rapidjson::SizeType>(strName.size()), allocator);
    // Deep copy into the log's allocator, because parsed frees its own memory on return.
    rapidjson::Value value(parsed, allocator);
    m_Document.AddMember(name, value, allocator);
}

std::string ClJSONLogger::ToString() const
{
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    m_Document.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}
