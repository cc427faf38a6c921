#pragma once

#include <functional>

// The X connection lost (the X server ended, a remote display dropped). Xlib cannot go on with a lost
// connection: the toolkit's next calls crash or wait for ever, so after a loss nothing calls the toolkit
// again. A loss ends the process at once with status 1 and one line on standard error, except during a
// run: while an object of this class lives (from the making of the run folder to the run's report), a
// loss noticed inside UseToolkit is only noted, the run ends at its next step as "Aborted" with its files,
// and the process ends as the object goes.
class ClDisplayLoss
{
public:
    ClDisplayLoss();
    // Ends the process, as above, when the display went during the run.
    ~ClDisplayLoss();

    ClDisplayLoss(const ClDisplayLoss&) = delete;
    ClDisplayLoss& operator=(const ClDisplayLoss&) = delete;

    // Takes over the toolkit's X display once it is open; nothing on another kind of display.
    static void Watch();
    // The display went during the run.
    static bool Happened();
    // Calls useToolkit unless the display went; false when it went. A loss noticed inside during a run
    // leaves useToolkit where it was noticed: what it called never returns, and nothing those calls made
    // is destroyed, as the toolkit is never entered again.
    static bool UseToolkit(const std::function<void()>& useToolkit);
};
