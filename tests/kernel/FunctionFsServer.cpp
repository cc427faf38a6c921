/*
 * Serves a USB gadget function through FunctionFS endpoint files, with one blocking thread each
 * for ep0, OUT and IN. Control requests are answered directly on ep0, while commands read from OUT
 * go to the function and its replies pass through a mutex-guarded queue to the IN thread.
 * OpenFunctionFs has to come first, since its files are what the server takes over. Stopping sets
 * a flag, then uses a condition variable and a signal to get the threads out of their waits.
 */
#include "FunctionFsServer.h"

#include "GadgetDescriptors.h"

#include <endian.h>
#include <fcntl.h>
#include <linux/usb/functionfs.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Large enough for an image at a time to pass quickly, small enough for any kernel buffer.
constexpr std::size_t kInChunk = 16384;
constexpr int kWakeSignal = SIGUSR1;
// WaitUntilServing compares the started count with this for equality, so it must match the number
// of Launch calls in the constructor.
constexpr int kServingThreads = 3; // ep0, OUT and IN

// The empty body is enough: a handler has to exist, because the default action of SIGUSR1 ends the
// process and an ignored signal interrupts no system call.
void Wake(int) {}

// Blocked reads and writes end with EINTR when the wake signal reaches their thread.
void InstallWakeSignal()
{
    struct sigaction action{};
    action.sa_handler = Wake;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART
    sigaction(kWakeSignal, &action, nullptr);
}

// A new thread inherits its creator's signal mask, so a creator that blocks the signal would
// otherwise leave the thread stuck in its read.
void AcceptWakeSignal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, kWakeSignal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

std::string ErrorText(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Errors after which the endpoint still serves: the wake signal, a request the host gave up or
// cancelled, the function disabled while a transfer waited.
bool Passing(int error)
{
    return error == EINTR || error == EAGAIN || error == EIDRM || error == ESHUTDOWN || error == ECONNRESET ||
           error == EL2HLT;
}

void WriteBlock(int fd, const std::vector<std::uint8_t>& block, const char* what)
{
    const ssize_t written = ::write(fd, block.data(), block.size());
    if (written != static_cast<ssize_t>(block.size()))
        throw std::runtime_error(written < 0 ? ErrorText(std::string("writing the ") + what)
                                             : std::string("the ") + what + " were cut short");
}

UniqueFd OpenFile(const std::filesystem::path& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.Valid())
        throw std::runtime_error(ErrorText(path.string()));
    return fd;
}

// The address is printed as two hex digits, so 0x81 gives "ep81" and 0x02 gives "ep02".
std::filesystem::path EndpointFile(const std::filesystem::path& dir, std::uint8_t address)
{
    char name[8];
    std::snprintf(name, sizeof name, "ep%02x", address);
    return dir / name;
}

} // namespace

void WriteFunctionFsBlocks(int ep0, const GadgetFunction& function)
{
    WriteBlock(ep0, function.Descriptors(), "descriptors");
    WriteBlock(ep0, FunctionFsStrings(), "strings");
}

// The order is fixed by FunctionFS: descriptors go to ep0 before strings, and the endpoint files
// exist only once both have been accepted.
FunctionFsFiles OpenFunctionFs(const std::filesystem::path& dir, const GadgetFunction& function)
{
    FunctionFsFiles files;
    files.ep0 = OpenFile(dir / "ep0");
    WriteFunctionFsBlocks(files.ep0.Get(), function);
    files.in = OpenFile(EndpointFile(dir, function.InAddress()));
    files.out = OpenFile(EndpointFile(dir, function.OutAddress()));
    return files;
}

// The function is held by reference and used from the serving threads, so it must outlive the
// server. The handler is installed before the first thread can be signalled.
FunctionFsServer::FunctionFsServer(GadgetFunction& function, FunctionFsFiles files, std::function<void()> onEnd)
    : m_Function(function), m_Files(std::move(files)), m_OnEnd(std::move(onEnd))
{
    InstallWakeSignal();
    Launch(m_Ep0, &FunctionFsServer::ServeEp0);
    Launch(m_Out, &FunctionFsServer::ServeOut);
    Launch(m_In, &FunctionFsServer::ServeIn);
}

FunctionFsServer::~FunctionFsServer()
{
    Stop();
}

void FunctionFsServer::Launch(Worker& worker, void (FunctionFsServer::*body)())
{
    worker.thread = std::thread([this, &worker, body] {
        AcceptWakeSignal();
        {
            const std::lock_guard lock(m_Mutex);
            ++m_nStartedThreads;
        }
        m_ThreadStarted.notify_all();
        (this->*body)();
        // Cleared as the thread's last step; Stop keeps signalling until it sees this and only
        // then joins.
        worker.running = false;
    });
}

