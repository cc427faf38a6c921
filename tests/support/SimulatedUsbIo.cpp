/*
 * Plays the device side of HID and bulk USB sessions, so that host code can run without hardware.
 * A transfer takes the device lock and goes through Begin, which numbers it and applies planned
 * faults, then meets the model or the queue, and ends in Finish, which logs it. Data for the host
 * waits in one queue per device, sorted by ready time and shared by its pipes; reads wait for it
 * on the injected clock. Methods holding the lock call others that take it again, so the lock has
 * to be recursive.
 */
#include "support/SimulatedUsbIo.h"

#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// The HID keys name a direction, not a logged pipe: they select the stall entry, and kHidIn also
// marks queued input. Finish gets pipe 0 for HID transfers.
constexpr std::uint8_t kHidOut = 0x01;
constexpr std::uint8_t kHidIn = 0x81;
constexpr std::uint8_t kControlPipe = 0x00;

// An empty limit leaves the size alone, and a limit never enlarges it: size 64 gives 10 with limit
// 10, but stays 64 with limit 100.
std::size_t Limited(std::size_t size, const std::optional<std::size_t>& limit)
{
    return limit ? std::min(size, *limit) : size;
}

std::string Hex2(std::uint8_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[value >> 4] + digits[value & 15];
}

} // namespace

// ---- SimUsbTransport -------------------------------------------------------------------------

SimUsbTransport::SimUsbTransport(std::shared_ptr<IClock> clock)
    : m_pClock(clock ? std::move(clock) : std::make_shared<FakeClock>()), m_Start(m_pClock->Now())
{}

// The clock must not be null here, while the constructor replaces a null one with a FakeClock.
void SimUsbTransport::SetClock(std::shared_ptr<IClock> clock)
{
    const auto lock = Lock();
    // Queued replies keep their distance from now on the new clock.
    const auto shift = clock->Now() - m_pClock->Now();
    // With the old clock at 100 ms and the new one at 5000 ms, the shift is 4900 ms: a reply due
    // at 130 becomes due at 5030, still 30 ms away. One shift for all entries also keeps the queue
    // sorted.
    for (auto& pending : m_Queue)
        pending.readyAt += shift;
    // Moving the start by the same shift lets log times run on without a jump.
    m_Start += shift;
    m_pClock = std::move(clock);
}

// Commands are numbered from 1 by the writes that Begin counted, failed ones included. The write
// itself still succeeds and the model still sees it; only its replies are discarded.
void SimUsbTransport::NoReplyTo(std::size_t command)
{
    const auto lock = Lock();
    m_ReplyFaults[command] = std::nullopt;
}

// The delay runs from the moment of the write and applies to all replies of that command. It
// replaces an earlier NoReplyTo for the same number.
void SimUsbTransport::LateReplyTo(std::size_t command, std::chrono::milliseconds delay)
{
    const auto lock = Lock();
    m_ReplyFaults[command] = delay;
}

// n counts from 1 within its kind. The cut transfer still reports success, so the caller learns of
// it only from the byte count. Each kind and number holds one fault, and a later call replaces it.
void SimUsbTransport::ShortTransfer(SimTransfer kind, std::size_t n, std::size_t bytes)
{
    const auto lock = Lock();
    m_TransferFaults[{kind, n}] = {Fault::What::Short, bytes};
}

// Unlike a refusal, a stall outlasts the nth transfer: Begin also fails the later ones with the
// same stall key while the key stays in m_Stalled.
void SimUsbTransport::StallTransfer(SimTransfer kind, std::size_t n)
{
    const auto lock = Lock();
    m_TransferFaults[{kind, n}] = {Fault::What::Stall, 0};
}

// Fails just this one transfer; the error travels in the fault's value field and Begin casts it
// back.
void SimUsbTransport::RefuseTransfer(SimTransfer kind, std::size_t n, std::uint32_t error)
{
    const auto lock = Lock();
    m_TransferFaults[{kind, n}] = {Fault::What::Refuse, error};
}

