/*
 * Checks the processor base class: how Execute drives the three phases, what it reports to the
 * logger and the timing table, and how parameters get their defaults. Test processors return
 * preset codes and note their calls, so both the result and the path taken can be compared.
 * Execute goes from Prepare to Process to Finalize and hands the result of Process to Finalize.
 * The logger and the timing table are reached through global pointers, which the fixture clears
 * after each of its tests.
 */
#include "ParameterTestSupport.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"
#include "foundation/ProcessorBase.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// A processor whose phases answer scripted codes and record the order of the calls.
class ScriptedProcessor : public ClProcessorBase
{
public:
    // A zero from Prepare lets the run go on. The three codes can be changed between runs of the
    // same object.
    int prepareCode = 0;
    int processCode = 0;
    int finalizeCode = 0;
    // Starts at a number that no case uses as a code, so a Finalize that never ran can't be
    // mistaken for one that received 0.
    int finalizeReceived = -12345;
    std::vector<std::string> calls;

    std::unique_ptr<ClProcessorBase> New() const override { return std::make_unique<ScriptedProcessor>(); }
    const char* GetName() const override { return "ScriptedProcessor"; }
    void GetDescription(char* buffer, std::size_t size) const override
    {
        // Execute's log line contains this text, which lets the logger tests see that the
        // description was asked for.
        std::snprintf(buffer, size, "code=%d", processCode);
    }
    int Prepare() override
    {
        calls.push_back("Prepare");
        return prepareCode;
    }
    int Process() override
    {
        calls.push_back("Process");
        return processCode;
    }
    int Finalize(int result) override
    {
        calls.push_back("Finalize");
        finalizeReceived = result;
        return finalizeCode;
    }
};

class RecordingLogger : public ClProcessorLogger
{
public:
    std::vector<std::string> lines;
    void Begin(int phase) override { lines.push_back("Begin " + std::to_string(phase)); }
    void Log(const char* format, ...) override
    {
        // Longer lines are cut by vsnprintf to 1023 characters and a NUL.
        char text[1024];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(text, sizeof text, format, arguments);
        va_end(arguments);
        lines.emplace_back(text);
    }
};

// Installs the process-wide logger and timing table for one test and always removes them.
class ProcessWideHooks : public ::testing::Test
{
protected:
    // GoogleTest runs this even when an assertion has ended the test early, and before the
    // fixture's members are destroyed. The globals therefore never point at a dead logger or
    // table.
    void TearDown() override
    {
        g_pProcessorLogger = nullptr;
        g_pProcessorStatistics = nullptr;
    }
    RecordingLogger logger;
    ClProcessorStatistics statistics;
};

using StringList = std::vector<std::string>;

} // namespace

// A nonzero code from Prepare, positive or negative, ends the run and becomes the result, without
// a call to Finalize. A nonzero code from Process does not: Finalize still runs, receives that
// code, and Execute returns it, as with -33.
TEST(ProcessorBaseExecute, RunsPhasesByTheirCodes)
{
    struct Case
    {
        int prepare, process;
        int expected;
        StringList calls;
    };
    const Case cases[] = {
        {0, 0, 0, {"Prepare", "Process", "Finalize"}},
        {0, 2, 2, {"Prepare", "Process", "Finalize"}},
        {0, -33, -33, {"Prepare", "Process", "Finalize"}},
        {-10, 7, -10, {"Prepare"}},
        {3, 0, 3, {"Prepare"}},
    };
    for (const auto& c : cases) {
        ScriptedProcessor processor;
        processor.prepareCode = c.prepare;
        processor.processCode = c.process;
        EXPECT_EQ(processor.Execute(), c.expected) << "prepare " << c.prepare;
        EXPECT_EQ(processor.calls, c.calls) << "prepare " << c.prepare;
        if (c.prepare == 0) {
            EXPECT_EQ(processor.finalizeReceived, c.process);
        }
    }
}

// A failing Finalize replaces the result: the 5 from Process reaches Finalize, but the caller gets
// an exception and no return value. A positive code such as 1 is thrown as well, so here only 0
// means success.
TEST(ProcessorBaseExecute, FailedFinalizeThrowsItsCodeAndLosesTheResult)
{
    ScriptedProcessor processor;
    processor.processCode = 5;
    processor.finalizeCode = QRK_ERROR_INTERNAL;
    const auto error = Catch([&] { processor.Execute(); });
    ASSERT_TRUE(error.thrown);
    EXPECT_EQ(error.code, -101);
    EXPECT_EQ(error.message, "Internal error.\nFinalization failed");
    EXPECT_EQ(processor.calls, (StringList{"Prepare", "Process", "Finalize"}));
    EXPECT_EQ(processor.finalizeReceived, 5);

    processor.finalizeCode = 1;
    EXPECT_EQ(Catch([&] { processor.Execute(); }).code, 1);
}

