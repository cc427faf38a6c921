/*
 * Swaps GDK's process-wide event handler while armed: a delete event for the one window becomes a
 * wxWindow::Close, and other events go on to GTK.
 */
#include "gui/BlockedWindowClose.h"

#include <gtk/gtk.h>
#include <wx/window.h>

namespace {

void TakeCloseOfWindow(GdkEvent* pEvent, gpointer pWindow)
{
    wxWindow& window = *static_cast<wxWindow*>(pWindow);
    if (gdk_event_get_event_type(pEvent) == GDK_DELETE &&
        gdk_event_get_window(pEvent) == gtk_widget_get_window(window.GetHandle())) {
        window.Close();
        // Not passed on, so GTK does not handle the same close again.
        return;
    }
    gtk_main_do_event(pEvent);
}

// GTK's own handler, called through a function of the type the handler has.
void PassToGtk(GdkEvent* pEvent, gpointer /*pData*/)
{
    gtk_main_do_event(pEvent);
}

} // namespace

ClBlockedWindowClose::~ClBlockedWindowClose()
{
    Disarm();
}

void ClBlockedWindowClose::Arm()
{
    gdk_event_handler_set(TakeCloseOfWindow, &m_TopWindow, nullptr);
    m_bArmed = true;
}

void ClBlockedWindowClose::Disarm()
{
    // An object that is not armed leaves the handler alone, which may be another's.
    if (m_bArmed)
        gdk_event_handler_set(PassToGtk, nullptr, nullptr);
    m_bArmed = false;
}
