#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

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

// Result pressed and the window closed at once: the opener, which takes its time before it hands the
// file to a viewer, is left to do so after the window has gone.
TEST(LauncherTest, ResultThenExitStillOpensTheReport)
{
    const TempDir folder;
    const fs::path pidFile = folder.Path() / "pid";
    const fs::path handedOn = folder.Path() / "handed-on";
    const fs::path opener = folder.WriteFile(
        "xdg-open", "#!/bin/sh\necho $$ > '" + pidFile.string() + "'\n/usr/bin/sleep 0.5\necho \"$1\" > '" +
                        handedOn.string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    const TempDir output;
    fs::path runFolder;
    std::optional<std::string> strOpenerPid;
    {
        const ClScopedVariable path("PATH", folder.Path().string());
        auto* pFrame = new wxFrame(nullptr, wxID_ANY, "test", wxPoint(0, 0), wxSize(440, 490));
        STPanelServices services;
        services.makePlatform = [] { return MakeTestPlatform().platform; };
        auto* pPanel = new ClScannerDiagnosticPanel(pFrame, std::move(services));
        FindChild<wxTextCtrl>(*pPanel)->SetValue(output.Path().string());
        Press(*FindChild<wxButton>(*pPanel, "Start"));
        runFolder = pPanel->GetRunFolder();
        Press(*FindChild<wxButton>(*pPanel, "Result"));
        strOpenerPid = WaitForText(pidFile, milliseconds(3000));
        Press(*FindChild<wxButton>(*pPanel, "Exit"));
        PumpEvents(50);
    }
    ASSERT_TRUE(strOpenerPid.has_value()) << "the opener did not start";
    EXPECT_EQ(WaitForText(handedOn, milliseconds(3000)), (runFolder / "ScannerDiagnose.htm").string() + "\n")
        << "the opener did not hand the report on";
    // Nobody is left to reap it in this process, which goes on after its window.
    const pid_t nOpener = static_cast<pid_t>(std::stol(*strOpenerPid));
    kill(nOpener, SIGKILL);
    int nStatus = 0;
    EXPECT_EQ(waitpid(nOpener, &nStatus, 0), nOpener);
}

} // namespace
