#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include "GuiTestSupport.h"
#include "gui/ScannerDiagnosticPanel.h"
#include "support/RunFixture.h"
#include "support/ScopedVariable.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// The text of a file once a script has written it whole (its last line ended).
std::optional<std::string> WaitForText(const fs::path& file, milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(file)) {
            const std::string strText = ReadFileText(file);
            if (!strText.empty() && strText.back() == '\n')
                return strText;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return std::nullopt;
}

// A panel with its own program launcher in a frame of its own, after one run into the output folder.
ClScannerDiagnosticPanel* PanelAfterARun(const fs::path& output)
{
    auto* pFrame = new wxFrame(nullptr, wxID_ANY, "test", wxPoint(0, 0), wxSize(440, 490));
    STPanelServices services;
    services.makePlatform = [] { return MakeTestPlatform().platform; };
    auto* pPanel = new ClScannerDiagnosticPanel(pFrame, std::move(services));
    FindChild<wxTextCtrl>(*pPanel)->SetValue(output.string());
    Press(*FindChild<wxButton>(*pPanel, "Start"));
    return pPanel;
}

// Result pressed and the window closed at once: the opener, which takes its time before it hands the
// file to a viewer, is left to do so after the window has gone.
TEST(LauncherTest, ResultThenExitStillOpensTheReport)
{
    const TempDir folder;
    const fs::path pidFile = folder.Path() / "pid";
    const fs::path handedOn = folder.Path() / "handed-on";
    // The opener hands the report on only once the window is gone (bounded at 10 s), so that it still runs
    // when the panel's reaper goes, however slowly the window goes on a busy machine.
    const fs::path windowGone = folder.Path() / "window-gone";
    const fs::path opener = folder.WriteFile(
        "xdg-open", "#!/bin/sh\necho $$ > '" + pidFile.string() + "'\nn=0\nwhile [ ! -e '" + windowGone.string() +
                        "' ] && [ $n -lt 1000 ]; do /usr/bin/sleep 0.01; n=$((n + 1)); done\necho \"$1\" > '" +
                        handedOn.string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    const TempDir output;
    fs::path runFolder;
    std::optional<std::string> strOpenerPid;
    {
        const ClScopedVariable path("PATH", folder.Path().string());
        ClScannerDiagnosticPanel* const pPanel = PanelAfterARun(output.Path());
        runFolder = pPanel->GetRunFolder();
        Press(*FindChild<wxButton>(*pPanel, "Result"));
        strOpenerPid = WaitForText(pidFile, milliseconds(3000));
        Press(*FindChild<wxButton>(*pPanel, "Exit"));
        PumpEvents(50);
    }
    std::ofstream(windowGone).flush();
    ASSERT_TRUE(strOpenerPid.has_value()) << "the opener did not start";
    EXPECT_EQ(WaitForText(handedOn, milliseconds(3000)), (runFolder / "ScannerDiagnose.htm").string() + "\n")
        << "the opener did not hand the report on";
    // Nobody is left to reap it in this process, which goes on after its window.
    const pid_t nOpener = static_cast<pid_t>(std::stol(*strOpenerPid));
    kill(nOpener, SIGKILL);
    int nStatus = 0;
    EXPECT_EQ(waitpid(nOpener, &nStatus, 0), nOpener);
}

// With the panel's own launcher: an opener missing from PATH, or one that ends with a failure, is said in a
// box naming what it was to open; one that does its work says nothing.
TEST(LauncherTest, AMissingOrFailingOpenerIsSaidAndAWorkingOneIsNot)
{
    const TempDir output;
    ClScannerDiagnosticPanel* const pPanel = PanelAfterARun(output.Path());
    const fs::path runFolder = pPanel->GetRunFolder();

    const TempDir noOpener;
    const TempDir failing;
    const TempDir working;
    const fs::path opened = working.Path() / "opened";
    for (const auto& [folder, strScript] :
         {std::pair{&failing, std::string("#!/bin/sh\nexit 3\n")},
          std::pair{&working, "#!/bin/sh\necho \"$1\" > '" + opened.string() + "'\n"}}) {
        fs::permissions(folder->WriteFile("xdg-open", strScript), fs::perms::owner_all);
    }
    struct STCase
    {
        const TempDir* pPath;
        const char* szButton;
        std::optional<std::string> message;
    };
    const std::string strReport = (runFolder / "ScannerDiagnose.htm").string();
    const STCase cases[] = {
        {&noOpener, "Result",
         "Cannot open the report " + strReport + ": xdg-open could not be started (No such file or directory)."},
        {&failing, "Directory",
         "Cannot open the folder " + runFolder.string() + ": xdg-open ended with exit status 3."},
        {&working, "Result", std::nullopt},
    };
    for (const STCase& c : cases) {
        SCOPED_TRACE(c.pPath->Path().string());
        const ClScopedVariable path("PATH", c.pPath->Path().string());
        const ClDialogAnswerer answerer(wxID_OK);
        Press(*FindChild<wxButton>(*pPanel, c.szButton));
        if (c.message) {
            for (int nTry = 0; nTry < 60 && answerer.vSeen.empty(); ++nTry)
                PumpEvents(50);
            ASSERT_EQ(answerer.vSeen.size(), 1u);
            EXPECT_EQ(Unwrapped(answerer.vSeen[0].strMessage), Unwrapped(*c.message));
        } else {
            EXPECT_EQ(WaitForText(opened, milliseconds(3000)), strReport + "\n");
            PumpEvents(300);
            EXPECT_TRUE(answerer.vSeen.empty()) << answerer.vSeen.front().strMessage;
        }
    }
    wxGetTopLevelParent(pPanel)->Destroy();
    PumpEvents(50);
}

} // namespace
