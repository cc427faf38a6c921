#include "gui/TestResultsPanel.h"

#include <wx/panel.h>
#include <wx/stattext.h>

#include "gui/ImagePanel.h"

namespace {

constexpr int kRowHeight = 30;
constexpr int kMargin = 5;
constexpr int kTextLeft = 40;

// A text wider than its row (a run folder's path) keeps its end, which names the run; the tooltip
// holds the whole text.
void AddText(wxWindow& row, const wxString& strText)
{
    const wxFont font(9, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
    int nTextWidth = 0;
    row.GetTextExtent(strText, &nTextWidth, nullptr, nullptr, nullptr, &font);
    const int nRoom = row.GetSize().GetWidth() - kTextLeft - kMargin;
    const bool bFits = nTextWidth <= nRoom;
    auto* pText = new wxStaticText(&row, wxID_ANY, wxEmptyString, wxPoint(kTextLeft, 8),
                                   bFits ? wxDefaultSize : wxSize(nRoom, -1),
                                   bFits ? 0 : wxST_ELLIPSIZE_START | wxST_NO_AUTORESIZE);
    pText->SetFont(font);
    // As written: an "&" (a folder named "R&D") is no mnemonic.
    pText->SetLabelText(strText);
    if (!bFits)
        pText->SetToolTip(strText);
}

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

    AddText(*pRow, wxString::FromUTF8(strText));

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
