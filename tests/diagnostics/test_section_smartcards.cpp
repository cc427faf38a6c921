#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/WinSCardReader.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "test_section_fixture.h"

namespace {

using STReader = FakeSmartCard::STReader;

std::shared_ptr<ClLibraryThread> ServiceThread()
{
    return std::make_shared<ClLibraryThread>(kSmartCardLibrary, kSmartCardCallBound);
}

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

    EXPECT_EQ(f.Report().LogSmartCards(), 0);

    EXPECT_EQ(f.Html(), TitleHtml("Connected SmartCards") + kTableHead +
                            "<tr ><td>Alpha Reader 00</td><td>NO CARD</td></tr>\n"
                            "<tr bgcolor=silver><td>Zeta Reader 01</td><td>ATR: 3B 02 14 50 </td></tr>\n"
                            "</table><br>\n");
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

TEST(SmartCardSectionThreads, ReaderFailuresAreRedRowsAndTheOthersFollow)
{
    struct Case
    {
        const char* szTrace;
        STReader reader;
        std::string text;
        int nSectionResult;
    };
    STReader unavailable = FakeSmartCard::Reader(kSCardStateUnavailable);
    STReader statusFails = FakeSmartCard::Reader(kSCardStateEmpty);
    statusFails.nStatusCode = 0x80100017; // reader unavailable
    STReader connectFails = FakeSmartCard::Reader(kSCardStatePresent);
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
        EXPECT_EQ(f.pSmartCard->nOpenCards, 0);
        EXPECT_EQ(f.pSmartCard->nOpenContexts, 0);
    }
}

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
        EXPECT_EQ(f.pSmartCard->nOpenContexts, 0);
    }
}

TEST(SmartCardSectionThreads, ReaderNamesAreEscapedAndLongNamesWrittenWhole)
{
    SectionFixture f;
    const std::string longName = "A reader whose name is longer than thirty-two characters";
    f.pSmartCard->readers = {{"<Reader & \"1\">", FakeSmartCard::Reader(kSCardStateEmpty)},
                             {longName, FakeSmartCard::Reader(kSCardStateEmpty)}};
    f.Report().LogSmartCards();
    EXPECT_NE(f.Html().find("<td>&lt;Reader &amp; &quot;1&quot;&gt;</td>"), std::string::npos);
    EXPECT_NE(f.Text().find("                  <Reader & \"1\"> | NO CARD\n"), std::string::npos);
    EXPECT_NE(f.Text().find("\n" + longName + " | NO CARD\n"), std::string::npos);
}

TEST(WinSCardReaderThreads, SplitsTheServiceListAtTheFirstEmptyName)
{
    struct Case
    {
        std::string names;
        std::vector<std::string> expected;
    };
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
        std::vector<std::string> readers{"stale"};
        reader.ListReaders(readers);
        EXPECT_EQ(readers, c.expected);
    }
}

TEST(WinSCardReaderThreads, FailureCarriesCodeSourceAndUpperCaseHex)
{
    const auto pService = std::make_shared<FakeSmartCard>();
    pService->readers = {{"R", FakeSmartCard::Reader(kSCardStateEmpty)}};
    pService->readers[0].second.nStatusCode = 0x8010002F;
    WinSCardReader reader(pService, ServiceThread());
    reader.SetReader("R", kSCardShareExclusive);
    try {
        reader.GetStatus();
        FAIL() << "no exception";
    } catch (const ClException& e) {
        EXPECT_EQ(e.GetErrorCode(), QRK_ERROR_FROM_SYSTEM_FUNCTION);
        EXPECT_STREQ(e.GetSourceFile(), "WinSCardReader");
        EXPECT_NE(std::string(e.what()).find("\nSCardGetStatusChange error: 0x8010002F"), std::string::npos);
    }
}

TEST(WinSCardReaderThreads, StatusDropsOnlyTheChangedFlag)
{
    const auto pService = std::make_shared<FakeSmartCard>();
    pService->readers = {{"R", FakeSmartCard::Reader(kSCardStatePresent | kSCardStateChanged | 0x100)}};
    WinSCardReader reader(pService, ServiceThread());
    reader.SetReader("R", kSCardShareExclusive);
    EXPECT_EQ(reader.GetStatus(), kSCardStatePresent | 0x100u);
}

} // namespace
