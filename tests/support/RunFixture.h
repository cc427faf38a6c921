#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "devicetest/DiagnosticRunner.h"
#include "platform/DebugChannel.h"
#include "platform/DynamicLibrary.h"
#include "platform/Platform.h"
#include "support/FakeClock.h"
#include "support/FakeSystemFacts.h"
#include "support/SimulatedUsb.h"

// A progress sink that keeps every report; an optional hook runs inside Report (it may throw to
// simulate a failure in the middle of a run).
class RecordingRunner final : public ClDiagnosticRunner
{
public:
    void Report(std::string strMessage, EDiagResult nResult) override;

    // The result of the first report with this text; none when the run never reported it.
    std::optional<EDiagResult> ResultOf(const std::string& strMessage) const;

    std::vector<std::pair<std::string, EDiagResult>> vReports;
    std::function<void(const std::string&)> onReport;
};

// A debug channel whose listener hands out scripted messages and then stays silent; a test can wait
// until the capture has taken every message.
class FakeDebugChannel final : public IDebugChannel
{
public:
    explicit FakeDebugChannel(std::vector<STDebugMessage> vMessages = {},
                              EDebugListenStatus eStatus = EDebugListenStatus::eOk);

    void Send(std::string_view text) override;
    STDebugListenResult Listen() override;

    // Blocks until a listener handed out every queued message, or until no listener is left to take
    // them (a capture that could not open its file ends at once). Past the limit it fails the test
    // and returns.
    void WaitUntilDrained(std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    class Listener;

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<STDebugMessage> m_vPending;
    int m_nListeners = 0;
    EDebugListenStatus m_eStatus;
};

// Loads exactly the libraries whose (mapped) file names it was given.
class FakeDynamicLibrary final : public IDynamicLibrary
{
public:
    explicit FakeDynamicLibrary(std::set<std::string> available = {}) : m_Available(std::move(available)) {}

    ModuleHandle Load(const std::string& strNameOrPath) override;
    bool Free(ModuleHandle hModule) override;
    void* FindSymbol(ModuleHandle hModule, const std::string& strSymbol) override;
    std::optional<std::string> ModulePath(ModuleHandle hModule) override;

    // Names asked for, in order, as file names.
    std::vector<std::string> vRequested;
    int nOpenModules = 0;

private:
    std::set<std::string> m_Available;
    std::vector<std::unique_ptr<std::string>> m_Loaded;
};

struct STTestPlatform
{
    Platform platform;
    std::shared_ptr<FakeClock> pClock;
    std::shared_ptr<FakeDebugChannel> pDebugChannel;
    std::shared_ptr<FakeDynamicLibrary> pDynamicLibrary;
    std::shared_ptr<FakeSystemFacts> pSystemFacts;
    std::shared_ptr<FakeSoftwareFacts> pSoftwareFacts;
    std::shared_ptr<FakeSmartCard> pSmartCard;
    std::shared_ptr<SimulatedUsb> pUsb;
};

// Every service simulated: fixed clock, silent debug channel, no libraries, scripted system facts, a USB
// host without controllers.
STTestPlatform MakeTestPlatform();
