#pragma once

#include <chrono>

class wxWindow;

// Lets the window paint in the middle of a run that holds the GUI thread. Everything the toolkit has
// pending is handled now, user input included, so that no click, key or close waits in a queue for the
// end of the run; input and close requests that reach the toolkit's handlers meanwhile are dropped.
// Returns whether one of those was a close request for the given window, which its owner takes as the
// end of the run at its next step. Does nothing outside a running event loop.
bool YieldDroppingInput(const wxWindow& watched);

// YieldDroppingInput over a stretch of time: the toolkit paints once per display refresh and fades a
// control into a new look, which a single yield leaves at its first frame. Returns whether a close
// request for the window came meanwhile. Returns at once outside a running event loop.
bool YieldDroppingInputFor(const wxWindow& watched, std::chrono::milliseconds time);