// The number covers transfers of all kinds since the transport was created, not since this call.
// If it is already reached, the device goes away at once, so 0 disconnects immediately.
void SimUsbTransport::DisconnectAfter(std::size_t transfers)
{
    const auto lock = Lock();
    m_DisconnectAfter = transfers;
    if (m_nTransfers >= transfers)
        m_bDisconnected = true;
}

// Includes transfers that stalled or were refused, but not those tried after the disconnect.
// Sessions call this with the lock already held.
std::size_t SimUsbTransport::Count(SimTransfer kind) const
{
    const auto lock = Lock();
    const auto it = m_Counts.find(kind);
    return it == m_Counts.end() ? 0 : it->second;
}

// The caller holds the lock. A disconnect takes precedence over a configured refusal, and the node
// is reported only for denied access.
bool SimUsbTransport::BeginOpen(std::uint32_t refusal, UsbOpenFailure& failure)
{
    failure = {};
    if (m_bDisconnected)
        failure.error = WinError::kDeviceNotConnected;
    else if (refusal != WinError::kSuccess)
        failure = {refusal, refusal == WinError::kAccessDenied ? node : std::string()};
    if (failure.error != WinError::kSuccess)
        return false;
    // Only successful opens are counted; each session's destructor answers this with EndSession.
    ++m_nOpens;
    ++m_nOpenSessions;
    return true;
}

// Decides the fate of a transfer before any data moves: an error, or success with an optional byte
// limit. After it, every path must end in Finish, or the transfer is missing from the log and from
// the disconnect count.
SimUsbTransport::Outcome SimUsbTransport::Begin(SimTransfer kind, std::uint8_t stallKey)
{
    if (m_bDisconnected)
        return {WinError::kDeviceNotConnected, std::nullopt};
    // Counting comes before the stall check, so a stalled transfer uses up its number. If read 2
    // stalls the pipe and read 3 fails on that stall, a fault planned for read 3 never takes
    // effect.
    const std::size_t n = ++m_Counts[kind];
    if (m_Stalled.count(stallKey))
        return {WinError::kGenFailure, std::nullopt};
    const auto it = m_TransferFaults.find({kind, n});
    if (it == m_TransferFaults.end())
        return {};
    switch (it->second.what) {
        case Fault::What::Short:
            return {WinError::kSuccess, it->second.value};
        case Fault::What::Stall:
            m_Stalled.insert(stallKey);
            return {WinError::kGenFailure, std::nullopt};
        case Fault::What::Refuse:
            return {static_cast<std::uint32_t>(it->second.value), std::nullopt};
    }
    return {};
}

// Hands the result back so that callers can log and return in one statement. With nothing moved,
// data is not touched and may be null.
std::uint32_t SimUsbTransport::Finish(SimTransfer kind, std::uint8_t pipe, std::size_t requested,
                                      const std::uint8_t* data, std::size_t moved, std::uint32_t result)
{
    SimTransferRecord record{kind, pipe, requested, {}, result, {}};
    if (moved > 0)
        record.data.assign(data, data + moved);
    // Taken at the end of the transfer, so the time of a read includes its wait.
    record.at = std::chrono::duration_cast<std::chrono::milliseconds>(m_pClock->Now() - m_Start);
    m_Log.push_back(std::move(record));
    // Transfers turned away by the disconnect do not count. A planned refusal with the same error
    // code on a connected device does.
    if (result != WinError::kDeviceNotConnected || !m_bDisconnected) {
        ++m_nTransfers;
        // Checked after the transfer is done: with a limit of 3, the third transfer keeps its
        // result and the fourth finds the device gone.
        if (m_DisconnectAfter && m_nTransfers >= *m_DisconnectAfter)
            m_bDisconnected = true;
    }
    return result;
}

