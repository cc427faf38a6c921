// PR10 setup threads: which threads the setup starts, that each is joined before the setup returns,
// and which failure reaches the caller.
#include "Pr10SetupFixtures.h"

#include "calibration/PR10SetupCalibrationDataR2.h"
#include "foundation/Exception.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace pr10_test;

// Counts the threads the setup starts and notes when each body has ended. startToFail names a
// start (1, 2, ...) whose body is replaced by a throwing one; 0 keeps every body.
class CountingSetup : public ClPR10SetupCalibrationDataR2
{
public:
    CountingSetup(const char* serial, int startToFail = 0)
        : ClPR10SetupCalibrationDataR2(serial, false), m_nStartToFail(startToFail)
    {}

    int starts = 0;
    std::atomic<int> finished{0};

protected:
    std::jthread StartWorker(std::function<void()> body, std::exception_ptr& failure) override
    {
        const int start = ++starts;
        auto wrapped = [this, start, body = std::move(body)] {
            struct Finish
            {
                std::atomic<int>& count;
                ~Finish() { ++count; }
            } finish{finished};
            // A slow body shows whether the starter waits for it.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (start == m_nStartToFail)
                throw ClException("second thread failed", -77, false);
            body();
        };
        return ClPR10SetupCalibrationDataR2::StartWorker(std::move(wrapped), failure);
    }

private:
    int m_nStartToFail;
};

struct Outcome
{
    std::int32_t code = 0;
    std::string text;
};

Outcome RunSetup(CountingSetup& setup, const Bytes* geometric, const Bytes* brightness)
{
    const auto thrown = zx_test::ThrownBy([&] {
        setup.SetupCalibration(geometric ? geometric->data() : nullptr, geometric ? geometric->size() : 0,
                               brightness ? brightness->data() : nullptr, brightness ? brightness->size() : 0, nullptr,
                               0);
    });
    return {thrown.Code(), thrown.Message()};
}

TEST(Pr10SetupThreads, WithoutAGeometricFileNoThreadStarts)
{
    CountingSetup setup("PR10 AA");
    const Bytes gain = LegacyGainFile({{1, 0x101010}});
    setup.SetupCalibration(nullptr, 0, nullptr, 0, gain.data(), gain.size());
    EXPECT_EQ(setup.starts, 0);
    // The brightness update alone needs the geometric record and fails on the calling thread.
    const Bytes brightness = GreyBrightnessFile(100);
    EXPECT_EQ(RunSetup(setup, nullptr, &brightness).code, -1);
    EXPECT_EQ(setup.starts, 0);
}

TEST(Pr10SetupThreads, WarmUpRunsOnTwoThreadsJoinedBeforeTheSetupReturns)
{
    CountingSetup setup("PR10 AA");
    const Bytes geometric = GeometricFile(Pr10Record());
    const Bytes brightness = GreyBrightnessFile(120);
    const Outcome outcome = RunSetup(setup, &geometric, &brightness);
    EXPECT_EQ(outcome.code, 0) << outcome.text;
    EXPECT_EQ(setup.starts, 2);
    EXPECT_EQ(setup.finished.load(), 2);
    EXPECT_EQ(setup.GetBrightnessReference(ClPR10SetupCalibrationDataR2::eHalfCalibrated).GetWidth(), 800);
}

TEST(Pr10SetupThreads, ASingularRecordFailsTheWarmUpOnTheCaller)
{
    // Revision 0 skips the model check, so two equal target points reach the splines.
    StGeometricRecordContent content = UniformPr10Record();
    content.target[9] = content.target[10];
    const Bytes geometric = GeometricFile(content);
    CountingSetup setup("PR10 AA");
    const Outcome outcome = RunSetup(setup, &geometric, nullptr);
    EXPECT_EQ(outcome.code, -600) << outcome.text;
    EXPECT_EQ(setup.starts, 2);
    EXPECT_EQ(setup.finished.load(), 2);
}

TEST(Pr10SetupThreads, ABrightnessFailureIsRaisedAfterTheWarmUpsJoin)
{
    const Bytes geometric = GeometricFile(Pr10Record());
    const Bytes shortBrightness = TaggedBrightnessFile(40, 100);
    CountingSetup setup("PR10 AA");
    const Outcome outcome = RunSetup(setup, &geometric, &shortBrightness);
    EXPECT_EQ(outcome.code, -39) << outcome.text;
    EXPECT_EQ(setup.starts, 2);
    EXPECT_EQ(setup.finished.load(), 2) << "the exception left before the warm-up ended";

    // Both failing: the brightness failure wins over the warm-up's.
    StGeometricRecordContent singular = UniformPr10Record();
    singular.target[3] = singular.target[4];
    const Bytes singularFile = GeometricFile(singular);
    CountingSetup both("PR10 AA");
    EXPECT_EQ(RunSetup(both, &singularFile, &shortBrightness).code, -39);
    EXPECT_EQ(both.finished.load(), 2);
}

TEST(Pr10SetupThreads, AFailureOfTheSecondThreadAloneReachesTheCaller)
{
    const Bytes geometric = GeometricFile(Pr10Record());
    CountingSetup setup("PR10 AA", 2);
    const Outcome outcome = RunSetup(setup, &geometric, nullptr);
    EXPECT_EQ(outcome.code, -77) << outcome.text;
    EXPECT_EQ(setup.finished.load(), 2);

    // A worker that fails before its warm-up starts no second thread; its failure still arrives.
    CountingSetup first("PR10 AA", 1);
    EXPECT_EQ(RunSetup(first, &geometric, nullptr).code, -77);
    EXPECT_EQ(first.starts, 1) << "the failing worker never reached its warm-up";
}

} // namespace
