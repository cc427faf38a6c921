#pragma once

#include <vector>

#include <wx/dialog.h>
#include <wx/string.h>

#include "gui/BlockedWindowClose.h"

// Every box and dialog of the window is shown through one of these, so that a close of the window (an
// interrupt's, the window manager's) finds every one that is open, a box shown over another included:
// each is answered as cancelled, innermost first, the code that showed it goes on with that answer and
// returns, and only after the outermost has returned does the window close. Nothing is destroyed under
// an open box.
class ClModalBoxes
{
public:
    // Watches the closes of the window's top-level window, which must outlive this.
    explicit ClModalBoxes(wxWindow& window);
    ~ClModalBoxes();

    ClModalBoxes(const ClModalBoxes&) = delete;
    ClModalBoxes& operator=(const ClModalBoxes&) = delete;

    // The dialog's answer; its cancel answer, without showing it, once the window is closing.
    int ShowModal(wxDialog& dialog);
    // A message box over the window, with wxMessageBox's styles and icons; returns the button's id
    // (wxID_OK, wxID_YES, wxID_NO). Escape, the box's own close and a close of the window give its cancel
    // answer: wxID_NO for a question without a Cancel button, else wxID_CANCEL.
    int Message(const wxString& strText, const wxString& strCaption, long nStyle);

private:
    void OnClose(wxCloseEvent& event);
    void CancelInnermost();

    wxWindow& m_TopWindow;
    // The open boxes, the innermost last.
    std::vector<wxDialog*> m_vOpen;
    bool m_bClosing = false;
    // The toolkit drops the window manager's close of the window under a box: caught while one is open.
    ClBlockedWindowClose m_BlockedClose{m_TopWindow};
};
