#pragma once

// The checks every device test takes when a call into its library never returns (a hung device or
// driver), for a test TTest over a fake TFake that holds the call named by the case TCase (its szEntry;
// bDuringDevice when it is held while a device is tested, else while the library is brought up): the
// run's interrupt and the bound end the wait for it, the library then takes no further call and stays
// loaded, a later test of the run is refused it, and the call's late return reaches nothing the run
// freed. A test file derives its fixture from TpHungCallChecks and adds its devices and its MakeTest.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "devicetest/DiagnosticRunner.h"
#include "devicetest/FoundDevices.h"
#include "devicetest/LibraryNotLoaded.h"
#include "devicetest/LibraryThread.h"
#include "devicetest/RunInterruption.h"
#include "support/HeldCallWatch.h"
#include "support/RecordingLogger.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

template <class TTest, class TFake, class TCase>
class TpHungCallChecks : public ::testing::TestWithParam<TCase>
{
protected:
    using ClWatch = TpHeldCallWatch<TFake>;

    explicit TpHungCallChecks(std::string strLibrary) : m_strLibrary(std::move(strLibrary))
    {
        fake.HoldCall(this->GetParam().szEntry);
    }

    ~TpHungCallChecks() override { EXPECT_TRUE(fake.ReleaseHolds()) << "a held call never left the fake"; }

    // A device test of the run, with the run's library threads and interrupt and the fixture's notes.
    virtual std::unique_ptr<TTest> MakeTest(ClLibraryThreads& threads, const ClRunInterruption& interruption) = 0;

    // What a test adds once the run's tests ended on the hung library, before the held call returns.
    virtual void ExpectTheLibraryLeftLoaded() const {}

    // How a call held at the first device names that device, as far as the library tells it.
    virtual std::string HeldDeviceWhere() const = 0;

    std::string HungText() const
    {
        return std::string(this->GetParam().szEntry) + " of " + m_strLibrary + " had not returned after ";
    }

    void ExpectAnInterruptEndsTheWaitAndNoCallFollows()
    {
        ClLibraryThreads threads;
        const ClWatch watch(fake, this->GetParam().szEntry, ClWatch::EOnHeld::eInterrupt);
        std::unique_ptr<TTest> pTest = MakeTest(threads, watch.Interruption());

        const auto interrupted = zx_test::ThrownBy<ClRunInterruption::STInterrupted>([&] { pTest->Run(); });
        const auto ended = std::chrono::steady_clock::now();
        ASSERT_TRUE(watch.SeenHeld()) << "the run never waited for the held call";
        EXPECT_TRUE(interrupted) << "the run went on past the held call";
        EXPECT_LT(ended - *watch.SeenHeld(), kHeldCallMoments);
        EXPECT_TRUE(log.HasErrorWith(HungText())) << testing::PrintToString(log.vLines);

        pTest.reset();
        EXPECT_EQ(fake.CallLog(), watch.LogWhenHeld());
        ExpectTheLibraryLeftLoaded();
    }

    void ExpectTheBoundFailsTheDeviceAndTheLibraryTakesNoFurtherCall()
    {
        const TCase& heldCall = this->GetParam();
        const ClWatch watch(fake, heldCall.szEntry, ClWatch::EOnHeld::eWatch);
        auto pThreads = std::make_unique<ClLibraryThreads>(kHeldCallBound);
        std::unique_ptr<TTest> pTest = MakeTest(*pThreads, watch.Interruption());

        const auto hung = zx_test::ThrownBy<ClExLibraryCallHung>([&] { EXPECT_EQ(pTest->Run(), eDiagFailed); });
        ASSERT_TRUE(watch.SeenHeld()) << "the run never waited for the held call";
        // A call held while the library came up leaves the test; one held on a device fails that device.
        EXPECT_EQ(static_cast<bool>(hung), !heldCall.bDuringDevice);
        if (heldCall.bDuringDevice) {
            EXPECT_TRUE(log.HasErrorWith(HungText())) << testing::PrintToString(log.vLines);
        }
        EXPECT_EQ(found, (STFoundDevices{{}, heldCall.bDuringDevice ? 1U : 0U}));
        ASSERT_TRUE(notLoaded);
        EXPECT_TRUE(notLoaded->bCallHung);
        EXPECT_TRUE(notLoaded->strCause.starts_with(HungText())) << notLoaded->strCause;
        // A call held at a device is kept with that device, as its library knows it.
        EXPECT_EQ(notLoaded->hungIn.has_value(), heldCall.bDuringDevice);
        if (heldCall.bDuringDevice && notLoaded->hungIn) {
            EXPECT_TRUE(notLoaded->hungIn->strWhere.starts_with(HeldDeviceWhere())) << notLoaded->hungIn->strWhere;
            EXPECT_EQ(GivenUpCalls().back().strWhere, notLoaded->hungIn->strWhere);
        }

        // A later test of the run is refused the library at once, naming the call and saying it made none.
        found = STFoundDevices{{}, 5};
        notLoaded.reset();
        std::unique_ptr<TTest> pLater = MakeTest(*pThreads, watch.Interruption());
        EXPECT_TRUE(zx_test::ThrownBy<ClExLibraryCallHung>([&] { pLater->Run(); }));
        EXPECT_EQ(found, STFoundDevices{});
        ASSERT_TRUE(notLoaded);
        EXPECT_TRUE(notLoaded->bCallHung);
        EXPECT_TRUE(notLoaded->strCause.starts_with(m_strLibrary + " was set aside after " + HungText()))
            << notLoaded->strCause;

        // Neither test's end calls the library (no handle closed, no uninitialise) or waits for it.
        const auto start = std::chrono::steady_clock::now();
        pLater.reset();
        pTest.reset();
        pThreads.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, kHeldCallBound) << "the test's end waited for the library";
        EXPECT_EQ(fake.CallLog(), watch.LogWhenHeld());
        ExpectTheLibraryLeftLoaded();

        // The held call returns into what it owns; the sanitizer builds see anything freed it touched.
        ASSERT_TRUE(fake.ReleaseHolds());
        EXPECT_EQ(fake.CallLog().size(), watch.LogWhenHeld().size() + 1);
    }

    TempDir output;
    RecordingLogger log;
    TFake fake;
    STFoundDevices found;
    std::optional<STLibraryNotLoaded> notLoaded;

private:
    const std::string m_strLibrary;
};