// The command number must be that of the write just begun, as the planned reply faults are looked
// up by it.
void SimUsbTransport::QueueReplies(std::size_t command, std::vector<Pending> replies)
{
    auto readyAt = m_pClock->Now();
    if (const auto it = m_ReplyFaults.find(command); it != m_ReplyFaults.end()) {
        // An entry without a delay means no reply at all, so the whole list is dropped.
        if (!it->second)
            return;
        readyAt += *it->second;
    }
    for (auto& reply : replies) {
        reply.readyAt = readyAt;
        // The mark lets DropReplies tell answers from injected data.
        reply.reply = true;
        Enqueue(std::move(reply));
    }
}

// Keeps the queue sorted by ready time, which WaitFor relies on. The upper bound puts an entry
// behind others of the same time: into 10, 20, 20 a new 20 goes last, so replies of one command
// stay in order.
void SimUsbTransport::Enqueue(Pending pending)
{
    const auto place = std::upper_bound(m_Queue.begin(), m_Queue.end(), pending.readyAt,
                                        [](auto time, const Pending& queued) { return time < queued.readyAt; });
    m_Queue.insert(place, std::move(pending));
}

// Returns the queue index of the pipe's earliest entry, sleeping until it is ready; a negative
// timeout means no limit. The index holds only while the queue is unchanged, so callers use it
// under the same lock.
std::optional<std::size_t> SimUsbTransport::WaitFor(std::uint8_t pipe, std::int64_t timeoutMs)
{
    const auto now = m_pClock->Now();
    const auto it = std::find_if(m_Queue.begin(), m_Queue.end(), [pipe](const Pending& p) { return p.pipe == pipe; });
    if (it != m_Queue.end()) {
        // The cast drops fractions, so an entry less than a millisecond away counts as arrived.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(it->readyAt - now);
        if (wait.count() <= 0)
            return static_cast<std::size_t>(it - m_Queue.begin());
        if (timeoutMs < 0 || wait.count() <= timeoutMs) {
            m_pClock->Sleep(wait);
            return static_cast<std::size_t>(it - m_Queue.begin());
        }
    }
    // Nothing is queued for this pipe and the caller holds the lock, so the wait could not end.
    // The test fails with a message instead of hanging.
    if (timeoutMs < 0) {
        ADD_FAILURE() << "a wait without limit on pipe " << Hex2(pipe) << " that nothing will ever end";
        return std::nullopt;
    }
    // An entry due after the timeout stays queued: one due in 50 ms with a timeout of 30 ms costs
    // 30 ms of sleep and is 20 ms away for the next read.
    m_pClock->Sleep(std::chrono::milliseconds(timeoutMs));
    return std::nullopt;
}

// Entries still on their way are kept, so a late reply can turn up after a flush.
void SimUsbTransport::DropArrived(std::uint8_t pipe)
{
    const auto now = m_pClock->Now();
    std::erase_if(m_Queue, [&](const Pending& p) { return p.pipe == pipe && p.readyAt <= now; });
}

// Drops replies whether or not they have arrived; injected data stays.
void SimUsbTransport::DropReplies()
{
    std::erase_if(m_Queue, [](const Pending& p) { return p.reply; });
}

// ---- HID -------------------------------------------------------------------------------------

class SimHidDevice::Session : public IHidDevice
{
public:
    Session(SimHidDevice& device, HidOpenMode mode) : m_Device(device), m_eMode(mode) {}
    ~Session() override
    {
        const auto lock = m_Device.Lock();
        m_Device.EndSession();
    }

    std::uint32_t Write(const std::uint8_t* data, std::size_t size, std::int32_t, std::size_t& written) override
    {
        const auto lock = m_Device.Lock();
        written = 0;
        // Rejected before Begin, so a call in the wrong mode neither uses up a transfer number nor
        // appears in the log.
        if (m_eMode != HidOpenMode::ReadWrite)
            return WinError::kInvalidFunction;
        const auto outcome = m_Device.Begin(SimTransfer::HidWrite, kHidOut);
        if (outcome.error != WinError::kSuccess)
            return m_Device.Finish(SimTransfer::HidWrite, 0, size, data, 0, outcome.error);
        written = Limited(size, outcome.limit);
        std::vector<Pending> replies;
        // The model sees only the bytes that got through; a write cut to nothing does not reach
        // it.
        if (written > 0) {
            for (auto& report : m_Device.Model().OnOutputReport({data, written}))
                replies.push_back({kHidIn, std::move(report), {}});
        }
        // Begin has just counted this write and the lock is still held, so the count is this
        // write's own number.
        m_Device.QueueReplies(m_Device.Count(SimTransfer::HidWrite), std::move(replies));
        return m_Device.Finish(SimTransfer::HidWrite, 0, size, data, written, WinError::kSuccess);
    }

