#pragma once

// Inside a fake SDK library: the call log and the scripted answers every fake shares. The tests
// reach them through the exported control functions of FakeControl.h; each loaded fake has its
// own log and scripts.

#include <cstdint>
#include <optional>
#include <string>

// Exports a function under its plain C name.
#define ZX_FAKE_EXPORT extern "C" __attribute__((visibility("default")))

// An exported entry point that the system binds but does not call: it logs its name and answers a
// scripted value or nDefault.
#define ZX_FAKE_UNCALLED(name, nDefault)                                                                               \
    ZX_FAKE_EXPORT std::int32_t name()                                                                                 \
    {                                                                                                                  \
        return zxfake::Answer(#name, nDefault);                                                                        \
    }

namespace zxfake {

struct STScripted
{
    std::int64_t nValue;
    // The count a buffer-filling call writes back in place of the true one; none: the true one.
    std::optional<std::uint64_t> nCount;
};

// Appends one line to the call log.
void Log(const std::string& strLine);
// Takes the next answer scripted for the entry point, with the count it carries, if any.
std::optional<STScripted> TakeScriptedAnswer(const char* szEntry);
// Takes the value of the next answer scripted for the entry point, if any.
std::optional<std::int64_t> TakeScripted(const char* szEntry);
// Logs the entry point's name and answers the next scripted value, or nDefault without one.
std::int32_t Answer(const char* szEntry, std::int32_t nDefault);
// An initialisation taking a reserved value: logs "<name> <value>" and answers the next scripted
// value, or 0 for a reserved 0 and -44 for any other.
std::int32_t AnswerInitialize(const char* szEntry, std::int32_t nReserved);

// The first statement of an entry point that a test may hold (ZXFakeHoldCall): a held call waits
// here, before doing anything, until the test releases it (kHoldLimit at most, so that a broken test
// still ends). The release waits until the call has left the entry point, so that nothing of it
// reaches the next test.
class ClHoldPoint
{
public:
    explicit ClHoldPoint(const char* szEntry);
    ~ClHoldPoint();

    ClHoldPoint(const ClHoldPoint&) = delete;
    ClHoldPoint& operator=(const ClHoldPoint&) = delete;

private:
    bool m_bHeld = false;
};

} // namespace zxfake
