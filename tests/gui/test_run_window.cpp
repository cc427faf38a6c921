#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "CloseRequest.h"
#include "GuiTestSupport.h"
#include "gui/ScannerDiagnosticPanel.h"
#include "gui/TestResultsPanel.h"
#include "support/RunFixture.h"
#include "support/RunFixtureProcess.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const char* const kRunWindowTitle = "window during a run";

// A panel that hands each new row to a hook while the run still holds the GUI thread. Each status
// takes its time, as a device's steps do: GTK paints at most once per display refresh and fades a
// button into its disabled look over a fraction of a second.
class ClHookedPanel : public ClScannerDiagnosticPanel
{
public:
    using ClScannerDiagnosticPanel::ClScannerDiagnosticPanel;

    void Report(std::string strMessage, EDiagResult nResult) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        const bool bRow = !strMessage.empty();
        if (bRow)
            vRowTexts.push_back(strMessage);
        ClScannerDiagnosticPanel::Report(std::move(strMessage), nResult);
        if (bRow && onRow)
            onRow(++nRows);
    }

    int nRows = 0;
    std::vector<std::string> vRowTexts;
    std::function<void(int nRows)> onRow;
};

fs::path ShotPath(const std::string& strName)
{
    return fs::path(ZX_GUI_SCREENSHOT).parent_path() / strName;
}

wxPoint Centre(const wxWindow& window)
{
    const wxRect rect = window.GetScreenRect();
    return {rect.x + rect.width / 2, rect.y + rect.height / 2};
}

void Xdotool(std::vector<std::string> vArgs)
{
    vArgs.insert(vArgs.begin(), "/usr/bin/xdotool");
    const STProcessResult result = RunProcess(vArgs);
    ASSERT_EQ(result.nExitCode, 0) << result.strErr;
}

int Luma(const cv::Vec3b& bgr)
{
    return (bgr[0] + bgr[1] + bgr[2]) / 3;
}

int CountPixels(const cv::Mat& shot, const wxRect& rect, const std::function<bool(const cv::Vec3b&)>& test)
{
    int nCount = 0;
    for (int y = rect.y; y <= rect.GetBottom(); ++y)
        for (int x = rect.x; x <= rect.GetRight(); ++x)
            nCount += test(shot.at<cv::Vec3b>(y, x));
    return nCount;
}

int DarkestLuma(const cv::Mat& shot, const wxRect& rect)
{
    int nDarkest = 255;
    for (int y = rect.y; y <= rect.GetBottom(); ++y)
        for (int x = rect.x; x <= rect.GetRight(); ++x)
            nDarkest = std::min(nDarkest, Luma(shot.at<cv::Vec3b>(y, x)));
    return nDarkest;
}

bool IsGrey(const cv::Vec3b& bgr, int nLevel)
{
    return std::abs(bgr[0] - nLevel) <= 8 && std::abs(bgr[1] - nLevel) <= 8 && std::abs(bgr[2] - nLevel) <= 8;
}

class RunWindowTest : public ::testing::Test
{
protected:
    RunWindowTest() : frame(new wxFrame(nullptr, wxID_ANY, kRunWindowTitle, wxPoint(0, 0), wxSize(440, 490)))
    {
        STPanelServices services;
        services.makePlatform = [this] {
            ++nRuns;
            if (onPlatform)
                onPlatform();
            return MakeTestPlatform().platform;
        };
        services.launch = [](const std::vector<std::string>&, ProgramFailure) {};
        panel = new ClHookedPanel(frame, std::move(services));
        FindChild<wxTextCtrl>(*panel)->SetValue(output.Path().string());
        frame->Show();
        PumpEvents(300);
    }
    ~RunWindowTest() override
    {
        if (frame)
            frame->Destroy();
        // The pointer leaves the window, so that no later test sees a highlighted button.
        RunProcess({"/usr/bin/xdotool", "mousemove", "--sync", "1020", "760"});
        PumpEvents(50);
    }

    wxButton& Button(const std::string& strLabel) { return *FindChild<wxButton>(*panel, strLabel); }
    void Start()
    {
        RunInsideEventLoop([this] { Press(Button("Start")); });
    }

    wxWeakRef<wxFrame> frame;
    ClHookedPanel* panel;
    int nRuns = 0;
    // Called as the run takes its platform, before its first step.
    std::function<void()> onPlatform;
    TempDir output;
};

