/*
 * Runs the toolkit by hand from start to cleanup. RunWindow checks for a display, makes the
 * interrupt watch, starts the toolkit, and calls OnInit, which builds the window, before entering
 * the event loop. Its locals are destroyed in reverse order: interrupts are detached first, then
 * the toolkit is ended, and the watch goes after both.
 */
#include "gui/ZelmorixScannerDiagnosticTool.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>

#include <wx/init.h>
#include <wx/log.h>

#include "gui/DisplayLoss.h"
#include "gui/MainFrame.h"
#include "gui/OpenCVImageHandler.h"
#include "gui/WindowInterruption.h"
#include "gui/XlibCursorLookups.h"

// Lets wxEntryStart create the application object, but defines no main.
wxIMPLEMENT_APP_NO_MAIN(ClZelmorixScannerDiagnosticTool);

namespace {

constexpr const char* kNoDisplay = "Cannot open the window: no graphical display. Start the tool with --cli.";

// A variable set to an empty value counts as unset.
bool IsSet(const char* szName)
{
    const char* szValue = std::getenv(szName);
    return szValue != nullptr && *szValue != '\0';
}

// Ends the toolkit once it was started, on every way out.
class ClToolkitSession
{
public:
    ClToolkitSession() = default;
    ~ClToolkitSession() { wxEntryCleanup(); }
    ClToolkitSession(const ClToolkitSession&) = delete;
    ClToolkitSession& operator=(const ClToolkitSession&) = delete;
};

// Interrupts reach the application while it is there to take them.
class ClAttachedInterruption
{
public:
    explicit ClAttachedInterruption(ClWindowInterruption& interruption) : m_Interruption(interruption)
    {
        m_Interruption.Attach();
    }
    ~ClAttachedInterruption() { m_Interruption.Detach(); }
    ClAttachedInterruption(const ClAttachedInterruption&) = delete;
    ClAttachedInterruption& operator=(const ClAttachedInterruption&) = delete;

private:
    ClWindowInterruption& m_Interruption;
};

} // namespace

bool ClZelmorixScannerDiagnosticTool::OnInit()
{
    wxImage::AddHandler(new ClOpenCVImageHandler);
    STPanelServices services;
    // The lambda keeps the bare pointer, which stays valid because RunWindow's watch outlives the
    // toolkit.
    if (m_pInterruption != nullptr)
        services.isInterrupted = [pInterruption = m_pInterruption] { return pInterruption->Requested(); };
    m_pFrame = new ClMainFrame(std::move(services));
    m_pFrame->Show(true);
    SetTopWindow(m_pFrame);
    return true;
}

int ClZelmorixScannerDiagnosticTool::RunWindow(const char* szProgramName)
{
    if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) {
        std::cerr << kNoDisplay << std::endl;
        return 1;
    }
    std::string strProgram = szProgramName != nullptr ? szProgramName : "zelmorix-scanner-diagnostic";
    int argc = 1;
    char* argv[] = {strProgram.data(), nullptr};
    // Before the toolkit's threads, which are to leave the signals to it.
    ClWindowInterruption interruption;
    bool bStarted = false;
    {
        // The toolkit's own complaint about the display would only repeat the line below.
        const wxLogNull noLog;
        bStarted = wxEntryStart(argc, argv);
    }
    if (!bStarted) {
        std::cerr << kNoDisplay << std::endl;
        return 1;
    }
    // wxEntryCleanup pairs only with a successful wxEntryStart, so the guard is made after the
    // check.
    const ClToolkitSession session;
    ClDisplayLoss::Watch();
    LookUpXlibCursorHelpers();
    // Must come before CallOnInit, because OnInit reads the pointer to give the frame its
    // interrupt check.
    wxGetApp().m_pInterruption = &interruption;
    // An interrupt that came earlier is posted here; its close waits in the event queue, normally
    // until OnInit has set the top window.
    const ClAttachedInterruption attached(interruption);
    if (!wxTheApp->CallOnInit())
        return 1;
    const int nExitCode = wxTheApp->OnRun();
    wxTheApp->OnExit();
    return nExitCode;
}
