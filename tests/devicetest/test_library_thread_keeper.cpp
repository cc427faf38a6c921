// What the keeper of the run's process hears of the calls into a maker's library: each call from its
// begin to its end, named as a long wait names it (a load by its file), a call that faulted, a call given
// up, and whether the call runs a maker's code in this process at all (a check waits on processes of its
// own).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devicetest/LibraryThread.h"
#include "platform/FaultCatch.h"
#include "support/KeeperSocket.h"
#include "support/Thrown.h"

namespace {

using namespace std::chrono_literals;

struct STToldCall
{
    std::uint32_t nId = 0;
    bool bMakersCode = false;
    std::string strCall;
    std::string strLibrary;
    std::string strWhere;
};

std::optional<STToldCall> CallBegunIn(const ClKeeperSocket::STReceived& record)
{
    if (record.Kind() != EKeeperRecord::eCallBegun)
        return std::nullopt;
    ClKeeperFields fields = record.Fields();
    const auto nId = fields.Number<std::uint32_t>();
    const auto nMakersCode = fields.Number<std::uint8_t>();
    const auto call = fields.Text();
    const auto library = fields.Text();
    const auto where = fields.Text();
    if (!nId || !nMakersCode || !call || !library || !where)
        return std::nullopt;
    return STToldCall{*nId, *nMakersCode != 0, std::string(*call), std::string(*library), std::string(*where)};
}

std::optional<std::uint32_t> CallEndedIn(const ClKeeperSocket::STReceived& record)
{
    return record.Kind() == EKeeperRecord::eCallEnded ? record.Fields().Number<std::uint32_t>() : std::nullopt;
}

// Every record that came until none came for a while, heartbeats left out.
std::vector<ClKeeperSocket::STReceived> ReceiveAll(const ClKeeperSocket& socket)
{
    std::vector<ClKeeperSocket::STReceived> vRecords;
    while (auto received = socket.Receive(200)) {
        if (received->Kind() != EKeeperRecord::eHeartbeat)
            vRecords.push_back(std::move(*received));
    }
    return vRecords;
}

TEST(LibraryThreadKeeperThreads, ACallIsToldFromItsBeginToItsEndAsItsWaitIsNamed)
{
    const ClKeeperSocket socket;
    ClLibraryThread thread("the system loader", 60s);
    thread.SetWaitNaming([](STCallWait& wait) {
        wait.strCall = "the load";
        wait.strLibrary = "/opt/x/libx.so";
    });
    thread.SetWhere("the WN10 test");
    thread.Call("loading", [] {});

    const std::vector<ClKeeperSocket::STReceived> vRecords = ReceiveAll(socket);
    ASSERT_EQ(vRecords.size(), 2u);
    const std::optional<STToldCall> begun = CallBegunIn(vRecords[0]);
    ASSERT_TRUE(begun);
    EXPECT_TRUE(begun->bMakersCode);
    EXPECT_EQ(begun->strCall, "the load");
    EXPECT_EQ(begun->strLibrary, "/opt/x/libx.so");
    EXPECT_EQ(begun->strWhere, "the WN10 test");
    EXPECT_EQ(CallEndedIn(vRecords[1]), begun->nId);
}

TEST(LibraryThreadKeeperThreads, AWaitOnOtherProcessesIsToldAsRunningNoMakersCodeHere)
{
    const ClKeeperSocket socket;
    ClLibraryThread thread("the load check", 60s);
    thread.SetRunsMakersCode(false);
    thread.Call("the test load", [] {});
    const std::vector<ClKeeperSocket::STReceived> vRecords = ReceiveAll(socket);
    ASSERT_FALSE(vRecords.empty());
    const std::optional<STToldCall> begun = CallBegunIn(vRecords[0]);
    ASSERT_TRUE(begun);
    EXPECT_FALSE(begun->bMakersCode);
}

// A call held inside the library until the test lets it go.
class ClHeldCall
{
public:
    ~ClHeldCall() { Release(); }
    void Hold()
    {
        std::unique_lock lock(m_Mutex);
        m_Changed.wait_for(lock, 20s, [this] { return m_bReleased; });
    }
    void Release()
    {
        {
            const std::lock_guard lock(m_Mutex);
            m_bReleased = true;
        }
        m_Changed.notify_all();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_bReleased = false;
};

TEST(LibraryThreadKeeperThreads, ACallGivenUpIsToldWithItsAccountBeforeItsEnd)
{
    const ClKeeperSocket socket;
    const auto pHeld = std::make_shared<ClHeldCall>();
    ClLibraryThread thread("libx.so", 300ms);
    thread.SetWhere("the test of device 1");
    const auto error =
        zx_test::ThrownBy<ClExLibraryCallHung>([&] { thread.Call("Capture", [pHeld] { pHeld->Hold(); }); });
    ASSERT_TRUE(error);
    const std::vector<ClKeeperSocket::STReceived> vRecords = ReceiveAll(socket);
    pHeld->Release();

    ASSERT_EQ(vRecords.size(), 3u);
    const std::optional<STToldCall> begun = CallBegunIn(vRecords[0]);
    ASSERT_TRUE(begun);
    EXPECT_EQ(begun->strCall, "Capture");
    EXPECT_EQ(begun->strLibrary, "libx.so");
    ASSERT_EQ(vRecords[1].Kind(), EKeeperRecord::eGivenUp);
    ClKeeperFields fields = vRecords[1].Fields();
    EXPECT_EQ(fields.Number<std::uint8_t>(), 0) << "given up by an interrupt";
    EXPECT_EQ(fields.Text(), "libx.so");
    EXPECT_EQ(fields.Text(), "Capture");
    EXPECT_EQ(fields.Text(), error->GetText());
    EXPECT_EQ(fields.Text(), "the test of device 1");
    EXPECT_EQ(CallEndedIn(vRecords[2]), begun->nId);
}

// The fault is told from the faulting thread before it is parked: the waiter's give-up needs memory, and
// the parked thread may keep the allocator's lock.
TEST(LibraryThreadKeeperThreads, ACallThatFaultsIsToldAsSuchBeforeItsGiveUp)
{
    InstallFaultHandlers();
    const ClKeeperSocket socket;
    // Far beyond the test's patience: only the fault ends the call in time.
    ClLibraryThread thread("libx.so", 600s);
    const auto error = zx_test::ThrownBy<ClExLibraryCallHung>([&] { thread.Call("Capture", [] { raise(SIGSEGV); }); });
    ASSERT_TRUE(error);
    const std::vector<ClKeeperSocket::STReceived> vRecords = ReceiveAll(socket);

    ASSERT_EQ(vRecords.size(), 4u);
    const std::optional<STToldCall> begun = CallBegunIn(vRecords[0]);
    ASSERT_TRUE(begun);
    ASSERT_EQ(vRecords[1].Kind(), EKeeperRecord::eCallFaulted);
    EXPECT_EQ(vRecords[1].Fields().Number<std::int32_t>(), SIGSEGV);
    EXPECT_EQ(vRecords[2].Kind(), EKeeperRecord::eGivenUp);
    EXPECT_EQ(CallEndedIn(vRecords[3]), begun->nId);
}

} // namespace
