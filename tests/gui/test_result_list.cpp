#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include "GuiTestSupport.h"
#include "gui/ImagePanel.h"
#include "gui/TestResultsPanel.h"

namespace fs = std::filesystem;

namespace {

wxImage SolidImage(int nWidth, int nHeight, unsigned char r, unsigned char g, unsigned char b)
{
    wxImage image(nWidth, nHeight);
    image.SetRGB(wxRect(0, 0, nWidth, nHeight), r, g, b);
    return image;
}

// The text's width in the label's font.
int TextWidth(const wxStaticText& label, const std::string& strText)
{
    int nWidth = 0;
    const wxFont font = label.GetFont();
    label.GetTextExtent(wxString::FromUTF8(strText), &nWidth, nullptr, nullptr, nullptr, &font);
    return nWidth;
}

// The rightmost column of the screen rectangle that holds a dark (text) pixel, -1 when none does.
int RightmostInk(const cv::Mat& shot, const wxRect& rect)
{
    int nRight = -1;
    for (int y = rect.y; y <= rect.GetBottom(); ++y)
        for (int x = rect.x; x <= rect.GetRight(); ++x) {
            const cv::Vec3b& bgr = shot.at<cv::Vec3b>(y, x);
            if ((bgr[0] + bgr[1] + bgr[2]) / 3 < 100)
                nRight = std::max(nRight, x);
        }
    return nRight;
}

// A shown frame that owns the window under test and is destroyed with the test. The window goes on
// a panel of its own, so that the frame does not stretch it over its whole client area.
class FrameTest : public ::testing::Test
{
protected:
    FrameTest()
        : m_pFrame(new wxFrame(nullptr, wxID_ANY, "test", wxPoint(0, 0), wxSize(440, 490))),
          m_pHolder(new wxPanel(m_pFrame))
    {}
    // The frame goes while the fixture, which its handlers may use, still exists.
    ~FrameTest() override
    {
        m_pFrame->Destroy();
        PumpEvents(20);
    }

    wxWindow& Frame() { return *m_pHolder; }
    void Show() { m_pFrame->Show(); }

private:
    wxFrame* m_pFrame;
    wxPanel* m_pHolder;
};

class ResultListTest : public FrameTest
{
protected:
    ResultListTest() : list(new ClTestResultsPanel(&Frame()))
    {
        list->SetSize(wxSize(400, 200));
        Show();
        PumpEvents(50);
    }

    std::vector<wxWindow*> Rows() const { return {list->GetChildren().begin(), list->GetChildren().end()}; }

    // A row of a text too long for the list, cut as asked, and on the same white two rows below, one of
    // the part of that text that is to show; the screen with both, saved under the name.
    struct STCutRow
    {
        const wxStaticText* pCut = nullptr;
        const wxStaticText* pPart = nullptr;
        std::string strShot;
        cv::Mat shot;
    };
    STCutRow ShowCutRowAndPart(const std::string& strLong, ClTestResultsPanel::ECut nCut, const std::string& strPart,
                               const std::string& strShotName)
    {
        const wxImage icon = SolidImage(48, 48, 255, 160, 0);
        list->AddResult(strLong, icon, nCut);
        list->AddResult("between", icon);
        list->AddResult(strPart, icon);
        PumpEvents(100);
        STCutRow shown;
        shown.strShot = (fs::path(ZX_GUI_SCREENSHOT).parent_path() / strShotName).string();
        shown.shot = TakeScreenshot(shown.strShot);
        const std::vector<wxWindow*> rows = Rows();
        if (rows.size() == 3) {
            shown.pCut = FindChild<wxStaticText>(*rows[0]);
            shown.pPart = FindChild<wxStaticText>(*rows[2]);
        }
        return shown;
    }

