#include "fakes/control/FakeCalls.h"

#include "foundation/ErrorCodes.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace {

struct Recorder
{
    std::mutex mutex;
    std::string strLog;
    std::map<std::string, std::deque<zxfake::STScripted>, std::less<>> scripts;
};

Recorder& TheRecorder()
{
    static Recorder recorder;
    return recorder;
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
    Log(szEntry);
    return static_cast<std::int32_t>(TakeScripted(szEntry).value_or(nDefault));
}

std::int32_t AnswerInitialize(const char* szEntry, std::int32_t nReserved)
{
    Log(std::string(szEntry) + " " + std::to_string(nReserved));
    const std::int32_t nDefault = nReserved == 0 ? QRK_SUCCESS : QRK_ERROR_INVALID_PARAMETER;
    return static_cast<std::int32_t>(TakeScripted(szEntry).value_or(nDefault));
}

} // namespace zxfake

ZX_FAKE_EXPORT void ZXFakeReset()
{
    Recorder& recorder = TheRecorder();
    const std::lock_guard lock(recorder.mutex);
    recorder.strLog.clear();
    recorder.scripts.clear();
}

ZX_FAKE_EXPORT void ZXFakeScriptAnswer(const char* szEntry, std::int64_t nValue, std::int64_t nCount)
{
    if (szEntry == nullptr)
        return;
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
    if (pBuffer != nullptr)
        std::memcpy(pBuffer, recorder.strLog.data(), std::min<std::uint64_t>(nRoom, recorder.strLog.size()));
    return recorder.strLog.size();
}