    std::uint32_t Read(std::uint8_t* data, std::size_t size, std::int32_t timeoutMs, std::size_t& read) override
    {
        const auto lock = m_Device.Lock();
        read = 0;
        if (m_eMode != HidOpenMode::ReadWrite)
            return WinError::kInvalidFunction;
        const auto outcome = m_Device.Begin(SimTransfer::HidRead, kHidIn);
        if (outcome.error != WinError::kSuccess)
            return m_Device.Finish(SimTransfer::HidRead, 0, size, data, 0, outcome.error);
        const auto index = m_Device.WaitFor(kHidIn, timeoutMs);
        if (!index) {
            // A wait without limit cannot time out, so its failure is reported as an aborted
            // operation.
            const auto error = timeoutMs < 0 ? WinError::kOperationAborted : WinError::kSemTimeout;
            return m_Device.Finish(SimTransfer::HidRead, 0, size, data, 0, error);
        }
        const auto& report = m_Device.m_Queue[*index].data;
        // One read consumes one whole report: with a 16-byte buffer, a 64-byte report yields 16
        // bytes and the other 48 are lost. The copy must come before the erase, which ends the
        // life of the referenced report.
        read = Limited(std::min(size, report.size()), outcome.limit);
        std::copy_n(report.begin(), read, data);
        m_Device.m_Queue.erase(m_Device.m_Queue.begin() + static_cast<std::ptrdiff_t>(*index));
        return m_Device.Finish(SimTransfer::HidRead, 0, size, data, read, WinError::kSuccess);
    }

    // Works in either open mode and is not a transfer: it skips Begin and Finish, so it does not
    // bring a planned disconnect closer.
    std::uint32_t FlushInput() override
    {
        const auto lock = m_Device.Lock();
        if (m_Device.Disconnected())
            return WinError::kDeviceNotConnected;
        m_Device.DropArrived(kHidIn);
        return WinError::kSuccess;
    }

    std::uint32_t PhysicalDescriptor(std::uint8_t* data, std::size_t size, std::size_t& got) override
    {
        const auto lock = m_Device.Lock();
        got = 0;
        if (m_eMode != HidOpenMode::ReadWrite)
            return WinError::kInvalidFunction;
        auto outcome = m_Device.Begin(SimTransfer::PhysicalDescriptor, kControlPipe);
        std::optional<std::vector<std::uint8_t>> block;
        if (outcome.error == WinError::kSuccess) {
            // A model without a block makes the request fail, but leaves the control pipe
            // unstalled, so the next request asks the model again.
            block = m_Device.Model().OnPhysicalDescriptor();
            if (!block)
                outcome.error = WinError::kGenFailure;
        }
        if (outcome.error != WinError::kSuccess)
            return m_Device.Finish(SimTransfer::PhysicalDescriptor, 0, size, data, 0, outcome.error);
        got = Limited(std::min(size, block->size()), outcome.limit);
        std::copy_n(block->begin(), got, data);
        return m_Device.Finish(SimTransfer::PhysicalDescriptor, 0, size, data, got, WinError::kSuccess);
    }

    // Available in Identify mode too, and neither counted nor logged as a transfer.
    std::uint32_t Attributes(HidAttributes& attributes) override
    {
        const auto lock = m_Device.Lock();
        if (m_Device.Disconnected())
            return WinError::kDeviceNotConnected;
        if (m_Device.failAttributes != WinError::kSuccess)
            return m_Device.failAttributes;
        attributes = m_Device.attributes;
        return WinError::kSuccess;
    }

