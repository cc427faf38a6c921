#pragma once

// A run whose process a maker's library ended or stopped before the run wrote its report, and the
// program's account of it in the run folder afterwards; and the processes of a started program, for a
// test that kills the one that runs the run, or cleans up after a program that did not end.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/InterruptedRun.h"

// The call bound of such a run: a stopped run's process is ended one bound after its give-up, so it is
// short, and still well above the checks of every library at once on a busy machine.
inline constexpr STShortBound kEndedRunBound = RunsUnderSanitizer()
                                                   ? STShortBound{std::chrono::milliseconds(8000), "8"}
                                                   : STShortBound{std::chrono::milliseconds(4000), "4"};

// The first line of strText that holds every piece; none when no line does.
std::optional<std::string> LineWithEveryPiece(const std::string& strText, const std::vector<std::string>& vPieces);

// What the run folder holds after such an end: the whole report (from its head to its last line, the
// verdict "failed" and the debug log's block), and a Failed line of the status log that holds every
// piece of vFailedLine (each also in the report). A maker's library ended the process (or it was killed
// from outside): the status log never tells it as a fault of the program's own.
void ExpectRunFolderCompleted(const std::filesystem::path& run, const std::vector<std::string>& vFailedLine);

// The processes nPid started that still run (or are not yet reaped).
std::vector<pid_t> ChildProcesses(pid_t nPid);

// SIGKILL to nPid and every process below it, the lowest first, so that none lives on holding the
// test's pipes.
void KillProcessTree(pid_t nPid);