    ClTestResultsPanel* list;
};

TEST_F(ResultListTest, RowsStackAlternateAndKeepTheNewestInView)
{
    const wxImage icon = SolidImage(48, 48, 0, 160, 0);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        list->AddResult("row " + std::to_string(i) + " \xC3\xA4", icon);
        const std::vector<wxWindow*> rows = Rows();
        ASSERT_EQ(rows.size(), static_cast<size_t>(i + 1));
        wxWindow* pRow = rows.back();

        EXPECT_EQ(list->CalcUnscrolledPosition(pRow->GetPosition()), wxPoint(5, 30 * i + 5));
        EXPECT_EQ(pRow->GetSize(), wxSize(list->GetClientSize().x - 10, 30));
        EXPECT_EQ(pRow->GetBackgroundColour(), i % 2 == 0 ? wxColour(255, 255, 255) : wxColour(192, 192, 192));
        // The toolkit reports at least the client area.
        EXPECT_EQ(list->GetVirtualSize(),
                  wxSize(list->GetClientSize().x, std::max(30 * i + 35, list->GetClientSize().y)));

        // The newest row lies wholly inside the visible part of the list.
        const wxRect visible(wxPoint(0, 0), list->GetClientSize());
        EXPECT_TRUE(visible.Contains(wxRect(pRow->GetPosition(), pRow->GetSize())))
            << "row at " << pRow->GetPosition().y << ", client height " << visible.height;

        const auto* pIcon = FindChild<ClImagePanel>(*pRow);
        ASSERT_NE(pIcon, nullptr);
        EXPECT_EQ(pIcon->GetPosition(), wxPoint(0, 3));
        EXPECT_EQ(pIcon->GetSize(), wxSize(24, 24));
        EXPECT_EQ(pIcon->GetBackgroundColour(), pRow->GetBackgroundColour());
        EXPECT_DOUBLE_EQ(pIcon->GetScale(), 0.5);
        const auto* pText = FindChild<wxStaticText>(*pRow);
        ASSERT_NE(pText, nullptr);
        EXPECT_EQ(pText->GetPosition(), wxPoint(40, 8));
        EXPECT_EQ(pText->GetLabelText().utf8_string(), "row " + std::to_string(i) + " \xC3\xA4");
        EXPECT_EQ(pText->GetFont().GetPointSize(), 9);
    }
    EXPECT_GT(list->GetViewStart().y, 0);
    EXPECT_EQ(list->GetCount(), 12);
}

TEST_F(ResultListTest, ATextWiderThanItsRowEndsInsideItAndHasTheWholeTextAsTooltip)
{
    const wxImage icon = SolidImage(48, 48, 0, 160, 0);
    const std::string strShort = "Device found";
    const std::string strLong = "Output folder: /home/operator/" + std::string(60, 'd') + "/2024-05-06_07-08-09-1";
    list->AddResult(strShort, icon);
    list->AddResult(strLong, icon);
    PumpEvents(50);

    const std::vector<wxWindow*> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    const auto* pShort = FindChild<wxStaticText>(*rows[0]);
    const auto* pLong = FindChild<wxStaticText>(*rows[1]);
    EXPECT_EQ(pShort->GetToolTipText(), wxString());
    EXPECT_FALSE(pShort->HasFlag(wxST_ELLIPSIZE_END));

    // The label keeps the whole text; the row shows its beginning and cuts the end.
    EXPECT_EQ(pLong->GetLabelText().utf8_string(), strLong);
    EXPECT_EQ(pLong->GetToolTipText().utf8_string(), strLong);
    EXPECT_TRUE(pLong->HasFlag(wxST_ELLIPSIZE_END));
    EXPECT_EQ(pLong->GetPosition(), wxPoint(40, 8));
    EXPECT_LE(pLong->GetRect().GetRight(), rows[1]->GetClientSize().x - 5);
    EXPECT_GT(pLong->GetSize().x, 200);
}

