/*
 * Stands in for the services a diagnostic run uses, so that a test can script them and look at
 * what was asked. The debug channel and its listeners share one queue, one listener count and one
 * condition variable under the channel's mutex, so sender, capture and waiting test may be on
 * different threads. The library loader hands out handles to names without opening anything.
 * MakeTestPlatform puts one set of simulations into a Platform and keeps typed pointers to most of
 * them for the test.
 */
#include "support/RunFixture.h"

#include "platform/SystemError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>

void RecordingRunner::Report(std::string strMessage, EDiagResult nResult)
{
    // Stored before the hook runs, so a hook that throws still leaves its report behind. The text
    // is copied because the hook reads it afterwards.
    vReports.emplace_back(strMessage, nResult);
    if (onReport)
        onReport(strMessage);
}

std::optional<EDiagResult> RecordingRunner::ResultOf(const std::string& strMessage) const
{
    const auto it =
        std::find_if(vReports.begin(), vReports.end(), [&](const auto& report) { return report.first == strMessage; });
    return it == vReports.end() ? std::nullopt : std::optional<EDiagResult>{it->second};
}

class FakeDebugChannel::Listener final : public IDebugChannelListener
{
public:
    explicit Listener(FakeDebugChannel& channel) : m_Channel(channel)
    {
        // The constructor takes the channel's mutex itself, so Listen must not hold it while
        // creating a listener.
        std::lock_guard lock(m_Channel.m_Mutex);
        ++m_Channel.m_nListeners;
    }

    ~Listener() override
    {
        std::lock_guard lock(m_Channel.m_Mutex);
        --m_Channel.m_nListeners;
        // Wakes WaitUntilDrained, which also ends when the last listener is gone.
        m_Channel.m_Changed.notify_all();
    }

    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool SignalBufferReady() override { return true; }

    std::optional<STDebugMessage> WaitForData(std::chrono::milliseconds timeout) override
    {
        std::unique_lock lock(m_Channel.m_Mutex);
        // Short waits keep a stop request answered quickly without spinning.
        const auto wait = std::min(timeout, std::chrono::milliseconds(20));
        // An empty result means only that nothing came within this wait: with a timeout of 500 ms
        // it is returned after about 20 ms, and the caller has to ask again.
        if (!m_Channel.m_Changed.wait_for(lock, wait, [this] { return !m_Channel.m_vPending.empty(); }))
            return std::nullopt;
        STDebugMessage message = std::move(m_Channel.m_vPending.front());
        m_Channel.m_vPending.erase(m_Channel.m_vPending.begin());
        // Taking the last message is what WaitUntilDrained waits for.
        m_Channel.m_Changed.notify_all();
        return message;
    }

private:
    FakeDebugChannel& m_Channel;
};

FakeDebugChannel::FakeDebugChannel(std::vector<STDebugMessage> vMessages, EDebugListenStatus eStatus)
    : m_vPending(std::move(vMessages)), m_eStatus(eStatus)
{}

void FakeDebugChannel::Send(std::string_view text)
{
    std::lock_guard lock(m_Mutex);
    m_vPending.push_back({4242, std::string(text)});
    m_Changed.notify_all();
}

STDebugListenResult FakeDebugChannel::Listen()
{
    STDebugListenResult result;
    result.eStatus = m_eStatus;
    // With any other status the result carries no listener.
    if (m_eStatus == EDebugListenStatus::eOk)
        result.pListener = std::make_unique<Listener>(*this);
    return result;
}

void FakeDebugChannel::WaitUntilDrained(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_Mutex);
    // Without a listener this returns at once, even with messages queued, so the capture must be
    // listening before the call. The lock is held again when the wait ends, which keeps the size
    // in the failure text consistent.
    if (!m_Changed.wait_for(lock, limit, [this] { return m_vPending.empty() || m_nListeners == 0; }))
        ADD_FAILURE() << "the simulated debug channel still held " << m_vPending.size() << " message(s) after "
                      << limit.count() << " ms: no capture took them";
}

IDynamicLibrary::ModuleHandle FakeDynamicLibrary::Load(const std::string& strNameOrPath)
{
    // Only the file name counts: "/opt/a/libx.so" is looked up and recorded as "libx.so".
    const std::string strFile = std::filesystem::path(strNameOrPath).filename().string();
    vRequested.push_back(strFile);
    if (!m_Available.count(strFile)) {
        // As the system loader says it of a name it finds no file of.
        SetLastSystemError(WinError::kModNotFound,
                           strNameOrPath + ": cannot open shared object file: " + ErrnoText(ENOENT));
        return nullptr;
    }
    // The handle is the address of this string. Holding it by unique_ptr keeps the address valid
    // as the vector grows, and Free leaves it in place, so ModulePath can still read it
    // afterwards.
    m_Loaded.push_back(std::make_unique<std::string>(strFile));
    ++nOpenModules;
    return m_Loaded.back().get();
}

bool FakeDynamicLibrary::Free(ModuleHandle hModule)
{
    if (hModule == nullptr)
        return false;
    --nOpenModules;
    return true;
}

void* FakeDynamicLibrary::FindSymbol(ModuleHandle /*hModule*/, const std::string& /*strSymbol*/)
{
    return nullptr;
}

std::optional<std::string> FakeDynamicLibrary::ModulePath(ModuleHandle hModule)
{
    // A program folder without libraries, so that bare names reach Load as they are.
    if (hModule == nullptr)
        return std::string("/nonexistent/zx-test-program");
    return *static_cast<const std::string*>(hModule);
}

STTestPlatform MakeTestPlatform()
{
    STTestPlatform test;
    test.pClock = std::make_shared<FakeClock>();
    test.pDebugChannel = std::make_shared<FakeDebugChannel>();
    test.pDynamicLibrary = std::make_shared<FakeDynamicLibrary>();
    test.platform.m_pClock = test.pClock;
    test.platform.m_pDebugChannel = test.pDebugChannel;
    test.platform.m_pDynamicLibrary = test.pDynamicLibrary;
    test.pSystemFacts = std::make_shared<FakeSystemFacts>();
    test.pSoftwareFacts = std::make_shared<FakeSoftwareFacts>();
    test.pSmartCard = std::make_shared<FakeSmartCard>();
    test.platform.m_pSystemFacts = test.pSystemFacts;
    test.platform.m_pSoftwareFacts = test.pSoftwareFacts;
    test.platform.m_pSmartCard = test.pSmartCard;
    test.platform.m_pOsFacts = std::make_shared<FakeOsFacts>();
    // One object serves all three USB interfaces, so they share its state, and it runs on the same
    // clock the test holds.
    test.pUsb = std::make_shared<SimulatedUsb>();
    test.pUsb->SetClock(test.pClock);
    test.platform.m_pUsbHostAccess = test.pUsb;
    test.platform.m_pDeviceRegistry = test.pUsb;
    test.platform.m_pUsbDeviceIo = test.pUsb;
    test.platform.m_pProcessor = std::make_shared<FakeProcessor>(FakeProcessor::Intel("Test CPU", 2000));
    return test;
}
