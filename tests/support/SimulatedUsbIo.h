#pragma once

// Simulated HID and bulk transports behind IHidDevice and IBulkDevice. A device's behaviour is a
// model object that answers what the host writes; the transport adds virtual time (the clock's
// sleeps stand for every wait), scheduled faults and a log of every transfer.
//
//   class Echo : public SimHidModel {
//       std::vector<SimReport> OnOutputReport(std::span<const std::uint8_t> report) override
//       { return {SimReport(report.begin(), report.end())}; }
//   };
//   auto device = std::make_shared<SimHidDevice>(std::make_shared<Echo>(), HidAttributes{vid, pid, 1});
//   device->LateReplyTo(2, std::chrono::milliseconds(6000)); // the second command's reply comes late
//   usb.AddHidDevice("/dev/hidraw0", device);                 // listed and opened by SimulatedUsb

#include "platform/Clock.h"
#include "platform/UsbDeviceIo.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

using SimReport = std::vector<std::uint8_t>;

// The transfers a simulated transport counts, each kind on its own (1-based).
enum class SimTransfer
{
    HidWrite,
    HidRead,
    PhysicalDescriptor,
    PipeWrite,
    PipeRead,
    Control,
};

struct SimTransferRecord
{
    SimTransfer kind;
    std::uint8_t pipe = 0;          // endpoint address of a pipe transfer, 0 otherwise
    std::size_t requested = 0;      // bytes the host offered or asked for
    std::vector<std::uint8_t> data; // the bytes that really moved
    std::uint32_t result = WinError::kSuccess;
    std::chrono::milliseconds at{}; // virtual time since the transport was made, at the end of the transfer
};

// What every simulated transport shares: the clock, the fault schedule and the log. Every call
// of a session and every schedule change holds the transport's lock, so a driver's threads and
// the test's own may use one device at the same time; models are called under it.
class SimUsbTransport
{
public:
    explicit SimUsbTransport(std::shared_ptr<IClock> clock = nullptr);
    virtual ~SimUsbTransport() = default;

    // The clock whose sleeps are the device's waits; SimulatedUsb gives its own to every device it lists.
    void SetClock(std::shared_ptr<IClock> clock);
    IClock& Clock() const { return *m_pClock; }

    // ---- faults ----
    // Command n (the n-th output report or OUT-pipe write) gets no reply at all.
    void NoReplyTo(std::size_t command);
    // Command n's reply becomes readable `delay` after the command.
    void LateReplyTo(std::size_t command, std::chrono::milliseconds delay);
    // Transfer n of `kind` moves only `bytes` bytes (0: a zero-length transfer) and succeeds.
    void ShortTransfer(SimTransfer kind, std::size_t n, std::size_t bytes);
    // Transfer n of `kind` stalls its pipe: it and every later transfer there fail with kGenFailure
    // until the pipe is reset (HID transfers have no reset and stay stalled).
    void StallTransfer(SimTransfer kind, std::size_t n);
    // Transfer n of `kind` is refused with `error`; nothing moves.
    void RefuseTransfer(SimTransfer kind, std::size_t n, std::uint32_t error);
    // After `transfers` transfers of any kind the device is gone: every call answers kDeviceNotConnected.
    void DisconnectAfter(std::size_t transfers);
    void Disconnect()
    {
        const auto lock = Lock();
        m_bDisconnected = true;
    }
    bool Disconnected() const { return m_bDisconnected; }

    // Opens answer this failure (kAccessDenied: a node the system refuses, with `node` in the failure).
    std::uint32_t refuseOpen = WinError::kSuccess;
    std::string node = "/dev/bus/usb/001/004";
    // Sessions opened and not yet closed.
    int OpenSessions() const
    {
        const auto lock = Lock();
        return m_nOpenSessions;
    }
    int Opens() const { return m_nOpens; }

    // Read it once the threads that use the device have ended.
    const std::vector<SimTransferRecord>& Log() const { return m_Log; }
    // Long runs (benchmarks) drop what they have logged so far.
    void ClearLog() { m_Log.clear(); }
    std::size_t Count(SimTransfer kind) const;

    // ---- used by the session objects ----
    void EndSession() { --m_nOpenSessions; }
    std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(m_Mutex); }

protected:
    // Starts a session unless the device is gone or `refusal` says no.
    bool BeginOpen(std::uint32_t refusal, UsbOpenFailure& failure);

    struct Pending
    {
        std::uint8_t pipe = 0;
        std::vector<std::uint8_t> data;
        std::chrono::steady_clock::time_point readyAt;
        bool reply = false; // answers a command of the session that wrote it
    };

    struct Outcome
    {
        std::uint32_t error = WinError::kSuccess;
        std::optional<std::size_t> limit; // a short transfer's byte count
    };

    // Counts transfer `kind` and decides its fate before anything moves.
    Outcome Begin(SimTransfer kind, std::uint8_t stallKey);
    // Logs the finished transfer and counts it towards a scheduled disconnect.
    std::uint32_t Finish(SimTransfer kind, std::uint8_t pipe, std::size_t requested, const std::uint8_t* data,
                         std::size_t moved, std::uint32_t result);
    // Queues the replies to the command just written, as the schedule says.
    void QueueReplies(std::size_t command, std::vector<Pending> replies);
    // Queues in the order of arrival (replies that arrive together keep their order).
    void Enqueue(Pending pending);
    // Waits (in virtual time) for the first queued element of `pipe`; negative: without limit.
    // Returns the index in the queue or nothing after the wait ran out.
    std::optional<std::size_t> WaitFor(std::uint8_t pipe, std::int64_t timeoutMs);
    void DropArrived(std::uint8_t pipe);
    // A closed session takes the replies to its commands along, late ones included, so a device whose
    // latency outlasts the host's time-out never answers the next session with them.
    void DropReplies();
    void ClearStall(std::uint8_t stallKey) { m_Stalled.erase(stallKey); }

    std::deque<Pending> m_Queue; // ordered by readyAt