void FunctionFsServer::Stop()
{
    {
        // Setting the flag under the mutex keeps ServeIn from testing its condition and then
        // missing the notification before it sleeps.
        const std::lock_guard lock(m_Mutex);
        m_bStop = true;
    }
    m_QueueChanged.notify_all();
    // A signal that lands just before a thread enters its read is lost, so it is sent until the
    // thread has gone.
    for (Worker* worker : {&m_Ep0, &m_Out, &m_In}) {
        while (worker->thread.joinable() && worker->running) {
            pthread_kill(worker->thread.native_handle(), kWakeSignal);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (worker->thread.joinable())
            worker->thread.join();
    }
}

std::string FunctionFsServer::Failure() const
{
    const std::lock_guard lock(m_Mutex);
    return m_strFailure;
}

// Returns false if the bound passes first. The count never goes down, so true means that each
// thread has reached its body, not that it is still running.
bool FunctionFsServer::WaitUntilServing(std::chrono::milliseconds bound) const
{
    std::unique_lock lock(m_Mutex);
    return m_ThreadStarted.wait_for(lock, bound, [this] { return m_nStartedThreads == kServingThreads; });
}

// Records why a thread ended; an empty text marks a plain end of file. The first non-empty failure
// is kept, and the other threads run on until Stop.
void FunctionFsServer::End(std::string failure)
{
    if (m_bStop)
        return;
    {
        const std::lock_guard lock(m_Mutex);
        if (m_strFailure.empty())
            m_strFailure = std::move(failure);
    }
    // The exchange lets the callback run once even if two threads end together. It runs on a
    // serving thread, so it must not call Stop, which would wait for that same thread.
    if (!m_bEnded.exchange(true) && m_OnEnd)
        m_OnEnd();
}

void FunctionFsServer::DropReplies()
{
    const std::lock_guard lock(m_Mutex);
    m_InQueue.clear();
}

void FunctionFsServer::ServeEp0()
{
    const int ep0 = m_Files.ep0.Get();
    while (!m_bStop) {
        usb_functionfs_event event{};
        auto* const bytes = reinterpret_cast<std::uint8_t*>(&event);
        std::size_t got = 0;
        // An event may arrive in pieces; bytes already read are kept when a read is interrupted
        // and retried.
        while (got < sizeof event && !m_bStop) {
            const ssize_t n = ::read(ep0, bytes + got, sizeof event - got);
            if (n == 0)
                return End({});
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EIDRM))
                continue;
            if (n < 0)
                return End(ErrorText("ep0"));
            got += static_cast<std::size_t>(n);
        }
        if (m_bStop)
            return;
        switch (event.type) {
            case FUNCTIONFS_SETUP:
                // Setup fields arrive in little-endian USB order and are converted to the host's
                // order here.
                AnswerSetup({event.u.setup.bRequestType, event.u.setup.bRequest, le16toh(event.u.setup.wValue),
                             le16toh(event.u.setup.wIndex), le16toh(event.u.setup.wLength)});
                break;
            case FUNCTIONFS_DISABLE:
            case FUNCTIONFS_UNBIND:
                // Replies to a host that has gone must not reach the next one.
                DropReplies();
                break;
            default:
                break;
        }
    }
}

void FunctionFsServer::AnswerSetup(const UsbSetupPacket& setup)
{
    const int ep0 = m_Files.ep0.Get();
    std::uint8_t none = 0;
    std::vector<std::uint8_t> outData;
    if (!IsIn(setup) && setup.length > 0) {
        // Reading the data stage also completes the request's status stage.
        outData.resize(setup.length);
        const ssize_t n = ::read(ep0, outData.data(), outData.size());
        if (n < 0)
            return; // cancelled by the host
        outData.resize(static_cast<std::size_t>(n));
    }
    const ControlAnswer answer = m_Function.Setup(setup, outData);
    // FunctionFS halts ep0 when a request is answered in the direction opposite to its data stage.
    if (IsIn(setup)) {
        if (answer.stall)
            (void)::read(ep0, &none, 0);
        else
            (void)::write(ep0, answer.data.data(), std::min<std::size_t>(answer.data.size(), setup.length));
    } else if (setup.length == 0) {
        if (answer.stall)
            (void)::write(ep0, &none, 0);
        else
            (void)::read(ep0, &none, 0);
    }
}

void FunctionFsServer::ServeOut()
{
    const int out = m_Files.out.Get();
    std::vector<std::uint8_t> buffer(m_Function.OutTransferSize());
    while (!m_bStop) {
        const ssize_t n = ::read(out, buffer.data(), buffer.size());
        if (n < 0 && Passing(errno)) {
            // An interrupted read goes straight back to the stop check; the other passing errors
            // may return at once and repeatedly, so the pause prevents a busy loop.
            if (errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (n < 0)
            return End(ErrorText("OUT endpoint"));
        if (n == 0)
            continue; // a zero-length packet carries no command
        // The span points into the buffer that the next read overwrites, so it is valid only
        // during this call.
        auto replies = m_Function.OnOut(std::span(buffer.data(), static_cast<std::size_t>(n)));
        if (replies.empty())
            continue;
        {
            // All replies to one command are queued under one lock, which keeps them adjacent and
            // in order.
            const std::lock_guard lock(m_Mutex);
            for (auto& reply : replies)
                m_InQueue.push_back(std::move(reply));
        }
        m_QueueChanged.notify_all();
    }
}

void FunctionFsServer::ServeIn()
{
    while (true) {
        std::vector<std::uint8_t> transfer;
        {
            std::unique_lock lock(m_Mutex);
            m_QueueChanged.wait(lock, [this] { return m_bStop || !m_InQueue.empty(); });
            if (m_bStop)
                return;
            // The transfer leaves the queue before the lock is released, so a blocking write never
            // holds up the other threads, and DropReplies cannot recall a reply already being
            // sent.
            transfer = std::move(m_InQueue.front());
            m_InQueue.pop_front();
        }
        SendIn(transfer);
    }
}

void FunctionFsServer::SendIn(const std::vector<std::uint8_t>& transfer)
{
    const int in = m_Files.in.Get();
    std::size_t sent = 0;
    // A transfer of 40000 bytes goes out as 16384, 16384 and 7232. Testing the size at the end
    // gives an empty transfer one zero-length write.
    do {
        const std::size_t chunk = std::min(kInChunk, transfer.size() - sent);
        const ssize_t n = ::write(in, transfer.data() + sent, chunk);
        if (n < 0 && errno == EINTR && !m_bStop)
            continue;
        if (n < 0 && Passing(errno))
            return; // the host went away: this reply is lost with it
        if (n < 0)
            return End(ErrorText("IN endpoint"));
        sent += static_cast<std::size_t>(n);
    } while (sent < transfer.size());
}
