#include "gui/TestResultsPanel.h"

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "gui/ImagePanel.h"

namespace {

constexpr int kRowHeight = 30;
constexpr int kMargin = 5;
constexpr int kTextLeft = 40;

// The width left for a text in a row of the given width.
int TextRoom(int nRowWidth)
{
    return nRowWidth - kTextLeft - kMargin;
}

// A text wider than its row is cut where asked and takes the row's width whenever the row changes; the
// tooltip holds the whole text.
void AddText(wxWindow& row, const wxString& strText, ClTestResultsPanel::ECut nCut)
{
    const wxFont font(9, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
    int nTextWidth = 0;
    row.GetTextExtent(strText, &nTextWidth, nullptr, nullptr, nullptr, &font);
    const int nRoom = TextRoom(row.GetSize().GetWidth());
    const bool bFits = nTextWidth <= nRoom;
    const long nEllipsize = nCut == ClTestResultsPanel::ECut::eMiddle ? wxST_ELLIPSIZE_MIDDLE : wxST_ELLIPSIZE_END;
    auto* pText =
        new wxStaticText(&row, wxID_ANY, wxEmptyString, wxPoint(kTextLeft, 8),
                         bFits ? wxDefaultSize : wxSize(nRoom, -1), bFits ? 0 : nEllipsize | wxST_NO_AUTORESIZE);
    pText->SetFont(font);
    // As written: an "&" (a folder named "R&D") is no mnemonic.
    pText->SetLabelText(strText);
    if (bFits)
        return;
    pText->SetToolTip(strText);
    row.Bind(wxEVT_SIZE, [pText](wxSizeEvent& event) {
        pText->SetSize(wxSize(TextRoom(event.GetSize().GetWidth()), -1));
        event.Skip();
    });
}

} // namespace

ClTestResultsPanel::ClTestResultsPanel(wxWindow* pParent)
    : wxScrolledWindow(pParent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_SUNKEN)
{
    SetScrollRate(0, kMargin);
    // Policy "always": a bar that the toolkit shows and hides by itself as the size changes leaves the
    // rows the width of the moment before.
    ShowScrollbars(wxSHOW_SB_NEVER, wxSHOW_SB_ALWAYS);
    // The sizer places the rows at every size from the scroll position and the client width: rows placed
    // once keep the offset and the width of the moment they came, out of reach once the list grows.
    auto* pSizer = new wxBoxSizer(wxVERTICAL);
    pSizer->AddSpacer(kMargin);
    SetSizer(pSizer);
}

void ClTestResultsPanel::AddResult(std::string strText, wxImage icon, ECut nCut)
{
    const int nWidth = GetClientSize().GetWidth() - 2 * kMargin;
    auto* pRow =
        new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(nWidth, kRowHeight), wxTAB_TRAVERSAL | wxNO_BORDER);
    // As wide as the list, whatever its children would need.
    pRow->SetMinSize(wxSize(0, kRowHeight));
    pRow->SetBackgroundColour(m_nCount % 2 != 0 ? *wxLIGHT_GREY : *wxWHITE);

    auto* pIcon = new ClImagePanel(pRow);
    pIcon->Move(wxPoint(0, 3));
    pIcon->SetSize(wxSize(24, 24));
    pIcon->SetBackgroundColour(pRow->GetBackgroundColour());
    pIcon->SetImage(std::move(icon));

    AddText(*pRow, wxString::FromUTF8(strText), nCut);

    GetSizer()->Add(pRow, 0, wxEXPAND | wxLEFT | wxRIGHT, kMargin);
    FitInside();
    // The bar shows once the rows need it and takes its width from them: laid out again in what is left.
    if (GetVirtualSize().x != GetClientSize().x)
        FitInside();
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