    std::uint32_t SerialNumber(std::u16string& serial) override
    {
        const auto lock = m_Device.Lock();
        if (m_Device.Disconnected())
            return WinError::kDeviceNotConnected;
        // No serial number is an error, while an empty one is returned as a success.
        if (!m_Device.serial)
            return WinError::kNotFound;
        serial = *m_Device.serial;
        return WinError::kSuccess;
    }

private:
    // A plain reference: the device must outlive its sessions, whose destructors still use it.
    SimHidDevice& m_Device;
    HidOpenMode m_eMode;
};

SimHidDevice::SimHidDevice(std::shared_ptr<SimHidModel> model, HidAttributes attrs,
                           std::optional<std::u16string> serialNumber)
    : attributes(attrs), serial(std::move(serialNumber)), m_pModel(std::move(model))
{}

// Needs no open session. The delay counts from now on the device's clock, and planned reply faults
// do not apply.
void SimHidDevice::Inject(SimReport report, std::chrono::milliseconds delay)
{
    const auto lock = Lock();
    Enqueue({kHidIn, std::move(report), Clock().Now() + delay});
}

// Each mode has its own refusal switch, so identifying can succeed while opening for transfers is
// refused.
std::unique_ptr<IHidDevice> SimHidDevice::Open(HidOpenMode mode, UsbOpenFailure& failure)
{
    const auto lock = Lock();
    const auto refusal = mode == HidOpenMode::Identify ? refuseIdentify : refuseOpen;
    if (!BeginOpen(refusal, failure))
        return nullptr;
    return std::make_unique<Session>(*this, mode);
}

// ---- bulk ------------------------------------------------------------------------------------

std::uint32_t SimBulkModel::OnControl(const UsbSetupPacket&, std::vector<std::uint8_t>&)
{
    // Models that do not override this reject every control request.
    return WinError::kGenFailure;
}

class SimBulkDevice::Session : public IBulkDevice
{
public:
    explicit Session(SimBulkDevice& device) : m_Device(device) {}
    ~Session() override
    {
        const auto lock = m_Device.Lock();
        // Keeps the next session from reading answers to commands of this one. Injected data
        // remains for it.
        m_Device.DropReplies();
        m_Device.EndSession();
    }

    std::uint32_t Initialize() override { return Call(SimBulkCall::Initialize, "Initialize"); }

    std::uint32_t QuerySpeed(std::uint8_t& speed) override
    {
        // Held across both steps, so the call record and the value read belong together; Call
        // takes the lock once more. On an error the output argument is left as it was.
        const auto lock = m_Device.Lock();
        const auto error = Call(SimBulkCall::QuerySpeed, "QuerySpeed");
        if (error == WinError::kSuccess)
            speed = m_Device.speed;
        return error;
    }

    std::uint32_t QueryInterface0(UsbInterfaceSettings& settings) override
    {
        const auto lock = m_Device.Lock();
        const auto error = Call(SimBulkCall::QueryInterface, "QueryInterface0");
        if (error == WinError::kSuccess)
            settings = m_Device.settings;
        return error;
    }

    std::uint32_t QueryPipe(std::uint8_t index, UsbPipeInfo& pipe) override
    {
        const auto lock = m_Device.Lock();
        auto error = Call(SimBulkCall::QueryPipe, "QueryPipe " + std::to_string(index));
        // With two endpoints, indexes 0 and 1 succeed and 2 reports no more items, which ends an
        // enumeration. An error from Call is kept.
        if (error == WinError::kSuccess && index >= m_Device.settings.endpoints.size())
            error = WinError::kNoMoreItems;
        if (error == WinError::kSuccess)
            pipe = {m_Device.settings.endpoints[index], 2, 512};
        return error;
    }

    // Only ReadPipe applies the stored value; writes never wait.
    std::uint32_t SetPipeTimeout(std::uint8_t pipeId, std::uint32_t timeoutMs) override
    {
        const auto lock = m_Device.Lock();
        const auto error =
            Call(SimBulkCall::SetPipeTimeout, "SetPipeTimeout " + Hex2(pipeId) + " " + std::to_string(timeoutMs));
        if (error == WinError::kSuccess)
            m_Device.m_PipeTimeouts[pipeId] = timeoutMs;
        return error;
    }

