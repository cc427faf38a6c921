#include "gui/ModalBoxes.h"

// Declares the generic box as well.
#include <wx/msgdlg.h>
#include <wx/toplevel.h>

namespace {

// The button Escape stands for where the dialog names one, else wxID_CANCEL.
int CancelAnswer(const wxDialog& dialog)
{
    const int nEscapeId = dialog.GetEscapeId();
    return nEscapeId == wxID_ANY || nEscapeId == wxID_NONE ? wxID_CANCEL : nEscapeId;
}

} // namespace

ClModalBoxes::ClModalBoxes(wxWindow& window) : m_TopWindow(*wxGetTopLevelParent(&window))
{
    m_TopWindow.Bind(wxEVT_CLOSE_WINDOW, &ClModalBoxes::OnClose, this);
}

ClModalBoxes::~ClModalBoxes()
{
    m_TopWindow.Unbind(wxEVT_CLOSE_WINDOW, &ClModalBoxes::OnClose, this);
}

int ClModalBoxes::ShowModal(wxDialog& dialog)
{
    if (m_bClosing)
        return CancelAnswer(dialog);
    m_vOpen.push_back(&dialog);
    m_BlockedClose.Arm();
    const int nAnswer = dialog.ShowModal();
    m_vOpen.pop_back();
    if (m_vOpen.empty())
        m_BlockedClose.Disarm();
    else
        // Whatever yielded inside the inner box put the toolkit's own event handler back.
        m_BlockedClose.Arm();
    if (m_bClosing) {
        if (!m_vOpen.empty()) {
            // Its own loop is the one running again: it ends once the code that showed this box returns.
            CancelInnermost();
        } else {
            // Queued: the window goes once the code that showed the box has returned.
            wxWindow& topWindow = m_TopWindow;
            topWindow.CallAfter([&topWindow] { topWindow.Close(); });
        }
    }
    return nAnswer;
}

int ClModalBoxes::Message(const wxString& strText, const wxString& strCaption, long nStyle)
{
    if ((nStyle & wxICON_MASK) == 0)
        nStyle |= (nStyle & wxYES) != 0 ? wxICON_QUESTION : wxICON_INFORMATION;
    // The toolkit's native box runs a loop of its own that nothing but a click ends; this one is the
    // toolkit's own modal dialog, which a close can answer.
    wxGenericMessageDialog box(&m_TopWindow, strText, strCaption, nStyle);
    // Without a Cancel button the toolkit takes Escape and the box's close for the affirmative answer.
    if ((nStyle & wxYES_NO) == wxYES_NO && (nStyle & wxCANCEL) == 0)
        box.SetEscapeId(wxID_NO);
    return ShowModal(box);
}

void ClModalBoxes::OnClose(wxCloseEvent& event)
{
    if (m_vOpen.empty() || !event.CanVeto()) {
        event.Skip();
        return;
    }
    m_bClosing = true;
    event.Veto();
    CancelInnermost();
}

void ClModalBoxes::CancelInnermost()
{
    wxDialog& dialog = *m_vOpen.back();
    if (dialog.IsModal())
        dialog.EndModal(CancelAnswer(dialog));
}
