#pragma once

// What the scan-library tests share: a debug channel that records what the handles send, a
// minimal family handle over the KM base, and the fixture that points the handles' debug output
// at the recording channel and opens the fake beside the executable.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/kmscanapi/KMScanFake.h"
#include "foundation/Exception.h"
#include "platform/DebugChannel.h"
#include "scanapi/KMScanDebugOutput.h"
#include "scanapi/RDKMScanAPIWrapper.h"
#include "support/Thrown.h"

class ClRecordingDebugChannel final : public IDebugChannel
{
public:
    void Send(std::string_view text) override
    {
        const std::lock_guard lock(m_Mutex);
        m_vSent.emplace_back(text);
    }
    STDebugListenResult Listen() override { return {EDebugListenStatus::eAlreadyRunning, nullptr}; }

    std::vector<std::string> Sent() const
    {
        const std::lock_guard lock(m_Mutex);
        return m_vSent;
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_vSent;
};

// A family handle whose device check accepts every device unless told to throw.
class ClTestKMHandle final : public ClRDKMScanAPIWrapper
{
public:
    ClTestKMHandle() : ClRDKMScanAPIWrapper(nullptr) {}
    ~ClTestKMHandle() override { Close(); }

    void CheckDevice() override
    {
        ++nChecks;
        if (fnCheck)
            fnCheck();
        m_nProductId = kProductIdKM1;
    }
    bool CaptureImage(void*, std::uint8_t, std::int8_t) override { throw ClExZelmorix(QRK_ERROR_NOT_IMPLEMENTED); }

    const std::string& DeviceName() const { return m_strDeviceName; }
    bool IsLockFree()
    {
        if (!HandleLock().try_lock())
            return false;
        HandleLock().unlock();
        return true;
    }

    std::function<void()> fnCheck;
    int nChecks = 0;
};

// The code and message of the ClException a call throws; code 0 when it throws none.
struct STThrown
{
    std::int32_t nCode = 0;
    std::string strMessage;
};

inline STThrown ThrownBy(const std::function<void()>& fnCall)
{
    const auto thrown = zx_test::ThrownBy(fnCall);
    return {thrown.Code(), thrown.Message()};
}

class KMScanFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetKMScanDebugChannel(m_pChannel);
        SetKMScanTrace(false);
    }
    void TearDown() override
    {
        SetKMScanTrace(false);
        SetKMScanDebugChannel(nullptr);
    }

    // A device on interface 0, opened by a fresh handle.
    std::unique_ptr<ClTestKMHandle> OpenDevice(const STKMFakeDevice& device = {})
    {
        m_Fake.SetDevice(0, device);
        auto pHandle = std::make_unique<ClTestKMHandle>();
        pHandle->OpenOnInterface(0);
        return pHandle;
    }

    // The call log from the fake's reset or the last ForgetCalls on.
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> vLog = m_Fake.CallLog();
        vLog.erase(vLog.begin(), vLog.begin() + static_cast<std::ptrdiff_t>(std::min(m_nForgotten, vLog.size())));
        return vLog;
    }
    void ForgetCalls() { m_nForgotten = m_Fake.CallLog().size(); }

    ClKMScanFake m_Fake;
    std::shared_ptr<ClRecordingDebugChannel> m_pChannel = std::make_shared<ClRecordingDebugChannel>();

private:
    std::size_t m_nForgotten = 0;
};
