#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <pwd.h>
#include <unistd.h>
#include <wx/arrstr.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "GuiTestSupport.h"
#include "gui/ImagePanel.h"
#include "gui/OpenCVImageHandler.h"
#include "gui/ScannerDiagnosticPanel.h"
#include "gui/TestResultsPanel.h"
#include "gui/resources/EmbeddedImages.h"
#include "support/RunFixture.h"
#include "support/RunFixtureProcess.h"
#include "support/ScopedVariable.h"
#include "support/TempDir.h"
#include "support/WorkingFolder.h"

namespace fs = std::filesystem;

namespace {

using Seen = ClDialogAnswerer::STSeen;

// The panel with what it reports kept, and the state of its controls seen from inside each report.
class ClWatchedPanel : public ClScannerDiagnosticPanel
{
public:
    using ClScannerDiagnosticPanel::ClScannerDiagnosticPanel;

    void Report(std::string strMessage, EDiagResult nResult) override
    {
        bool bAnyEnabled = false;
        for (wxWindow* pChild : GetChildren())
            if (dynamic_cast<wxButton*>(pChild) != nullptr || dynamic_cast<wxTextCtrl*>(pChild) != nullptr)
                bAnyEnabled = bAnyEnabled || pChild->IsEnabled();
        bControlEnabledDuringRun = bControlEnabledDuringRun || bAnyEnabled;
        if (!strMessage.empty())
            vTexts.push_back(strMessage);
        ClScannerDiagnosticPanel::Report(std::move(strMessage), nResult);
        if (onReported)
            onReported();
    }

    std::vector<std::string> vTexts;
    bool bControlEnabledDuringRun = false;
    std::function<void()> onReported;
};

// A box's text with the line breaks and blanks of its wrapping taken out.
std::vector<Seen> Flat(std::vector<Seen> vSeen)
{
    for (Seen& seen : vSeen)
        std::erase_if(seen.strMessage, [](char c) { return c == ' ' || c == '\n'; });
    return vSeen;
}

Seen Ask(const fs::path& folder)
{
    return {"Output directory " + folder.string() + " does not exist. Create directory?", "Create output directory"};
}

bool SameImage(const wxImage& a, const wxImage& b)
{
    if (a.GetSize() != b.GetSize() || a.HasAlpha() != b.HasAlpha())
        return false;
    const size_t nPixels = static_cast<size_t>(a.GetWidth()) * a.GetHeight();
    return std::equal(a.GetData(), a.GetData() + 3 * nPixels, b.GetData()) &&
           (!a.HasAlpha() || std::equal(a.GetAlpha(), a.GetAlpha() + nPixels, b.GetAlpha()));
}

class PanelTest : public ::testing::Test
{
protected:
    PanelTest() : m_pFrame(new wxFrame(nullptr, wxID_ANY, "test", wxPoint(0, 0), wxSize(440, 490)))
    {
        STPanelServices services;
        services.makePlatform = [this] {
            if (bPlatformFails)
                throw std::runtime_error("no platform for this run");
            return MakeTestPlatform().platform;
        };
        services.launch = [this](const std::vector<std::string>& vArgs, ProgramFailure onFailure) {
            vLaunched.push_back(vArgs);
            vFailureHandlers.push_back(std::move(onFailure));
        };
        panel = new ClWatchedPanel(m_pFrame, std::move(services));
        m_pFrame->Show();
        PumpEvents(50);
    }
    // The frame goes while the fixture, which the panel's services use, still exists.
    ~PanelTest() override
    {
        m_pFrame->Destroy();
        PumpEvents(20);
    }

    wxButton& Button(const std::string& strLabel)
    {
        auto* pButton = FindChild<wxButton>(*panel, strLabel);
        if (pButton == nullptr)
            throw std::logic_error("no button " + strLabel);
        return *pButton;
    }
    wxGauge& Gauge() { return *FindChild<wxGauge>(*panel); }
    wxTextCtrl& PathEntry() { return *FindChild<wxTextCtrl>(*panel); }
    ClTestResultsPanel& Results() { return *FindChild<ClTestResultsPanel>(*panel); }

    std::vector<std::string> RowTexts()
    {
        std::vector<std::string> vTexts;
        for (wxWindow* pRow : Results().GetChildren())
            vTexts.push_back(FindChild<wxStaticText>(*pRow)->GetLabelText().utf8_string());
        return vTexts;
    }
    const wxImage& RowIcon(size_t nRow) { return FindChild<ClImagePanel>(*Results().GetChildren()[nRow])->GetImage(); }

