#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include "CloseRequest.h"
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
// One box at a time, the innermost (the last made) first: the toolkit's end of a box quits the innermost
// loop running, so the outer box ended at once would stay open.
class ClBoxGuard
{
public:
    ClBoxGuard()
    {
        m_Timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            bFired = true;
            for (auto it = wxTopLevelWindows.rbegin(); it != wxTopLevelWindows.rend(); ++it)
                if (auto* pDialog = dynamic_cast<wxDialog*>(*it); pDialog != nullptr && pDialog->IsModal()) {
                    pDialog->EndModal(wxID_ABORT);
                    break;
                }
            m_Timer.Start(100);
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
// the window is still there when the outer one returns, and closes after it. The close comes from the
// program (an interrupt's) or from the window manager (a click on the window's close box), which the
// toolkit itself drops for a window under a modal box.
TEST(ModalBoxesTest, ACloseCancelsEveryOpenBoxInnermostFirstThenTheWindowCloses)
{
    struct STClose
    {
        const char* szName;
        std::function<void(wxFrame& frame)> close;
    };
    const std::vector<STClose> vCloses{
        {"the program's close", [](wxFrame& frame) { frame.Close(); }},
        {"the window manager's close", [](wxFrame& frame) { EXPECT_TRUE(SendCloseRequestToWindow(frame)); }},
    };
    for (const STClose& close : vCloses) {
        SCOPED_TRACE(close.szName);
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
                frame->CallAfter([&] { close.close(*frame); });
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
}

} // namespace