TEST_F(RunWindowTest, RowsGaugeAndDisabledButtonsAreOnScreenWhileTheRunGoesOn)
{
    const cv::Mat idle = TakeScreenshot(ShotPath("shot-before-run.png").string());
    cv::Mat during;
    std::vector<wxRect> vRows;
    const int nShotAtRow = 4;
    panel->onRow = [&](int nRows) {
        if (nRows != nShotAtRow)
            return;
        during = TakeScreenshot(ShotPath("shot-during-run.png").string());
        for (wxWindow* pRow : FindChild<ClTestResultsPanel>(*panel)->GetChildren())
            vRows.push_back(pRow->GetScreenRect());
    };
    Start();
    ASSERT_EQ(nRuns, 1);
    ASSERT_FALSE(during.empty());
    ASSERT_EQ(vRows.size(), static_cast<size_t>(nShotAtRow));

    for (size_t i = 0; i < vRows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const wxRect& row = vRows[i];
        // Between the icon and the text only the row's own background shows.
        const int nBackground = i % 2 == 0 ? 255 : 192;
        EXPECT_TRUE(IsGrey(during.at<cv::Vec3b>(row.y + 15, row.x + 32), nBackground));
        EXPECT_GT(CountPixels(during, wxRect(row.x + 40, row.y + 6, row.width - 40, 18),
                              [](const cv::Vec3b& bgr) { return Luma(bgr) < 100; }),
                  15)
            << "no text drawn";
        EXPECT_GT(CountPixels(during, wxRect(row.x, row.y + 3, 24, 24),
                              [](const cv::Vec3b& bgr) {
                                  return std::max({bgr[0], bgr[1], bgr[2]}) - std::min({bgr[0], bgr[1], bgr[2]}) > 80;
                              }),
                  30)
            << "no icon drawn";
    }

    // The gauge's fill has left its start and not reached its end.
    const wxRect gauge = FindChild<wxGauge>(*panel)->GetScreenRect();
    const auto isFill = [](const cv::Vec3b& bgr) { return bgr[0] > bgr[2] + 80; };
    EXPECT_EQ(CountPixels(idle, gauge, isFill), 0);
    EXPECT_GT(CountPixels(during, wxRect(gauge.x, gauge.y, gauge.width / 10, gauge.height), isFill), 0);
    EXPECT_EQ(
        CountPixels(during, wxRect(gauge.x + gauge.width * 9 / 10, gauge.y, gauge.width / 10, gauge.height), isFill),
        0);

    // Start's label is dark while it can be clicked and greyed while the run goes on.
    const wxRect start = Button("Start").GetScreenRect().Deflate(3);
    EXPECT_LT(DarkestLuma(idle, start), 90);
    EXPECT_GT(DarkestLuma(during, start), 110);
}

// The run's first step takes its time before it reports anything (the processor's clock is measured):
// from the click on, every control the run leaves deaf looks so.
TEST_F(RunWindowTest, EveryControlLooksOffFromTheClickOn)
{
    // After a first run Result and Directory are on as well.
    Start();
    PumpEvents(500);
    const cv::Mat idle = TakeScreenshot(ShotPath("shot-after-run.png").string());
    cv::Mat atFirstStep;
    onPlatform = [&] { atFirstStep = TakeScreenshot(ShotPath("shot-first-step.png").string()); };
    Start();
    ASSERT_EQ(nRuns, 2);
    ASSERT_FALSE(atFirstStep.empty());

    std::vector<std::pair<std::string, wxRect>> vControls;
    for (const char* szLabel : {"Start", "Exit", "Result", "Directory"})
        vControls.emplace_back(szLabel, Button(szLabel).GetScreenRect().Deflate(3));
    // The path's text: its darkest pixels are the letters.
    vControls.emplace_back("path", FindChild<wxTextCtrl>(*panel)->GetScreenRect().Deflate(4));
    for (const auto& [strName, rect] : vControls) {
        SCOPED_TRACE(strName);
        EXPECT_LT(DarkestLuma(idle, rect), 90);
        EXPECT_GT(DarkestLuma(atFirstStep, rect), 110);
    }
}

