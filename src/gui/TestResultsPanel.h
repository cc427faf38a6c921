#pragma once

#include <string>

#include <wx/image.h>
#include <wx/scrolwin.h>

// The scrolled list of result rows: icon and text, alternately white and light grey, the newest row
// always in view. Each row asks to be painted at once; during a run, whose statuses keep the event loop
// waiting, the status sink lets the toolkit paint it.
class ClTestResultsPanel : public wxScrolledWindow
{
public:
    explicit ClTestResultsPanel(wxWindow* pParent);

    // Where a text wider than its row gives way: its end, so that the row keeps what it is about (the
    // device, the step), or its middle, so that a row naming a folder keeps the folder's own name.
    enum class ECut
    {
        eEnd,
        eMiddle,
    };

    // The text is UTF-8.
    void AddResult(std::string strText, wxImage icon, ECut nCut = ECut::eEnd);
    // Removes every row; the next row starts at the top again.
    void Clear();

    int GetCount() const { return m_nCount; }

private:
    int m_nCount = 0;
};