    // Start pressed with the entry set to the path; every dialog answered with the answer.
    std::vector<Seen> Start(const std::string& strPath, int nAnswer)
    {
        PathEntry().SetValue(wxString::FromUTF8(strPath));
        ClDialogAnswerer answerer(nAnswer);
        Press(Button("Start"));
        return answerer.vSeen;
    }

    ClWatchedPanel* panel;
    bool bPlatformFails = false;
    std::vector<std::vector<std::string>> vLaunched;
    std::vector<ProgramFailure> vFailureHandlers;
    TempDir output;

private:
    wxFrame* m_pFrame;
};

TEST_F(PanelTest, ReportStepsTheGaugeAndAddsARowWithTheIconOfItsResult)
{
    const wxImage ok = LoadEmbeddedImage(EmbeddedImages::OkIcon());
    const wxImage error = LoadEmbeddedImage(EmbeddedImages::ErrorIcon());
    const wxImage warning = LoadEmbeddedImage(EmbeddedImages::WarningIcon());
    struct STCase
    {
        std::string strText;
        EDiagResult nResult;
        const wxImage* pIcon; // null: no row
    };
    const STCase cases[] = {{"", 0, nullptr},         {"passed", 0, &ok},   {"failed", 1, &error},
                            {"warning", 2, &warning}, {"n/a", 3, &warning}, {"", 1, nullptr},
                            {"code", -101, &warning}, {"\xC3\xBC", 0, &ok}};
    int nStep = 0;
    std::vector<std::string> vExpectedRows;
    for (const STCase& c : cases) {
        SCOPED_TRACE(c.strText + " " + std::to_string(c.nResult));
        panel->Report(c.strText, c.nResult);
        EXPECT_EQ(Gauge().GetValue(), ++nStep);
        if (c.pIcon == nullptr)
            continue;
        vExpectedRows.push_back(c.strText);
        ASSERT_EQ(RowTexts(), vExpectedRows);
        EXPECT_TRUE(SameImage(RowIcon(vExpectedRows.size() - 1), *c.pIcon));
    }
    // The gauge stops at its range (30 before the first run), however many statuses arrive.
    for (int i = 0; i < 40; ++i)
        panel->Report("", 0);
    EXPECT_EQ(Gauge().GetRange(), 30);
    EXPECT_EQ(Gauge().GetValue(), 30);
}

TEST_F(PanelTest, StartChecksTheOutputPathBeforeAnyRun)
{
    const std::string strFile = output.WriteFile("file.txt", "x").string();
    const fs::path missing = output.Path() / "a" / "b";
    const Seen invalid{"No valid directory entered.", "Message"};

    EXPECT_EQ(Start(strFile, wxID_YES), std::vector<Seen>{invalid});
    // Below a file: a missing path that cannot be created, refused before the question.
    EXPECT_EQ(Flat(Start(strFile + "/sub", wxID_YES)),
              Flat({{"Unable to create the output folder " + strFile + "/sub: " + strFile + " is a file, not a folder",
                     "Output folder"}}));

    EXPECT_EQ(Flat(Start(missing.string(), wxID_NO)), Flat({Ask(missing)}));
    EXPECT_FALSE(fs::exists(output.Path() / "a"));

    // An empty entry names no folder to ask about.
    EXPECT_EQ(Start("", wxID_YES), (std::vector<Seen>{{"No output folder was given.", "Output folder"}}));

    // None of these started a run.
    EXPECT_TRUE(Results().GetChildren().empty());
    EXPECT_TRUE(panel->vTexts.empty());
    EXPECT_FALSE(Button("Result").IsEnabled());

    // Yes creates the folder with its parents, then the run follows.
    EXPECT_EQ(Flat(Start(missing.string(), wxID_YES)), Flat({Ask(missing)}));
    EXPECT_TRUE(fs::is_directory(missing));
    EXPECT_FALSE(panel->vTexts.empty());
    EXPECT_TRUE(fs::exists(panel->GetRunFolder() / "ScannerDiagnose.htm"));
    EXPECT_EQ(panel->GetRunFolder().parent_path(), missing);
}

TEST_F(PanelTest, StartRunsOneDiagnosticRunAndListsItsStatuses)
{
    const fs::path outputFolder = output.Path() / "folder with blanks";
    fs::create_directory(outputFolder);
    EXPECT_TRUE(Start(outputFolder.string(), wxID_OK).empty());

    const fs::path runFolder = panel->GetRunFolder();
    EXPECT_EQ(runFolder.parent_path(), outputFolder);
    for (const char* szFile : {"Statuslog.txt", "Debuglog.txt", "ScannerDiagnose.htm"})
        EXPECT_TRUE(fs::is_regular_file(runFolder / szFile)) << szFile;
    ASSERT_GT(panel->vTexts.size(), 5u);
    EXPECT_EQ(RowTexts(), panel->vTexts);
    EXPECT_EQ(Gauge().GetRange(), 14);
    EXPECT_EQ(Gauge().GetValue(), 14);
    EXPECT_FALSE(panel->bControlEnabledDuringRun);
    for (const char* szLabel : {"Result", "Directory", "Start", "Exit", "..."})
        EXPECT_TRUE(Button(szLabel).IsEnabled()) << szLabel;
    EXPECT_TRUE(PathEntry().IsEnabled());

    Press(Button("Result"));
    Press(Button("Directory"));
    const std::vector<std::vector<std::string>> vExpected{{"xdg-open", (runFolder / "ScannerDiagnose.htm").string()},
                                                          {"xdg-open", runFolder.string()}};
    EXPECT_EQ(vLaunched, vExpected);

    // A run that fails before it starts: one red row, the message, Result and Directory off again.
    bPlatformFails = true;
    panel->vTexts.clear();
    const std::vector<Seen> seen = Start(outputFolder.string(), wxID_OK);
    EXPECT_EQ(seen, (std::vector<Seen>{{"An error occurred during test runs: \nno platform for this run", "Message"}}));
    EXPECT_EQ(RowTexts(), std::vector<std::string>{"Error"});
    EXPECT_TRUE(SameImage(RowIcon(0), LoadEmbeddedImage(EmbeddedImages::ErrorIcon())));
    EXPECT_FALSE(Button("Result").IsEnabled());
    EXPECT_FALSE(Button("Directory").IsEnabled());
    EXPECT_TRUE(Button("Start").IsEnabled());
    EXPECT_TRUE(PathEntry().IsEnabled());
    EXPECT_EQ(panel->GetRunFolder(), runFolder);
    EXPECT_EQ(Gauge().GetValue(), 1);
}

// At the window's size the last row of a run, "Log: <run folder>", is too long for the list: it gives way
// in its middle, so that the run folder's own name stays in view. Every other row, a device's too, is cut
// at its end and keeps its start.
TEST_F(PanelTest, TheLogRowKeepsTheRunFoldersNameInView)
{
    const fs::path outputFolder = output.Path() / std::string(60, 'o');
    fs::create_directory(outputFolder);
    EXPECT_TRUE(Start(outputFolder.string(), wxID_OK).empty());
    panel->Report("KM1 5a4d:0011 (SN K-1) was not tested: none of its tests ran, as they need libzxkm1.so, not "
                  "found on the loader's path",
                  eDiagFailed);

    const std::vector<wxWindow*> rows(Results().GetChildren().begin(), Results().GetChildren().end());
    ASSERT_GT(rows.size(), 2u);
    const auto cutOf = [](const wxWindow* pRow) {
        return FindChild<wxStaticText>(*pRow)->GetWindowStyleFlag() &
               (wxST_ELLIPSIZE_START | wxST_ELLIPSIZE_MIDDLE | wxST_ELLIPSIZE_END);
    };
    const wxWindow* pLog = rows[rows.size() - 2];
    ASSERT_EQ(FindChild<wxStaticText>(*pLog)->GetLabelText().utf8_string(), "Log: " + panel->GetRunFolder().string());
    EXPECT_EQ(cutOf(pLog), wxST_ELLIPSIZE_MIDDLE);
    EXPECT_EQ(cutOf(rows.back()), wxST_ELLIPSIZE_END);
    for (size_t i = 0; i + 2 < rows.size(); ++i)
        EXPECT_NE(cutOf(rows[i]), wxST_ELLIPSIZE_MIDDLE) << RowTexts()[i];
}

// The working folder the program starts in, a folder of the test's own, made before the panel.
struct STStartFolder
{
    TempDir start;
    ClWorkingFolder here{start.Path()};
};

// The panel of a program started in a folder of the test's own: a relative output path is taken from there.
class PanelStartedInTest : protected STStartFolder, public PanelTest
{};

// A relative output path reaches xdg-open absolute, one that begins with "-" (an option to it) included.
TEST_F(PanelStartedInTest, ResultAndDirectoryHandOverAbsolutePaths)
{
    for (const char* szOutput : {"-out", "plain"}) {
        SCOPED_TRACE(szOutput);
        fs::create_directory(szOutput);
        EXPECT_TRUE(Start(szOutput, wxID_OK).empty());
        ASSERT_EQ(panel->GetRunFolder().parent_path(), start.Path() / szOutput);
        const fs::path runFolder = panel->GetRunFolder();
        vLaunched.clear();
        Press(Button("Result"));
        Press(Button("Directory"));
        const std::vector<std::vector<std::string>> vExpected{
            {"xdg-open", (runFolder / "ScannerDiagnose.htm").string()}, {"xdg-open", runFolder.string()}};
        EXPECT_EQ(vLaunched, vExpected);
    }
}

// A leading "~" in the entry is the home folder, as the proposed folder finds it, not a folder named "~"
// below the working folder; the question names the folder absolute.
TEST_F(PanelStartedInTest, LeadingTildeInThePathIsTheHomeFolder)
{
    const TempDir home;
    const ClScopedVariable homeVariable("HOME", home.Path().string());
    EXPECT_EQ(Flat(Start("~/x", wxID_NO)), Flat({Ask(home.Path() / "x")}));
    EXPECT_EQ(Flat(Start("~user", wxID_NO)), Flat({Ask(start.Path() / "~user")}));
    EXPECT_EQ(Flat(Start("~/x", wxID_YES)), Flat({Ask(home.Path() / "x")}));
    EXPECT_EQ(panel->GetRunFolder().parent_path(), home.Path() / "x");
    EXPECT_TRUE(fs::exists(panel->GetRunFolder() / "ScannerDiagnose.htm"));
    EXPECT_TRUE(fs::is_empty(start.Path()));
}

// A library that moves the process's working folder during a run (to find its files beside it): the
// next run's relative output folder is still the one below the folder the program started in.
TEST_F(PanelStartedInTest, ARelativeOutputFolderStaysWhereTheProgramStarted)
{
    fs::create_directory("out");
    EXPECT_TRUE(Start("out", wxID_OK).empty());
    const TempDir elsewhere;
    fs::create_directory(elsewhere.Path() / "out");
    here.MoveTo(elsewhere.Path());
    EXPECT_TRUE(Start("out", wxID_OK).empty());

    EXPECT_EQ(panel->GetRunFolder().parent_path(), start.Path() / "out");
    EXPECT_TRUE(fs::exists(panel->GetRunFolder() / "ScannerDiagnose.htm"));
    EXPECT_TRUE(fs::is_empty(elsewhere.Path() / "out"));
}

// A folder no run can use: one line that names it and why, and the gauge no longer full from the run
// before, as if it counted this one.
TEST_F(PanelTest, FolderErrorIsOneLineAndEmptiesTheGauge)
{
    const std::string strFile = output.WriteFile("file.txt", "x").string();
    // The output folder fits in PATH_MAX, its run folder's status log does not.
    constexpr std::size_t kDeepLength = 4090;
    fs::path deep = output.Path();
    while (deep.string().size() < kDeepLength) {
        const std::size_t nLeft = kDeepLength - deep.string().size() - 1;
        deep /= std::string(std::min<std::size_t>(200, nLeft == 201 ? 199 : nLeft), 'd');
    }
    ASSERT_EQ(deep.string().size(), kDeepLength);
    fs::create_directories(deep);

    const std::pair<std::string, std::string> kCases[] = {
        {strFile + "/sub", "Unable to create the output folder " + strFile + "/sub: " + strFile + " is a file, not a folder"},
        {deep.string(),
         "Unable to create the status log " + deep.string() + "/20260305-090807/Statuslog.txt: File name too long"},
    };
    for (const auto& [strPath, strError] : kCases) {
        SCOPED_TRACE(strPath.substr(0, 60));
        EXPECT_TRUE(Start(output.Path().string(), wxID_OK).empty());
        ASSERT_EQ(Gauge().GetValue(), 14);
        const std::vector<Seen> vSeen = Flat(Start(strPath, wxID_YES));
        ASSERT_FALSE(vSeen.empty());
        EXPECT_EQ(vSeen.back(), Flat({{strError, "Output folder"}}).front());
        EXPECT_EQ(Gauge().GetValue(), 0);
        EXPECT_TRUE(Button("Start").IsEnabled());
    }
}

// The opener's failure, told at once or from another thread, is a box naming the report or the folder.
TEST_F(PanelTest, AnOpenerThatFailsIsSaidWithTheReportOrFolderItWasToOpen)
{
    EXPECT_TRUE(Start(output.Path().string(), wxID_OK).empty());
    const fs::path runFolder = panel->GetRunFolder();
    Press(Button("Result"));
    Press(Button("Directory"));
    ASSERT_EQ(vFailureHandlers.size(), 2u);

    const ClDialogAnswerer answerer(wxID_OK);
    vFailureHandlers[0]("could not be started (No such file or directory)");
    std::thread([this] { vFailureHandlers[1]("ended with exit status 4"); }).join();
    for (int nTry = 0; nTry < 40 && answerer.vSeen.size() < 2; ++nTry)
        PumpEvents(50);
    ASSERT_EQ(answerer.vSeen.size(), 2u);
    const std::string strReport = (runFolder / "ScannerDiagnose.htm").string();
    EXPECT_EQ(Unwrapped(answerer.vSeen[0].strMessage),
              Unwrapped("Cannot open the report " + strReport +
                        ": xdg-open could not be started (No such file or directory)."));
    EXPECT_EQ(Unwrapped(answerer.vSeen[1].strMessage),
              Unwrapped("Cannot open the folder " + runFolder.string() + ": xdg-open ended with exit status 4."));
    for (const Seen& seen : answerer.vSeen) {
        EXPECT_EQ(seen.strCaption, "Message");
        // No wider than the window, though it names a long path.
        for (const wxString& strLine : wxSplit(wxString::FromUTF8(seen.strMessage), '\n', '\0'))
            EXPECT_LE(strLine.length(), 40u) << strLine.utf8_string();
    }
}

// A failure told during a run is said once the run is over: a box in the middle of it would wait for a
// click that the run drops.
TEST_F(PanelTest, AnOpenerFailureToldDuringARunIsSaidAfterIt)
{
    EXPECT_TRUE(Start(output.Path().string(), wxID_OK).empty());
    Press(Button("Result"));
    ASSERT_EQ(vFailureHandlers.size(), 1u);

    const ClDialogAnswerer answerer(wxID_OK);
    size_t nSeenDuringRun = 0;
    int nReports = 0;
    panel->onReported = [&] {
        if (++nReports == 2)
            std::thread([this] { vFailureHandlers[0]("ended with exit status 3"); }).join();
        nSeenDuringRun = answerer.vSeen.size();
    };
    RunInsideEventLoop([this] { Press(Button("Start")); });
    panel->onReported = nullptr;
    EXPECT_GT(nReports, 3);
    EXPECT_EQ(nSeenDuringRun, 0u) << answerer.vSeen.front().strMessage;
    ASSERT_EQ(answerer.vSeen.size(), 1u);
    EXPECT_TRUE(answerer.vSeen[0].strMessage.ends_with("exit status 3.")) << answerer.vSeen[0].strMessage;
}

// Answers the question about creating the folder with Yes and lets every other box show itself.
class ClCreateAndShow : public wxModalDialogHook
{
public:
    ClCreateAndShow() { Register(); }

protected:
    int Enter(wxDialog* pDialog) override
    {
        return pDialog->GetTitle() == "Create output directory" ? wxID_YES : wxID_NONE;
    }
    void Exit(wxDialog*) override {}
};

struct STWindowGeometry
{
    int x = 0, y = 0, width = 0, height = 0;
    // The screen while the window is shown.
    cv::Mat shot;
};

void PressEscapeAt(int x, int y)
{
    RunProcess({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "key", "Escape"});
}

// Waits for a shown window with this title, notes where it is and closes it with Escape. When none
// shows, Escape goes to whatever box stands over the point, so that a box of another title fails the
// test instead of waiting for ever.
std::optional<STWindowGeometry> MeasureAndDismiss(const std::string& strTitle, wxPoint otherBox)
{
    for (int nTry = 0; nTry < 100; ++nTry) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const STProcessResult found =
            RunProcess({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + strTitle + "$"});
        if (found.nExitCode != 0)
            continue;
        const std::string strId = found.strOut.substr(0, found.strOut.find('\n'));
        const STProcessResult shape = RunProcess({"/usr/bin/xdotool", "getwindowgeometry", "--shell", strId});
        STWindowGeometry geometry;
        std::sscanf(shape.strOut.c_str(), "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &geometry.x, &geometry.y,
                    &geometry.width, &geometry.height);
        geometry.shot =
            TakeScreenshot((fs::path(ZX_GUI_SCREENSHOT).parent_path() / ("shot-" + strTitle + ".png")).string());
        PressEscapeAt(geometry.x + geometry.width / 2, geometry.y + geometry.height / 2);
        return geometry;
    }
    PressEscapeAt(otherBox.x, otherBox.y);
    return std::nullopt;
}

