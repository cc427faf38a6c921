#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "devicetest/DiagnosticRunner.h"
#include "gui/ModalBoxes.h"
#include "gui/ProgramLauncher.h"
#include "platform/Platform.h"

class ClTestResultsPanel;

// What the panel reaches outside the window: the platform services of a run and the program starter
// of Result and Directory. Without a starter the panel starts the programs itself and leaves those
// still running when it goes to end by themselves.
struct STPanelServices
{
    std::function<Platform()> makePlatform = CreateLinuxPlatform;
    ProgramLauncher launch;
    // Asked before each step of a run; once it says so the run ends there as "Aborted".
    std::function<bool()> isInterrupted;
};

// The whole content of the main window: logo, result list, output path, gauge and the buttons. Start
// runs one diagnostic run on the GUI thread; the panel is the run's progress sink.
class ClScannerDiagnosticPanel : public wxPanel, public ClDiagnosticRunner
{
public:
    explicit ClScannerDiagnosticPanel(wxWindow* pParent, STPanelServices services = {});

    ClScannerDiagnosticPanel(const ClScannerDiagnosticPanel&) = delete;
    ClScannerDiagnosticPanel& operator=(const ClScannerDiagnosticPanel&) = delete;

    // One gauge step per status; a status with text adds a row with the icon of its result.
    void Report(std::string strMessage, EDiagResult nResult) override;
    std::string EndNowWords() const override { return "the close box"; }
    // The title says that the run waits for a maker's call, until the wait ends or a close comes.
    void TellWait(const std::string& strNotice) override;
    void RunDiagnostics();

    void OnStart(wxCommandEvent& event);
    void OnResult(wxCommandEvent& event);
    void OnDirectory(wxCommandEvent& event);
    void OnBrowse(wxCommandEvent& event);

    const std::filesystem::path& GetRunFolder() const { return m_sRunFolder; }

private:
    wxButton* m_pStartButton = nullptr;
    wxButton* m_pExitButton = nullptr;
    wxButton* m_pResultButton = nullptr;
    wxButton* m_pDirectoryButton = nullptr;
    wxTextCtrl* m_pPathText = nullptr;
    wxButton* m_pBrowseButton = nullptr;
    ClTestResultsPanel* m_pResults = nullptr;
    wxStaticText* m_pProgressLabel = nullptr;
    wxGauge* m_pGauge = nullptr;

    void OnPaint(wxPaintEvent& event);
    void BuildLayout();
    void BindButtons();
    void EnableInput(bool bEnable);
    void YieldDuringRun();
    // A close during a run ends it at its next step; the window says so meanwhile.
    void EndRunForClose();
    // The window's title as it was before the run changed it, with strTail after it.
    void ShowTitleTail(const wxString& strTail);
    // Once a maker's library may hold the system loader for good (a load or call given up on), whatever
    // would need the loader waits for good, the window frozen: the title says what was refused and why.
    bool RefusedForLoaderHold(const wxString& strRefused);
    bool RunToEnd();
    // The run from the making of its folder to its report.
    void RunInFolder();
    void OpenWithViewer(const std::string& strWhat, const std::filesystem::path& path);
    // The typed output folder, "~" expanded, a relative one taken from the program's starting folder.
    std::filesystem::path TypedOutputFolder() const;
    void TellOpenerFailure(const wxString& strMessage);

    ClProgramReaper m_Programs;
    STPanelServices m_Services;
    // The working folder the program started in: a maker's library may move the process elsewhere during
    // a run, and a relative output folder stays where the operator meant it.
    const std::filesystem::path m_StartFolder;
    std::filesystem::path m_sOutputPath;
    wxImage m_imgOk;
    wxImage m_imgError;
    wxImage m_imgWarning;
    std::filesystem::path m_sRunFolder;
    ClModalBoxes m_Boxes{*this};
    bool m_bCloseAfterRun = false;
    wxString m_strTitleBeforeRun;
    bool m_bRunning = false;
    // Failures of an opener told during a run: a box then would wait for a click that the run drops.
    std::vector<wxString> m_vHeldMessages;
};
