/*
 * Builds the main window around its panel and decodes the embedded window icons. The constructor
 * already decodes them, so the OpenCV image handler must be registered before a frame is made.
 */
#include "gui/MainFrame.h"

#include <array>

#include <wx/iconbndl.h>

#include "diagnostics/ProgramVersion.h"
#include "gui/OpenCVImageHandler.h"
#include "gui/resources/EmbeddedImages.h"

wxBEGIN_EVENT_TABLE(ClMainFrame, wxFrame) wxEND_EVENT_TABLE()

    ClMainFrame::ClMainFrame(STPanelServices services)
    : wxFrame(nullptr, wxID_ANY, "ZELMORIX Scanner Diagnostic Tool", wxDefaultPosition, wxSize(440, 490),
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxCLIP_CHILDREN, "frame")
{
    // The frame, as parent, owns the panel and destroys it; m_pPanel is just a view of it.
    m_pPanel = new ClScannerDiagnosticPanel(this, std::move(services));
    SetIcons(LoadWindowIcons());
    SetTitle(wxString::FromUTF8(kProgramTitleX64.data(), kProgramTitleX64.size()));
}

wxIconBundle LoadWindowIcons()
{
    const std::array sources{EmbeddedImages::AppIcon16(), EmbeddedImages::AppIcon32(), EmbeddedImages::AppIcon48(),
                             EmbeddedImages::AppIcon64(), EmbeddedImages::AppIcon128()};
    wxIconBundle icons;
    for (const std::span<const unsigned char> bytes : sources) {
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(LoadEmbeddedImage(bytes)));
        icons.AddIcon(icon);
    }
    // Returned by value; the bundle keeps its own references to the icons.
    return icons;
}
