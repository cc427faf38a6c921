#pragma once

#include <string>

class wxWindow;

// Sends the X window with this title what a window manager sends when the user clicks its close box
// (WM_DELETE_WINDOW). False when no such window or no display is found.
bool SendCloseRequest(const std::string& strWindowTitle);
// The same to the X window with this id (decimal, as xdotool prints it) on the tests' display.
bool SendCloseRequestToWindow(const std::string& strWindowId);
// The same to a top-level window of this process.
bool SendCloseRequestToWindow(const wxWindow& window);
