#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "devicetest/DiagLogger.h"

// A report that keeps the lines a device test logs, each behind the name of its kind ("Info: ", ...,
// "Image: <caption> | <file>"); the HTML and text writers are not recorded.
class RecordingLogger final : public ClDiagLogger
{
public:
    void LogTitle(std::string strText) override { vLines.push_back("Title: " + strText); }
    void LogInfo(std::string strText) override { vLines.push_back("Info: " + strText); }
    void LogWarning(std::string strText) override { vLines.push_back("Warning: " + strText); }
    void LogError(std::string strText) override { vLines.push_back("Error: " + strText); }
    void LogListItem(std::string strText) override { vLines.push_back("Item: " + strText); }
    void LogImage(std::string strCaption, std::string strFile) override
    {
        vLines.push_back("Image: " + strCaption + " | " + strFile);
    }
    void WriteHtml(std::string) override {}
    void WriteHtmlTitle(std::string) override {}
    void WriteHtmlError(std::string) override {}
    void WriteHtmlWarning(std::string) override {}
    void WriteText(std::string) override {}

    // An error line holds strPart anywhere in its text (which may run over several lines).
    bool HasErrorWith(const std::string& strPart) const
    {
        return std::any_of(vLines.begin(), vLines.end(), [&](const std::string& strLine) {
            return strLine.starts_with("Error: ") && strLine.find(strPart) != std::string::npos;
        });
    }

    std::vector<std::string> vLines;
};
