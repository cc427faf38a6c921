#pragma once

// A smart-card service that never answers: a Unix socket that takes every connection (the kernel queues
// it, nobody reads it) and says nothing, as a hung or stopped pcscd does. The client library goes to it
// through PCSCLITE_CSOCK_NAME and then waits in its first call for an answer that never comes.

#include <chrono>
#include <filesystem>
#include <string>

#include "support/TempDir.h"

class ClSilentSmartCardService
{
public:
    ClSilentSmartCardService();
    ~ClSilentSmartCardService();

    ClSilentSmartCardService(const ClSilentSmartCardService&) = delete;
    ClSilentSmartCardService& operator=(const ClSilentSmartCardService&) = delete;

    // "PCSCLITE_CSOCK_NAME=<socket>", for a program's environment.
    std::string Environment() const;
    // Waits until a client has connected; false when none did within the limit.
    bool WaitForConnection(std::chrono::milliseconds limit) const;

private:
    TempDir m_Folder;
    std::filesystem::path m_Socket;
    int m_nFd = -1;
};
