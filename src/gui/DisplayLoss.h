#pragma once

// The X connection lost while a run goes on (the X server ended, a remote display dropped). The toolkit
// ends the process the moment it notices, and the run would leave no report and the debug channel's
// objects behind. While an object of this class lives (the length of a run) the loss is only noted:
// the run keeps off the window, ends at its next step as "Aborted" with its files, and then ends the
// process as the toolkit would have. Without a run the toolkit ends the process as before.
class ClDisplayLoss
{
public:
    ClDisplayLoss();
    ~ClDisplayLoss();

    ClDisplayLoss(const ClDisplayLoss&) = delete;
    ClDisplayLoss& operator=(const ClDisplayLoss&) = delete;

    // Takes over the toolkit's X display once it is open; nothing on another kind of display.
    static void Watch();
    // The display went during the run.
    static bool Happened();
};
