#pragma once

class wxWindow;

// The window manager's close of a top-level window under an open modal box. GTK drops it (the box's
// grab keeps every event from the windows it blocks), so the click on the window's close box would do
// nothing. While armed, that close is taken out of the toolkit's queue and made a close of the window
// (wxWindow::Close), which the window's handlers answer as they answer an interrupt's close.
class ClBlockedWindowClose
{
public:
    // Not armed yet; the window must outlive this.
    explicit ClBlockedWindowClose(wxWindow& topWindow) : m_TopWindow(topWindow) {}
    ~ClBlockedWindowClose();

    ClBlockedWindowClose(const ClBlockedWindowClose&) = delete;
    ClBlockedWindowClose& operator=(const ClBlockedWindowClose&) = delete;

    // Arming again is harmless and needed after the toolkit's event loop yielded: a yield puts GTK's own
    // event handler back in place.
    void Arm();
    // Every event goes to GTK alone again.
    void Disarm();

private:
    wxWindow& m_TopWindow;
    bool m_bArmed = false;
};
