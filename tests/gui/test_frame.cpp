#include <filesystem>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <wx/textctrl.h>

#include "GuiTestSupport.h"
#include "gui/MainFrame.h"
#include "gui/TestResultsPanel.h"
#include "support/RunFixture.h"
#include "support/TempDir.h"

namespace {

const char* const kTitle = "ZELMORIX Scanner Diagnostic Tool v2.19.0.2414  (x64)";

STPanelServices TestServices()
{
    STPanelServices services;
    services.makePlatform = [] { return MakeTestPlatform().platform; };
    services.launch = [](const std::vector<std::string>&, ProgramFailure) {};
    return services;
}

TEST(MainFrameTest, FixedSizeWindowWithTitleIconsAndThePanelAsItsOnlyChild)
{
    auto* pFrame = new ClMainFrame(TestServices());
    pFrame->Show();
    PumpEvents(50);

    EXPECT_EQ(pFrame->GetTitle().utf8_string(), kTitle);
    EXPECT_EQ(pFrame->GetSize(), wxSize(440, 490));
    EXPECT_FALSE(pFrame->HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(pFrame->HasFlag(wxMAXIMIZE_BOX));
    EXPECT_TRUE(pFrame->HasFlag(wxMINIMIZE_BOX | wxCLOSE_BOX | wxCAPTION | wxSYSTEM_MENU));

    const wxIconBundle& icons = pFrame->GetIcons();
    ASSERT_EQ(icons.GetIconCount(), 5u);
    for (size_t i = 0; i < icons.GetIconCount(); ++i) {
        // The count asserted above keeps i inside this five-entry list. The order matters too:
        // index 2, for example, must be the 48 pixel icon.
        const int nSize = std::vector{16, 32, 48, 64, 128}[i];
        EXPECT_EQ(icons.GetIconByIndex(i).GetSize(), wxSize(nSize, nSize));
    }

    ASSERT_EQ(pFrame->GetChildren().size(), 1u);
    EXPECT_EQ(pFrame->GetChildren().front(), pFrame->GetPanel());
    EXPECT_EQ(pFrame->GetPanel()->GetSize(), pFrame->GetClientSize());

    // Exit closes the frame; a handler that would keep it open is not asked.
    std::vector<bool> vCanVeto;
    // A handler bound here runs before the frame's own. Vetoing a close that allows it would keep
    // the window and fail the checks below; Skip passes a forced close on to the frame, which then
    // destroys itself.
    pFrame->Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent& event) {
        vCanVeto.push_back(event.CanVeto());
        if (event.CanVeto())
            event.Veto();
        else
            event.Skip();
    });
    Press(*FindChild<wxButton>(*pFrame->GetPanel(), "Exit"));
    EXPECT_EQ(vCanVeto, std::vector<bool>{false});
    // Destroying a top-level window only queues it, so the pointer is still valid here. The pump
    // that follows deletes the frame, after which pFrame must not be used.
    EXPECT_TRUE(wxPendingDelete.Member(pFrame));
    PumpEvents(50);
}

// Counts colours and icon-coloured pixels inside a rectangle of a screenshot.
struct STShotFacts
{
    size_t nColours = 0;
    int nGreen = 0;
    int nRed = 0;
};

STShotFacts Examine(const cv::Mat& shot, const wxRect& rect)
{
    STShotFacts facts;
    std::set<int> colours;
    for (int y = rect.y; y < rect.GetBottom(); ++y)
        for (int x = rect.x; x < rect.GetRight(); ++x) {
            const cv::Vec3b bgr = shot.at<cv::Vec3b>(y, x);
            // Packs the three bytes into one number, so that each colour has its own: blue 1,
            // green 2, red 3 gives 66051.
            colours.insert(bgr[0] << 16 | bgr[1] << 8 | bgr[2]);
            // The bytes are widened to int, so adding 60 cannot wrap. Green 120 over red 50 and
            // blue 50 counts, since 120 > 110; with blue at 60 it does not.
            facts.nGreen += bgr[1] > bgr[2] + 60 && bgr[1] > bgr[0] + 60;
            facts.nRed += bgr[2] > bgr[1] + 60 && bgr[2] > bgr[0] + 60;
        }
    facts.nColours = colours.size();
    return facts;
}

// The main window at the top left of the screen after one run into the output folder.
ClMainFrame* ShownFrameAfterARun(const std::filesystem::path& output)
{
    auto* pFrame = new ClMainFrame(TestServices());
    pFrame->Move(0, 0);
    pFrame->Show();
    PumpEvents(100);
    FindChild<wxTextCtrl>(*pFrame->GetPanel())->SetValue(output.string());
    Press(*FindChild<wxButton>(*pFrame->GetPanel(), "Start"));
    return pFrame;
}

TEST(MainFrameTest, ScreenshotAfterARunShowsTheRowsAndTheirIcons)
{
    const TempDir output;
    ClMainFrame* const pFrame = ShownFrameAfterARun(output.Path());
    PumpEvents(300);

    const cv::Mat image = TakeScreenshot(ZX_GUI_SCREENSHOT);
    ASSERT_EQ(image.cols, 1024);
    ASSERT_EQ(image.rows, 768);

    // Release builds of OpenCV do not check the bounds in at(), so the part of the frame off the
    // screen is cut away before the pixels are read.
    const wxRect frame = pFrame->GetScreenRect().Intersect(wxRect(0, 0, image.cols, image.rows));
    const STShotFacts facts = Examine(image, frame);
    EXPECT_GE(facts.nColours, 16u);
    EXPECT_GT(facts.nGreen, 20);
    EXPECT_GT(facts.nRed, 20);
    pFrame->Destroy();
    PumpEvents(50);
}

// Enlarged after a run (by a window manager that ignores the fixed size) and shrunk back, the window
// still shows every row, as wide as the list.
TEST(MainFrameTest, AfterARunEveryRowStaysReachableWhateverTheWindowsSize)
{
    const TempDir output;
    ClMainFrame* const pFrame = ShownFrameAfterARun(output.Path());
    auto& list = *FindChild<ClTestResultsPanel>(*pFrame->GetPanel());
    ASSERT_GT(list.GetCount(), 10);

    // Larger both ways, back to the starting size, then wide but low, so width and height do not
    // only change together.
    const wxSize sizes[] = {{900, 800}, {440, 490}, {1000, 500}};
    for (const wxSize& size : sizes) {
        SCOPED_TRACE(std::to_string(size.x) + "x" + std::to_string(size.y));
        pFrame->SetSize(size);
        PumpEvents(200);
        ASSERT_EQ(pFrame->GetSize(), size);
        if (size == sizes[0])
            TakeScreenshot((std::filesystem::path(ZX_GUI_SCREENSHOT).parent_path() / "shot-resized.png").string());
        ExpectEveryRowReachableAndAsWideAsTheList(list);
    }
    pFrame->Destroy();
    PumpEvents(50);
}

} // namespace
