#pragma once

#include <wx/frame.h>

#include "gui/ScannerDiagnosticPanel.h"

// The program's only window: fixed size, no maximise box, the diagnosis panel as its whole content.
class ClMainFrame : public wxFrame
{
public:
    explicit ClMainFrame(STPanelServices services = {});

    ClScannerDiagnosticPanel* GetPanel() const { return m_pPanel; }

private:
    ClScannerDiagnosticPanel* m_pPanel = nullptr;

    // Empty: the panel binds every handler at run time.
    wxDECLARE_EVENT_TABLE();
};

// The window icon in its five sizes (16 to 128 pixels).
wxIconBundle LoadWindowIcons();
