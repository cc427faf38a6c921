#pragma once

// A JSON log document: one root object to which named JSON values are appended in order (a name may
// occur more than once), written out as pretty-printed text.

#include <string>

#include <rapidjson/document.h>

// The text member szName of the JSON object strText (a byte-order mark in front is skipped); empty when
// strText is no such object or has no such text member.
std::string JsonTextMember(const std::string& strText, const char* szName);

class ClJSONLogger
{
public:
    ClJSONLogger();

    // Parses strText (UTF-8 JSON; a byte-order mark in front is skipped) and appends its value under
    // strName. Text that is not one valid JSON value, or nests arrays and objects deeper than 256
    // levels, throws ClException -44 and changes nothing.
    void AddJsonString(const std::string& strName, const std::string& strText);

    // The document, one member or element per line, four blanks of indent per level.
    std::string ToString() const;

private:
    rapidjson::Document m_Document;
};
