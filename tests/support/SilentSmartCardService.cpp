/*
 * Binds and listens on a Unix socket inside the object's own temporary folder and never calls
 * accept, so clients stay in the kernel's queue. The constructor either leaves a listening
 * descriptor behind or throws.
 */
#include "support/SilentSmartCardService.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

ClSilentSmartCardService::ClSilentSmartCardService() : m_Socket(m_Folder.Path() / "pcscd.comm")
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string strPath = m_Socket.string();
    if (strPath.size() >= sizeof(address.sun_path))
        throw std::runtime_error("socket path too long: " + strPath);
    // The size check above leaves room for the terminating zero, which is copied too.
    std::memcpy(address.sun_path, strPath.c_str(), strPath.size() + 1);
    m_nFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_nFd < 0 || bind(m_nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(m_nFd, 16) != 0) {
        // errno is read before close, which may overwrite it. The destructor does not run after a
        // throwing constructor, so the descriptor is closed here.
        const std::string strError = std::strerror(errno);
        if (m_nFd >= 0)
            close(m_nFd);
        throw std::runtime_error("cannot listen at " + strPath + ": " + strError);
    }
}

ClSilentSmartCardService::~ClSilentSmartCardService()
{
    close(m_nFd);
}

std::string ClSilentSmartCardService::Environment() const
{
    return "PCSCLITE_CSOCK_NAME=" + m_Socket.string();
}

bool ClSilentSmartCardService::WaitForConnection(std::chrono::milliseconds limit) const
{
    // A connection waiting to be accepted makes the socket readable; it stays unaccepted.
    pollfd pending{m_nFd, POLLIN, 0};
    return poll(&pending, 1, static_cast<int>(limit.count())) == 1;
}
