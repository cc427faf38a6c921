#pragma once

#include <wx/app.h>

class ClMainFrame;
class ClWindowInterruption;

// The toolkit's application: registers the image handler and shows the main window. The toolkit
// parses no command line; the options are main's.
class ClZelmorixScannerDiagnosticTool : public wxApp
{
public:
    bool OnInit() override;

    // Enters the toolkit with the program name alone and returns the event loop's exit code. Without a
    // graphical display it says so on standard error and returns 1. SIGINT, SIGTERM and SIGHUP close the
    // window, after the report of a run going on.
    static int RunWindow(const char* szProgramName);

private:
    ClMainFrame* m_pFrame = nullptr;
    const ClWindowInterruption* m_pInterruption = nullptr;
};

wxDECLARE_APP(ClZelmorixScannerDiagnosticTool);
