/*
 * Checks the report's smart-card section, and the reader class beneath it, against a scripted
 * service. The section tests put readers or failure codes into the fake, run LogSmartCards through
 * the fixture and compare the HTML, the plain text and the calls the fake recorded; its counts of
 * open contexts and cards show whether handles came back. The WinSCardReader tests call that class
 * directly. The last tests wrap the fake in a class that holds one chosen call, and check that the
 * section ends by its time bound or by the run's interrupt.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devicetest/LibraryThread.h"
#include "devicetest/RunInterruption.h"
#include "diagnostics/WinSCardReader.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "test_section_fixture.h"

namespace {

using STReader = FakeSmartCard::STReader;

// For the tests that build a WinSCardReader without a report; each call makes a new library thread
// with the section's own library name and call bound.
std::shared_ptr<ClLibraryThread> ServiceThread()
{
    return std::make_shared<ClLibraryThread>(kSmartCardLibrary, kSmartCardCallBound);
}

// Everything up to the first data row. The rows after it alternate in background, the first plain
// ("<tr >") and the second silver, so the expected colour depends on a reader's place in the
// sorted table.
constexpr const char* kTableHead =
    "<table style=\"font-size:8.25pt\" width=800>\n<tr bgcolor=silver><th>Reader</th><th>Result</th></tr>\n";

TEST(SmartCardSectionThreads, ListsReadersInNameOrderWithTheirCards)
{
    SectionFixture f;
    // The service lists "Zeta" first; the table shows "Alpha" first.
    f.pSmartCard->readers = {
        {"Zeta Reader 01", FakeSmartCard::Reader(kSCardStatePresent, {0x3B, 0x02, 0x14, 0x50})},
        {"Alpha Reader 00", FakeSmartCard::Reader(kSCardStateEmpty)},
    };

    // The recorded calls below ask Zeta before Alpha, so readers are queried in the service's
    // order and sorted only for the output.
    EXPECT_EQ(f.Report().LogSmartCards(), 0);

    EXPECT_EQ(f.Html(), TitleHtml("Connected SmartCards") + kTableHead +
                            "<tr ><td>Alpha Reader 00</td><td>NO CARD</td></tr>\n"
                            "<tr bgcolor=silver><td>Zeta Reader 01</td><td>ATR: 3B 02 14 50 </td></tr>\n"
                            "</table><br>\n");
    // Names are right-aligned to 32 characters in the log: "Alpha Reader 00" has 15 and gets 17
    // spaces, "Zeta Reader 01" has 14 and gets 18.
    EXPECT_EQ(f.Text(), TitleText("Connected SmartCards") + "                 Alpha Reader 00 | NO CARD\n"
                                                            "                  Zeta Reader 01 | ATR: 3B 02 14 50 \n");
    // Exclusive access first, T0 or T1, the card left in the reader, every handle given back.
    EXPECT_EQ(f.pSmartCard->vCalls,
              (std::vector<std::string>{"EstablishContext", "ListReaders", "GetStatusChange Zeta Reader 01 0 0",
                                        "Connect Zeta Reader 01 1 3", "GetAttrib 590595", "GetAttrib 590595",
                                        "Disconnect 0", "GetStatusChange Alpha Reader 00 0 0", "ReleaseContext"}));
    EXPECT_EQ(f.pSmartCard->nOpenContexts, 0);
    EXPECT_EQ(f.pSmartCard->nOpenCards, 0);
}

// The sharing violation on the exclusive attempt (share mode 1) must lead to a second Connect in
// share mode 2, through which the ATR is read. Both attempts are looked up in the record, and the
// one card opened must be closed again.
TEST(SmartCardSectionThreads, CardHeldByAnotherProgramIsReadShared)
{
    SectionFixture f;
    STReader reader = FakeSmartCard::Reader(kSCardStatePresent, {0x3B, 0x8F});
    reader.nExclusiveConnectCode = kSCardErrorSharingViolation;
    f.pSmartCard->readers = {{"Busy Reader", reader}};

    EXPECT_EQ(f.Report().LogSmartCards(), 0);
    EXPECT_NE(f.Html().find("<td>Busy Reader</td><td>ATR: 3B 8F </td>"), std::string::npos);
    const auto& calls = f.pSmartCard->vCalls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Connect Busy Reader 1 3"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Connect Busy Reader 2 3"), calls.end());
    EXPECT_EQ(f.pSmartCard->nOpenCards, 0);
}

// One failing reader must not cost the table: A keeps its normal row, B's row carries the error in
// red, and the section returns 2 instead of 0. The same error text is expected in the HTML and in
// the log.
TEST(SmartCardSectionThreads, ReaderFailuresAreRedRowsAndTheOthersFollow)
{
    struct Case
    {
        const char* szTrace;
        STReader reader;
        std::string text;
        int nSectionResult;
    };
    // Here the status call itself succeeds; it is the reported state that makes the row an error,
    // so the text shows the state's value, 8, and no error code.
    STReader unavailable = FakeSmartCard::Reader(kSCardStateUnavailable);
    STReader statusFails = FakeSmartCard::Reader(kSCardStateEmpty);
    statusFails.nStatusCode = 0x80100017; // reader unavailable
    STReader connectFails = FakeSmartCard::Reader(kSCardStatePresent);
    // The sharing violation sends the section on to its shared attempt, which has to fail too
    // before the reader counts as failed.
    connectFails.nExclusiveConnectCode = kSCardErrorSharingViolation;
    connectFails.nSharedConnectCode = 0x8010000B;
    STReader attribFails = FakeSmartCard::Reader(kSCardStatePresent);
    attribFails.nAttribCode = 0x80100065;
    const Case cases[] = {
        {"unavailable", unavailable, "SCardGetStatusChange returned: 8", 2},
        {"status fails", statusFails,
         std::string(GetErrorText(QRK_ERROR_FROM_SYSTEM_FUNCTION)) + "\nSCardGetStatusChange error: 0x80100017", 2},
        {"connect fails", connectFails,
         std::string(GetErrorText(QRK_ERROR_INTERNAL)) + "\nSCardConnect error: 0x8010000B", 2},
        {"attribute fails", attribFails,
         std::string(GetErrorText(QRK_ERROR_INTERNAL)) + "\nSCardGetAttrib error: 0x80100065", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szTrace);
        SectionFixture f;
        f.pSmartCard->readers = {{"A", FakeSmartCard::Reader(kSCardStateEmpty)}, {"B", c.reader}};
        EXPECT_EQ(f.Report().LogSmartCards(), c.nSectionResult);
        EXPECT_EQ(f.Html(), TitleHtml("Connected SmartCards") + kTableHead + "<tr ><td>A</td><td>NO CARD</td></tr>\n" +
                                "<tr bgcolor=silver><td>B</td><td><b><font color=red>" + c.text +
                                "</font></b><br>\n</td></tr>\n</table><br>\n");
        EXPECT_NE(f.Text().find("                               B | " + c.text + "\n"), std::string::npos);
        // Matters most for the attribute case, where the card is already connected when the read
        // fails and must still be disconnected.
        EXPECT_EQ(f.pSmartCard->nOpenCards, 0);
        EXPECT_EQ(f.pSmartCard->nOpenContexts, 0);
    }
}

// Outcomes that end the section before a table is begun. A missing service or an empty reader list
// is a warning and returns 0; other failures of the context or list call are errors and return 1.
TEST(SmartCardSectionThreads, ServiceStatesWithoutTable)
{
    struct Case
    {
        const char* szTrace;
        SCardCode nContextCode;
        SCardCode nListCode;
        int nResult;
        std::string html;
        std::string text;
    };
    // In "no reader" both calls succeed and the fake simply has no readers. "no service" is the
    // one context failure here that is only a warning.
    const Case cases[] = {
        {"no service", kSCardErrorNoService, kSCardSuccess, 0,
         "<b><font color=DarkOrange>WARNING: Card service not available</font></b><br>\n",
         "WARNING: Card service not available\n"},
        {"no reader", kSCardSuccess, kSCardSuccess, 0,
         "<b><font color=DarkOrange>WARNING: No card reader found</font></b><br>\n", "WARNING: No card reader found\n"},
        {"context fails", 0x80100006, kSCardSuccess, 1,
         "<b><font color=red>ERROR: " + std::string(GetErrorText(QRK_ERROR_DEVICE_OPEN_FAIL)) +
             "\nSCardEstablishContext error: 0x80100006</font></b><br>\n",
         "ERROR: " + std::string(GetErrorText(QRK_ERROR_DEVICE_OPEN_FAIL)) +
             "\nSCardEstablishContext error: 0x80100006\n"},
        {"list fails", kSCardSuccess, 0x8010001E, 1,
         "<b><font color=red>ERROR: " + std::string(GetErrorText(QRK_ERROR_FROM_SYSTEM_FUNCTION)) +
             "\nSCardListReaders error: 0x8010001E</font></b><br>\n",
         "ERROR: " + std::string(GetErrorText(QRK_ERROR_FROM_SYSTEM_FUNCTION)) +
             "\nSCardListReaders error: 0x8010001E\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szTrace);
        SectionFixture f;
        f.pSmartCard->nContextCode = c.nContextCode;
        f.pSmartCard->nListCode = c.nListCode;
        EXPECT_EQ(f.Report().LogSmartCards(), c.nResult);
        EXPECT_EQ(f.Html(), TitleHtml("Connected SmartCards") + c.html);
        EXPECT_EQ(f.Text(), TitleText("Connected SmartCards") + c.text);
        // In the "list fails" case a context was already established, so this also shows that it
        // is released on the error path.
        EXPECT_EQ(f.pSmartCard->nOpenContexts, 0);
    }
}

// Escaping belongs to the HTML only; the log takes the name as it is. The 14 characters of the
// first name are padded with 18 spaces to 32, while the 56 of the long one get no padding and are
// not cut.
TEST(SmartCardSectionThreads, ReaderNamesAreEscapedAndLongNamesWrittenWhole)
{
    SectionFixture f;
    const std::string longName = "A reader whose name is longer than thirty-two characters";
    f.pSmartCard->readers = {{"<Reader & \"1\">", FakeSmartCard::Reader(kSCardStateEmpty)},
                             {longName, FakeSmartCard::Reader(kSCardStateEmpty)}};
    f.Report().LogSmartCards();
    EXPECT_NE(f.Html().find("<td>&lt;Reader &amp; &quot;1&quot;&gt;</td>"), std::string::npos);
    EXPECT_NE(f.Text().find("                  <Reader & \"1\"> | NO CARD\n"), std::string::npos);
    // The leading newline shows that the name starts its line without padding.
    EXPECT_NE(f.Text().find("\n" + longName + " | NO CARD\n"), std::string::npos);
}

// The service returns its names in one string, each ended by a zero, with an empty name as the end
// of the list.
TEST(WinSCardReaderThreads, SplitsTheServiceListAtTheFirstEmptyName)
{
    struct Case
    {
        std::string names;
        std::vector<std::string> expected;
    };
    // The lengths are given because a string built from the literal alone would stop at its first
    // zero. "R1\0R2\0\0" is 3 + 3 + 1 = 7 bytes; in the 8-byte case the empty name after R1 ends
    // the list, so R3 is not read.
    const Case cases[] = {
        {std::string("R1\0R2\0\0", 7), {"R1", "R2"}},
        {std::string("R1\0\0R3\0\0", 8), {"R1"}},
        {std::string("R1", 2), {"R1"}}, // a list without its final zero ends with the text
        {std::string("\0", 1), {}},
    };
    for (const Case& c : cases) {
        const auto pService = std::make_shared<FakeSmartCard>();
        pService->rawList = c.names;
        WinSCardReader reader(pService, ServiceThread());
        // Starts with an entry to show that ListReaders replaces the content of the vector and
        // does not append to it, even when the list is empty.
        std::vector<std::string> readers{"stale"};
        reader.ListReaders(readers);
        EXPECT_EQ(readers, c.expected);
    }
}

TEST(WinSCardReaderThreads, FailureCarriesCodeSourceAndUpperCaseHex)
{
    const auto pService = std::make_shared<FakeSmartCard>();
    pService->readers = {{"R", FakeSmartCard::Reader(kSCardStateEmpty)}};
    // A code with a letter among its hex digits, as only such a code can show that they are
    // written in upper case.
    pService->readers[0].second.nStatusCode = 0x8010002F;
    WinSCardReader reader(pService, ServiceThread());
    reader.SetReader("R", kSCardShareExclusive);
    try {
        reader.GetStatus();
        // Fails the test when GetStatus returns normally; without it a missing exception would
        // pass unnoticed.
        FAIL() << "no exception";
    } catch (const ClException& e) {
        EXPECT_EQ(e.GetErrorCode(), QRK_ERROR_FROM_SYSTEM_FUNCTION);
        EXPECT_STREQ(e.GetSourceFile(), "WinSCardReader");
        EXPECT_NE(std::string(e.what()).find("\nSCardGetStatusChange error: 0x8010002F"), std::string::npos);
    }
}

// Only the changed bit is masked out; bits the test has no name for, such as 0x100, must come
// through. With the PC/SC values, 0x20 | 0x02 | 0x100 = 0x122 goes in and 0x120 comes out.
TEST(WinSCardReaderThreads, StatusDropsOnlyTheChangedFlag)
{
    const auto pService = std::make_shared<FakeSmartCard>();
    pService->readers = {{"R", FakeSmartCard::Reader(kSCardStatePresent | kSCardStateChanged | 0x100)}};
    WinSCardReader reader(pService, ServiceThread());
    reader.SetReader("R", kSCardShareExclusive);
    EXPECT_EQ(reader.GetStatus(), kSCardStatePresent | 0x100u);
}

// The fake service with one of its calls held inside, as a hung or stopped service holds it, until
// Release; the hold lets go by itself after kHoldLimit (a run that waits for it still ends) and then
// answers that there is no service.
class ClHeldSmartCard final : public ISmartCard
{
public:
    // Longer than the 0.3 s bound and the 2 s before the interrupt in the tests below, so a
    // section that waits for the held call shows up by the time it takes.
    static constexpr std::chrono::seconds kHoldLimit{5};

    // strHeld must be spelled as the overrides pass it to Pass, without the SCard prefix; with
    // another name no call is held.
    ClHeldSmartCard(std::shared_ptr<FakeSmartCard> pFake, std::string strHeld)
        : m_pFake(std::move(pFake)), m_strHeld(std::move(strHeld))
    {}

    // The time the held call came in; none when it did not within the limit.
    std::optional<std::chrono::steady_clock::time_point> WaitUntilHeld(std::chrono::seconds limit)
    {
        std::unique_lock lock(m_Mutex);
        // The condition is tested before any waiting, so a limit of zero just reads whether the
        // call has come in.
        if (!m_Changed.wait_for(lock, limit, [this] { return m_Held.has_value(); }))
            return std::nullopt;
        return m_Held;
    }
    // The flag stays set, so a call that comes to be held after Release does not wait either,
    // though it still gets the no-service answer.
    void Release()
    {
        const std::lock_guard lock(m_Mutex);
        m_bReleased = true;
        m_Changed.notify_all();
    }

    SCardCode EstablishContext(SCardContextHandle& hContext) override
    {
        return Pass("EstablishContext", [&] { return m_pFake->EstablishContext(hContext); });
    }
    SCardCode ReleaseContext(SCardContextHandle hContext) override
    {
        return Pass("ReleaseContext", [&] { return m_pFake->ReleaseContext(hContext); });
    }
    SCardCode ListReaders(SCardContextHandle hContext, std::string& strNames) override
    {
        return Pass("ListReaders", [&] { return m_pFake->ListReaders(hContext, strNames); });
    }
    SCardCode GetStatusChange(SCardContextHandle hContext, const std::string& strReader, std::uint32_t nCurrentState,
                              std::uint32_t nTimeoutMs, std::uint32_t& nEventState) override
    {
        return Pass("GetStatusChange", [&] {
            return m_pFake->GetStatusChange(hContext, strReader, nCurrentState, nTimeoutMs, nEventState);
        });
    }
    SCardCode Connect(SCardContextHandle hContext, const std::string& strReader, std::uint32_t nShareMode,
                      std::uint32_t nPreferredProtocols, SCardCardHandle& hCard,
                      std::uint32_t& nActiveProtocol) override
    {
        return Pass("Connect", [&] {
            return m_pFake->Connect(hContext, strReader, nShareMode, nPreferredProtocols, hCard, nActiveProtocol);
        });
    }
    SCardCode Disconnect(SCardCardHandle hCard, std::uint32_t nDisposition) override
    {
        return Pass("Disconnect", [&] { return m_pFake->Disconnect(hCard, nDisposition); });
    }
    SCardCode GetAttrib(SCardCardHandle hCard, std::uint32_t nAttrId, std::uint8_t* pBuffer,
                        std::uint32_t& nLength) override
    {
        return Pass("GetAttrib", [&] { return m_pFake->GetAttrib(hCard, nAttrId, pBuffer, nLength); });
    }

private:
    // Runs one service call under the mutex, or holds it if it is the first call named m_strHeld.
    // A later call of that name, such as the second GetAttrib, passes. The held call is not
    // forwarded even after its release, so the fake does not record it and the caller's output
    // arguments stay as they were.
    template <class TForward>
    SCardCode Pass(const std::string& strCall, TForward forward)
    {
        std::unique_lock lock(m_Mutex);
        if (strCall != m_strHeld || m_Held)
            return forward();
        m_Held = std::chrono::steady_clock::now();
        m_Changed.notify_all();
        // Gives up the mutex while it waits, without which WaitUntilHeld and Release could not get
        // in.
        m_Changed.wait_for(lock, kHoldLimit, [this] { return m_bReleased; });
        return kSCardErrorNoService;
    }

    std::shared_ptr<FakeSmartCard> m_pFake;
    const std::string m_strHeld;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    // Serves both as the time of the hold and as the mark that the one hold has been used.
    std::optional<std::chrono::steady_clock::time_point> m_Held;
    bool m_bReleased = false;
};

// Lets a held call go when the test ends, whatever it found.
struct STReleaseAtEnd
{
    // Runs on an early return from a failed ASSERT too. The tests declare it after the fixture, so
    // the held call is let go before the fixture is destroyed.
    ~STReleaseAtEnd() { pService->Release(); }
    std::shared_ptr<ClHeldSmartCard> pService;
};

// Every call of the section over a reader with a card, in their order.
const std::vector<std::string> kEveryCall = {"EstablishContext", "ListReaders",      "GetStatusChange R 0 0",
                                             "Connect R 1 3",    "GetAttrib 590595", "GetAttrib 590595",
                                             "Disconnect 0",     "ReleaseContext"};

// The calls of kEveryCall before the first one of strHeld.
std::vector<std::string> CallsBefore(const std::string& strHeld)
{
    // Compares the start only, as the entries carry arguments. "GetAttrib" finds the first of its
    // two entries and leaves the 4 calls before it; "EstablishContext" leaves none.
    const auto held = std::find_if(kEveryCall.begin(), kEveryCall.end(),
                                   [&](const std::string& strCall) { return strCall.starts_with(strHeld); });
    return {kEveryCall.begin(), held};
}

// A service that never answers one of the section's calls, with the bound shortened to 0.3 s: the
// section gives the call up at its bound, says which call the service did not answer, fails as for a
// failed service call and makes no further call, not even the context's release.
TEST(SmartCardSectionThreads, ACallTheServiceNeverAnswersIsGivenUpAtItsBound)
{
    const struct
    {
        const char* szHeld;
        const char* szCall;
    } cases[] = {
        {"EstablishContext", "SCardEstablishContext"},
        {"ListReaders", "SCardListReaders"},
        {"GetStatusChange", "SCardGetStatusChange"},
        {"Connect", "SCardConnect"},
        {"GetAttrib", "SCardGetAttrib"},
        {"Disconnect", "SCardDisconnect"},
        {"ReleaseContext", "SCardReleaseContext"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szHeld);
        SectionFixture f;
        f.pSmartCard->readers = {{"R", FakeSmartCard::Reader(kSCardStatePresent, {0x3B, 0x8F})}};
        const auto pHeld = std::make_shared<ClHeldSmartCard>(f.pSmartCard, c.szHeld);
        const STReleaseAtEnd release{pHeld};
        f.platform.m_pSmartCard = pHeld;
        // Read through the fake system facts, in milliseconds, and set before Report() builds the
        // report; 300 appears as "0.3 s" in the expected message.
        f.pSystem->environment["ZX_LIBRARY_CALL_BOUND_MS"] = "300";

        const auto start = std::chrono::steady_clock::now();
        const int nResult = f.Report().LogSmartCards();
        const auto took = std::chrono::steady_clock::now() - start;
        const std::optional<std::chrono::steady_clock::time_point> held = pHeld->WaitUntilHeld(std::chrono::seconds(0));

        ASSERT_TRUE(held.has_value()) << "the section never made the call";
        // The section as a whole fails here, also for GetStatusChange, Connect and GetAttrib,
        // whose ordinary failures give only a red row and the result 2.
        EXPECT_EQ(nResult, 1);
        const std::string strError = "ERROR: " + std::string(GetErrorText(QRK_ERROR_TIMEOUT)) + "\n" + c.szCall +
                                     ": the smart-card service did not answer within 0.3 s\n";
        // The error has to be the last thing in the log, so nothing is written after the section
        // gives up.
        EXPECT_TRUE(f.Text().ends_with(strError)) << f.Text();
        EXPECT_GE(took, std::chrono::milliseconds(300)) << "given up before its bound";
        EXPECT_LT(took, ClHeldSmartCard::kHoldLimit) << "the section waited for the held call";
        // Read while the call is still held: nothing else touches the fake.
        EXPECT_EQ(f.pSmartCard->vCalls, CallsBefore(c.szHeld));
        EXPECT_TRUE(LibraryCallLeftBehind());
    }
}

// The run's interrupt 2 s into a call the service never answers ends the section at once, naming the
// call, with no further call into the service; the run then ends as "Aborted".
TEST(SmartCardSectionThreads, AnInterruptDuringACallTheServiceNeverAnswersEndsTheSectionNamingIt)
{
    for (const char* szHeld : {"EstablishContext", "Connect"}) {
        SCOPED_TRACE(szHeld);
        SectionFixture f;
        f.pSmartCard->readers = {{"R", FakeSmartCard::Reader(kSCardStatePresent, {0x3B, 0x8F})}};
        const auto pHeld = std::make_shared<ClHeldSmartCard>(f.pSmartCard, szHeld);
        const STReleaseAtEnd release{pHeld};
        f.platform.m_pSmartCard = pHeld;
        std::atomic<bool> bInterrupted{false};
        const ClRunInterruption interruption([&bInterrupted] { return bInterrupted.load(); });
        // Also builds the report on this thread, before the other one starts, so its creation on
        // first use is not shared between threads.
        f.Report().SetInterruption(&interruption);

        // Neither this nor bTookInterrupt is atomic; the run thread writes them and the test reads
        // them only after join.
        std::chrono::steady_clock::time_point ended;
        bool bTookInterrupt = false;
        // The section needs a thread of its own, because this one has to wait for the held call
        // and then raise the interrupt. The exception is caught inside, since one that leaves a
        // thread's function ends the program.
        std::thread run([&] {
            try {
                f.Report().LogSmartCards();
            } catch (const ClRunInterruption::STInterrupted&) {
                bTookInterrupt = true;
            }
            ended = std::chrono::steady_clock::now();
        });
        const std::optional<std::chrono::steady_clock::time_point> held =
            pHeld->WaitUntilHeld(std::chrono::seconds(20));
        if (held) {
            // Counted from the moment the call came in, not from when this thread woke. The hold
            // has about 3 s left at that point, so a section that waits it out misses the 1 s
            // limit below.
            std::this_thread::sleep_until(*held + std::chrono::seconds(2));
        }
        const auto interrupted = std::chrono::steady_clock::now();
        // Set even when the call was not seen, and joined before the first ASSERT: returning from
        // the test with a thread still joinable would end the program.
        bInterrupted = true;
        run.join();

        ASSERT_TRUE(held.has_value()) << "the section never made the call";
        EXPECT_TRUE(bTookInterrupt) << "the section ended without the interrupt: " << f.Text();
        EXPECT_LT(ended - interrupted, std::chrono::seconds(1)) << "the section took the interrupt late";
        // Stops before the elapsed time, which differs from run to run.
        const std::string strHung =
            "ERROR: SCard" + std::string(szHeld) + " of libpcsclite.so.1 had not returned after ";
        EXPECT_NE(f.Text().find(strHung), std::string::npos) << f.Text();
        EXPECT_EQ(f.pSmartCard->vCalls, CallsBefore(szHeld));
    }
}

} // namespace
