// Which later interrupt only repeats the first one, and which is a second request that ends the process.

#include <chrono>
#include <csignal>

#include <gtest/gtest.h>

#include "platform/ProcessSignals.h"

namespace {

using namespace std::chrono_literals;

// The parent process, which passes a terminal's Ctrl-C on, as timeout(1) does.
constexpr pid_t kTimeout = 4242;
// Stands for a process that is neither the parent nor, in the kept run below, the keeper, so
// nothing it sends counts as passed on.
constexpr pid_t kOther = 4343;
// Linux reports sender 0 for a signal the kernel raises itself, such as a Ctrl-C typed at the
// terminal; the cases pair it with SI_KERNEL.
constexpr pid_t kKernel = 0;

// Each row builds two interrupts a set gap apart and asks whether the later one adds nothing. The
// answer depends on signal, origin, sender and gap together, so neighbouring rows mostly differ in
// one of these to show which of them decides.
TEST(InterruptRepeatTest, OnlyADoubledSignalOrAHangupRepeatsTheFirst)
{
    struct STSent
    {
        // Signal number, origin and sender go into STInterrupt in this order; its fourth value,
        // the arrival time, is worked out from the gap.
        int nSignal;
        int nOrigin;
        pid_t sender;
    };
    struct STCase
    {
        const char* szName;
        STSent first;
        STSent later;
        // Time from the first signal to the later one. It matters for a doubled SIGTERM or SIGINT,
        // but not for a hangup.
        std::chrono::milliseconds gap;
        bool bRepeats;
    };
    // The parent's SIGTERM repeats itself after 1 ms, yet after 500 ms it is a new request. Two
    // SIGINTs from the kernel 100 ms apart are two key presses, so they do not repeat although
    // sender and signal agree. A later SIGHUP repeats whatever came first, even 5 s on, while a
    // SIGTERM after a hangup counts as a second request.
    const STCase kCases[] = {
        {"timeout to the process and its group", {SIGTERM, SI_USER, kTimeout}, {SIGTERM, SI_USER, kTimeout}, 1ms, true},
        {"sigqueue twice", {SIGINT, SI_QUEUE, kTimeout}, {SIGINT, SI_QUEUE, kTimeout}, 100ms, true},
        {"the same sender asks again later", {SIGTERM, SI_USER, kTimeout}, {SIGTERM, SI_USER, kTimeout}, 500ms, false},
        {"another sender", {SIGTERM, SI_USER, kTimeout}, {SIGTERM, SI_USER, kOther}, 1ms, false},
        {"another signal of the same sender", {SIGINT, SI_USER, kTimeout}, {SIGTERM, SI_USER, kTimeout}, 1ms, false},
        {"Ctrl-C typed twice", {SIGINT, SI_KERNEL, kKernel}, {SIGINT, SI_KERNEL, kKernel}, 100ms, false},
        {"Ctrl-C, then kill -INT", {SIGINT, SI_KERNEL, kKernel}, {SIGINT, SI_USER, kOther}, 1ms, false},
        {"kill -INT, then Ctrl-C", {SIGINT, SI_USER, kOther}, {SIGINT, SI_KERNEL, kKernel}, 1ms, false},
        {"Ctrl-C, then the parent passes it on", {SIGINT, SI_KERNEL, kKernel}, {SIGINT, SI_USER, kTimeout}, 1ms, true},
        {"the parent passes a Ctrl-C on first", {SIGINT, SI_USER, kTimeout}, {SIGINT, SI_KERNEL, kKernel}, 1ms, true},
        {"Ctrl-C, then the parent's SIGINT later",
         {SIGINT, SI_KERNEL, kKernel},
         {SIGINT, SI_USER, kTimeout},
         500ms,
         false},
        {"Ctrl-C, then the parent's SIGTERM", {SIGINT, SI_KERNEL, kKernel}, {SIGTERM, SI_USER, kTimeout}, 1ms, false},
        {"the parent's SIGTERM, then Ctrl-C", {SIGTERM, SI_USER, kTimeout}, {SIGINT, SI_KERNEL, kKernel}, 1ms, false},
        {"the shell's hangup, then the kernel's", {SIGHUP, SI_USER, kOther}, {SIGHUP, SI_KERNEL, kKernel}, 10ms, true},
        {"a hangup long after", {SIGHUP, SI_KERNEL, kKernel}, {SIGHUP, SI_USER, kOther}, 5s, true},
        {"a session manager's SIGTERM, then its hangup", {SIGTERM, SI_USER, 1}, {SIGHUP, SI_USER, 1}, 1ms, true},
        {"Ctrl-C, then the terminal closes", {SIGINT, SI_KERNEL, kKernel}, {SIGHUP, SI_KERNEL, kKernel}, 2s, true},
        {"a hangup, then a SIGTERM", {SIGHUP, SI_KERNEL, kKernel}, {SIGTERM, SI_USER, kOther}, 1ms, false},
    };
    // The times are computed from one start instead of waited for, so the 5 s row costs no time
    // and a slow machine cannot shift a gap.
    const auto start = std::chrono::steady_clock::now();
    for (const STCase& c : kCases) {
        const STInterrupt first{c.first.nSignal, c.first.nOrigin, c.first.sender, start};
        const STInterrupt later{c.later.nSignal, c.later.nOrigin, c.later.sender, start + c.gap};
        // The second relay is the keeper's process id, and 0 says that there is none.
        EXPECT_EQ(RepeatsFirstInterrupt(first, later, {kTimeout, 0}), c.bRepeats) << c.szName;
    }
}

// A kept run: timeout(1) started the keeper, which passes on to the run's process what processes send it.
TEST(InterruptRepeatTest, TheKeepersRelayRepeatsTheSameSignalOfAnyOtherSender)
{
    constexpr pid_t kKeeper = 4444;
    // With both relays set, a SIGTERM or SIGINT can reach the run's process twice, once from the
    // parent and once through the keeper, in either order.
    constexpr STInterruptRelays kRelays{kTimeout, kKeeper};
    struct STCase
    {
        const char* szName;
        STInterrupt first;
        STInterrupt later;
        bool bRepeats;
    };
    const auto start = std::chrono::steady_clock::now();
    // Builds an interrupt that arrives the given time after start. The rows use 0 ms for the first
    // one, so the later one's offset is also the gap between them.
    const auto at = [start](int nSignal, int nOrigin, pid_t sender, std::chrono::milliseconds after) {
        return STInterrupt{nSignal, nOrigin, sender, start + after};
    };
    // A signal from the keeper may copy one that kOther, the parent or the kernel sent, so it
    // pairs with the same signal from these: kOther's SIGTERM and the keeper's 100 ms later are
    // one request. At 500 ms, or with another signal, they are two. SIGTERMs from kOther and the
    // parent stay two as well, since neither came through the keeper.
    const STCase kCases[] = {
        {"timeout's relayed SIGTERM, then its own to the group", at(SIGTERM, SI_USER, kKeeper, 0ms),
         at(SIGTERM, SI_USER, kTimeout, 1ms), true},
        {"timeout's SIGTERM to the group, then its relay", at(SIGTERM, SI_USER, kTimeout, 0ms),
         at(SIGTERM, SI_USER, kKeeper, 1ms), true},
        {"kill to the run's process, then to the keeper", at(SIGTERM, SI_USER, kOther, 0ms),
         at(SIGTERM, SI_USER, kKeeper, 100ms), true},
        {"Ctrl-C at timeout: the kernel's, then timeout's to the group", at(SIGINT, SI_KERNEL, kKernel, 0ms),
         at(SIGINT, SI_USER, kTimeout, 1ms), true},
        {"Ctrl-C at timeout: the kernel's, then the relay of timeout's", at(SIGINT, SI_KERNEL, kKernel, 0ms),
         at(SIGINT, SI_USER, kKeeper, 1ms), true},
        {"Ctrl-C at timeout: the relay first", at(SIGINT, SI_USER, kKeeper, 0ms), at(SIGINT, SI_KERNEL, kKernel, 1ms),
         true},
        {"a relay, then the same signal later", at(SIGTERM, SI_USER, kKeeper, 0ms), at(SIGTERM, SI_USER, kOther, 500ms),
         false},
        {"a relay, then another signal", at(SIGINT, SI_USER, kKeeper, 0ms), at(SIGTERM, SI_USER, kOther, 1ms), false},
        {"Ctrl-C typed twice", at(SIGINT, SI_KERNEL, kKernel, 0ms), at(SIGINT, SI_KERNEL, kKernel, 100ms), false},
        {"Ctrl-C, then another process's SIGINT", at(SIGINT, SI_KERNEL, kKernel, 0ms), at(SIGINT, SI_USER, kOther, 1ms),
         false},
        {"two processes' SIGTERMs, neither relayed", at(SIGTERM, SI_USER, kOther, 0ms),
         at(SIGTERM, SI_USER, kTimeout, 1ms), false},
    };
    for (const STCase& c : kCases)
        EXPECT_EQ(RepeatsFirstInterrupt(c.first, c.later, kRelays), c.bRepeats) << c.szName;
    // Unkept, no process is taken for a keeper.
    EXPECT_FALSE(RepeatsFirstInterrupt(at(SIGTERM, SI_USER, kOther, 0ms), at(SIGTERM, SI_USER, 0, 1ms), {kTimeout, 0}));
}

} // namespace
