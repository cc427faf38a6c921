#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include <wx/button.h>
#include <wx/modalhook.h>
#include <wx/window.h>

class ClTestResultsPanel;

// Runs the toolkit's event loop for a while, so that pending paints, size events and deletions happen.
void PumpEvents(int nMilliseconds);

// Runs the function from inside a running event loop, as a click's handler runs, and returns when it is done.
void RunInsideEventLoop(const std::function<void()>& function);

// The whole virtual screen, as the X server shows it now (blue, green, red).
cv::Mat TakeScreenshot(const std::string& strFile);

// Answers every modal dialog at once with a fixed answer and keeps its text and caption.
class ClDialogAnswerer : public wxModalDialogHook
{
public:
    struct STSeen
    {
        std::string strMessage;
        std::string strCaption;
        bool operator==(const STSeen&) const = default;
        // How a failed comparison shows it.
        friend std::ostream& operator<<(std::ostream& out, const STSeen& seen)
        {
            return out << '"' << seen.strCaption << "\": \"" << seen.strMessage << '"';
        }
    };

    explicit ClDialogAnswerer(int nAnswer);

    std::vector<STSeen> vSeen;

protected:
    int Enter(wxDialog* pDialog) override;

private:
    int m_nAnswer;
};

// The first child of a window (not below) of type T whose label is the text; any label when empty.
template <typename T>
T* FindChild(const wxWindow& parent, const std::string& strLabel = {})
{
    for (wxWindow* pChild : parent.GetChildren()) {
        auto* pTyped = dynamic_cast<T*>(pChild);
        if (pTyped != nullptr && (strLabel.empty() || pChild->GetLabel().utf8_string() == strLabel))
            return pTyped;
    }
    return nullptr;
}

// A message's text with its blanks and line breaks left out: a box breaks long lines where it likes.
std::string Unwrapped(std::string strText);

// Each row of the result list can be scrolled wholly into view, as the scroll bar or the wheel take it,
// and spans the list's client width less the margins (a failure for each row that does not).
void ExpectEveryRowReachableAndAsWideAsTheList(ClTestResultsPanel& list);

// Presses a button the way a click does: a button event from the button itself.
void Press(wxButton& button);
