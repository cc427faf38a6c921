#include "gui/WindowInterruption.h"

#include <wx/app.h>
#include <wx/window.h>

ClWindowInterruption::ClWindowInterruption()
    : m_Watch([this] {
          const std::lock_guard lock(m_Lock);
          PostClose();
      })
{}

void ClWindowInterruption::Attach()
{
    const std::lock_guard lock(m_Lock);
    m_bAttached = true;
    if (m_Watch.Requested())
        PostClose();
}

void ClWindowInterruption::Detach()
{
    const std::lock_guard lock(m_Lock);
    m_bAttached = false;
}

void ClWindowInterruption::PostClose()
{
    if (!m_bAttached || m_bPosted || wxTheApp == nullptr)
        return;
    m_bPosted = true;
    // Queued events are the toolkit's way in from another thread. On the GUI thread the close takes the
    // way of the window manager's: it ends a run at its next step and cancels an open box first.
    wxTheApp->CallAfter([] {
        if (wxWindow* const pTop = wxTheApp->GetTopWindow())
            pTop->Close();
    });
}