// An "&" is shown as written, never taken for a mnemonic: in a row that fits, in one cut at its end
// and in its tooltip.
TEST_F(ResultListTest, AnAmpersandIsShownAsWritten)
{
    const std::string strAmpersands(12, '&');
    const std::string strFits = "Output folder: /tmp/R&D";
    const std::string strCut = "Output folder: /home/operator/R&D/" + std::string(60, 'd') + "/Q&A run";
    for (const std::string& strText : {strFits, strCut, strAmpersands})
        list->AddResult(strText, SolidImage(48, 48, 0, 160, 0));
    PumpEvents(100);
    const cv::Mat shot = TakeScreenshot((fs::path(ZX_GUI_SCREENSHOT).parent_path() / "shot-ampersand.png").string());

    const std::vector<wxWindow*> rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    const auto* pFits = FindChild<wxStaticText>(*rows[0]);
    EXPECT_FALSE(pFits->HasFlag(wxST_ELLIPSIZE_END));
    EXPECT_EQ(pFits->GetLabelText().utf8_string(), strFits);
    const auto* pCut = FindChild<wxStaticText>(*rows[1]);
    EXPECT_TRUE(pCut->HasFlag(wxST_ELLIPSIZE_END));
    EXPECT_EQ(pCut->GetLabelText().utf8_string(), strCut);
    EXPECT_EQ(pCut->GetToolTipText().utf8_string(), strCut);

    // On screen the row of ampersands is as wide as all of them: read as mnemonics, half would show.
    const auto* pAmpersands = FindChild<wxStaticText>(*rows[2]);
    EXPECT_EQ(pAmpersands->GetLabelText().utf8_string(), strAmpersands);
    const int nWidth = TextWidth(*pAmpersands, strAmpersands);
    const wxRect text = pAmpersands->GetScreenRect();
    EXPECT_NEAR(RightmostInk(shot, text) - text.x + 1, nWidth, nWidth / 5);
}

// A row too long for the list shows how it begins: which device, and that it was not tested. On screen
// its left part looks as a row holding only that beginning does; a row cut at its start would show an
// ellipsis and the end of the text there instead.
TEST_F(ResultListTest, ARowTooLongForTheListShowsItsBeginning)
{
    const std::string strBeginning = "KM1 5a4d:0011 (SN K-1) was not tested";
    const std::string strLong = strBeginning +
                                ": none of its tests ran, as they need libzxkm1.so, not found on the loader's path; a "
                                "copy is in /opt/zelmorix/lib: add that folder to LD_LIBRARY_PATH or to a file in "
                                "/etc/ld.so.conf.d";
    const STCutRow shown = ShowCutRowAndPart(strLong, ClTestResultsPanel::ECut::eEnd, strBeginning, "shot-cut-row.png");
    ASSERT_NE(shown.pCut, nullptr);
    ASSERT_EQ(shown.pCut->GetToolTipText().utf8_string(), strLong);
    ASSERT_EQ(shown.pPart->GetToolTipText(), wxString()) << "the beginning alone must fit its row";

    // The beginning less its last letters, which may stand closer to the ":" that follows in the long text.
    const int nWidth = TextWidth(*shown.pPart, strBeginning) - 10;
    const wxRect cut = shown.pCut->GetScreenRect();
    const wxRect beginning = shown.pPart->GetScreenRect();
    ASSERT_GT(nWidth, 100);
    ASSERT_LE(nWidth, cut.width);
    const int nHeight = std::min(cut.height, beginning.height);
    const cv::Mat shownCut = shown.shot(cv::Rect(cut.x, cut.y, nWidth, nHeight));
    const cv::Mat shownBeginning = shown.shot(cv::Rect(beginning.x, beginning.y, nWidth, nHeight));

    double dDarkest = 0;
    cv::minMaxLoc(shownBeginning.reshape(1), &dDarkest);
    ASSERT_LT(dDarkest, 100) << "no text where the short row's text should be";
    EXPECT_LE(cv::norm(shownCut, shownBeginning, cv::NORM_INF), 48)
        << "the cut row does not begin as its text does (see " << shown.strShot << ")";
}

