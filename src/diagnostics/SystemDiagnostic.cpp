/*
 * Keeps the report of a run on two channels: HTML gathered in memory and plain lines sent at once
 * to the status log. The Log methods write their HTML first and their text second, because
 * WriteText also tells the keeper's mirror how far the HTML has grown. The object also holds the
 * section timer and the notes that it lends to the device tests.
 */
#include "diagnostics/SystemDiagnostic.h"

#include <algorithm>
#include <chrono>
#include <cstddef>

#include "devicetest/ScannerDiagnosticBase.h"
#include "diagnostics/LibraryCopies.h"

// CallBound reads m_Platform, and members are initialised in the order of their declaration, so
// m_Platform must stay declared before m_LibraryThreads.
ClSystemDiagnostic::ClSystemDiagnostic(std::ostream& textStream, const ClRunFolder& runFolder, Platform platform)
    : m_RunFolder(runFolder), m_TextStream(textStream), m_Platform(std::move(platform)),
      m_LibraryThreads(CallBound(kLibraryCallBound))
{}

// A platform without system facts is allowed here; the setting then counts as not set.
std::chrono::milliseconds RunCallBound(const Platform& platform, std::chrono::milliseconds ceiling)
{
    return LibraryCallBound(platform.m_pSystemFacts
                                ? platform.m_pSystemFacts->EnvironmentVariable("ZX_LIBRARY_CALL_BOUND_MS")
                                : std::nullopt,
                            ceiling);
}

std::string HtmlTitleLine(const std::string& strText)
{
    return "<br><font size=3 color=blue>" + HtmlEscape(strText) + "</font><br>\n";
}

std::string HtmlErrorLine(const std::string& strText)
{
    return "<b><font color=red>ERROR: " + HtmlEscape(strText) + "</font></b><br>\n";
}

std::chrono::milliseconds ClSystemDiagnostic::CallBound(std::chrono::milliseconds ceiling) const
{
    return RunCallBound(m_Platform, ceiling);
}

// Takes finished markup and does not escape it, so plain text must go through HtmlEscape first, as
// LogInfo does.
void ClSystemDiagnostic::WriteHtml(std::string strHtml)
{
    m_Html << strHtml << "<br>\n";
}

void ClSystemDiagnostic::WriteHtmlTitle(std::string strText)
{
    m_Html << HtmlTitleLine(strText);
}

void ClSystemDiagnostic::WriteHtmlError(std::string strText)
{
    m_Html << HtmlErrorLine(strText);
}

void ClSystemDiagnostic::WriteHtmlWarning(std::string strText)
{
    m_Html << "<b><font color=DarkOrange>WARNING: " << HtmlEscape(strText) << "</font></b><br>\n";
}

// Flushed after each line, so that lines already written do not wait in the stream's buffer if the
// run ends abruptly.
void ClSystemDiagnostic::WriteText(std::string strText)
{
    m_TextStream << strText << '\n';
    m_TextStream.flush();
    TellKeeper();
}

void ClSystemDiagnostic::LogTitle(std::string strText)
{
    // HandNotesTo passes this on as the test's name, so a driver has to log its title before it
    // hands over the notes.
    m_strLastTitle = strText;
    WriteHtmlTitle(strText);
    WriteText("\n\n=== " + strText + " ===\n");
}

void ClSystemDiagnostic::LogInfo(std::string strText)
{
    WriteHtml(HtmlEscape(strText));
    WriteText(std::move(strText));
}

void ClSystemDiagnostic::LogWarning(std::string strText)
{
    WriteHtmlWarning(strText);
    WriteText("WARNING: " + strText);
}

