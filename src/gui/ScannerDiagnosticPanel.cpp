#include "gui/ScannerDiagnosticPanel.h"

#include <chrono>
#include <ctime>
#include <optional>
#include <utility>

#include <wx/arrstr.h>
#include <wx/dcclient.h>
#include <wx/dirdlg.h>
#include <wx/filename.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/toplevel.h>

#include "devicetest/BoundedDynamicLibrary.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/OutputFolder.h"
#include "gui/DisplayLoss.h"
#include "gui/OpenCVImageHandler.h"
#include "gui/RunYield.h"
#include "gui/TestResultsPanel.h"
#include "gui/resources/EmbeddedImages.h"
#include "platform/HomeFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMessageWidth = 40;
// Longer than the toolkit's theme takes to fade a button into its disabled look.
constexpr std::chrono::milliseconds kDisabledLookTime{300};

wxFont ControlFont()
{
    return wxFont(9, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxEmptyString);
}

// A message box grows with its longest line, and a path has no blank to wrap at: lines of at most
// nWidth characters, broken at blanks and, inside a longer word, after a slash where there is one.
wxString WrapLines(const wxString& strText, size_t nWidth)
{
    wxString strResult;
    wxString strLine;
    const auto endLine = [&] {
        if (!strResult.empty())
            strResult += '\n';
        strResult += strLine;
        strLine.clear();
    };
    for (wxString strWord : wxSplit(strText, ' ', '\0')) {
        if (!strLine.empty() && strLine.length() + 1 + strWord.length() <= nWidth) {
            strLine += ' ' + strWord;
            continue;
        }
        if (!strLine.empty())
            endLine();
        while (strWord.length() > nWidth) {
            const size_t nSlash = strWord.rfind('/', nWidth - 1);
            const size_t nCut = nSlash == wxString::npos || nSlash == 0 ? nWidth : nSlash + 1;
            strLine = strWord.substr(0, nCut);
            endLine();
            strWord = strWord.substr(nCut);
        }
        strLine = strWord;
    }
    endLine();
    return strResult;
}

// No run took place: the gauge of the last one would read as the progress of this one.
void ShowFolderError(const ClOutputFolderError& error, wxGauge& gauge, ClModalBoxes& boxes)
{
    gauge.SetValue(0);
    boxes.Message(WrapLines(wxString::FromUTF8(error.what()), kMessageWidth), "Output folder", wxOK);
}

// Why nothing that needs the system loader is started any more, for the title after what was refused.
wxString LoaderHoldWords(const STLoaderHold& hold)
{
    const std::time_t since = std::chrono::system_clock::to_time_t(hold.since);
    std::tm local{};
    localtime_r(&since, &local);
    return wxString::Format("a maker's library holds the system loader since %02d:%02d:%02d (", local.tm_hour,
                            local.tm_min, local.tm_sec) +
           wxString::FromUTF8(hold.strHeldBy) + "); start the program again for another run";
}

fs::path PathFromEntry(const wxString& strText)
{
    return fs::path(std::string(strText.fn_str()));
}

// Empty when it cannot be told (the folder has gone): a relative output folder is then taken as it is.
fs::path WorkingFolder()
{
    std::error_code error;
    fs::path folder = fs::current_path(error);
    return error ? fs::path() : folder;
}

} // namespace

ClScannerDiagnosticPanel::ClScannerDiagnosticPanel(wxWindow* pParent, STPanelServices services)
    : wxPanel(pParent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER),
      m_Services(std::move(services)), m_StartFolder(WorkingFolder())
{
    if (!m_Services.launch)
        m_Services.launch = [this](const std::vector<std::string>& vArgs, ProgramFailure onFailure) {
            m_Programs.Launch(vArgs, std::move(onFailure));
        };
    wxInitAllImageHandlers();
    m_imgOk = LoadEmbeddedImage(EmbeddedImages::OkIcon());
    m_imgError = LoadEmbeddedImage(EmbeddedImages::ErrorIcon());
    m_imgWarning = LoadEmbeddedImage(EmbeddedImages::WarningIcon());
    SetBackgroundColour(*wxWHITE);
    BuildLayout();
    BindButtons();
    Bind(wxEVT_PAINT, &ClScannerDiagnosticPanel::OnPaint, this);
}

void ClScannerDiagnosticPanel::OnPaint(wxPaintEvent& /*event*/)
{
    // The theme draws no sunken border around the list on white: the panel draws its edge.
    wxPaintDC dc(this);
    dc.SetPen(wxPen(wxColour(160, 160, 160)));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(m_pResults->GetRect().Inflate(1));
}