private:
    struct Fault
    {
        enum class What
        {
            Short,
            Stall,
            Refuse
        } what;
        std::size_t value;
    };

    mutable std::recursive_mutex m_Mutex;
    std::shared_ptr<IClock> m_pClock;
    std::chrono::steady_clock::time_point m_Start;
    std::map<std::size_t, std::optional<std::chrono::milliseconds>> m_ReplyFaults; // nothing: no reply
    std::map<std::pair<SimTransfer, std::size_t>, Fault> m_TransferFaults;
    std::map<SimTransfer, std::size_t> m_Counts;
    std::set<std::uint8_t> m_Stalled;
    std::optional<std::size_t> m_DisconnectAfter;
    std::size_t m_nTransfers = 0;
    bool m_bDisconnected = false;
    int m_nOpenSessions = 0;
    int m_nOpens = 0;
    std::vector<SimTransferRecord> m_Log;
};

// ---- HID -------------------------------------------------------------------------------------

class SimHidModel
{
public:
    virtual ~SimHidModel() = default;
    // An output report (report id first) arrived; the input reports the device sends in reply.
    virtual std::vector<SimReport> OnOutputReport(std::span<const std::uint8_t> report) = 0;
    // The physical descriptor's bytes; nothing when the device stalls the request.
    virtual std::optional<std::vector<std::uint8_t>> OnPhysicalDescriptor() { return std::nullopt; }
};

class SimHidDevice : public SimUsbTransport
{
public:
    SimHidDevice(std::shared_ptr<SimHidModel> model, HidAttributes attributes,
                 std::optional<std::u16string> serial = std::nullopt);

    HidAttributes attributes;
    std::optional<std::u16string> serial; // nothing: the device has no serial string
    std::uint32_t failAttributes = WinError::kSuccess;
    std::uint32_t refuseIdentify = WinError::kSuccess; // the listing's open (refuseOpen covers read/write)

    SimHidModel& Model() const { return *m_pModel; }
    // An input report the device sends on its own, readable after `delay`.
    void Inject(SimReport report, std::chrono::milliseconds delay = {});
    std::size_t QueuedReports() const
    {
        const auto lock = Lock();
        return m_Queue.size();
    }

    std::unique_ptr<IHidDevice> Open(HidOpenMode mode, UsbOpenFailure& failure);

private:
    class Session;
    std::shared_ptr<SimHidModel> m_pModel;
};

// ---- bulk ------------------------------------------------------------------------------------

struct SimBulkReply
{
    std::uint8_t pipe = 0x82;       // the IN pipe the bytes arrive on
    std::vector<std::uint8_t> data; // one transfer's worth
};

class SimBulkModel
{
public:
    virtual ~SimBulkModel() = default;
    // Bytes written to an OUT pipe; what the device sends back, one element per IN transfer.
    virtual std::vector<SimBulkReply> OnWrite(std::uint8_t pipe, std::span<const std::uint8_t> data) = 0;
    // A control transfer; an IN request fills `data`. Answers a WinError (kGenFailure: a stall).
    virtual std::uint32_t OnControl(const UsbSetupPacket& setup, std::vector<std::uint8_t>& data);
};

// The non-transfer calls of a bulk session, each of which can be made to fail.
enum class SimBulkCall
{
    Initialize,
    QuerySpeed,
    QueryInterface,
    QueryPipe,
    SetPipeTimeout,
    GetPipeTimeout,
    AbortPipe,
    FlushPipe,
    ResetPipe,
};

class SimBulkDevice : public SimUsbTransport
{
public:
    explicit SimBulkDevice(std::shared_ptr<SimBulkModel> model, std::vector<std::uint8_t> endpoints = {0x01, 0x82});

    std::uint8_t speed = 2;
    UsbInterfaceSettings settings;
    std::map<SimBulkCall, std::uint32_t> failCall;

    SimBulkModel& Model() const { return *m_pModel; }
    // Bytes the device sends on its own on `pipe`, readable after `delay`.
    void Inject(std::uint8_t pipe, std::vector<std::uint8_t> data, std::chrono::milliseconds delay = {});
    std::size_t QueuedTransfers() const
    {
        const auto lock = Lock();
        return m_Queue.size();
    }
    // A pipe's transfer time-out as the host last set it (0: no limit); nothing when never set.
    std::optional<std::uint32_t> PipeTimeout(std::uint8_t pipe) const;
    // Calls made, in order, other than transfers ("SetPipeTimeout 0x82 5000", "ResetPipe 0x82" ...).
    const std::vector<std::string>& Calls() const { return m_Calls; }

    std::unique_ptr<IBulkDevice> Open(UsbOpenFailure& failure);

private:
    class Session;
    std::shared_ptr<SimBulkModel> m_pModel;
    std::map<std::uint8_t, std::uint32_t> m_PipeTimeouts;
    std::vector<std::string> m_Calls;
};
