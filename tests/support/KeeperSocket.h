#pragma once

// A keeper's socket in a test: a SOCK_SEQPACKET pair whose run end this process sends on for the
// object's life, and the keeper's end read as the keeper reads it (the record, whether the socket cut
// it, a descriptor passed with it).

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/KeeperLink.h"

class ClKeeperSocket
{
public:
    ClKeeperSocket();
    ~ClKeeperSocket();
    ClKeeperSocket(const ClKeeperSocket&) = delete;
    ClKeeperSocket& operator=(const ClKeeperSocket&) = delete;

    struct STReceived
    {
        std::string strRecord;
        // Owned by the receiver; -1 when none came.
        int nFd = -1;
        bool bCutShort = false;

        EKeeperRecord Kind() const { return static_cast<EKeeperRecord>(strRecord.at(0)); }
        // The fields behind the kind.
        ClKeeperFields Fields() const { return ClKeeperFields(std::string_view(strRecord).substr(1)); }
    };

    int RunEnd() const { return m_Ends[0]; }
    // The next record within nWaitMs, read into nRoom bytes; none when nothing came or the run's end
    // was shut.
    std::optional<STReceived> Receive(int nWaitMs = 5000, std::size_t nRoom = kKeeperRecordMax) const;
    // No record comes from the run's end any more: a reader waiting for one is let go.
    void ShutTheRunEnd() const;

private:
    std::array<int, 2> m_Ends{-1, -1};
};