TEST(ProcessorBaseExecute, ExceptionsOfThePhasesPassThrough)
{
    class Throwing : public ScriptedProcessor
    {
    public:
        int Process() override
        {
            // Calls the base version first so that the phase is recorded before the exception
            // leaves it.
            ScriptedProcessor::Process();
            throw ClException("m_pInImage is not set", QRK_ERROR_BAD_POINTER, false);
        }
    } processor;
    EXPECT_EQ(Catch([&] { processor.Execute(); }).code, -701);
    // Finalize is skipped when Process throws, so a processor can't rely on it to release what
    // Prepare acquired.
    EXPECT_EQ(processor.calls, (StringList{"Prepare", "Process"}));
}

TEST(ProcessorBaseExecute, RepeatedRunsKeepNoState)
{
    ScriptedProcessor processor;
    processor.prepareCode = -10;
    EXPECT_EQ(processor.Execute(), -10);
    processor.prepareCode = 0;
    processor.processCode = 4;
    // The list grows with each run, so it is emptied to count the second run alone.
    processor.calls.clear();
    EXPECT_EQ(processor.Execute(), 4);
    EXPECT_EQ(processor.calls.size(), 3u);
}

// Enabling takes effect only while a logger is attached. Execute must also work with both global
// pointers null.
TEST_F(ProcessWideHooks, WithoutHooksLoggingStaysOff)
{
    ScriptedProcessor processor;
    EXPECT_FALSE(processor.IsLoggingEnabled());
    processor.EnableLogging(true);
    EXPECT_FALSE(processor.IsLoggingEnabled());
    EXPECT_EQ(processor.Execute(), 0);
}

TEST_F(ProcessWideHooks, AttachedLoggerGetsBeginAndOneLine)
{
    g_pProcessorLogger = &logger;
    ScriptedProcessor processor;
    EXPECT_TRUE(processor.IsLoggingEnabled());
    processor.processCode = 6;
    EXPECT_EQ(processor.Execute(), 6);
    // The line joins the processor's name and its description with a blank.
    EXPECT_EQ(logger.lines, (StringList{"Begin 0", "ScriptedProcessor code=6"}));

    // A failed Prepare logs the begin only.
    logger.lines.clear();
    processor.prepareCode = -10;
    EXPECT_EQ(processor.Execute(), -10);
    EXPECT_EQ(logger.lines, (StringList{"Begin 0"}));

    // The switch belongs to the processor and wins over an attached logger. It silences Begin too,
    // not just the closing line.
    processor.EnableLogging(false);
    EXPECT_FALSE(processor.IsLoggingEnabled());
    logger.lines.clear();
    processor.Execute();
    EXPECT_TRUE(logger.lines.empty());
}

namespace {

// Each N makes a distinct class with its own type_info, which gives the timing tests as many
// classes as they need. The name is the same for all of them, so a table keyed by name would merge
// their entries.
template <int N>
class NumberedProcessor : public ClProcessorBase
{
public:
    std::unique_ptr<ClProcessorBase> New() const override { return std::make_unique<NumberedProcessor<N>>(); }
    const char* GetName() const override { return "NumberedProcessor"; }
    int Process() override { return 0; }
};

// The unnamed argument only serves to deduce N. A fold over the comma operator runs from left to
// right, so the classes enter the table in ascending order.
template <int... N>
void ExecuteEach(std::integer_sequence<int, N...>)
{
    (NumberedProcessor<N>().Execute(), ...);
}

} // namespace

// The second processor runs first and therefore gets entry 0, with two calls under a single entry.
// A run that ends in Prepare leaves no entry at all.
TEST_F(ProcessWideHooks, TimingTableCountsPerClassInFirstSeenOrder)
{
    g_pProcessorStatistics = &statistics;
    NumberedProcessor<1> first;
    NumberedProcessor<2> second;
    second.Execute();
    first.Execute();
    second.Execute();
    ScriptedProcessor failing;
    failing.prepareCode = -10;
    failing.Execute(); // not timed

    ASSERT_EQ(statistics.GetCount(), 2);
    EXPECT_EQ(*statistics.GetAt(0).m_pType, typeid(NumberedProcessor<2>));
    EXPECT_EQ(statistics.GetAt(0).m_nCalls, 2);
    EXPECT_EQ(*statistics.GetAt(1).m_pType, typeid(NumberedProcessor<1>));
    EXPECT_EQ(statistics.GetAt(1).m_nCalls, 1);
    // A run this short may measure as zero, so only a negative time would be wrong.
    EXPECT_GE(statistics.GetAt(0).m_dTotalSeconds, 0.0);
}

