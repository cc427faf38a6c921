/*
 * Checks how diagnostic results turn into text: the report calls that build an HTML string and a
 * plain status stream, the escaping of outside text, the names of results, and the runner that
 * passes lines to a console. The report cases come from a table, and each runs against a fresh
 * fixture, so the output compared is that of one case alone. The runner tests hand over lines and
 * then call Finish, which tells whether the lines got out in the given time. The collected output
 * is compared only after a Finish that returned true.
 */
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "diagnostics/ConsoleRunner.h"
#include "diagnostics/SystemDiagnostic.h"
#include "support/RunFixture.h"
#include "support/TempDir.h"

namespace {

// Member order matters: report is built from text, the run folder and the platform, so it must
// stay declared last. It keeps writing into text, which therefore has to outlive it.
class ReportTest : public ::testing::Test
{
protected:
    STTestPlatform test = MakeTestPlatform();
    std::ostringstream text;
    TempDir run;
    ClSystemDiagnostic report{text, run.Folder(), test.platform};
};

// A call, or a short series of calls, with the complete output expected in both forms; an empty
// string means that form must stay untouched. The call is a plain function pointer, to which a
// lambda converts only while it captures nothing.
struct STReportWriterCase
{
    // Becomes part of the test name, so it may hold only letters, digits and underscores and must
    // be unique in the table.
    const char* szName;
    void (*write)(ClDiagLogger&);
    const char* szHtml;
    const char* szText;
};

// The rows starting with Write touch one form only, while the Log rows fill both. The percent row
// would fail if a message were ever used as a format string.
const STReportWriterCase kReportWriterCases[] = {
    {"WriteHtml", [](ClDiagLogger& r) { r.WriteHtml("<i>raw</i>"); }, "<i>raw</i><br>\n", ""},
    {"WriteHtmlTitle", [](ClDiagLogger& r) { r.WriteHtmlTitle("Sub"); }, "<br><font size=3 color=blue>Sub</font><br>\n",
     ""},
    {"WriteHtmlError", [](ClDiagLogger& r) { r.WriteHtmlError("bad"); },
     "<b><font color=red>ERROR: bad</font></b><br>\n", ""},
    {"WriteHtmlWarning", [](ClDiagLogger& r) { r.WriteHtmlWarning("odd"); },
     "<b><font color=DarkOrange>WARNING: odd</font></b><br>\n", ""},
    {"WriteText", [](ClDiagLogger& r) { r.WriteText("plain"); }, "", "plain\n"},
    {"LogTitle", [](ClDiagLogger& r) { r.LogTitle("Hardware Information"); },
     "<br><font size=3 color=blue>Hardware Information</font><br>\n", "\n\n=== Hardware Information ===\n\n"},
    {"LogInfoEmpty", [](ClDiagLogger& r) { r.LogInfo(""); }, "<br>\n", "\n"},
    {"LogInfoPercent", [](ClDiagLogger& r) { r.LogInfo("100% %s %d"); }, "100% %s %d<br>\n", "100% %s %d\n"},
    {"LogWarning", [](ClDiagLogger& r) { r.LogWarning("Card service not available"); },
     "<b><font color=DarkOrange>WARNING: Card service not available</font></b><br>\n",
     "WARNING: Card service not available\n"},
    {"LogErrorKeepsLineBreak", [](ClDiagLogger& r) { r.LogError("Internal error.\nSCardConnect error: 0x1"); },
     "<b><font color=red>ERROR: Internal error.\nSCardConnect error: 0x1</font></b><br>\n",
     "ERROR: Internal error.\nSCardConnect error: 0x1\n"},
    {"LogListItemsShareALine",
     [](ClDiagLogger& r) {
         // Two calls show how the forms differ: HTML items follow each other without a break,
         // while each text item ends its own line.
         r.LogListItem("one");
         r.LogListItem("two");
     },
     "<li>one</li><li>two</li>", " - one\n - two\n"},
    {"LogImage", [](ClDiagLogger& r) { r.LogImage("Captured KM1 Scanner 01", "KMAPI_KM1_Scanner_01_Captured.bmp"); },
     "<br><font color=green>Captured KM1 Scanner 01</font><br><br>\n"
     "<img style=\"border:1px solid black;\" width=400px src=\"KMAPI_KM1_Scanner_01_Captured.bmp\" ><br>\n",
     "Image 'Captured KM1 Scanner 01' saved: KMAPI_KM1_Scanner_01_Captured.bmp\n"},
    // Outside text shows as text in the report and stays unchanged in the status log.
    {"LogInfoEscapesMarkup", [](ClDiagLogger& r) { r.LogInfo("PATH=<a href=\"x\">&</a>"); },
     "PATH=&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;<br>\n", "PATH=<a href=\"x\">&</a>\n"},
    {"LogTitleEscapes", [](ClDiagLogger& r) { r.LogTitle("A<B"); }, "<br><font size=3 color=blue>A&lt;B</font><br>\n",
     "\n\n=== A<B ===\n\n"},
    {"LogErrorEscapes", [](ClDiagLogger& r) { r.LogError("\"quoted\" & <tag>"); },
     "<b><font color=red>ERROR: &quot;quoted&quot; &amp; &lt;tag&gt;</font></b><br>\n", "ERROR: \"quoted\" & <tag>\n"},
    {"LogListItemEscapes", [](ClDiagLogger& r) { r.LogListItem("<li>"); }, "<li>&lt;li&gt;</li>", " - <li>\n"},
    {"LogImageEscapes", [](ClDiagLogger& r) { r.LogImage("Captured <x>", "a\"b.bmp"); },
     "<br><font color=green>Captured &lt;x&gt;</font><br><br>\n"
     "<img style=\"border:1px solid black;\" width=400px src=\"a&quot;b.bmp\" ><br>\n",
     "Image 'Captured <x>' saved: a\"b.bmp\n"},
};

// Names the case in test listings.
void PrintTo(const STReportWriterCase& writerCase, std::ostream* pOut)
{
    *pOut << writerCase.szName;
}

class ReportWriterTest : public ReportTest, public ::testing::WithParamInterface<STReportWriterCase>
{};

TEST_P(ReportWriterTest, WritesHtmlAndTextForms)
{
    GetParam().write(report);
    EXPECT_EQ(report.GetHtml(), GetParam().szHtml);
    EXPECT_EQ(text.str(), GetParam().szText);
}

INSTANTIATE_TEST_SUITE_P(Writers, ReportWriterTest, ::testing::ValuesIn(kReportWriterCases),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST_F(ReportTest, ElapsedTimeCountsWholeMillisecondsOfTheSection)
{
    // The elapsed time counts from this call, so it has to come first. Comparing for equality
    // works only because Sleep moves the test clock by exactly the 1234 ms asked for.
    report.StartSectionTimer();
    test.pClock->Sleep(std::chrono::milliseconds(1234));
    report.LogElapsedTime();
    EXPECT_EQ(report.GetHtml(), "<br>\nTime elapsed: 1234 ms<br>\n");
    EXPECT_EQ(text.str(), "\nTime elapsed: 1234 ms\n");
}

TEST_F(ReportTest, KeepsRunFolderAndAppendsHtmlVerbatim)
{
    // AppendHtml adds neither escapes nor a line end, unlike LogInfo, whose text gets a break tag
    // and a line feed.
    report.AppendHtml("<pre>\n");
    report.LogInfo("x");
    EXPECT_EQ(report.GetHtml(), "<pre>\nx<br>\n");
    EXPECT_EQ(report.GetRunFolder().Path(), run.Path());
}

TEST(HtmlEscapeTest, LeavesOrdinaryTextByteIdentical)
{
    const std::string strOrdinary = "Zelmorix Fingerprint Scanner SDK 1.2.3.4 (x64) 'quoted' \xC3\xA4\t%s";
    EXPECT_EQ(HtmlEscape(strOrdinary), strOrdinary);
    // Escaping is not repeatable: an ampersand that already starts an entity is escaped again, so
    // a text must pass through HtmlEscape exactly once.
    EXPECT_EQ(HtmlEscape("&amp;"), "&amp;amp;");
}

// The page declares UTF-8: what is not (and controls that are) shows as U+FFFD, one for each
// ill-formed sequence, next to the escapes.
TEST(HtmlEscapeTest, ReplacesIllFormedUtf8AndControlCharacters)
{
    const std::string kReplacement = "\xEF\xBF\xBD";
    // The number of replacements follows from how far a sequence was valid. E2 82 is a correct
    // start that breaks off, so it counts as one; ED A0 80 fails at its second byte, so its three
    // bytes are replaced singly.
    const struct
    {
        const char* szCase;
        // A std::string because one input holds a NUL byte: its length 4 is given explicitly,
        // where a plain C string would end after the bell.
        std::string text;
        std::string html;
    } cases[] = {
        {"invalid byte", "a\xFF" "b", "a" + kReplacement + "b"},
        {"lone continuation", "\x80", kReplacement},
        {"cut sequence at the end", "\xE2\x82", kReplacement},
        {"cut sequence before text", "\xE2\x82<", kReplacement + "&lt;"},
        {"overlong slash", "\xC0\xAF", kReplacement + kReplacement},
        {"surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
        {"terminal colours", "\x1B[31mred\x1B[0m", kReplacement + "[31mred" + kReplacement + "[0m"},
        {"bell, NUL, CR, DEL", std::string("\a\0\r\x7F", 4), kReplacement + kReplacement + kReplacement + kReplacement},
        {"C1 control", "\xC2\x85", kReplacement},
        {"tab and line feed stay", "a\tb\nc", "a\tb\nc"},
        {"CR LF line ends become LF", "one\r\ntwo\r\n", "one\ntwo\n"},
        {"CR before CR LF", "a\r\r\nb", "a" + kReplacement + "\nb"},
        {"CR not before LF", "a\rb\n\r", "a" + kReplacement + "b\n" + kReplacement},
        {"well-formed stays", "\xC3\xA4\xE2\x82\xAC\xF0\x9D\x84\x9E\xC2\xA0", "\xC3\xA4\xE2\x82\xAC\xF0\x9D\x84\x9E\xC2\xA0"},
        {"escapes beside", "\"\xFF&", "&quot;" + kReplacement + "&amp;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HtmlEscape(c.text), c.html) << c.szCase;
}

TEST(ResultTextTest, NamesEveryKindOfResult)
{
    // The codes without a name print as their number with its sign, so 3 gives "Error: 3" and -101
    // gives "Error: -101".
    const std::pair<EDiagResult, const char*> kCases[] = {{0, "Passed"},   {1, "Failed"},         {2, "Warning"},
                                                          {3, "Error: 3"}, {-101, "Error: -101"}, {7, "Error: 7"}};
    for (const auto& [nResult, szText] : kCases)
        EXPECT_EQ(GetResultText(nResult), szText) << nResult;
}

// Far beyond what a console that takes its lines needs, a writer thread that starts late included.
constexpr std::chrono::seconds kConsoleTakes{10};

TEST(ConsoleRunnerThreads, WritesOneLinePerNonEmptyMessage)
{
    std::ostringstream out;
    ClConsoleRunner runner(out);
    // An empty message leaves no line at all, not even its result in brackets.
    runner.Report("", 1);
    runner.Report("Hardware Info", 2);
    runner.Report("Testing QNS1", -101);
    runner.Report("Finished", 0);
    ASSERT_TRUE(runner.Finish(kConsoleTakes));
    EXPECT_EQ(out.str(), "[Warning] Hardware Info\n[Error: -101] Testing QNS1\n[Passed] Finished\n");
}

// A console that takes nothing (its output stopped) holds no line's teller: every line is told at once,
// the run's end waits for the console only as long as it is told to, and the lines come out in their
// order once the console takes them again.
TEST(ConsoleRunnerThreads, AConsoleThatTakesNothingHoldsNoTeller)
{
    // The runner's callback uses this state, so it is declared before the runner and outlives it.
    std::mutex consoleLock;
    std::condition_variable consoleWake;
    bool bStopped = true;
    std::string strConsole;
    // The wait gives up the lock while bStopped is set, so the test can still take it to start the
    // console.
    ClConsoleRunner runner([&](const std::string& strText) {
        std::unique_lock lock(consoleLock);
        consoleWake.wait(lock, [&] { return !bStopped; });
        strConsole += strText;
    });
    // The launch policy forces a thread of its own: a deferred task would never report ready, and
    // calling the runner directly would hang the whole test if a line's teller did wait.
    std::future<bool> told = std::async(std::launch::async, [&runner] {
        runner.Report("Hardware Info", 0);
        runner.ReportInterruption();
        runner.Report("Aborted", 1);
        return runner.Finish(std::chrono::milliseconds(100));
    });
    const bool bTold = told.wait_for(kConsoleTakes) == std::future_status::ready;
    EXPECT_TRUE(bTold) << "a line's teller waited for the stopped console";
    if (bTold) {
        // False is expected because the console is still stopped when the 100 ms given to Finish
        // are over.
        EXPECT_FALSE(told.get()) << "the console took lines while stopped";
    }
    {
        // Changing the flag under the lock keeps the wake-up from falling between the callback's
        // check and its wait, where it would be lost.
        const std::lock_guard lock(consoleLock);
        bStopped = false;
    }
    consoleWake.notify_all();
    // A late task still uses the runner, so it has to end before Finish is called again here.
    if (!bTold)
        told.get();
    ASSERT_TRUE(runner.Finish(kConsoleTakes));
    EXPECT_EQ(strConsole, "[Passed] Hardware Info\n"
                          "Interrupted: the run ends at its next step or device; interrupt again to end it now.\n"
                          "[Failed] Aborted\n");
}

// The interrupt is told as the run takes it: at its next step until the run's last look at it has
// passed, after the report from there on. A last look that finds the interrupt ends the tests without
// their being done: the run ends there as "Aborted".
TEST(ConsoleRunnerThreads, InterruptIsToldAsTheRunTakesIt)
{
    const std::string kNextStep =
        "Interrupted: the run ends at its next step or device; interrupt again to end it now.\n";
    const std::string kTestsDone = "Interrupted: the tests are done and the run ends once its report is written; "
                                   "interrupt again to end it now.\n";
    struct STCase
    {
        const char* szName;
        // Whether the run takes its last look, and whether that look finds the interrupt.
        bool bLastLook;
        // Has a meaning only together with bLastLook; without a look nothing is thrown.
        bool bFound;
        std::string strTold;
    };
    const STCase kCases[] = {
        {"during the tests", false, false, kNextStep},
        {"found by the last look", true, true, kNextStep},
        {"after the last look", true, false, kTestsDone},
    };
    // A type of its own lets the catch below take nothing but the throw of the look; another
    // exception fails the test.
    struct STFound
    {};
    for (const STCase& c : kCases) {
        SCOPED_TRACE(c.szName);
        std::ostringstream out;
        ClConsoleRunner runner(out);
        if (c.bLastLook) {
            const auto lastLook = [&c] {
                if (c.bFound)
                    throw STFound{};
            };
            bool bEnded = false;
            try {
                // EndTests must let the exception of the look pass to its caller. The tests then
                // do not count as done, so the later interrupt still names the next step.
                runner.EndTests(lastLook);
            } catch (const STFound&) {
                bEnded = true;
            }
            EXPECT_EQ(bEnded, c.bFound);
        }
        runner.ReportInterruption();
        ASSERT_TRUE(runner.Finish(kConsoleTakes));
        EXPECT_EQ(out.str(), c.strTold);
    }
}

} // namespace
