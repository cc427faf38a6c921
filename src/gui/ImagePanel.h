#pragma once

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/panel.h>

// Shows one image scaled to fit the panel, drawn from its top-left corner; the rest is background.
class ClImagePanel : public wxPanel
{
public:
    explicit ClImagePanel(wxWindow* pParent);
    ~ClImagePanel() override;

    ClImagePanel(const ClImagePanel&) = delete;
    ClImagePanel& operator=(const ClImagePanel&) = delete;

    void SetImage(wxImage image);
    // True when a new scaled bitmap was made: the image is valid, the scale is new and above 0.01.
    // Refreshes the panel when asked, whatever the result.
    bool SetScale(double dScale, bool bRefresh);

    const wxImage& GetImage() const { return m_image; }
    double GetScale() const { return m_dScale; }
    const wxBitmap& GetScaledBitmap() const { return m_bitmap; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    double FittingScale() const;

    wxImage m_image;
    wxBitmap m_bitmap;
    double m_dScale = 0.0;
};
