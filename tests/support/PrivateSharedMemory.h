#pragma once

// A folder that a started program takes for its /dev/shm, bound there in a mount namespace of the
// program's own. The program's POSIX shared memory and named semaphores (its debug channel above all)
// then meet those of no other program on the machine: a test's run neither receives a neighbouring
// run's debug output nor takes the channel from it. Needs root (CAP_SYS_ADMIN) and unshare(1);
// without them the command is left as it is, the program shares the machine's /dev/shm, and Reason
// says why.

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"

class ClPrivateSharedMemory
{
public:
    ClPrivateSharedMemory();

    ClPrivateSharedMemory(const ClPrivateSharedMemory&) = delete;
    ClPrivateSharedMemory& operator=(const ClPrivateSharedMemory&) = delete;

    bool IsPrivate() const { return m_strReason.empty(); }
    const std::string& Reason() const { return m_strReason; }
    // What the program sees as /dev/shm: the test's folder, or /dev/shm itself when not private.
    std::filesystem::path Path() const;

    // The argument vector that starts vArgs (argv[0] a path) with Path() as its /dev/shm; the same
    // process, so its id, exit status and signals are the program's.
    std::vector<std::string> Command(const std::vector<std::string>& vArgs) const;

private:
    TempDir m_Folder;
    std::string m_strReason;
};
