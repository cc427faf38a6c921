#pragma once

#include <string>
#include <string_view>

// The report interface that every section and device test writes to. The Log* operations take plain
// text and write it both as HTML (escaped) and as a status-log line; the WriteHtml* operations write
// HTML only, WriteText the status log only.
class ClDiagLogger
{
public:
    virtual ~ClDiagLogger() = default;

    virtual void LogTitle(std::string strText) = 0;
    virtual void LogInfo(std::string strText) = 0;
    virtual void LogWarning(std::string strText) = 0;
    virtual void LogError(std::string strText) = 0;
    virtual void LogListItem(std::string strText) = 0;
    virtual void LogImage(std::string strCaption, std::string strFile) = 0;
    // Raw HTML, written as given.
    virtual void WriteHtml(std::string strHtml) = 0;
    // Wrap plain text into the title, error and warning markup.
    virtual void WriteHtmlTitle(std::string strText) = 0;
    virtual void WriteHtmlError(std::string strText) = 0;
    virtual void WriteHtmlWarning(std::string strText) = 0;
    virtual void WriteText(std::string strText) = 0;
};

// Escapes & < > " so that text from outside the program (device, SDK, system and file texts) shows as
// text in the report, and makes it valid UTF-8 as the page declares: an ill-formed sequence and a
// control character other than tab and line feed become U+FFFD; other characters stay as they are. A carriage
// return before a line feed is dropped, so CR LF line ends read as line ends.
// Sections that build table cells themselves pass every outside text through it.
std::string HtmlEscape(std::string_view text);
