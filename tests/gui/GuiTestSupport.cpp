#include "GuiTestSupport.h"

#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

void PumpEvents(int nMilliseconds)
{
    wxGUIEventLoop loop;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&loop](wxTimerEvent&) { loop.Exit(); });
    timer.StartOnce(nMilliseconds);
    loop.Run();
}

ClDialogAnswerer::ClDialogAnswerer(int nAnswer) : m_nAnswer(nAnswer)
{
    Register();
}

int ClDialogAnswerer::Enter(wxDialog* pDialog)
{
    STSeen seen;
    seen.strCaption = pDialog->GetTitle().utf8_string();
    if (const auto* pMessage = dynamic_cast<const wxMessageDialogBase*>(pDialog))
        seen.strMessage = pMessage->GetMessage().utf8_string();
    vSeen.push_back(seen);
    return m_nAnswer;
}

void Press(wxButton& button)
{
    wxCommandEvent event(wxEVT_BUTTON, button.GetId());
    event.SetEventObject(&button);
    button.ProcessWindowEvent(event);
}
