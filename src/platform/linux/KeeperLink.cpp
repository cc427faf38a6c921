/*
 * Sends records to the keeper over a socket, each as one message: a kind byte, then the pieces.
 * SetKeeperLink() comes first; until then, and in a forked child, sending returns false. The fault
 * handler sends from a signal, so a record is gathered in fixed arrays without the heap.
 */
#include "platform/KeeperLink.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

std::atomic<int> g_nKeeperFd{-1};
// The process the link was handed to: a child forked from it (a load check, a library's helper) has
// the descriptor too, and must not speak for the run.
std::atomic<pid_t> g_nKeeperProcess{0};
std::atomic<std::int64_t> g_nLastAliveMs{0};

constexpr std::size_t kMaxPieces = 8;

std::int64_t MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

void SetKeeperLink(int nFd)
{
    // Stored before the descriptor, so a thread that sees the new descriptor also sees its
    // process.
    g_nKeeperProcess.store(getpid());
    g_nKeeperFd.store(nFd);
}

bool KeeperLinked()
{
    return g_nKeeperFd.load() >= 0 && g_nKeeperProcess.load() == getpid();
}

bool SendKeeperRecord(EKeeperRecord eKind, std::initializer_list<std::string_view> pieces, int nPassFd)
{
    const int nFd = g_nKeeperFd.load();
    if (nFd < 0 || g_nKeeperProcess.load() != getpid() || pieces.size() > kMaxPieces)
        return false;
    const auto nKind = static_cast<std::uint8_t>(eKind);
    iovec parts[kMaxPieces + 1];
    parts[0] = {const_cast<std::uint8_t*>(&nKind), 1};
    std::size_t nParts = 1;
    std::size_t nSize = 1;
    for (const std::string_view piece : pieces) {
        parts[nParts++] = {const_cast<char*>(piece.data()), piece.size()};
        nSize += piece.size();
    }
    if (nSize > kKeeperRecordMax)
        return false;
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = nParts;
    // The union of header and descriptor needs a cmsghdr's alignment, which a plain char array
    // lacks.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (nPassFd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* pHeader = CMSG_FIRSTHDR(&message);
        pHeader->cmsg_level = SOL_SOCKET;
        pHeader->cmsg_type = SCM_RIGHTS;
        pHeader->cmsg_len = CMSG_LEN(sizeof(int));
        // The kernel passes on a duplicate; the caller still owns nPassFd.
        __builtin_memcpy(CMSG_DATA(pHeader), &nPassFd, sizeof nPassFd);
    }
    // Code interrupted by a signal must find its errno unchanged.
    const int nSavedErrno = errno;
    ssize_t nSent = 0;
    do {
        nSent = sendmsg(nFd, &message, MSG_NOSIGNAL);
    } while (nSent < 0 && errno == EINTR);
    errno = nSavedErrno;
    // A partial send counts as failure: pieces of 4 and 1 bytes need 6 sent.
    return nSent == static_cast<ssize_t>(nSize);
}

void TellKeeperAlive()
{
    if (!KeeperLinked())
        return;
    const std::int64_t nNow = MonotonicMs();
    std::int64_t nLast = g_nLastAliveMs.load();
    // Limits heartbeats to one a second across threads: after one at 5000, a call at 5900 returns,
    // and of two at 6000 the exchange lets one through.
    if (nNow - nLast < 1000 || !g_nLastAliveMs.compare_exchange_strong(nLast, nNow))
        return;
    SendKeeperRecord(EKeeperRecord::eHeartbeat, {});
}
