/*
 * Joins two socket ends inside one process: what is sent on the link end comes back, record by
 * record, from Receive on the other. The constructor sets the link end as the keeper link, and the
 * destructor replaces it with -1 before closing both ends, so the link never names a closed
 * descriptor.
 */
#include "support/KeeperSocket.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

ClKeeperSocket::ClKeeperSocket()
{
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, m_Ends.data()), 0);
    SetKeeperLink(m_Ends[0]);
}

ClKeeperSocket::~ClKeeperSocket()
{
    SetKeeperLink(-1);
    close(m_Ends[0]);
    close(m_Ends[1]);
}

std::optional<ClKeeperSocket::STReceived> ClKeeperSocket::Receive(int nWaitMs, std::size_t nRoom) const
{
    pollfd ready{m_Ends[1], POLLIN, 0};
    if (poll(&ready, 1, nWaitMs) != 1)
        return std::nullopt;
    std::string strBuffer(nRoom, '\0');
    iovec part{strBuffer.data(), strBuffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_TRUNC makes the call return the record's full length: 100 bytes sent into a room of 40
    // give nSize 100, which the resize below limits to 40.
    const ssize_t nSize = recvmsg(m_Ends[1], &message, MSG_TRUNC | MSG_CMSG_CLOEXEC);
    // Zero is the end of the stream after ShutTheRunEnd.
    if (nSize <= 0)
        return std::nullopt;
    STReceived received;
    received.bCutShort = (message.msg_flags & MSG_TRUNC) != 0;
    strBuffer.resize(std::min(strBuffer.size(), static_cast<std::size_t>(nSize)));
    received.strRecord = std::move(strBuffer);
    if (cmsghdr* pHeader = CMSG_FIRSTHDR(&message); pHeader != nullptr && pHeader->cmsg_type == SCM_RIGHTS)
        std::memcpy(&received.nFd, CMSG_DATA(pHeader), sizeof(int));
    return received;
}

void ClKeeperSocket::ShutTheRunEnd() const
{
    shutdown(m_Ends[0], SHUT_WR);
}
