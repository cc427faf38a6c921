#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <sys/types.h>

// Writes to a standard output whose reader went away (a pipe closed early) fail instead of ending
// the process, so a console run goes on without its console.
void IgnoreBrokenPipes();

// One interrupt as the watch takes it: the signal, its origin (the si_code of its record: a process's
// kill or sigqueue, or the kernel for a terminal's Ctrl-C and a hangup), the sending process and when.
struct STInterrupt
{
    int nSignal = 0;
    int nOrigin = 0;
    pid_t sender = 0;
    std::chrono::steady_clock::time_point time;
};

// The processes that pass interrupts on to this one: the one that started the program (a terminal's
// Ctrl-C reaches a parent such as timeout(1) too, which passes it on), and the program's keeper, which
// passes on to the run's process what other processes sent to the program (0 when there is none).
struct STInterruptRelays
{
    pid_t starter = 0;
    pid_t keeper = 0;
};

// Whether a later interrupt only repeats the first and so asks for nothing more. A hangup always does:
// it comes from several sides at once (the shell passes it on to its jobs, the kernel sends it again when
// the session's leader ends, a session manager sends it behind its SIGTERM). Otherwise only the same
// signal within half a second does: sent by the same process (timeout(1) signals both the process and its
// group), once by the terminal and once by the starter, or once by the keeper and once by any other
// sender (timeout(1) signals the keeper, which passes it on, and the group the run's process is in), in
// either order. A terminal's second Ctrl-C comes from the kernel and is a second request.
bool RepeatsFirstInterrupt(const STInterrupt& first, const STInterrupt& later, const STInterruptRelays& relays);

// Whether a signal's origin (the si_code of its record) is a process's kill, sigqueue or tgkill, not the
// kernel's own (a terminal's keys, a hangup).
bool SentByProcess(int nOrigin);

// While it lives, the first SIGINT, SIGTERM or SIGHUP is only noted, so that a run can end at its next
// step and still leave its files; a later one ends the process at once unless it repeats the first (see
// RepeatsFirstInterrupt). The signals are taken by a thread of the watch, so it must be made before the
// threads of the run and of a toolkit: they are kept from the signals. A signal the process was started
// ignoring stays ignored. One watch at a time per process.
class ClInterruptionWatch
{
public:
    // onFirst is called on a thread of the watch when the first interrupt is taken, to tell of it at
    // once; a later interrupt is taken meanwhile, also when onFirst never returns (its output is stopped).
    // The watch's end waits for an onFirst under way.
    explicit ClInterruptionWatch(std::function<void()> onFirst = {});
    ~ClInterruptionWatch();

    ClInterruptionWatch(const ClInterruptionWatch&) = delete;
    ClInterruptionWatch& operator=(const ClInterruptionWatch&) = delete;

    bool Requested() const;

private:
    struct STState;
    std::unique_ptr<STState> m_pState;
};