    std::uint32_t GetPipeTimeout(std::uint8_t pipeId, std::uint32_t& timeoutMs) override
    {
        const auto lock = m_Device.Lock();
        const auto error = Call(SimBulkCall::GetPipeTimeout, "GetPipeTimeout " + Hex2(pipeId));
        // A timeout never set reads as 0, just like one set to 0.
        if (error == WinError::kSuccess)
            timeoutMs = m_Device.PipeTimeout(pipeId).value_or(0);
        return error;
    }

    std::uint32_t ReadPipe(std::uint8_t pipeId, std::uint8_t* data, std::size_t size, std::size_t& moved) override
    {
        const auto lock = m_Device.Lock();
        moved = 0;
        const auto outcome = m_Device.Begin(SimTransfer::PipeRead, pipeId);
        if (outcome.error != WinError::kSuccess)
            return m_Device.Finish(SimTransfer::PipeRead, pipeId, size, data, 0, outcome.error);
        const std::uint32_t timeout = m_Device.PipeTimeout(pipeId).value_or(0);
        // Zero means no limit here, which WaitFor expects as -1. The 64-bit type keeps large
        // values positive: 3000000000 would turn negative in 32 bits.
        const auto index = m_Device.WaitFor(pipeId, timeout == 0 ? -1 : static_cast<std::int64_t>(timeout));
        if (!index) {
            const auto error = timeout == 0 ? WinError::kOperationAborted : WinError::kSemTimeout;
            return m_Device.Finish(SimTransfer::PipeRead, pipeId, size, data, 0, error);
        }
        auto& chunk = m_Device.m_Queue[*index].data;
        moved = Limited(std::min(size, chunk.size()), outcome.limit);
        std::copy_n(chunk.begin(), moved, data);
        // Unlike a HID report, the rest of a chunk stays for the next read: 64 bytes taken from
        // 512 leave 448, still ready. One read never joins two chunks.
        chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(moved));
        // A used-up chunk must go, or it would answer further reads with zero bytes.
        if (chunk.empty())
            m_Device.m_Queue.erase(m_Device.m_Queue.begin() + static_cast<std::ptrdiff_t>(*index));
        return m_Device.Finish(SimTransfer::PipeRead, pipeId, size, data, moved, WinError::kSuccess);
    }

    std::uint32_t WritePipe(std::uint8_t pipeId, const std::uint8_t* data, std::size_t size,
                            std::size_t& moved) override
    {
        const auto lock = m_Device.Lock();
        moved = 0;
        const auto outcome = m_Device.Begin(SimTransfer::PipeWrite, pipeId);
        if (outcome.error != WinError::kSuccess)
            return m_Device.Finish(SimTransfer::PipeWrite, pipeId, size, data, 0, outcome.error);
        moved = Limited(size, outcome.limit);
        std::vector<Pending> replies;
        if (moved > 0) {
            // The model names the pipe of each reply, as answers to a write are read from another
            // endpoint.
            for (auto& reply : m_Device.Model().OnWrite(pipeId, {data, moved}))
                replies.push_back({reply.pipe, std::move(reply.data), {}});
        }
        m_Device.QueueReplies(m_Device.Count(SimTransfer::PipeWrite), std::move(replies));
        return m_Device.Finish(SimTransfer::PipeWrite, pipeId, size, data, moved, WinError::kSuccess);
    }

    std::uint32_t Control(const UsbSetupPacket& setup, std::uint8_t* data, std::size_t size,
                          std::size_t& moved) override
    {
        const auto lock = m_Device.Lock();
        moved = 0;
        auto outcome = m_Device.Begin(SimTransfer::Control, kControlPipe);
        // Both the caller's buffer and the length in the setup packet bound the data stage.
        const std::size_t room = std::min<std::size_t>(size, setup.length);
        // In USB setup packets the top bit of the request type means device to host.
        const bool in = (setup.requestType & 0x80) != 0;
        std::vector<std::uint8_t> stage;
        // Outgoing data is cut before the model sees it; incoming data is cut afterwards, when it
        // is copied out.
        if (!in && data)
            stage.assign(data, data + Limited(room, outcome.limit));
        if (outcome.error == WinError::kSuccess)
            outcome.error = m_Device.Model().OnControl(setup, stage);
        if (outcome.error != WinError::kSuccess)
            return m_Device.Finish(SimTransfer::Control, 0, size, data, 0, outcome.error);
        // For an incoming request with a 64-byte buffer, a setup length of 18 and 30 bytes from
        // the model, 18 bytes are moved.
        moved = in ? Limited(std::min(room, stage.size()), outcome.limit) : stage.size();
        if (in)
            std::copy_n(stage.begin(), moved, data);
        return m_Device.Finish(SimTransfer::Control, 0, size, data, moved, WinError::kSuccess);
    }

    // Leaves queued data in place; the call is only recorded and answered.
    std::uint32_t AbortPipe(std::uint8_t pipeId) override
    {
        const auto lock = m_Device.Lock();
        return Call(SimBulkCall::AbortPipe, "AbortPipe " + Hex2(pipeId));
    }

    std::uint32_t FlushPipe(std::uint8_t pipeId) override
    {
        const auto lock = m_Device.Lock();
        const auto error = Call(SimBulkCall::FlushPipe, "FlushPipe " + Hex2(pipeId));
        if (error == WinError::kSuccess)
            m_Device.DropArrived(pipeId);
        return error;
    }

    std::uint32_t ResetPipe(std::uint8_t pipeId) override
    {
        const auto lock = m_Device.Lock();
        const auto error = Call(SimBulkCall::ResetPipe, "ResetPipe " + Hex2(pipeId));
        // A ResetPipe made to fail leaves the stall as it is.
        if (error == WinError::kSuccess)
            m_Device.ClearStall(pipeId);
        return error;
    }

