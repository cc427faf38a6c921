#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include <sys/types.h>

// Holds a started child program at each of its system calls (ptrace), for a test that sends a signal
// at an exact point: just after a given call returned, or as the program enters a call. The program
// runs on untraced when the object goes or Release is called. A program that splits in two (the keeper
// and the run's process) is followed into the child of its first fork, and the keeper let go.
class ClSyscallStops
{
public:
    struct STStop
    {
        // The call the program enters or returns from.
        long nNumber = -1;
        bool bEntering = false;
        // The call's arguments, also at its return.
        std::array<std::uint64_t, 6> aArgs{};
    };

    // Seizes the process and stops it; Held() is false when this system does not let a test trace it.
    explicit ClSyscallStops(pid_t pid);
    ~ClSyscallStops();
    ClSyscallStops(const ClSyscallStops&) = delete;
    ClSyscallStops& operator=(const ClSyscallStops&) = delete;

    bool Held() const { return m_bHeld; }
    // Lets the program run to its next system call entry or return and stops it there; nullopt when
    // the program ended or did not get there within the limit. A signal the program receives
    // meanwhile is passed on.
    std::optional<STStop> Next(std::chrono::milliseconds limit);
    void Release();

private:
    // The status of the program's next stop, without reaping it when it ended instead.
    std::optional<int> WaitForStop(std::chrono::steady_clock::time_point deadline) const;
    // At the traced process's fork: traces the child from now on; false when it could not.
    bool FollowFork();

    pid_t m_Pid;
    bool m_bHeld = false;
    // Stopped where ptrace can tell it to go on; the seizing's own stop is still to come at first.
    bool m_bAtStop = false;
    // The signal to pass on when the program goes on from its current stop.
    int m_nSignalToPass = 0;
    STStop m_Entered;
};
