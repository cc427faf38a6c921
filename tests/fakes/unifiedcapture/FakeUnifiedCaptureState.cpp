#include "fakes/unifiedcapture/FakeUnifiedCaptureState.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <dlfcn.h>
#include <unistd.h>

#include "fakes/unifiedcapture/FakeUnifiedCaptureEnding.h"
#include "platform/ZelmorixIds.h"

namespace zxucfake {

bool CapturesOnStart(std::uint32_t nFilter)
{
    constexpr std::uint32_t kTarn3 = ZUCDeviceFilter(0x17B9, 0x0501);
    constexpr std::uint32_t kCorvaneVendor = 0x152A;
    constexpr std::uint32_t kHB1 = ZUCDeviceFilter(ZELMORIX_VID, 0x1001);
    return nFilter == kTarn3 || nFilter == kHB1 || (nFilter >> 16) == kCorvaneVendor;
}

std::vector<FakeEvent> EventsOf(const std::vector<FakeEvent>& vEvents, EWhen eWhen)
{
    std::vector<FakeEvent> vChosen;
    std::copy_if(vEvents.begin(), vEvents.end(), std::back_inserter(vChosen),
                 [&](const FakeEvent& event) { return event.eWhen == eWhen; });
    return vChosen;
}

void ClCaptureActivity::Begin()
{
    std::lock_guard lock(m_Mutex);
    ++m_nBusy;
}

void ClCaptureActivity::End()
{
    // Under the lock, so that a later wait for quiet is ordered after it: a capture thread joined by a
    // thread the test never joins (a library thread given up on) is then done with the activity too.
    std::lock_guard lock(m_Mutex);
    --m_nBusy;
    m_Changed.notify_all();
}

bool ClCaptureActivity::WaitUntilQuiet(std::chrono::milliseconds bound)
{
    std::unique_lock lock(m_Mutex);
    return m_Changed.wait_for(lock, bound, [this] { return m_nBusy == 0; });
}

ClCaptureActivity& Activity()
{
    static ClCaptureActivity activity;
    return activity;
}

bool ClTriggerGate::Wait()
{
    // Above the program's own wait for a capture, so that only a capture left running reaches it.
    constexpr auto kGateLimit = std::chrono::seconds(60);
    std::unique_lock lock(m_Mutex);
    if (!m_bTriggered && !m_bCancelled) {
        m_bWaiting = true;
        Activity().End();
    }
    if (m_Changed.wait_for(lock, kGateLimit, [this] { return m_bTriggered || m_bCancelled; }))
        return m_bTriggered;
    m_bWaiting = false;
    Activity().Begin();
    std::fprintf(stderr, "fake unified-capture SDK: the capture of %s was neither triggered nor stopped in 60 s\n",
                 m_strDevice.c_str());
    return false;
}

void ClTriggerGate::Settle(bool& bFlag)
{
    {
        std::lock_guard lock(m_Mutex);
        bFlag = true;
        // The woken thread has work again before it runs, so a clock waiting for quiet waits for it.
        if (std::exchange(m_bWaiting, false))
            Activity().Begin();
    }
    m_Changed.notify_all();
}

std::atomic<std::uint64_t> g_nCallbackThread{0};

bool HoldWhileFileExists(const std::string& strFile, const std::shared_ptr<ClTriggerGate>& pGate)
{
    // Below the program's own wait for a capture, so that a test that never lets go still ends.
    constexpr auto kHoldLimit = std::chrono::seconds(20);
    if (strFile.empty())
        return true;
    std::ofstream(strFile + ".entered").flush();
    const auto end = std::chrono::steady_clock::now() + kHoldLimit;
    while (std::filesystem::exists(strFile)) {
        if (pGate && pGate->Cancelled())
            return false;
        if (std::chrono::steady_clock::now() >= end) {
            std::fprintf(stderr, "fake unified-capture SDK: %s was not removed in 20 s; the capture goes on\n",
                         strFile.c_str());
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

namespace {

struct STHeldCall
{
    std::mutex mutex;
    std::string strEntry;
    std::string strFile;
    // The calls of the entry point to let through before the one held.
    unsigned long nPassing = 0;
    std::string strLoadEntry;
    std::string strLibrary;
};

STHeldCall& HeldCall()
{
    static STHeldCall held;
    return held;
}

} // namespace

void SetHeldCall(std::string strEntry, std::string strFile)
{
    STHeldCall& held = HeldCall();
    const std::lock_guard lock(held.mutex);
    // "ZUCStartCapture#2" holds the second call of the entry point.
    const std::size_t nMark = strEntry.find('#');
    held.nPassing = nMark == std::string::npos ? 0 : std::stoul(strEntry.substr(nMark + 1)) - 1;
    held.strEntry = strEntry.substr(0, nMark);
    held.strFile = std::move(strFile);
}

void SetLoadInCall(std::string strEntry, std::string strLibrary)
{
    STHeldCall& held = HeldCall();
    const std::lock_guard lock(held.mutex);
    held.strLoadEntry = std::move(strEntry);
    held.strLibrary = std::move(strLibrary);
}

// With ZX_UC_CRASH_IN_CALL="<entry point>:segv" (or ":abort") every call of that entry point crashes on
// the caller's thread, as an SDK faulting on a device's answer: a real signal to whatever handler the
// process has. The other ways a call ends the process are FakeUnifiedCaptureEnding.h's.
void CrashIfAsked(const char* szEntry)
{
    const char* szCrash = std::getenv("ZX_UC_CRASH_IN_CALL");
    if (szCrash == nullptr)
        return;
    const std::string strCrash = szCrash;
    if (strCrash == std::string(szEntry) + ":segv")
        raise(SIGSEGV);
    else if (strCrash == std::string(szEntry) + ":abort")
        std::abort();
    else
        EndProcessIfAsked(strCrash, szEntry);
}

void HoldCallIfAsked(const char* szEntry)
{
    CrashIfAsked(szEntry);
    LoadBesideCallIfAsked(szEntry);
    MisbehaveIfAsked(szEntry);
    STHeldCall& held = HeldCall();
    std::string strFile;
    std::string strLibrary;
    {
        const std::lock_guard lock(held.mutex);
        if (held.strLoadEntry == szEntry) {
            held.strLoadEntry.clear();
            strLibrary = std::exchange(held.strLibrary, {});
        }
    }
    if (!strLibrary.empty()) {
        // As an SDK loads a plug-in of its own, with the system's loader and outside its lock.
        zxfake::Log(std::string(szEntry) + " loads " + strLibrary);
        dlopen(strLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    {
        const std::lock_guard lock(held.mutex);
        if (held.strEntry != szEntry)
            return;
        if (held.nPassing > 0) {
            --held.nPassing;
            return;
        }
        held.strEntry.clear();
        strFile = std::exchange(held.strFile, {});
    }
    // Outside the SDK's lock, as a call waiting on a device would be: the test can read the log meanwhile.
    zxfake::Log(std::string(szEntry) + " held");
    HoldWhileFileExists(strFile, nullptr);
}

void DeliverEvents(ZUCHandle hDevice, ZUCEventCallback* pCallback, void* pUserData,
                   const std::vector<FakeEvent>& vEvents, const std::shared_ptr<ClTriggerGate>& pGate)
{
    if (pGate && !pGate->Wait())
        return;
    for (const FakeEvent& event : vEvents) {
        const std::size_t nItems = event.vItems.size();
        std::vector<STEventItem> vItems(nItems);
        std::vector<STEventImage> vImages(nItems);
        std::vector<STEventError> vErrors(nItems);
        for (std::size_t i = 0; i < nItems; ++i) {
            const FakeItem& item = event.vItems[i];
            vItems[i].kind = item.nKind;
            vItems[i].payload = nullptr;
            if (item.bNullPayload)
                continue;
            if (item.nKind == ZUC_ITEM_IMAGE) {
                vImages[i] = STEventImage{item.nValue, item.vBytes.data()};
                vItems[i].payload = &vImages[i];
            } else {
                vErrors[i] = STEventError{item.nValue, item.strText.c_str()};
                vItems[i].payload = &vErrors[i];
            }
        }
        g_nCallbackThread.store(static_cast<std::uint64_t>(::gettid()));
        pCallback(hDevice, event.nId, vItems.data(), nItems, pUserData);
    }
}

FakeSdk& Sdk()
{
    static FakeSdk sdk;
    return sdk;
}

std::string RoomText(const void* pBuffer, const std::uint64_t* pnRoom)
{
    if (pBuffer == nullptr || pnRoom == nullptr)
        return "room=null";
    return "room=" + std::to_string(*pnRoom);
}

void JoinOutsideLock(std::thread thread)
{
    if (thread.joinable())
        thread.join();
}

} // namespace zxucfake
