#pragma once

#include <wx/app.h>

class ClMainFrame;

// The toolkit's application: registers the image handler and shows the main window. The toolkit
// parses no command line; the options are main's.
class ClZelmorixScannerDiagnosticTool : public wxApp
{
public:
    bool OnInit() override;

    // Enters the toolkit with the program name alone and returns the event loop's exit code. Without a
    // graphical display it says so on standard error and returns 1.
    static int RunWindow(const char* szProgramName);

private:
    ClMainFrame* m_pFrame = nullptr;
};

wxDECLARE_APP(ClZelmorixScannerDiagnosticTool);