// The gauge's blue fill inside a rectangle of the screen.
int FilledPixels(const cv::Mat& shot, const wxRect& rect)
{
    int nCount = 0;
    for (int y = rect.y; y <= rect.GetBottom(); ++y)
        for (int x = rect.x; x <= rect.GetRight(); ++x) {
            const cv::Vec3b& bgr = shot.at<cv::Vec3b>(y, x);
            nCount += bgr[0] > bgr[2] + 80;
        }
    return nCount;
}

// The box of a folder error after a whole run, on the screen: no wider than the window, though the
// error names a long path, and the gauge beside it empty.
TEST_F(PanelTest, TheFolderErrorBoxIsNoWiderThanTheWindowAndTheGaugeIsEmpty)
{
    EXPECT_TRUE(Start(output.Path().string(), wxID_OK).empty());
    PumpEvents(200);
    const wxRect gauge = Gauge().GetScreenRect();
    const cv::Mat full = TakeScreenshot((fs::path(ZX_GUI_SCREENSHOT).parent_path() / "shot-full-gauge.png").string());
    ASSERT_GT(FilledPixels(full, wxRect(gauge.x + gauge.width * 9 / 10, gauge.y, gauge.width / 10, gauge.height)), 0);

    // Below a file: the folder cannot be created, and the error names the whole long path.
    const std::string strPath = output.WriteFile("file.txt", "x").string() + "/" + std::string(50, 'a') + "/" +
                                std::string(50, 'b') + "/" + std::string(30, 'c');
    PathEntry().SetValue(strPath);
    std::optional<STWindowGeometry> box;
    const wxPoint centre = panel->GetScreenRect().GetPosition() + panel->GetSize() / 2;
    std::thread watcher([&box, centre] { box = MeasureAndDismiss("Output folder", centre); });
    {
        const ClCreateAndShow answerer;
        Press(Button("Start"));
    }
    watcher.join();
    ASSERT_TRUE(box) << "no message box";
    EXPECT_LE(box->width, 440);
    EXPECT_GT(box->height, 0);
    ASSERT_FALSE(wxRect(box->x, box->y, box->width, box->height).Intersects(gauge)) << "the box hides the gauge";
    EXPECT_EQ(FilledPixels(box->shot, gauge), 0);
}

TEST_F(PanelTest, ProposesTheOutputFolderBelowHome)
{
    EXPECT_EQ(fs::path(PathEntry().GetValue().utf8_string()),
              fs::path(wxGetHomeDir().utf8_string()) / "ZelmorixDiagnostic");
    for (const char* szLabel : {"Result", "Directory"})
        EXPECT_FALSE(Button(szLabel).IsEnabled()) << szLabel;
}

// An empty HOME, as some service managers leave it.
class ClEmptyHome
{
protected:
    ClScopedVariable m_Home{"HOME", ""};
};

class PanelWithEmptyHomeTest : private ClEmptyHome, public PanelTest
{};

// The user database knows the home folder where HOME is empty; the root folder is never proposed.
TEST_F(PanelWithEmptyHomeTest, ProposesTheOutputFolderBelowTheUsersHome)
{
    const passwd* pEntry = getpwuid(getuid());
    ASSERT_TRUE(pEntry != nullptr && pEntry->pw_dir != nullptr);
    EXPECT_EQ(fs::path(PathEntry().GetValue().utf8_string()), fs::path(pEntry->pw_dir) / "ZelmorixDiagnostic");
}

} // namespace
