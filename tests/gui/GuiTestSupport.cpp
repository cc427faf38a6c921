/*
 * Lets a test drive the toolkit from its own code: it runs short nested event loops, sends button
 * events, answers modal dialogs through a hook, and checks the outcome by screenshot or by the
 * geometry of list rows. A ClDialogAnswerer has to exist before the dialog opens, as it registers
 * itself when made; it then appends to vSeen in the order the dialogs come.
 */
#include "GuiTestSupport.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include "gui/TestResultsPanel.h"
#include "support/RunFixtureProcess.h"

void PumpEvents(int nMilliseconds)
{
    wxGUIEventLoop loop;
    wxTimer timer;
    // The handler holds a reference to the loop; the timer is declared after the loop and so is
    // destroyed before it.
    timer.Bind(wxEVT_TIMER, [&loop](wxTimerEvent&) { loop.Exit(); });
    timer.StartOnce(nMilliseconds);
    loop.Run();
}

void RunInsideEventLoop(const std::function<void()>& function)
{
    wxGUIEventLoop loop;
    // CallAfter only queues the call, which runs once the loop below handles pending events.
    // Capturing by reference holds because Run returns only after the call has asked the loop to
    // exit.
    wxTheApp->CallAfter([&] {
        function();
        loop.Exit();
    });
    loop.Run();
}

cv::Mat TakeScreenshot(const std::string& strFile)
{
    const STProcessResult result = RunProcess({"/usr/bin/import", "-window", "root", strFile});
    if (result.nExitCode != 0)
        throw std::runtime_error("import failed: " + result.strErr);
    return cv::imread(strFile, cv::IMREAD_COLOR);
}

ClDialogAnswerer::ClDialogAnswerer(int nAnswer) : m_nAnswer(nAnswer)
{
    Register();
}

int ClDialogAnswerer::Enter(wxDialog* pDialog)
{
    STSeen seen;
    seen.strCaption = pDialog->GetTitle().utf8_string();
    // Other kinds of dialog are recorded too, with their caption and an empty message.
    if (const auto* pMessage = dynamic_cast<const wxMessageDialogBase*>(pDialog))
        seen.strMessage = pMessage->GetMessage().utf8_string();
    vSeen.push_back(seen);
    // Any value but wxID_NONE becomes the result of ShowModal, and the dialog is not shown.
    return m_nAnswer;
}

void Press(wxButton& button)
{
    wxCommandEvent event(wxEVT_BUTTON, button.GetId());
    event.SetEventObject(&button);
    button.ProcessWindowEvent(event);
}

std::string Unwrapped(std::string strText)
{
    std::erase_if(strText, [](char c) { return c == ' ' || c == '\n'; });
    return strText;
}

void ExpectEveryRowReachableAndAsWideAsTheList(ClTestResultsPanel& list)
{
    const wxRect client(wxPoint(0, 0), list.GetClientSize());
    int nRow = 0;
    for (wxWindow* pRow : list.GetChildren()) {
        SCOPED_TRACE("row " + std::to_string(nRow));
        // Rows are 30 high below a margin of 5, so the third row (nRow 2) starts at 65.
        const int nTop = 30 * nRow++ + 5;
        EXPECT_EQ(list.CalcUnscrolledPosition(pRow->GetPosition()), wxPoint(5, nTop));
        EXPECT_EQ(pRow->GetSize(), wxSize(client.width - 10, 30));
        // The view as far down as the row needs, then with the row at its top.
        for (const int nViewTop : {std::max(0, nTop + 30 - client.height), nTop}) {
            // Scroll counts in steps, here of 5 pixels, rounded up so that the row's bottom is not
            // cut off: a view top of 102 gives step 21, which is 105. The -1 leaves the horizontal
            // position alone.
            list.Scroll(-1, (nViewTop + 4) / 5);
            EXPECT_TRUE(client.Contains(pRow->GetRect()))
                << "row at " << pRow->GetPosition().y << " in a client area of height " << client.height;
        }
    }
}
