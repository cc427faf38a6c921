#pragma once

// Xlib looks its shaped-cursor helpers up in libXcursor through the system loader (dlopen, dlsym) the
// first time each is needed: a cursor from a bitmap (GTK hides the pointer with one while a field is
// typed in), a cursor of the cursor font, a bitmap. Once a maker's library may hold the loader for good,
// that first time would freeze the window: each is needed once here, while the loader is free. Nothing
// on another kind of display.
void LookUpXlibCursorHelpers();