// A row cut in its middle (the one naming the run folder) shows how it ends: at its right it looks as a
// row holding only that end does. A row cut at its end would show its middle and an ellipsis there.
TEST_F(ResultListTest, ARowCutInItsMiddleShowsItsEnd)
{
    const std::string strEnd = "20261216-140631";
    const std::string strLong = "Log: /home/operator/" + std::string(60, 'd') + "/ZelmorixDiagnostic/" + strEnd;
    const STCutRow shown =
        ShowCutRowAndPart(strLong, ClTestResultsPanel::ECut::eMiddle, strEnd, "shot-middle-cut-row.png");
    ASSERT_NE(shown.pCut, nullptr);
    ASSERT_EQ(shown.pCut->GetToolTipText().utf8_string(), strLong);
    ASSERT_EQ(shown.pPart->GetToolTipText(), wxString()) << "the end alone must fit its row";
    EXPECT_EQ(shown.pCut->GetLabelText().utf8_string(), strLong);
    EXPECT_LE(shown.pCut->GetRect().GetRight(), shown.pCut->GetParent()->GetClientSize().x - 5);

    // The end less its first letter, which may stand closer to the "/" before it in the long text, up to
    // the rightmost text in each row.
    const int nWidth = TextWidth(*shown.pPart, strEnd) - 10;
    const wxRect cut = shown.pCut->GetScreenRect();
    const wxRect end = shown.pPart->GetScreenRect();
    const int nCutRight = RightmostInk(shown.shot, cut);
    const int nEndRight = RightmostInk(shown.shot, end);
    ASSERT_GT(nWidth, 50);
    ASSERT_GE(nEndRight - nWidth + 1, end.x) << "no text where the short row's text should be";
    ASSERT_GE(nCutRight - nWidth + 1, cut.x);
    const int nHeight = std::min(cut.height, end.height);
    const cv::Mat shownEnd = shown.shot(cv::Rect(nEndRight - nWidth + 1, end.y, nWidth, nHeight));
    // Letters may stand a pixel apart where the text was laid out around an ellipsis.
    double dBest = 255;
    for (const int nShift : {-1, 0, 1}) {
        const cv::Mat shownCut = shown.shot(cv::Rect(nCutRight - nWidth + 1 + nShift, cut.y, nWidth, nHeight));
        dBest = std::min(dBest, cv::norm(shownCut, shownEnd, cv::NORM_INF));
    }
    EXPECT_LE(dBest, 48) << "the cut row does not end as its text does (see " << shown.strShot << ")";
}

// Whatever size the list takes after its rows came (a window enlarged, then shrunk back), each row can be
// scrolled wholly into view, and the rows span the list's client width less the margins; a text cut at
// its end takes the room its row gains.
TEST_F(ResultListTest, AfterAnyResizeEveryRowCanBeScrolledIntoViewAndSpansTheList)
{
    const wxImage icon = SolidImage(48, 48, 0, 160, 0);
    const int nRows = 12;
    for (int i = 0; i + 1 < nRows; ++i)
        list->AddResult("row " + std::to_string(i), icon);
    list->AddResult("Output folder: /home/operator/" + std::string(60, 'd') + "/2024-05-06_07-08-09-1", icon);
    PumpEvents(50);

    const wxSize sizes[] = {{880, 600}, {400, 200}, {1180, 300}, {300, 95}, {400, 200}, {880, 600}};
    for (const wxSize& size : sizes) {
        SCOPED_TRACE(std::to_string(size.x) + "x" + std::to_string(size.y));
        list->SetSize(size);
        PumpEvents(50);
        ExpectEveryRowReachableAndAsWideAsTheList(*list);
        const std::vector<wxWindow*> rows = Rows();
        ASSERT_EQ(rows.size(), static_cast<size_t>(nRows));
        const auto* pCut = FindChild<wxStaticText>(*rows.back());
        EXPECT_TRUE(pCut->HasFlag(wxST_ELLIPSIZE_END));
        EXPECT_EQ(pCut->GetRect().GetRight(), rows.back()->GetClientSize().x - 6);
    }
}

TEST_F(ResultListTest, ClearStartsAgainAtTheTopWithAWhiteRow)
{
    const wxImage icon = SolidImage(48, 48, 200, 0, 0);
    for (int i = 0; i < 9; ++i)
        list->AddResult("old", icon);
    list->Clear();
    EXPECT_TRUE(list->GetChildren().empty());
    EXPECT_EQ(list->GetCount(), 0);

    list->AddResult("new", icon);
    const std::vector<wxWindow*> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->GetPosition(), wxPoint(5, 5));
    EXPECT_EQ(rows[0]->GetBackgroundColour(), wxColour(255, 255, 255));
    EXPECT_EQ(list->GetViewStart(), wxPoint(0, 0));
}

