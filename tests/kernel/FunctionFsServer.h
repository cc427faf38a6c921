#pragma once

// The FunctionFS side of a gadget function: ep0's events and control requests, the OUT endpoint's
// transfers and the IN endpoint's replies, each on its own thread with blocking I/O. The files
// may also be sockets standing in for a function's files (tests).
//
//   FunctionFsFiles files = OpenFunctionFs("/dev/ffs-wn1", gadget); // descriptors written
//   FunctionFsServer server(gadget, std::move(files), [] { /* ep0 ended or failed */ });
//   ... server.Stop();

#include "GadgetFunction.h"
#include "UniqueFd.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct FunctionFsFiles
{
    UniqueFd ep0;
    UniqueFd in;
    UniqueFd out;
};

// Writes the function's descriptor and string blocks to ep0; throws std::runtime_error.
void WriteFunctionFsBlocks(int ep0, const GadgetFunction& function);
// Opens DIR/ep0 of a mounted instance, writes the blocks and opens the endpoint files FunctionFS
// then offers (named after the endpoint addresses). Throws std::runtime_error with one line.
FunctionFsFiles OpenFunctionFs(const std::filesystem::path& dir, const GadgetFunction& function);

class FunctionFsServer
{
public:
    // `onEnd` runs once, on a serving thread, when ep0 ends (closed, or an error that leaves
    // nothing to serve) or an endpoint fails for good; not when Stop ends the serving.
    FunctionFsServer(GadgetFunction& function, FunctionFsFiles files, std::function<void()> onEnd = {});
    ~FunctionFsServer();
    FunctionFsServer(const FunctionFsServer&) = delete;
    FunctionFsServer& operator=(const FunctionFsServer&) = delete;

    // Interrupts the blocked reads and writes and joins every thread.
    void Stop();
    // Why serving ended; empty while serving and after ep0 was closed.
    std::string Failure() const;
    // Whether every serving thread has begun its work within `bound`. What the host sends before
    // then waits in the files, so a host that gives up on a late answer waits for this first.
    bool WaitUntilServing(std::chrono::milliseconds bound) const;

private:
    struct Worker
    {
        std::thread thread;
        std::atomic<bool> running{true};
    };

    void ServeEp0();
    void AnswerSetup(const UsbSetupPacket& setup);
    void ServeOut();
    void ServeIn();
    void SendIn(const std::vector<std::uint8_t>& transfer);
    void DropReplies();
    void End(std::string failure);
    void Launch(Worker& worker, void (FunctionFsServer::*body)());

    GadgetFunction& m_Function;
    FunctionFsFiles m_Files;
    std::function<void()> m_OnEnd;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bEnded{false};
    mutable std::mutex m_Mutex;
    std::condition_variable m_QueueChanged;
    std::deque<std::vector<std::uint8_t>> m_InQueue;
    mutable std::condition_variable m_ThreadStarted;
    int m_nStartedThreads = 0;
    std::string m_strFailure;
    Worker m_Ep0;
    Worker m_Out;
    Worker m_In;
};