TEST_F(RunWindowTest, TheListHasAVisibleEdge)
{
    const cv::Mat shot = TakeScreenshot(ShotPath("shot-idle.png").string());
    const wxRect edge = FindChild<ClTestResultsPanel>(*panel)->GetScreenRect().Inflate(1);
    const auto isLine = [](const cv::Vec3b& bgr) { return Luma(bgr) < 200; };
    const wxRect sides[] = {{edge.x, edge.y, edge.width, 1},
                            {edge.x, edge.GetBottom(), edge.width, 1},
                            {edge.x, edge.y, 1, edge.height},
                            {edge.GetRight(), edge.y, 1, edge.height}};
    for (const wxRect& side : sides) {
        SCOPED_TRACE(std::to_string(side.x) + "," + std::to_string(side.y));
        EXPECT_GE(CountPixels(shot, side, isLine), (side.width + side.height) * 9 / 10);
    }
}

TEST_F(RunWindowTest, ClicksDuringTheRunAreDroppedNotReplayedAfterIt)
{
    panel->onRow = [&](int nRows) {
        if (nRows != 3)
            return;
        const wxPoint start = Centre(Button("Start"));
        const wxPoint exit = Centre(Button("Exit"));
        // A double click on Start, then Exit, all while the run is busy.
        Xdotool({"mousemove", "--sync", std::to_string(start.x), std::to_string(start.y), "click", "--repeat", "2",
                 "--delay", "80", "1", "mousemove", "--sync", std::to_string(exit.x), std::to_string(exit.y), "click",
                 "1"});
        // The next step of the run takes its time, and the input has long arrived.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    Start();
    // Long enough for anything still queued to be handled, a second run included.
    for (int i = 0; i < 5; ++i)
        PumpEvents(200);

    EXPECT_EQ(nRuns, 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(output.Path()), fs::directory_iterator()), 1);
    ASSERT_TRUE(frame) << "the window was closed";
    EXPECT_TRUE(frame->IsShown());
    EXPECT_FALSE(wxPendingDelete.Member(frame.get()));
    EXPECT_TRUE(Button("Start").IsEnabled());
}

// The window manager's close request in the middle of a run ends the run at its next step as "Aborted"
// (a capture may wait long for a finger), with its whole report; from the request on the window's title
// says the run is ending, then the window closes and the program's event loop ends by itself.
TEST_F(RunWindowTest, ACloseDuringTheRunEndsItAtTheNextStepThenClosesTheWindow)
{
    const int nCloseAtRow = 3;
    std::vector<std::string> vRowsAfterClose;
    std::string strTitleAfterClose;
    bool bClosedDuringRun = false;
    panel->onRow = [&](int nRows) {
        if (nRows > nCloseAtRow) {
            vRowsAfterClose.push_back(panel->vRowTexts.back());
            bClosedDuringRun = bClosedDuringRun || !frame || wxPendingDelete.Member(frame.get());
            if (frame && strTitleAfterClose.empty())
                strTitleAfterClose = frame->GetTitle().utf8_string();
        }
        if (nRows != nCloseAtRow)
            return;
        EXPECT_TRUE(SendCloseRequest(kRunWindowTitle));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    bool bTimedOut = false;
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        bTimedOut = true;
        frame->Destroy();
    });
    guard.StartOnce(30000);
    wxTheApp->CallAfter([this] { Press(Button("Start")); });
    // What the program runs once its window is shown; it returns when the last window is gone.
    wxTheApp->OnRun();
    guard.Stop();

    EXPECT_FALSE(bTimedOut) << "the window stayed open after the run";
    EXPECT_FALSE(frame) << "the window was not destroyed";
    EXPECT_EQ(nRuns, 1);
    EXPECT_EQ(strTitleAfterClose, std::string(kRunWindowTitle) + " - Ending the run...");
    // No step after the request: the run's end at once.
    ASSERT_EQ(vRowsAfterClose.size(), 2u);
    EXPECT_EQ(vRowsAfterClose[0], "Aborted");
    EXPECT_TRUE(vRowsAfterClose[1].starts_with("Log: ")) << vRowsAfterClose[1];
    EXPECT_FALSE(bClosedDuringRun) << "the window closed before the run was over";
    const std::vector<fs::path> vRuns(fs::directory_iterator(output.Path()), fs::directory_iterator{});
    ASSERT_EQ(vRuns.size(), 1u);
    const std::string strReport = ReadFileText(vRuns.front() / "ScannerDiagnose.htm");
    EXPECT_NE(strReport.find(">Aborted</font>"), std::string::npos);
    EXPECT_TRUE(strReport.ends_with("</body></html>"));
}

} // namespace