class ImagePanelTest : public FrameTest
{
protected:
    ImagePanelTest() : panel(new ClImagePanel(&Frame()))
    {
        panel->SetSize(wxSize(24, 24));
        Show();
        PumpEvents(50);
        // The count is shared, not a member: the frame may still paint while the fixture goes.
        panel->Bind(wxEVT_PAINT, [pPaints = pPaints](wxPaintEvent& event) {
            ++*pPaints;
            event.Skip();
        });
    }

    // Paints that arrive while the event loop runs for a moment.
    int PaintsAfter(const std::function<void()>& action)
    {
        PumpEvents(30);
        *pPaints = 0;
        action();
        PumpEvents(80);
        return *pPaints;
    }

    ClImagePanel* panel;
    std::shared_ptr<int> pPaints = std::make_shared<int>(0);
};

TEST_F(ImagePanelTest, SetScaleMakesABitmapOnlyForANewScaleAboveOneHundredthAndRefreshesAlways)
{
    panel->SetImage(SolidImage(48, 48, 0, 0, 255));
    ASSERT_DOUBLE_EQ(panel->GetScale(), 0.5);

    struct STCase
    {
        double dScale;
        bool bNewBitmap;
        wxSize bitmapSize;
    };
    const STCase cases[] = {
        {0.5, false, {24, 24}},          {0.01, false, {24, 24}}, {0.005, false, {24, 24}}, {-1.0, false, {24, 24}},
        {std::nan(""), false, {24, 24}}, {1.0, true, {48, 48}},   {1.0, false, {48, 48}},   {0.25, true, {12, 12}},
        {0.011, false, {12, 12}}, // 48 x 0.011 truncates to nothing: no bitmap is made of it
    };
    for (const STCase& c : cases) {
        SCOPED_TRACE(c.dScale);
        bool bResult = false;
        EXPECT_GE(PaintsAfter([&] { bResult = panel->SetScale(c.dScale, true); }), 1);
        EXPECT_EQ(bResult, c.bNewBitmap);
        EXPECT_EQ(panel->GetScaledBitmap().GetSize(), c.bitmapSize);
    }
}

TEST_F(ImagePanelTest, FitsByTheSmallerRatioAndTakesEveryNewImage)
{
    struct STCase
    {
        wxSize image;
        double dScale;
        wxSize bitmap;
    };
    // The second image has the size of the first, so its scale is unchanged: it must still be shown.
    const STCase cases[] = {{{100, 50}, 0.24, {24, 12}}, {{100, 50}, 0.24, {24, 12}}, {{30, 120}, 0.2, {6, 24}}};
    unsigned char nBlue = 10;
    for (const STCase& c : cases) {
        SCOPED_TRACE(nBlue);
        panel->SetImage(SolidImage(c.image.x, c.image.y, 0, 0, nBlue));
        EXPECT_DOUBLE_EQ(panel->GetScale(), c.dScale);
        ASSERT_EQ(panel->GetScaledBitmap().GetSize(), c.bitmap);
        EXPECT_EQ(panel->GetScaledBitmap().ConvertToImage().GetBlue(0, 0), nBlue);
        nBlue += 100;
    }

    // A size change refits; the event goes no further than the panel.
    panel->SetSize(wxSize(60, 60));
    EXPECT_DOUBLE_EQ(panel->GetScale(), 0.5);
    EXPECT_EQ(panel->GetScaledBitmap().GetSize(), wxSize(15, 60));
}

TEST_F(ImagePanelTest, WithoutAnImageOnlyTheBackgroundChanges)
{
    EXPECT_FALSE(panel->SetScale(1.0, true));
    panel->SetSize(wxSize(50, 50));
    EXPECT_FALSE(panel->GetScaledBitmap().IsOk());
    EXPECT_DOUBLE_EQ(panel->GetScale(), 0.0);
}

} // namespace
