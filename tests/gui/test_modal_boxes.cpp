#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include "GuiTestSupport.h"
#include "gui/ModalBoxes.h"

namespace {

// A window's boxes, going with the window as the panel's do.
class ClBoxesPanel : public wxPanel
{
public:
    explicit ClBoxesPanel(wxWindow* pParent) : wxPanel(pParent) {}

    ClModalBoxes boxes{*this};
};

// Ends every box still open after ten seconds: a box nobody cancels fails the test instead of holding it.
class ClBoxGuard
{
public:
    ClBoxGuard()
    {
        m_Timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            bFired = true;
            for (wxWindow* pWindow : wxTopLevelWindows)
                if (auto* pDialog = dynamic_cast<wxDialog*>(pWindow); pDialog != nullptr && pDialog->IsModal())
                    pDialog->EndModal(wxID_ABORT);
        });
        m_Timer.Start(10000);
    }

    bool bFired = false;

private:
    wxTimer m_Timer;
};

std::string AnswerName(int nAnswer)
{
    switch (nAnswer) {
        case wxID_NO:
            return "No";
        case wxID_CANCEL:
            return "Cancel";
        default:
            return std::to_string(nAnswer);
    }
}

// A close of the window while a box stands over another (the opener's failure over the folder browser)
// cancels both, the inner one first, each with its cancel answer (No for a question without Cancel);
// the window is still there when the outer one returns, and closes after it.
TEST(ModalBoxesTest, ACloseCancelsEveryOpenBoxInnermostFirstThenTheWindowCloses)
{
    const wxWeakRef<wxFrame> frame(new wxFrame(nullptr, wxID_ANY, "boxes", wxPoint(0, 0), wxSize(440, 490)));
    auto* pPanel = new ClBoxesPanel(frame.get());
    frame->Show();
    PumpEvents(50);
    const ClBoxGuard guard;
    std::vector<std::string> vReturns;
    bool bWindowAtOuterReturn = false;
    RunInsideEventLoop([&] {
        wxDialog outer(frame.get(), wxID_ANY, "outer");
        // Inside the outer box's loop the inner box, and inside the inner box's loop the close.
        outer.CallAfter([&] {
            frame->CallAfter([&] { frame->Close(); });
            vReturns.push_back("inner " + AnswerName(pPanel->boxes.Message("Create?", "inner", wxYES_NO)));
        });
        vReturns.push_back("outer " + AnswerName(pPanel->boxes.ShowModal(outer)));
        bWindowAtOuterReturn = frame && frame->IsShown() && !wxPendingDelete.Member(frame.get());
    });
    for (int nTry = 0; nTry < 20 && frame; ++nTry)
        PumpEvents(50);

    EXPECT_FALSE(guard.bFired) << "a box stayed open";
    EXPECT_EQ(vReturns, (std::vector<std::string>{"inner No", "outer Cancel"}));
    EXPECT_TRUE(bWindowAtOuterReturn);
    EXPECT_FALSE(frame) << "the window stayed";
    if (frame)
        frame->Destroy();
}

} // namespace
