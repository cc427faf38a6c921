#include "gui/ImagePanel.h"

#include <algorithm>

#include <wx/dcbuffer.h>

ClImagePanel::ClImagePanel(wxWindow* pParent)
    : wxPanel(pParent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &ClImagePanel::OnPaint, this);
    Bind(wxEVT_SIZE, &ClImagePanel::OnSize, this);
}

ClImagePanel::~ClImagePanel()
{
    Unbind(wxEVT_PAINT, &ClImagePanel::OnPaint, this);
    Unbind(wxEVT_SIZE, &ClImagePanel::OnSize, this);
}

void ClImagePanel::SetImage(wxImage image)
{
    m_image = std::move(image);
    // A new image needs a new bitmap even when it fits at the scale of the old one.
    m_dScale = 0.0;
    if (m_image.IsOk())
        SetScale(FittingScale(), true);
}

bool ClImagePanel::SetScale(double dScale, bool bRefresh)
{
    if (!m_image.IsOk())
        return false;
    bool bNewBitmap = false;
    // A not-a-number scale compares unequal and then fails the lower bound.
    if (dScale != m_dScale && dScale > 0.01) {
        const int nWidth = static_cast<int>(m_image.GetWidth() * dScale);
        const int nHeight = static_cast<int>(m_image.GetHeight() * dScale);
        // A scale that truncates a side to nothing has no bitmap to show; the toolkit refuses it.
        if (nWidth > 0 && nHeight > 0) {
            m_dScale = dScale;
            m_bitmap = wxBitmap(m_image.Scale(nWidth, nHeight, wxIMAGE_QUALITY_HIGH));
            bNewBitmap = true;
        }
    }
    if (bRefresh)
        Refresh(true);
    return bNewBitmap;
}

double ClImagePanel::FittingScale() const
{
    const wxSize size = GetSize();
    return std::min(static_cast<double>(size.GetWidth()) / m_image.GetWidth(),
                    static_cast<double>(size.GetHeight()) / m_image.GetHeight());
}

void ClImagePanel::OnPaint(wxPaintEvent& /*event*/)
{
    wxBufferedPaintDC dc(this, wxBUFFER_CLIENT_AREA);
    dc.SetBackground(wxBrush(GetBackgroundColour(), wxBRUSHSTYLE_SOLID));
    dc.Clear();
    if (m_bitmap.IsOk())
        dc.DrawBitmap(m_bitmap, 0, 0, false);
}

void ClImagePanel::OnSize(wxSizeEvent& /*event*/)
{
    if (m_image.IsOk())
        SetScale(FittingScale(), true);
}