// Ten classes fill the first block exactly, and the eleventh raises the capacity from 10 to 20.
// Checking entries 0 and 10 afterwards shows that growth keeps the old entries and their order.
TEST_F(ProcessWideHooks, TimingTableGrowsByTenEntries)
{
    g_pProcessorStatistics = &statistics;
    ExecuteEach(std::make_integer_sequence<int, 10>{});
    EXPECT_EQ(statistics.GetCount(), 10);
    EXPECT_EQ(statistics.GetCapacity(), 10u);
    NumberedProcessor<10>().Execute();
    EXPECT_EQ(statistics.GetCount(), 11);
    EXPECT_EQ(statistics.GetCapacity(), 20u);
    EXPECT_EQ(*statistics.GetAt(0).m_pType, typeid(NumberedProcessor<0>));
    EXPECT_EQ(*statistics.GetAt(10).m_pType, typeid(NumberedProcessor<10>));
}

TEST(ProcessorBaseDescription, WritesEmptyTextAndRefusesZeroSize)
{
    NumberedProcessor<0> processor;
    char buffer[4] = {'x', 'y', 'z', 'w'};
    // With a size of 1 there is room for the NUL only, so the second byte has to keep its y.
    processor.ClProcessorBase::GetDescription(buffer, 1);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'y');

    buffer[0] = 'x';
    // A size of 0 leaves no room even for the NUL. The call throws and must not touch the buffer.
    const auto error = Catch([&] { processor.ClProcessorBase::GetDescription(buffer, 0); });
    EXPECT_EQ(error.code, -101);
    EXPECT_EQ(error.message, "Internal error.\nUnexpected zero-length string");
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_FALSE(processor.IsInputSupported());
}

namespace {

// Settings as a filter would have them, with defaults that differ from the current values.
class SettingsProcessor : public ClProcessorBase
{
public:
    int width = 7;
    double gain = 2.5;
    bool smooth = true;
    unsigned char level = 200;

    std::unique_ptr<ClProcessorBase> New() const override { return std::make_unique<SettingsProcessor>(); }
    const char* GetName() const override { return "SettingsProcessor"; }
    int Process() override { return 0; }
    // Writes straight into the same members that BindParameters exposes, which is why the test has
    // to prove that the current settings survive InitParameters.
    void SetDefaults() override
    {
        width = 3;
        gain = 1.0;
        smooth = false;
        level = 0;
    }
    // The container receives addresses inside this object, so the processor must outlive any use
    // of those parameters.
    void BindParameters(ClParameterContainer& container) override
    {
        container.Bind("nFilterWidth", &width)->SetFlags(ClParameter::eParamIn);
        container.Bind("dGain", &gain);
        container.Bind("bUseMinSmoothing", &smooth);
        container.Bind("nLevel", &level);
    }
};

} // namespace

// After InitParameters a member holds the current setting and its parameter's cache holds the
// default: width stays 7 while the cached value is 3. The processor is declared before the
// container and so is destroyed after it, which keeps the bound addresses valid.
TEST(ProcessorBaseParameters, InitParametersKeepsMembersAndCachesDefaults)
{
    SettingsProcessor processor;
    ClParameterContainer container;
    EXPECT_EQ(processor.InitParameters(container), 0);

    EXPECT_EQ(processor.width, 7);
    EXPECT_EQ(processor.gain, 2.5);
    EXPECT_TRUE(processor.smooth);
    EXPECT_EQ(processor.level, 200);

    ASSERT_EQ(container.GetCount(), 4);
    // The lookup ignores case: the parameter was bound as nFilterWidth.
    EXPECT_EQ(FormattedValue(*container.Find("NFILTERWIDTH")->AsParameter(), true), "3");
    EXPECT_EQ(container.Find("dGain")->AsNumeric()->GetCachedValue(), 1.0);
    EXPECT_EQ(FormattedValue(*container.Find("bUseMinSmoothing")->AsParameter(), true), "False");
    EXPECT_EQ(container.Find("nLevel")->AsNumeric()->GetCachedValue(), 0.0);

    // The cached defaults can be stored back into the members.
    container.StoreCache();
    EXPECT_EQ(processor.width, 3);
    EXPECT_FALSE(processor.smooth);
}
