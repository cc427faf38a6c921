#pragma once

// Splits the program into its keeper and the run's process (see platform/ProcessKeeper.h), before any
// thread exists: returns in the run's process, which tells the keeper what its runs do from then on, or
// in this process, unkept, when no child could be made. The keeper ends as the run's process did, or
// with status 1 once it completed a run's report; for the window it then opens that report, so that the
// user learns why the window went.
void RunUnderKeeper(bool bWindow);