void ClScannerDiagnosticPanel::BuildLayout()
{
    const wxFont font = ControlFont();
    const auto button = [&](const char* szLabel, wxSize size) {
        auto* pButton = new wxButton(this, wxID_ANY, szLabel, wxDefaultPosition, size);
        pButton->SetFont(font);
        return pButton;
    };
    const auto label = [&](const char* szText) {
        auto* pLabel = new wxStaticText(this, wxID_ANY, szText, wxDefaultPosition, wxSize(100, 15));
        pLabel->SetFont(font);
        return pLabel;
    };

    auto* pLogo = new wxStaticBitmap(this, wxID_ANY, wxBitmap(LoadEmbeddedImage(EmbeddedImages::Logo())));
    m_pResults = new ClTestResultsPanel(this);

    const wxString strDefaultPath =
        wxFileName(wxString::FromUTF8(HomeFolder().string()), "ZelmorixDiagnostic").GetFullPath();
    m_pPathText = new wxTextCtrl(this, wxID_ANY, strDefaultPath, wxDefaultPosition, wxSize(500, 20), 0);
    m_pPathText->SetFont(font);
    m_pBrowseButton = button("...", wxSize(40, 25));
    auto* pPathLabel = label("Output Path");
    auto* pPathRow = new wxBoxSizer(wxHORIZONTAL);
    pPathRow->Add(pPathLabel, 0, wxALIGN_CENTRE | wxTOP, 10);
    pPathRow->Add(m_pPathText, 1, wxEXPAND | wxTOP | wxLEFT, 10);
    pPathRow->Add(m_pBrowseButton, 0, wxTOP | wxLEFT, 10);

    m_pProgressLabel = label("Progress");
    m_pGauge = new wxGauge(this, wxID_ANY, 30, wxDefaultPosition, wxSize(100, 10), wxGA_HORIZONTAL);
    auto* pProgressRow = new wxBoxSizer(wxHORIZONTAL);
    pProgressRow->Add(m_pProgressLabel, 0, wxTOP, 10);
    pProgressRow->Add(m_pGauge, 1, wxEXPAND | wxTOP | wxLEFT, 10);

    m_pResultButton = button("Result", wxSize(90, 25));
    m_pDirectoryButton = button("Directory", wxSize(90, 25));
    m_pStartButton = button("Start", wxSize(90, 25));
    m_pExitButton = button("Exit", wxSize(90, 25));
    m_pResultButton->Disable();
    m_pDirectoryButton->Disable();
    auto* pButtonRow = new wxBoxSizer(wxHORIZONTAL);
    pButtonRow->Add(m_pResultButton, 0, wxTOP, 10);
    pButtonRow->AddSpacer(10);
    pButtonRow->Add(m_pDirectoryButton, 0, wxTOP, 10);
    pButtonRow->AddStretchSpacer(1);
    pButtonRow->Add(m_pStartButton, 0, wxTOP, 10);
    pButtonRow->AddSpacer(10);
    pButtonRow->Add(m_pExitButton, 0, wxTOP, 10);

    auto* pSizer = new wxBoxSizer(wxVERTICAL);
    pSizer->AddSpacer(10);
    pSizer->Add(pLogo, 0, wxEXPAND, 10);
    pSizer->AddSpacer(20);
    pSizer->Add(m_pResults, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
    pSizer->AddSpacer(20);
    pSizer->Add(pPathRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    pSizer->Add(pProgressRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    pSizer->AddSpacer(10);
    pSizer->Add(pButtonRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    pSizer->AddSpacer(10);
    SetSizer(pSizer);
}

void ClScannerDiagnosticPanel::BindButtons()
{
    m_pBrowseButton->Bind(wxEVT_BUTTON, &ClScannerDiagnosticPanel::OnBrowse, this);
    m_pStartButton->Bind(wxEVT_BUTTON, &ClScannerDiagnosticPanel::OnStart, this);
    // The close cannot be vetoed: Exit ends the application.
    m_pExitButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { GetParent()->Close(true); });
    m_pResultButton->Bind(wxEVT_BUTTON, &ClScannerDiagnosticPanel::OnResult, this);
    m_pDirectoryButton->Bind(wxEVT_BUTTON, &ClScannerDiagnosticPanel::OnDirectory, this);
}

void ClScannerDiagnosticPanel::Report(std::string strMessage, EDiagResult nResult)
{
    ClDisplayLoss::UseToolkit([&] {
        const int nValue = m_pGauge->GetValue();
        if (nValue < m_pGauge->GetRange())
            m_pGauge->SetValue(nValue + 1);
        if (!strMessage.empty()) {
            const wxImage& icon = nResult == eDiagPassed ? m_imgOk : nResult == eDiagFailed ? m_imgError : m_imgWarning;
            // The row "Log: <run folder>" keeps the run folder's own name in view: support asks for it.
            const bool bNamesRunFolder = !m_sRunFolder.empty() && strMessage.ends_with(m_sRunFolder.string());
            m_pResults->AddResult(std::move(strMessage), icon,
                                  bNamesRunFolder ? ClTestResultsPanel::ECut::eMiddle : ClTestResultsPanel::ECut::eEnd);
        }
        // GTK lays out and paints only from its event loop, which the run keeps waiting.
        YieldDuringRun();
    });
}

void ClScannerDiagnosticPanel::YieldDuringRun()
{
    ClDisplayLoss::UseToolkit([this] {
        if (YieldDroppingInput(*wxGetTopLevelParent(this)))
            EndRunForClose();
    });
}

void ClScannerDiagnosticPanel::EndRunForClose()
{
    if (std::exchange(m_bCloseAfterRun, true))
        return;
    // The step under way may take its time (a capture waits for a finger).
    ShowTitleTail(" - Ending the run...");
}

void ClScannerDiagnosticPanel::TellWait(const std::string& strNotice)
{
    // Once a close came, the title says that the run is ending, which the wait does not change.
    if (m_bCloseAfterRun)
        return;
    ClDisplayLoss::UseToolkit([&] {
        ShowTitleTail(strNotice.empty() ? wxString() : wxString(" - Waiting for a maker's call; the close box ends the run now"));
    });
}

void ClScannerDiagnosticPanel::ShowTitleTail(const wxString& strTail)
{
    wxTopLevelWindow* const pTop = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(this));
    if (pTop == nullptr)
        return;
    if (m_strTitleBeforeRun.empty())
        m_strTitleBeforeRun = pTop->GetTitle();
    pTop->SetTitle(m_strTitleBeforeRun + strTail);
}

bool ClScannerDiagnosticPanel::RunToEnd()
{
    // A close or the display's loss that came since the last status is taken in before the next step.
    YieldDuringRun();
    return m_bCloseAfterRun || ClDisplayLoss::Happened() || (m_Services.isInterrupted && m_Services.isInterrupted());
}

bool ClScannerDiagnosticPanel::RefusedForLoaderHold(const wxString& strRefused)
{
    const std::optional<STLoaderHold> hold = SystemLoaderHold();
    if (hold)
        ShowTitleTail(" - " + strRefused + ": " + LoaderHoldWords(*hold));
    return hold.has_value();
}

void ClScannerDiagnosticPanel::OnBrowse(wxCommandEvent& /*event*/)
{
    // The toolkit's chooser loads its modules and looks symbols up.
    if (RefusedForLoaderHold("No folder chooser"))
        return;
    wxDirDialog dialog(this, "Choose a directory", m_pPathText->GetValue(), wxDD_DEFAULT_STYLE);
    if (m_Boxes.ShowModal(dialog) == wxID_OK)
        m_pPathText->SetValue(dialog.GetPath());
}

void ClScannerDiagnosticPanel::OnDirectory(wxCommandEvent& /*event*/)
{
    OpenWithViewer("folder", m_sRunFolder);
}

void ClScannerDiagnosticPanel::OnResult(wxCommandEvent& /*event*/)
{
    OpenWithViewer("report", m_sRunFolder / "ScannerDiagnose.htm");
}

void ClScannerDiagnosticPanel::OpenWithViewer(const std::string& strWhat, const fs::path& path)
{
    try {
        // Absolute, so that a relative output path beginning with "-" is not taken for an option.
        const std::string strPath = fs::absolute(path).string();
        // Told on the launcher's thread, or at once; the box is the GUI thread's, once the click is done.
        m_Services.launch({"xdg-open", strPath}, [this, strOpening = "Cannot open the " + strWhat + " " + strPath +
                                                                     ": xdg-open "](const std::string& strWhy) {
            CallAfter(
                [this, strMessage = wxString::FromUTF8(strOpening + strWhy + ".")] { TellOpenerFailure(strMessage); });
        });
    } catch (...) {
        // A path that cannot be made absolute (the working folder has gone) is not reported.
    }
}

void ClScannerDiagnosticPanel::TellOpenerFailure(const wxString& strMessage)
{
    if (m_bRunning)
        m_vHeldMessages.push_back(strMessage);
    else if (SystemLoaderHold())
        // The toolkit may load a box's icon through an image module of its own (an icon theme of SVG files).
        ShowTitleTail(" - " + strMessage);
    else
        m_Boxes.Message(WrapLines(strMessage, kMessageWidth), "Message", wxOK);
}

void ClScannerDiagnosticPanel::OnStart(wxCommandEvent& /*event*/)
{
    // Before any box: the toolkit loads a box's icon.
    if (RefusedForLoaderHold("No run"))
        return;
    try {
        const std::optional<fs::path> folder =
            PrepareOutputFolder(TypedOutputFolder(), [this](const fs::path& shown) {
                const wxString strQuestion =
                    "Output directory " + wxString::FromUTF8(shown.string()) + " does not exist. Create directory?";
                return m_Boxes.Message(WrapLines(strQuestion, kMessageWidth), "Create output directory", wxYES_NO) ==
                       wxID_YES;
            });
        if (!folder)
            return;
        m_sOutputPath = *folder;
        const std::optional<fs::file_status> status = QueryOutputFolder(m_sOutputPath);
        if (status && fs::is_directory(*status))
            RunDiagnostics();
        else
            m_Boxes.Message("No valid directory entered.", "Message", wxOK);
    } catch (const ClOutputFolderError& e) {
        ShowFolderError(e, *m_pGauge, m_Boxes);
    } catch (const std::exception& e) {
        // A box no wider than the window, though the error names a long path.
        m_Boxes.Message(WrapLines(wxString(e.what()), kMessageWidth), "Internal error", wxOK);
    }
}

fs::path ClScannerDiagnosticPanel::TypedOutputFolder() const
{
    const fs::path typed = ExpandHomeFolder(PathFromEntry(m_pPathText->GetValue()));
    return typed.empty() || typed.is_absolute() || m_StartFolder.empty() ? typed : m_StartFolder / typed;
}

void ClScannerDiagnosticPanel::RunInFolder()
{
    // Made before the folder, gone once the run's files are complete: a display lost during the run ends
    // the process there.
    const ClDisplayLoss displayLoss;
    ClDiagnostics diagnostics(*this, m_sOutputPath, m_Services.makePlatform());
    diagnostics.SetInterruptionCheck([this] { return RunToEnd(); });
    m_sRunFolder = diagnostics.GetRunFolder();
    diagnostics.Run();
}

void ClScannerDiagnosticPanel::EnableInput(bool bEnable)
{
    m_pStartButton->Enable(bEnable);
    m_pBrowseButton->Enable(bEnable);
    m_pPathText->Enable(bEnable);
    m_pExitButton->Enable(bEnable);
}

void ClScannerDiagnosticPanel::RunDiagnostics()
{
    m_bRunning = true;
    m_pResultButton->Disable();
    m_pDirectoryButton->Disable();
    EnableInput(false);
    SetCursor(*wxHOURGLASS_CURSOR);
    m_pGauge->SetValue(0);
    m_pGauge->SetRange(ClDiagnostics::GetStepCount());
    m_pResults->Clear();
    // The first status comes only after the first step, which takes its time (the processor's clock is
    // measured): the controls show that they are off from the click on, faded to their disabled look.
    if (YieldDroppingInputFor(*wxGetTopLevelParent(this), kDisabledLookTime))
        EndRunForClose();
    try {
        RunInFolder();
        m_pResultButton->Enable();
        m_pDirectoryButton->Enable();
        m_pGauge->SetValue(ClDiagnostics::GetStepCount());
    } catch (const ClOutputFolderError& e) {
        ShowFolderError(e, *m_pGauge, m_Boxes);
    } catch (const std::exception& e) {
        Report("Error", eDiagFailed);
        m_Boxes.Message("An error occurred during test runs: \n" + wxString(e.what()), "Message", wxOK);
    }
    // Input made since the last status goes while the controls are still disabled.
    YieldDuringRun();
    SetCursor(*wxSTANDARD_CURSOR);
    EnableInput(true);
    m_bRunning = false;
    const std::vector<wxString> vHeldMessages = std::exchange(m_vHeldMessages, {});
    if (std::exchange(m_bCloseAfterRun, false)) {
        // The window goes as asked, not held up by a box.
        wxGetTopLevelParent(this)->Close();
        return;
    }
    for (const wxString& strMessage : vHeldMessages)
        TellOpenerFailure(strMessage);
}
