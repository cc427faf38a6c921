#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

// The calling protocol of every image processor: Execute runs Prepare, Process and Finalize, and
// turns a failed finalisation into an exception. Processors describe their settings through the
// parameter hooks of ClParameterProvider.

class ClParameterContainer;
class ClParameterList;

class ClParameterProvider
{
public:
    virtual ~ClParameterProvider() = default;

    // Describes the settings as records of the list.
    virtual void DeclareParameters(ClParameterList&) {}
    // Sets every setting member to its default.
    virtual void SetDefaults() {}
    // Adds one typed parameter per setting member, bound to it.
    virtual void BindParameters(ClParameterContainer&) {}
};

// Receives one line per execution when a processor logs. Nothing in the program implements it.
class ClProcessorLogger
{
public:
    virtual ~ClProcessorLogger() = default;
    virtual void Begin(int phase) = 0;
    virtual void Log(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

class ClProcessorStatistics;

// Default logger of new processors and the timing table; both stay null unless a caller sets them.
extern ClProcessorLogger* g_pProcessorLogger;
extern ClProcessorStatistics* g_pProcessorStatistics;

class ClProcessorBase : public ClParameterProvider
{
public:
    ClProcessorBase();
    ClProcessorBase(const ClProcessorBase&) = default;
    ClProcessorBase& operator=(const ClProcessorBase&) = default;
    ~ClProcessorBase() override = default;

    // A new processor of the same concrete class in its constructed state.
    virtual std::unique_ptr<ClProcessorBase> New() const = 0;
    // The class name as a static text, for example "ClIpInvert".
    virtual const char* GetName() const = 0;
    virtual bool IsInputSupported() { return false; }
    // Writes a NUL-terminated text of the current settings (empty here); size 0 throws -101
    // "Unexpected zero-length string".
    virtual void GetDescription(char* buffer, std::size_t size) const;
    // Binds the settings, caches their defaults and leaves every member at its prior value;
    // returns the result of the container's last exchange.
    virtual int InitParameters(ClParameterContainer& container);
    virtual void EnableLogging(bool enable);
    // 0 means go on.
    virtual int Prepare() { return 0; }
    // Receives Process's result; 0 means success.
    virtual int Finalize(int) { return 0; }
    virtual int Process() = 0;

    // Prepare's code when it is not 0, else Process's result. A non-zero Finalize result throws
    // ClException "Finalization failed" with that code.
    int Execute();
    bool IsLoggingEnabled() const { return m_pLogger != nullptr; }

private:
    ClProcessorLogger* m_pLogger; // borrowed
};

namespace Zqv {

// Elapsed time on the monotonic clock, counted in nanoseconds.
class CXStopWatch
{
public:
    CXStopWatch() { Start(); }
    virtual ~CXStopWatch() = default;

    void Start();
    double GetElapsedSeconds() const;

private:
    std::int64_t m_nFrequency = 0;
    std::int64_t m_nStart = 0;
};

} // namespace Zqv

struct STProcessorTiming
{
    const std::type_info* m_pType = nullptr; // most-derived class of the processor
    double m_dTotalSeconds = 0.0;
    std::int32_t m_nCalls = 0;
};

// Total time and call count per processor class, in first-seen order.
class ClProcessorStatistics
{
public:
    void Add(const ClProcessorBase& processor, double seconds);

    int GetCount() const { return static_cast<int>(m_Timings.size()); }
    std::size_t GetCapacity() const { return m_Timings.capacity(); }
    const STProcessorTiming& GetAt(int index) const;

private:
    static constexpr std::size_t kGrowthStep = 10;
    std::vector<STProcessorTiming> m_Timings;
};
