// The QNS1 camera test when a call into the camera SDK never returns (a hung camera or driver): the run
// stops waiting for it on an interrupt or after the bound, makes no further call into the SDK, refuses
// the SDK to later tests of the run and leaves it loaded. The fake holds the call until the test lets
// it go, after the test object is gone, so a late answer shows under the sanitizers if it reaches
// freed memory.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devicetest/FoundDevices.h"
#include "devicetest/LibraryNotLoaded.h"
#include "devicetest/LibraryThread.h"
#include "devicetest/RunInterruption.h"
#include "fakes/camerasdk/FakeCameraControl.h"
#include "sdk/ScannerDiagnosticQNS1.h"
#include "support/QNS1FlashBuilder.h"
#include "support/RecordingDynamicLibrary.h"
#include "support/RecordingLogger.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

const std::string kLibrary = "libzelmorixcamerasdk.so";

// A call the fake holds: the nCall-th of the entry point in a run over two thermal cameras.
struct STHeldCall
{
    const char* szEntry;
    std::uint64_t nCall;
    // The thermal cameras the test reached: the one whose call was held, and those before it.
    unsigned nTested;
};

// Every call a run makes that can hang, each before the test reached a camera or inside the first
// camera's reading: the second enumeration fills records, the second command reads a sector.
const STHeldCall kHeldCalls[] = {
    {"ZCMInitialize", 1, 0}, {"ZCMEnumerateDevices", 2, 0}, {"ZCMCreateDeviceHandle", 1, 1},
    {"ZCMExecute", 2, 1},    {"ZCMDestroyHandle", 1, 1},
};

std::string HungText(const std::string& strEntry)
{
    return strEntry + " of " + kLibrary + " had not returned after";
}

bool HasErrorLine(const RecordingLogger& logger, const std::string& strText)
{
    for (const std::string& strLine : logger.vLines) {
        if (strLine.starts_with("Error: ") && strLine.find(strText) != std::string::npos)
            return true;
    }
    return false;
}

// After the held call's own line nothing reached the fake: the held call logs "<entry> held" and,
// once let go, at most one line of its own.
void ExpectNoCallAfterTheHeldOne(const std::vector<std::string>& vLog, const std::string& strEntry)
{
    std::size_t nHeld = 0;
    while (nHeld < vLog.size() && vLog[nHeld] != strEntry + " held")
        ++nHeld;
    ASSERT_LT(nHeld, vLog.size()) << strEntry << " was never held";
    const std::vector<std::string> vAfter(vLog.begin() + static_cast<std::ptrdiff_t>(nHeld) + 1, vLog.end());
    EXPECT_LE(vAfter.size(), 1u);
    for (const std::string& strLine : vAfter)
        EXPECT_TRUE(strLine.starts_with(strEntry)) << strLine;
}

// How often the run asked its interrupt since the held call got into the fake.
class ClAsksWhileHeld
{
public:
    explicit ClAsksWhileHeld(const ClFakeCameraSdk& fake) : m_Fake(fake) {}
    unsigned Ask()
    {
        if (m_Fake.HoldEntered())
            ++m_nAsks;
        return m_nAsks;
    }

private:
    const ClFakeCameraSdk& m_Fake;
    unsigned m_nAsks = 0;
};

class QNS1HeldCallThreads : public ::testing::Test
{
protected:
    QNS1HeldCallThreads() { SetUpUnit(); }

    // Two thermal cameras (the unit warned about, both read when nothing hangs) and one 3D camera.
    void SetUpUnit()
    {
        // Each case stands for a program of its own.
        ForgetLibrariesSetAside();
        fake.Reset();
        fake.ResetUnit();
        fake.SetCameras(400, 2);
        fake.SetCameras(100, 1);
        fake.SetFlash(400, 0, QNS1FlashBuilder().Build());
        fake.SetFlash(400, 1, QNS1FlashBuilder().Serial("QNS1 CD654321").Build());
    }

