/*
 * Keeps the call log, the queued answers and the holds of a fake in one record behind one mutex.
 * Entry points append lines and pop answers through the zxfake functions, while a test queues
 * answers, reads the log and steers holds through the exported ZXFake functions. A held call and
 * the test waiting for it meet on one condition variable, so what either side waits for changes
 * under the mutex and is followed by a notification. A reset releases the holds before it empties
 * log and scripts, so that lines a released call writes on its way out are cleared too.
 */
#include "fakes/control/FakeCalls.h"

#include "foundation/ErrorCodes.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace {

// How long a held call waits for its release at most.
constexpr auto kHoldLimit = std::chrono::seconds(60);

struct Recorder
{
    std::mutex mutex;
    std::string strLog;
    // The transparent comparator lets a const char* be looked up without building a std::string
    // first.
    std::map<std::string, std::deque<zxfake::STScripted>, std::less<>> scripts;
    // Holds: the calls of each entry point still to be held, the entry points of the calls waiting
    // now, the held calls that have not left their entry point, and the releases so far.
    std::map<std::string, unsigned, std::less<>> holds;
    // A multiset, because several calls of one entry point may wait at once; each erases its own
    // element by iterator.
    std::multiset<std::string, std::less<>> held;
    unsigned nInside = 0;
    // A counter and not a flag: a call waits for a change from the value it saw, so an earlier
    // release does not let later calls through.
    std::uint64_t nReleases = 0;
    std::condition_variable changed;
};

Recorder& TheRecorder()
{
    static Recorder recorder;
    return recorder;
}

// Lets every held call go and forgets the holds still to come; true once every held call has left
// its entry point.
bool ReleaseHolds()
{
    Recorder& recorder = TheRecorder();
    std::unique_lock lock(recorder.mutex);
    // Cleared before the wait, since waiting gives up the mutex and a call arriving meanwhile
    // would otherwise be held anew.
    recorder.holds.clear();
    ++recorder.nReleases;
    recorder.changed.notify_all();
    return recorder.changed.wait_for(lock, kHoldLimit, [&recorder] { return recorder.nInside == 0; });
}

} // namespace

namespace zxfake {

void Log(const std::string& strLine)
{
    Recorder& recorder = TheRecorder();
    const std::lock_guard lock(recorder.mutex);
    recorder.strLog += strLine;
    recorder.strLog += '\n';
}

std::optional<STScripted> TakeScriptedAnswer(const char* szEntry)
{
    Recorder& recorder = TheRecorder();
    const std::lock_guard lock(recorder.mutex);
    // A queue that has been used up stays in the map, so finding the entry is not enough and
    // emptiness is checked as well.
    const auto it = recorder.scripts.find(szEntry);
    if (it == recorder.scripts.end() || it->second.empty())
        return std::nullopt;
    const STScripted answer = it->second.front();
    it->second.pop_front();
    return answer;
}

std::optional<std::int64_t> TakeScripted(const char* szEntry)
{
    if (const std::optional<STScripted> answer = TakeScriptedAnswer(szEntry))
        return answer->nValue;
    return std::nullopt;
}

std::int32_t Answer(const char* szEntry, std::int32_t nDefault)
{
    // Log and TakeScripted lock the recorder for themselves. The mutex is not recursive, so it
    // must not be held across them.
    Log(szEntry);
    return static_cast<std::int32_t>(TakeScripted(szEntry).value_or(nDefault));
}

std::int32_t AnswerInitialize(const char* szEntry, std::int32_t nReserved)
{
    Log(std::string(szEntry) + " " + std::to_string(nReserved));
    const std::int32_t nDefault = nReserved == 0 ? QRK_SUCCESS : QRK_ERROR_INVALID_PARAMETER;
    return static_cast<std::int32_t>(TakeScripted(szEntry).value_or(nDefault));
}

ClHoldPoint::ClHoldPoint(const char* szEntry)
{
    Recorder& recorder = TheRecorder();
    std::unique_lock lock(recorder.mutex);
    const auto it = recorder.holds.find(szEntry);
    if (it == recorder.holds.end() || it->second == 0)
        return;
    --it->second;
    m_bHeld = true;
    ++recorder.nInside;
    const auto itHeld = recorder.held.insert(szEntry);
    recorder.changed.notify_all();
    // Read under the lock that wait_for later gives up, so no release can slip in between
    // unnoticed.
    const std::uint64_t nRelease = recorder.nReleases;
    if (!recorder.changed.wait_for(lock, kHoldLimit, [&] { return recorder.nReleases != nRelease; }))
        std::fprintf(stderr, "fake library: the held %s was not released in 60 s; it goes on\n", szEntry);
    // The call stops counting as waiting here but stays in nInside until the destructor runs, as
    // the body of the entry point is still to come.
    recorder.held.erase(itHeld);
}

ClHoldPoint::~ClHoldPoint()
{
    if (!m_bHeld)
        return;
    Recorder& recorder = TheRecorder();
    const std::lock_guard lock(recorder.mutex);
    --recorder.nInside;
    recorder.changed.notify_all();
}

} // namespace zxfake

ZX_FAKE_EXPORT void ZXFakeReset()
{
    // Takes the mutex itself, so it has to run before the lock below. Its result is ignored: after
    // the limit the reset goes ahead anyway.
    ReleaseHolds();
    Recorder& recorder = TheRecorder();
    const std::lock_guard lock(recorder.mutex);
    recorder.strLog.clear();
    recorder.scripts.clear();
}

ZX_FAKE_EXPORT void ZXFakeHoldCall(const char* szEntry)
{
    if (szEntry == nullptr)
        return;
    Recorder& recorder = TheRecorder();
    const std::lock_guard lock(recorder.mutex);
    // A missing entry starts at 0, so two calls of this function make it 2 and hold the next two
    // calls.
    ++recorder.holds[szEntry];
}

ZX_FAKE_EXPORT std::int32_t ZXFakeWaitForHeld(const char* szEntry, std::uint32_t nTimeoutMs)
{
    if (szEntry == nullptr)
        return 0;
    Recorder& recorder = TheRecorder();
    std::unique_lock lock(recorder.mutex);
    return recorder.changed.wait_for(lock, std::chrono::milliseconds(nTimeoutMs),
                                     [&] { return recorder.held.contains(szEntry); })
               ? 1
               : 0;
}

ZX_FAKE_EXPORT std::int32_t ZXFakeReleaseHolds()
{
    return ReleaseHolds() ? 1 : 0;
}

ZX_FAKE_EXPORT void ZXFakeScriptAnswer(const char* szEntry, std::int64_t nValue, std::int64_t nCount)
{
    if (szEntry == nullptr)
        return;
    // No count by default; 0 is a real count and is kept, only a negative one leaves the true
    // count in force.
    zxfake::STScripted answer{nValue, std::nullopt};
    if (nCount >= 0)
        answer.nCount = static_cast<std::uint64_t>(nCount);
    Recorder& recorder = TheRecorder();
    const std::lock_guard lock(recorder.mutex);
    recorder.scripts[szEntry].push_back(answer);
}

ZX_FAKE_EXPORT std::uint64_t ZXFakeGetCallLog(char* pBuffer, std::uint64_t nRoom)
{
    Recorder& recorder = TheRecorder();
    const std::lock_guard lock(recorder.mutex);
    // No terminating null is written. With a log of 30 bytes and room for 10, 10 bytes are copied
    // and 30 is answered.
    if (pBuffer != nullptr)
        std::memcpy(pBuffer, recorder.strLog.data(), std::min<std::uint64_t>(nRoom, recorder.strLog.size()));
    return recorder.strLog.size();
}
