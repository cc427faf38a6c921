#include "gui/TestResultsPanel.h"

#include <wx/panel.h>
#include <wx/stattext.h>

#include "gui/ImagePanel.h"

namespace {

constexpr int kRowHeight = 30;
constexpr int kMargin = 5;

} // namespace

ClTestResultsPanel::ClTestResultsPanel(wxWindow* pParent)
    : wxScrolledWindow(pParent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_SUNKEN)
{
    SetScrollRate(0, kMargin);
}

void ClTestResultsPanel::AddResult(std::string strText, wxImage icon)
{
    // Positions below are then positions within the whole list.
    Scroll(0, 0);
    const int nWidth = GetSize().GetWidth();

    auto* pRow = new wxPanel(this, wxID_ANY, wxPoint(kMargin, kRowHeight * m_nCount + kMargin),
                             wxSize(nWidth - kRowHeight, kRowHeight), wxTAB_TRAVERSAL | wxNO_BORDER);
    pRow->SetBackgroundColour(m_nCount % 2 != 0 ? *wxLIGHT_GREY : *wxWHITE);

    auto* pIcon = new ClImagePanel(pRow);
    pIcon->Move(wxPoint(0, 3));
    pIcon->SetSize(wxSize(24, 24));
    pIcon->SetBackgroundColour(pRow->GetBackgroundColour());
    pIcon->SetImage(std::move(icon));

    auto* pText = new wxStaticText(pRow, wxID_ANY, wxString::FromUTF8(strText), wxPoint(40, 8), wxDefaultSize, 0);
    pText->SetFont(wxFont(9, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));

    SetVirtualSize(nWidth, kRowHeight * m_nCount + kRowHeight + kMargin);
    // Beyond the last scroll position for every row after the first: the toolkit stops at the end.
    Scroll(-1, kRowHeight * m_nCount);
    ++m_nCount;
    Update();
}

void ClTestResultsPanel::Clear()
{
    DestroyChildren();
    m_nCount = 0;
}
