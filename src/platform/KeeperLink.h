#pragma once

// The run's end of the link to the keeper that watches its process from outside: one record per send on
// a SOCK_SEQPACKET socket. A record is a kind byte and its fields: fixed-width numbers in this machine's
// order, then texts each ended by a zero byte but the last, which runs to the record's end. Each record
// says all it means by itself, since the process may end between two. Sending is async-signal-safe
// (no allocation, no lock), so a fault handler sends too, and only the process that was handed the link
// sends: a forked child inherits the descriptor but never writes to it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <type_traits>

enum class EKeeperRecord : std::uint8_t
{
    // u64 report head length, u64 call bound (ms), the run folder's path; the folder passed as a descriptor.
    eRunBegun = 1,
    // u64 offset in the report, the text from there (what was there from the offset on is replaced).
    eReportText = 2,
    // The step under way.
    eStep = 3,
    // u32 call id, u8 whether the call runs a maker's code in this process, call, library, where.
    eCallBegun = 4,
    // u32 call id.
    eCallEnded = 5,
    // u8 given up by an interrupt, library, call, the give-up's account, where.
    eGivenUp = 6,
    // The devices no test would have reached had the process ended now: lines split by '\n'.
    eUntested = 7,
    // The run's thread waits on a maker's call, load or check.
    eHeartbeat = 8,
    // The report names by itself the calls given up and the devices untested so far.
    eReportNamesLeft = 9,
    // i32 the run's result: the run ended by its own account, its report written where it could be.
    eRunEnded = 10,
    // i32 the exit status the process ends with now.
    eProcessEnds = 11,
    // i32 signal, u8 whose thread it came on (EFaultThread).
    eFault = 12,
    // i32 signal: a maker's call under way faulted, and its thread is parked for good with whatever lock
    // it held; told before the call's waiter builds its give-up, which such a lock may stop.
    eCallFaulted = 13,
};

enum class EFaultThread : std::uint8_t
{
    // One of the program's own: its status-log line is written.
    eProgram = 1,
    // A thread a maker's library started.
    eMakersThread = 2,
};

// Ends a text that another follows.
inline constexpr std::string_view kKeeperTextEnd{"\0", 1};

// The longest record sent: a receiver's buffer of this size never cuts one.
inline constexpr std::size_t kKeeperRecordMax = 16384;

// From now on this process sends on nFd (borrowed; -1: sends nothing).
void SetKeeperLink(int nFd);
// A keeper was told in this very process.
bool KeeperLinked();
// Sends one record of the pieces joined (texts between pieces are the caller's: KeeperText puts the
// zero byte), with nPassFd passed along where it is not -1. False when nothing was sent.
bool SendKeeperRecord(EKeeperRecord eKind, std::initializer_list<std::string_view> pieces, int nPassFd = -1);
// A heartbeat, at most one a second, however often it is asked for; neither allocates nor blocks long.
void TellKeeperAlive();

// A fixed-width field as bytes for SendKeeperRecord (v must outlive the send).
template <class T>
std::string_view KeeperField(const T& v)
{
    static_assert(std::is_trivially_copyable_v<T>);
    return {reinterpret_cast<const char*>(&v), sizeof v};
}

// Reads a record's fields in the order they were sent; a field that is not there makes the record bad.
class ClKeeperFields
{
public:
    explicit ClKeeperFields(std::string_view record) : m_Rest(record) {}

    template <class T>
    std::optional<T> Number()
    {
        static_assert(std::is_trivially_copyable_v<T>);
        if (m_Rest.size() < sizeof(T))
            return std::nullopt;
        T v;
        std::memcpy(&v, m_Rest.data(), sizeof v);
        m_Rest.remove_prefix(sizeof v);
        return v;
    }
    // A text ended by a zero byte, or the rest of the record.
    std::optional<std::string_view> Text()
    {
        if (m_bEnded)
            return std::nullopt;
        const std::size_t nEnd = m_Rest.find('\0');
        const std::string_view text = m_Rest.substr(0, nEnd);
        m_bEnded = nEnd == std::string_view::npos;
        m_Rest.remove_prefix(m_bEnded ? m_Rest.size() : nEnd + 1);
        return text;
    }

private:
    std::string_view m_Rest;
    bool m_bEnded = false;
};
