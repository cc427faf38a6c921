/*
 * Delivers a WM_DELETE_WINDOW client message to an X window given by title, id or toolkit object.
 * The title and object forms each work out an id as decimal text and hand it to the id form, which
 * opens a display connection of its own for the one message.
 */
#include "CloseRequest.h"

#include <memory>

// The toolkit before X11, whose macros (None, Bool, Status) its headers do not expect.
#include <gtk/gtk.h>
#include <wx/window.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "support/RunFixtureProcess.h"

bool SendCloseRequest(const std::string& strWindowTitle)
{
    // xdotool reads the name as a regular expression: the anchors demand the whole title, and
    // special characters in it keep their meaning.
    const STProcessResult found = RunProcess({"/usr/bin/xdotool", "search", "--name", "^" + strWindowTitle + "$"});
    return found.nExitCode == 0 && SendCloseRequestToWindow(found.strOut);
}

bool SendCloseRequestToWindow(const std::string& strWindowId)
{
    // std::stoul stops at the first character that is no digit, so of several lines of ids the
    // first counts; text without a number throws.
    const Window window = std::stoul(strWindowId);
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (display == nullptr)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // A nonzero result says that the event could be encoded, not that the window acted on it.
    const bool bSent = XSendEvent(display.get(), window, False, NoEventMask, &event) != 0;
    XSync(display.get(), False);
    return bSent;
}

bool SendCloseRequestToWindow(const wxWindow& window)
{
    return SendCloseRequestToWindow(std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window.GetHandle()))));
}
