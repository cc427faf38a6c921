/*
 * Puts CPUID, the time stamp counter, the steady clock, sleeping and a scheduling boost behind the
 * IProcessor interface on Linux. The boost lives as long as the object RaisePriority returns: its
 * constructor notes the current policy and raises it, and its destructor puts the noted one back.
 */
#include "platform/Processor.h"

#include <sched.h>

#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

namespace {

// Real-time scheduling of the calling thread while the clock is measured; an unprivileged
// process keeps its normal priority.
class ClRealTimeBoost final : public IPriorityBoost
{
public:
    ClRealTimeBoost()
    {
        m_nPolicy = sched_getscheduler(0);
        // A thread already under SCHED_FIFO or SCHED_RR stays as it is, and so does one whose
        // policy or parameters cannot be read, as there would be nothing to restore.
        if (m_nPolicy < 0 || m_nPolicy == SCHED_FIFO || m_nPolicy == SCHED_RR || sched_getparam(0, &m_param) != 0) {
            return;
        }
        sched_param raised{};
        raised.sched_priority = sched_get_priority_max(SCHED_FIFO);
        m_bRaised = sched_setscheduler(0, SCHED_FIFO, &raised) == 0;
    }

    ~ClRealTimeBoost() override
    {
        // After a refused or skipped raise there is nothing to undo.
        if (m_bRaised) {
            sched_setscheduler(0, m_nPolicy, &m_param);
        }
    }

private:
    int m_nPolicy = -1;
    sched_param m_param{};
    bool m_bRaised = false;
};

class ClLinuxProcessor final : public IProcessor
{
public:
    STCpuidRegisters Cpuid(std::uint32_t nLeaf, std::uint32_t nSubLeaf) override
    {
        STCpuidRegisters registers;
#if defined(__x86_64__) || defined(__i386__)
        __cpuid_count(nLeaf, nSubLeaf, registers.nEax, registers.nEbx, registers.nEcx, registers.nEdx);
#else
        (void)nLeaf;
        (void)nSubLeaf;
#endif
        return registers;
    }

    std::uint64_t ReadTimeStampCounter() override
    {
#if defined(__x86_64__) || defined(__i386__)
        return __rdtsc();
#else
        // Other architectures get a counter that never advances.
        return 0;
#endif
    }

    std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }

    void Sleep(std::chrono::milliseconds duration) override
    {
        std::this_thread::sleep_for(duration);
    }

    std::unique_ptr<IPriorityBoost> RaisePriority() override
    {
        return std::make_unique<ClRealTimeBoost>();
    }
};

} // namespace

std::shared_ptr<IProcessor> CreateLinuxProcessor()
{
    return std::make_shared<ClLinuxProcessor>();
}
