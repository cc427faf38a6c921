/*
 * Makes a bitmap, a cursor from it and a font cursor on the toolkit's own X11 connection, then
 * frees them at once, since only the lookups they cause are wanted.
 */
#include "gui/XlibCursorLookups.h"

#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <wx/utils.h>

void LookUpXlibCursorHelpers()
{
    const wxDisplayInfo display = wxGetDisplayInfo();
    // The cast below holds only for an X11 display.
    if (display.type != wxDisplayX11 || display.dpy == nullptr)
        return;
    Display* const pDisplay = static_cast<Display*>(display.dpy);
    // A bitmap made from data is created and written: the two notices of a bitmap.
    const char bits[] = {0};
    const Pixmap bitmap = XCreateBitmapFromData(pDisplay, DefaultRootWindow(pDisplay), bits, 1, 1);
    XColor black{};
    const Cursor fromBitmap = XCreatePixmapCursor(pDisplay, bitmap, bitmap, &black, &black, 0, 0);
    const Cursor fromFont = XCreateFontCursor(pDisplay, XC_left_ptr);
    XFreeCursor(pDisplay, fromFont);
    XFreeCursor(pDisplay, fromBitmap);
    XFreePixmap(pDisplay, bitmap);
    XFlush(pDisplay);
}