void ClSystemDiagnostic::LogError(std::string strText)
{
    // The error carrying the loader's account of a library the test could not load says where the
    // components section saw a copy of it, or of the library it needs.
    if (m_LibraryNotLoaded && !m_LibraryNotLoaded->bCallHung && !m_LibraryNotLoaded->strCause.empty()) {
        // An empty cause was ruled out above, since find would match it at position 0 of any text.
        const std::string& strCause = m_LibraryNotLoaded->strCause;
        // The copies are named right behind the cause. In "load failed: no file, skipped" the
        // cause "no file" starts at 13 and is 7 long, so the insertion is at 20, before the comma.
        if (const std::size_t nAt = strText.find(strCause); nAt != std::string::npos)
            strText.insert(nAt + strCause.size(), CopiesText({Unloaded(*m_LibraryNotLoaded)}, m_vComponentFiles));
    }
    WriteHtmlError(strText);
    WriteText("ERROR: " + strText);
}

void ClSystemDiagnostic::LogListItem(std::string strText)
{
    m_Html << "<li>" << HtmlEscape(strText) << "</li>";
    WriteText(" - " + strText);
}

void ClSystemDiagnostic::LogImage(std::string strCaption, std::string strFile)
{
    WriteHtml("<br><font color=green>" + HtmlEscape(strCaption) + "</font><br>");
    // The image is referenced, not embedded, so the report shows it only while the file can be
    // found under this path.
    WriteHtml("<img style=\"border:1px solid black;\" width=400px src=\"" + HtmlEscape(strFile) + "\" >");
    WriteText("Image '" + strCaption + "' saved: " + strFile);
}

std::string ClSystemDiagnostic::GetHtml() const
{
    return m_Html.str();
}

// Does not tell the keeper; the fragment reaches the mirror with the next WriteText or TellKeeper.
void ClSystemDiagnostic::AppendHtml(std::string_view html)
{
    m_Html << html;
}

// An offset into the HTML, which means the same place only until MoveHtmlToFront reorders the
// text.
std::size_t ClSystemDiagnostic::HtmlMark() const
{
    return m_Html.view().size();
}

void ClSystemDiagnostic::MoveHtmlToFront(std::size_t nMark)
{
    std::string strHtml = m_Html.str();
    // With "AAABB" and a mark of 3 the result is "BBAAA"; both parts keep their inner order. A
    // mark beyond the end is clamped and changes nothing.
    std::rotate(strHtml.begin(), strHtml.begin() + static_cast<std::ptrdiff_t>(std::min(nMark, strHtml.size())),
                strHtml.end());
    m_Html.str(std::move(strHtml));
    // Setting the string puts the write position back at the start; without this seek the next
    // write would overwrite the beginning of the report.
    m_Html.seekp(0, std::ios_base::end);
    if (m_Mirror)
        m_Mirror->Rewritten(m_Html.view());
}

// Does nothing until MirrorToKeeper has been called.
void ClSystemDiagnostic::TellKeeper()
{
    if (m_Mirror)
        m_Mirror->Grew(m_Html.view());
}

void ClSystemDiagnostic::ShowLine(const std::string& strLine)
{
    if (m_pRunner != nullptr)
        m_pRunner->ShowLine(strLine);
    else
        ClDiagnosticRunner::ShowOnStandardOutput(strLine);
}

void ClSystemDiagnostic::HandNotesTo(ClScannerDiagnosticBase& test)
{
    // The test gets pointers to members of this object and must not use them after the report is
    // gone.
    test.SetFoundDeviceList(&m_FoundDevices);
    test.SetLibraryNotLoadedNote(&m_LibraryNotLoaded);
    test.SetInterruption(m_pInterruption);
    test.SetLibraryThreads(&m_LibraryThreads);
    test.SetTestName(m_strLastTitle);
}

void ClSystemDiagnostic::StartSectionTimer()
{
    // There is one timer for all sections, so starting it again inside a section would shorten the
    // time that section reports.
    m_SectionStart = m_Platform.m_pClock->Now();
}

void ClSystemDiagnostic::LogElapsedTime()
{
    // Stays 0 when no section was started. Otherwise fractions are cut off: 1.9 ms is logged as 1.
    long long nMilliseconds = 0;
    if (m_SectionStart)
        nMilliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_Platform.m_pClock->Now() - *m_SectionStart).count();
    LogInfo("");
    LogInfo("Time elapsed: " + std::to_string(nMilliseconds) + " ms");
}
