/*
 * Runs an image processor through its fixed sequence of steps and, where the global hooks are set,
 * times and logs the run. Execute drives the virtual steps of the concrete class, a stop watch
 * measures them, and the statistics table adds the time to the row of that class. InitParameters
 * separately links a processor's settings to a parameter container.
 */
#include "foundation/ProcessorBase.h"

#include "foundation/BadAlloc.h"
#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"

#include <chrono>

ClProcessorLogger* g_pProcessorLogger = nullptr;
ClProcessorStatistics* g_pProcessorStatistics = nullptr;

// The global logger is read once, here; a later change reaches this processor only through
// EnableLogging.
ClProcessorBase::ClProcessorBase() : m_pLogger(g_pProcessorLogger) {}

void ClProcessorBase::GetDescription(char* buffer, std::size_t size) const
{
    if (size == 0)
        throw ClException("Unexpected zero-length string", QRK_ERROR_INTERNAL, false, "Unknown", -1);
    if (buffer == nullptr)
        throw ClException("No buffer for the description", QRK_ERROR_INVALID_PARAMETER, false);
    buffer[0] = '\0';
}

int ClProcessorBase::InitParameters(ClParameterContainer& container)
{
    BindParameters(container);
    container.ExchangeWithTarget();
    // The exchange before this call puts the prior values aside, so the defaults can overwrite the
    // members; the exchange after it swaps the two back.
    SetDefaults();
    return container.ExchangeWithTarget();
}

void ClProcessorBase::EnableLogging(bool enable)
{
    m_pLogger = enable ? g_pProcessorLogger : nullptr;
}

int ClProcessorBase::Execute()
{
    if (m_pLogger != nullptr)
        m_pLogger->Begin(0);
    const Zqv::CXStopWatch stopWatch;

    const int prepared = Prepare();
    // An early return skips Process, Finalize, the timing and the log line, though Begin has
    // already been called.
    if (prepared != 0)
        return prepared;
    const int result = Process();
    // Finalize runs even when Process returns non-zero, and such a run is still timed and logged.
    const int finalized = Finalize(result);
    if (finalized != 0)
        throw ClException("Finalization failed", finalized, false);

    if (g_pProcessorStatistics != nullptr)
        g_pProcessorStatistics->Add(*this, stopWatch.GetElapsedSeconds());
    if (m_pLogger != nullptr) {
        char description[512];
        GetDescription(description, sizeof description);
        m_pLogger->Log("%s %s", GetName(), description);
    }
    return result;
}

namespace Zqv {

void CXStopWatch::Start()
{
    // Ticks per second: a period of 1/1000000000 gives 1000000000, so 2500000 ticks come out as
    // 0.0025 seconds.
    m_nFrequency = std::chrono::steady_clock::period::den / std::chrono::steady_clock::period::num;
    m_nStart = std::chrono::steady_clock::now().time_since_epoch().count();
}

double CXStopWatch::GetElapsedSeconds() const
{
    const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    return static_cast<double>(now - m_nStart) / static_cast<double>(m_nFrequency);
}

} // namespace Zqv

void ClProcessorStatistics::Add(const ClProcessorBase& processor, double seconds)
{
    // Through the polymorphic reference typeid yields the concrete class, and type_info objects
    // last until the program ends, so the table can keep the pointer.
    const std::type_info& type = typeid(processor);
    for (auto& timing : m_Timings) {
        if (*timing.m_pType == type) {
            timing.m_dTotalSeconds += seconds;
            ++timing.m_nCalls;
            return;
        }
    }
    // Growing the table inside the wrapper leaves push_back nothing to allocate.
    TranslateBadAlloc([&] {
        if (m_Timings.size() == m_Timings.capacity())
            m_Timings.reserve(m_Timings.capacity() + kGrowthStep);
    });
    m_Timings.push_back(STProcessorTiming{&type, seconds, 1});
}

// The reference holds only until an Add grows the table, which moves the rows.
const STProcessorTiming& ClProcessorStatistics::GetAt(int index) const
{
    if (index < 0 || index >= GetCount())
        throw ClException("Timing index out of range", QRK_ERROR_INVALID_PARAMETER, false);
    return m_Timings[static_cast<std::size_t>(index)];
}
