/*
 * Gives a descriptor a single owner, with -1 meaning none: a move leaves -1 behind, so the source
 * no longer closes it.
 */
#pragma once

// An owned file descriptor, closed when it goes.

#include <unistd.h>

#include <utility>

class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_nFd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_nFd(std::exchange(other.m_nFd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            Reset(std::exchange(other.m_nFd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return m_nFd; }
    bool Valid() const { return m_nFd >= 0; }
    // Closes the held descriptor before taking `fd`, which must therefore not be the number
    // already held.
    void Reset(int fd = -1)
    {
        if (m_nFd >= 0)
            ::close(m_nFd);
        m_nFd = fd;
    }

private:
    int m_nFd = -1;
};