private:
    // Common path of the calls that are not transfers. The text is recorded first, so failed calls
    // show up too. An entry in failCall is not used up: it fails every such call while it is
    // there.
    std::uint32_t Call(SimBulkCall call, std::string text)
    {
        const auto lock = m_Device.Lock();
        m_Device.m_Calls.push_back(std::move(text));
        if (m_Device.Disconnected())
            return WinError::kDeviceNotConnected;
        const auto it = m_Device.failCall.find(call);
        return it == m_Device.failCall.end() ? WinError::kSuccess : it->second;
    }

    SimBulkDevice& m_Device;
};

SimBulkDevice::SimBulkDevice(std::shared_ptr<SimBulkModel> model, std::vector<std::uint8_t> endpoints)
    : m_pModel(std::move(model))
{
    // 0xFF is the USB class code for vendor-specific interfaces.
    settings.interfaceClass = 0xFF;
    // Their order decides which index QueryPipe finds them under.
    settings.endpoints = std::move(endpoints);
}

void SimBulkDevice::Inject(std::uint8_t pipe, std::vector<std::uint8_t> data, std::chrono::milliseconds delay)
{
    const auto lock = Lock();
    Enqueue({pipe, std::move(data), Clock().Now() + delay});
}

// Empty means never set, which tests can tell apart from an explicit 0.
std::optional<std::uint32_t> SimBulkDevice::PipeTimeout(std::uint8_t pipe) const
{
    const auto lock = Lock();
    const auto it = m_PipeTimeouts.find(pipe);
    return it == m_PipeTimeouts.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
}

// Sessions share the device's queue, stalls, faults and transfer numbers, so the numbering goes on
// across reopening.
std::unique_ptr<IBulkDevice> SimBulkDevice::Open(UsbOpenFailure& failure)
{
    const auto lock = Lock();
    if (!BeginOpen(refuseOpen, failure))
        return nullptr;
    return std::make_unique<Session>(*this);
}
