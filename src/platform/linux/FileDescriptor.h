/*
 * Closes the descriptor it holds when it goes out of scope; with copying deleted and no move,
 * ownership leaves only through Release().
 */
#pragma once

#include <utility>

#include <unistd.h>

// File descriptor that closes itself.
class ClFd
{
public:
    explicit ClFd(int fd = -1) : m_fd(fd) {}
    ~ClFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ClFd(const ClFd&) = delete;
    ClFd& operator=(const ClFd&) = delete;
    int Get() const { return m_fd; }
    bool IsValid() const { return m_fd >= 0; }
    int Release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};