    // A QNS1 test of a run whose library threads are threads, noting what it found into found and a
    // library it did not get into note.
    std::unique_ptr<ClScannerDiagnosticQNS1> MakeTest(ClLibraryThreads& threads, STFoundDevices& found,
                                                      std::optional<STLibraryNotLoaded>& note,
                                                      const ClRunInterruption* pInterruption = nullptr)
    {
        auto pTest = std::make_unique<ClScannerDiagnosticQNS1>(&logger, output.Folder(), false, pApi);
        pTest->SetLibraryThreads(&threads);
        pTest->SetFoundDeviceList(&found);
        pTest->SetLibraryNotLoadedNote(&note);
        pTest->SetInterruption(pInterruption);
        return pTest;
    }

    ClFakeCameraSdk fake{FakeSdkFile(EFakeSdk::eCamera)};
    TempDir output;
    RecordingLogger logger;
    std::shared_ptr<ClRecordingDynamicLibrary> pApi = std::make_shared<ClRecordingDynamicLibrary>();
};

// The operator's interrupt while a call has not returned ends the test at once, naming the call; the
// SDK takes no further call, not even the handle's destroy or the uninitialisation.
TEST_F(QNS1HeldCallThreads, AnInterruptWhileACallHasNotReturnedEndsTheTestNamingTheCall)
{
    for (const STHeldCall& c : kHeldCalls) {
        SCOPED_TRACE(c.szEntry);
        SetUpUnit();
        logger.vLines.clear();
        fake.Hold(c.szEntry, c.nCall);
        // The operator interrupts once the run has waited for the call inside the hung device.
        ClAsksWhileHeld asks(fake);
        const ClRunInterruption interruption([&asks] { return asks.Ask() >= 2; });
        const auto start = std::chrono::steady_clock::now();
        {
            ClLibraryThreads threads;
            STFoundDevices found;
            std::optional<STLibraryNotLoaded> note;
            const auto pTest = MakeTest(threads, found, note, &interruption);
            EXPECT_THROW(pTest->Run(), ClRunInterruption::STInterrupted);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        EXPECT_TRUE(HasErrorLine(logger, HungText(c.szEntry)));
        const std::vector<std::string> vLog = fake.CallLog();
        ASSERT_FALSE(vLog.empty());
        EXPECT_EQ(vLog.back(), std::string(c.szEntry) + " held");
        ASSERT_TRUE(fake.Release());
        ExpectNoCallAfterTheHeldOne(fake.CallLog(), c.szEntry);
    }
}

// Nobody at the keyboard: past the bound the held call fails its camera, the cameras after it stay
// untested, a later test of the run is refused the SDK at once, and the SDK stays loaded. The call
// returns only once both tests are gone, into memory it owns.
TEST_F(QNS1HeldCallThreads, ACallPastTheBoundFailsItsCameraAndTheSdkTakesNoFurtherCall)
{
    for (const STHeldCall& c : kHeldCalls) {
        SCOPED_TRACE(c.szEntry);
        SetUpUnit();
        logger.vLines.clear();
        pApi = std::make_shared<ClRecordingDynamicLibrary>();
        fake.Hold(c.szEntry, c.nCall);
        STFoundDevices found;
        std::optional<STLibraryNotLoaded> note;
        STFoundDevices foundLater{{}, 5};
        std::optional<STLibraryNotLoaded> noteLater;
        std::chrono::steady_clock::time_point ended;
        {
            ClLibraryThreads threads(300ms);
            const auto pTest = MakeTest(threads, found, note);
            if (c.nTested == 0) {
                try {
                    pTest->Run();
                    ADD_FAILURE() << "the run went on past the held call";
                } catch (const ClExLibraryCallHung& e) {
                    EXPECT_NE(std::string(e.what()).find(HungText(c.szEntry)), std::string::npos) << e.what();
                }
            } else {
                EXPECT_EQ(pTest->Run(), eDiagFailed);
                EXPECT_TRUE(HasErrorLine(logger, HungText(c.szEntry)));
            }
            ASSERT_TRUE(fake.WaitHoldEntered());
            const std::vector<std::string> vLog = fake.CallLog();

            const auto pLater = MakeTest(threads, foundLater, noteLater);
            EXPECT_THROW(pLater->Run(), ClExLibraryCallHung);
            EXPECT_EQ(fake.CallLog(), vLog);
            ended = std::chrono::steady_clock::now();
        }
        // The tests and the threads went without waiting for the held call.
        EXPECT_LT(std::chrono::steady_clock::now() - ended, 5s);
        EXPECT_EQ(found, (STFoundDevices{{}, c.nTested}));
        EXPECT_EQ(foundLater, STFoundDevices{});
        for (const std::optional<STLibraryNotLoaded>& noted : {note, noteLater}) {
            ASSERT_TRUE(noted.has_value());
            EXPECT_TRUE(noted->bCallHung);
            EXPECT_EQ(noted->strLibrary, kLibrary);
        }
        EXPECT_TRUE(note->strCause.starts_with(HungText(c.szEntry))) << note->strCause;
        // The later test made no call: the library was set aside after the first test's.
        EXPECT_TRUE(noteLater->strCause.starts_with(kLibrary + " was set aside after " + HungText(c.szEntry)))
            << noteLater->strCause;
        EXPECT_EQ(pApi->nFrees, 0u);
        EXPECT_EQ(pApi->nHeld, 1);
        ASSERT_TRUE(fake.Release());
        ExpectNoCallAfterTheHeldOne(fake.CallLog(), c.szEntry);
    }
}

// The uninitialisation at the test's end hangs: the test object goes after the bound with an error line
// naming it, leaves the SDK loaded, and the run's later tests are refused the SDK.
TEST_F(QNS1HeldCallThreads, AnUninitialisationPastTheBoundIsNamedAndLeavesTheSdkLoaded)
{
    fake.Hold("ZCMUninitialize", 1);
    ClLibraryThreads threads(300ms);
    STFoundDevices found;
    std::optional<STLibraryNotLoaded> note;
    {
        const auto pTest = MakeTest(threads, found, note);
        EXPECT_EQ(pTest->Run(), eDiagPassed);
    }
    EXPECT_TRUE(HasErrorLine(logger, HungText("ZCMUninitialize")));
    EXPECT_EQ(found, (STFoundDevices{{}, 2}));
    EXPECT_EQ(pApi->nFrees, 0u);

    std::optional<STLibraryNotLoaded> noteLater;
    const auto pLater = MakeTest(threads, found, noteLater);
    EXPECT_THROW(pLater->Run(), ClExLibraryCallHung);
    ASSERT_TRUE(noteLater.has_value());
    EXPECT_TRUE(noteLater->bCallHung);
    ASSERT_TRUE(fake.Release());
    ExpectNoCallAfterTheHeldOne(fake.CallLog(), "ZCMUninitialize");
}

// An interrupt made before the test's end is still no reason to abandon a clean-up call that answers:
// the uninitialisation is waited for, and the SDK is released.
TEST_F(QNS1HeldCallThreads, AnInterruptMadeBeforeTheUninitialisationLeavesItTimeToAnswer)
{
    fake.Hold("ZCMUninitialize", 1);
    ClAsksWhileHeld asks(fake);
    // The held call answers after the run asked three times, well within the run's patience.
    const ClRunInterruption interruption([this, &asks] {
        if (asks.Ask() == 3) {
            EXPECT_TRUE(fake.Release());
        }
        return true;
    });
    ClLibraryThreads threads;
    STFoundDevices found;
    std::optional<STLibraryNotLoaded> note;
    const auto start = std::chrono::steady_clock::now();
    {
        const auto pTest = MakeTest(threads, found, note, &interruption);
        EXPECT_THROW(pTest->Run(), ClRunInterruption::STInterrupted);
    }
    // Let go by the run's own polls, not by the fake's limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(HasErrorLine(logger, HungText("ZCMUninitialize")));
    EXPECT_EQ(fake.CallLog().back(), "ZCMUninitialize");
    EXPECT_EQ(pApi->nFrees, 1u);
    EXPECT_FALSE(note.has_value());
}

} // namespace
