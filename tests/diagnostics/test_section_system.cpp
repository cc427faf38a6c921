/*
 * Checks the operating system, hardware and remote desktop sections in both outputs, the HTML
 * report and the plain text log. A test changes the fake system facts in f.pSystem, runs one Log
 * method and compares what was written. The return values follow different conventions:
 * LogOperatingSystem gives 0 for success and 1 for failure, while the other two give true or
 * false, and LogRemoteDesktop gives false for what the report shows as a warning.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "foundation/SystemInformation.h"
#include "test_section_fixture.h"

namespace {

TEST(OperatingSystemSection, WritesTheFourSectionsInOrder)
{
    SectionFixture f;
    // The expected name is worked out from the same fake facts by the function under the report,
    // so this test settles where the name appears and not what it should be.
    const std::string osName = GetWindowsVersionName(f.pSystem->osFacts);

    EXPECT_EQ(f.Report().LogOperatingSystem(), 0);

    // The four parts have a title each but share a single elapsed time at the very end, so they
    // are one timed step.
    EXPECT_EQ(f.Html(), TitleHtml("Operating System") + osName + "<br>\n" +
                            "<pre>\nHost Name:                 bench-01\n</pre><br>\n" +
                            TitleHtml("Environment Variables") + "PATH<br>\n/usr/bin:/bin<br>\n" +
                            TitleHtml("Registry") + "Registry opened with read-only permission.<br>\n" +
                            TitleHtml("OSVERSIONINFO") +
                            "Version: 6.1.0, PlatformId: 0, CSDVersion: #1 SMP, ServicePack: 0.0, SuiteMask:0, "
                            "ProductType: 1<br>\n" +
                            kElapsedHtml);
    // The information block, set in <pre> in the HTML, is followed by an empty line here.
    EXPECT_EQ(f.Text(), TitleText("Operating System") + osName + "\n" + "Host Name:                 bench-01\n\n" +
                            TitleText("Environment Variables") + "PATH\n/usr/bin:/bin\n" + TitleText("Registry") +
                            "Registry opened with read-only permission.\n" + TitleText("OSVERSIONINFO") +
                            "Version: 6.1.0, PlatformId: 0, CSDVersion: #1 SMP, ServicePack: 0.0, SuiteMask:0, "
                            "ProductType: 1\n" +
                            kElapsedText);
}

// Pairs a version record with the line it must produce. The record's values are given by position:
// three version numbers, platform, CSD text, two service pack numbers, suite mask and product
// type.
struct VersionCase
{
    STOsVersionRecord record;
    const char* szLine;
};

TEST(OperatingSystemSection, VersionLineShowsSuiteMaskInHexAndProductTypeAsNumber)
{
    // The name VER_SUITE_EMBEDDEDNT depends on bit 0x40 alone. 0x0140 and 0xbeef have that bit and
    // get the name; 0x0100 and 0xffbf lack it, although the latter has all the others. The mask is
    // written in lower-case hex without a prefix.
    const VersionCase cases[] = {
        {{10, 0, 19045, 2, "", 0, 0, 0x0100, 1},
         "Version: 10.0.19045, PlatformId: 2, CSDVersion: , ServicePack: 0.0, SuiteMask:100, ProductType: 1"},
        {{6, 1, 7601, 2, "Service Pack 1", 1, 0, 0x0140, 3},
         "Version: 6.1.7601, PlatformId: 2, CSDVersion: Service Pack 1, ServicePack: 1.0, "
         "SuiteMask:140 (VER_SUITE_EMBEDDEDNT), ProductType: 3"},
        {{6, 5, 12, 0, "#4 SMP", 2, 7, 0xbeef, 1},
         "Version: 6.5.12, PlatformId: 0, CSDVersion: #4 SMP, ServicePack: 2.7, "
         "SuiteMask:beef (VER_SUITE_EMBEDDEDNT), ProductType: 1"},
        {{6, 5, 12, 0, "", 0, 0, 0xffbf, 2},
         "Version: 6.5.12, PlatformId: 0, CSDVersion: , ServicePack: 0.0, SuiteMask:ffbf, ProductType: 2"},
    };
    for (const VersionCase& c : cases) {
        SectionFixture f;
        f.pSystem->version = c.record;
        f.Report().LogOperatingSystem();
        // The title in front of the line ties it to its own part of the section.
        EXPECT_NE(f.Text().find(TitleText("OSVERSIONINFO") + c.szLine + "\n"), std::string::npos) << c.szLine;
        EXPECT_NE(f.Html().find(std::string(c.szLine) + "<br>\n"), std::string::npos) << c.szLine;
    }
}

TEST(OperatingSystemSection, FailuresAreReportedWhereTheyArise)
{
    {
        SCOPED_TRACE("no PATH");
        SectionFixture f;
        f.pSystem->environment.clear();
        // A missing variable does not fail the step. Its name is still written, the error takes
        // the place of the value, and the registry part follows.
        EXPECT_EQ(f.Report().LogOperatingSystem(), 0);
        EXPECT_NE(f.Text().find("PATH\nERROR: Unable to get environment variable\n" + TitleText("Registry")),
                  std::string::npos);
    }
    {
        SCOPED_TRACE("writable system configuration");
        SectionFixture f;
        f.pSystem->bMayWrite = true;
        f.Report().LogOperatingSystem();
        EXPECT_NE(f.Html().find("Registry opened successful with write permission.<br>\n"), std::string::npos);
    }
    {
        SCOPED_TRACE("no version record");
        SectionFixture f;
        f.pSystem->version.reset();
        // The missing version record leaves the result at 0 as well; it shows up as an error line
        // under its own title.
        EXPECT_EQ(f.Report().LogOperatingSystem(), 0);
        EXPECT_NE(f.Text().find(TitleText("OSVERSIONINFO") + "ERROR: GetVersionExA failed:\n"), std::string::npos);
        EXPECT_NE(f.Html().find("<b><font color=red>ERROR: GetVersionExA failed:</font></b><br>\n"), std::string::npos);
    }
    {
        SCOPED_TRACE("system information fails");
        SectionFixture f;
        // This is the one failure here that changes the return value. The environment and registry
        // parts are then skipped, but the version part and the elapsed time are still written.
        f.pSystem->informationFailure = "no system information";
        EXPECT_EQ(f.Report().LogOperatingSystem(), 1);
        const std::string text = f.Text();
        // The word ERROR appears twice because the message already starts with it and the error
        // line puts its own in front.
        EXPECT_NE(text.find("ERROR: ERROR: no system information\n" + TitleText("OSVERSIONINFO")), std::string::npos);
        EXPECT_EQ(text.find("Environment Variables"), std::string::npos);
        // No <pre> may be left open, so the block must not be started before the information has
        // been obtained.
        EXPECT_EQ(f.Html().find("<pre>"), std::string::npos);
        EXPECT_NE(text.find(kElapsedText), std::string::npos);
    }
}

TEST(OperatingSystemSection, OutsideTextsAreEscapedInTheReportOnly)
{
    SectionFixture f;
    // The second, empty line checks that blank lines inside the information are kept.
    f.pSystem->information = {"Model: <Board> & \"Co\"", ""};
    f.pSystem->environment["PATH"] = "/opt/<x>&y";
    f.Report().LogOperatingSystem();

    EXPECT_NE(f.Html().find("<pre>\nModel: &lt;Board&gt; &amp; &quot;Co&quot;\n\n</pre><br>\n"), std::string::npos);
    EXPECT_NE(f.Html().find("/opt/&lt;x&gt;&amp;y<br>\n"), std::string::npos);
    // Three line ends follow the model: its own, that of the empty line, and the one that closes
    // the block.
    EXPECT_NE(f.Text().find("Model: <Board> & \"Co\"\n\n\n"), std::string::npos);
    EXPECT_NE(f.Text().find("/opt/<x>&y\n"), std::string::npos);
}

TEST(HardwareSection, WritesProcessorAndMemoryTable)
{
    SectionFixture f;
    EXPECT_TRUE(f.Report().LogHardwareInformation());

    // Silver and plain rows alternate here as well, but a plain row is "<tr>", without the blank
    // that the software tables write.
    EXPECT_EQ(f.Html(), TitleHtml("Hardware Information") +
                            "<table style=\"font-size:8.25pt\" width=800>\n"
                            "<tr bgcolor=silver><td>CPU name</td><td>Test CPU @ 2000 MHz</td></tr>\n"
                            "<tr><td>CPU cores</td><td>4</td></tr>\n"
                            "<tr bgcolor=silver><td>CPU features</td><td>MMX, SSE, SSE2</td></tr>\n"
                            "<tr><td>Total physical memory</td><td>16384 MB</td></tr>\n"
                            "<tr bgcolor=silver><td>Available physical memory</td><td>6144 MB</td></tr>\n"
                            "</table><br>\n" +
                            kElapsedHtml);
    EXPECT_EQ(f.Text(), TitleText("Hardware Information") +
                            "CPU name:                 Test CPU @ 2000 MHz\n"
                            "CPU cores:                4\n"
                            "CPU features:             MMX, SSE, SSE2\n\n"
                            "Total physical memory:    16384 MB\n\n"
                            // Longer than the tab stop: both blanks around it stay, none is inserted.
                            "Available physical memory:  6144 MB\n\n" +
                            kElapsedText);
}

// cpuid of the fake processor tells 4 cores; a virtual machine may put 2 online.
TEST(HardwareSection, CoresAreTheOnesTheSystemHasOnline)
{
    // The system's count wins over the processor's: 2 online gives 2 even though the processor
    // tells 4. Without a count from the system the processor's 4 is used. The first pair spells
    // out its type for the braced ones after it.
    for (const auto& [online, expected] : {std::pair<std::optional<int>, int>{2, 2}, {4, 4}, {std::nullopt, 4}}) {
        SectionFixture f;
        f.pSystem->onlineProcessors = online;
        EXPECT_TRUE(f.Report().LogHardwareInformation());
        const std::string cores = std::to_string(expected);
        EXPECT_NE(f.Html().find("<tr><td>CPU cores</td><td>" + cores + "</td></tr>\n"), std::string::npos) << cores;
        EXPECT_NE(f.Text().find("CPU cores:                " + cores + "\n"), std::string::npos) << cores;
    }
}

TEST(HardwareSection, MemoryFiguresAreWholeMebibytesInFull)
{
    struct Case
    {
        std::uint64_t nBytes;
        const char* szMB;
    };
    // Bytes are divided by 2^20 and rounded down, so one byte short of a mebibyte gives 0, and the
    // largest 64-bit value gives 2^44 - 1.
    const Case cases[] = {
        {(1ULL << 20) - 1, "0 MB"},
        {(3ULL << 20) + 12345, "3 MB"},
        {1ULL << 42, "4194304 MB"}, // beyond any 32-bit count
        {UINT64_MAX, "17592186044415 MB"},
    };
    for (const Case& c : cases) {
        SectionFixture f;
        // Total and available memory get the same figure, which lets one check read the total from
        // the HTML and the other read the available memory from the text.
        f.pSystem->memory = {true, c.nBytes, c.nBytes, 0};
        EXPECT_TRUE(f.Report().LogHardwareInformation());
        EXPECT_NE(f.Html().find(std::string("<td>Total physical memory</td><td>") + c.szMB), std::string::npos)
            << c.szMB;
        EXPECT_NE(f.Text().find(std::string("Available physical memory:  ") + c.szMB + "\n"), std::string::npos)
            << c.szMB;
    }
}

TEST(HardwareSection, MemoryFailureClosesTheTableAndFails)
{
    SectionFixture f;
    // The first field tells that the query failed, and the last is the error number that must turn
    // up in the message.
    f.pSystem->memory = {false, 0, 0, 5};
    EXPECT_FALSE(f.Report().LogHardwareInformation());

    const std::string html = f.Html();
    // The processor rows already written stay, and the table is closed before the error line. The
    // elapsed time still follows, although the step returns false.
    EXPECT_NE(html.find("<td>MMX, SSE, SSE2</td></tr>\n</table><b><font color=red>ERROR: ERROR: Memory check caused "
                        "error: 5\n</font></b><br>\n" +
                        std::string(kElapsedHtml)),
              std::string::npos)
        << html;
    // Neither memory row may appear, not even with a zero, which would look like a measured value.
    EXPECT_EQ(html.find("physical memory"), std::string::npos);
    EXPECT_NE(f.Text().find("MMX, SSE, SSE2\n\nERROR: ERROR: Memory check caused error: 5\n\n"), std::string::npos);
}

TEST(HardwareSection, ProcessorNameIsEscapedInTheReportOnly)
{
    SectionFixture f;
    // The two leading blanks must be gone in both outputs, while the blanks inside the name stay.
    f.pSystem->processor = FakeProcessor::Intel("  Fast <CPU> & Co", 3000);
    f.Report().LogHardwareInformation();
    EXPECT_NE(f.Html().find("<td>Fast &lt;CPU&gt; &amp; Co @ 3000 MHz</td>"), std::string::npos);
    EXPECT_NE(f.Text().find("CPU name:                 Fast <CPU> & Co @ 3000 MHz\n"), std::string::npos);
}

TEST(RemoteDesktopSection, ConsoleAndRemoteRuns)
{
    // The expected result is the opposite of bRemote: a remote session returns false, yet the
    // section ends normally with its elapsed time, and the message is an orange warning and no
    // error.
    struct Case
    {
        bool bRemote;
        bool bExpected;
        std::string html;
        std::string text;
    };
    const Case cases[] = {
        {false, true, "Remote desktop connection not used.<br>\n", "Remote desktop connection not used.\n"},
        {true, false,
         "<b><font color=DarkOrange>WARNING: Remote desktop connection detected. KM1 and KM2 scanner may not work "
         "correctly.</font></b><br>\n",
         "WARNING: Remote desktop connection detected. KM1 and KM2 scanner may not work correctly.\n"},
    };
    for (const Case& c : cases) {
        SectionFixture f;
        f.pSystem->bRemote = c.bRemote;
        EXPECT_EQ(f.Report().LogRemoteDesktop(), c.bExpected);
        EXPECT_EQ(f.Html(), TitleHtml("Remote Desktop Connection") + c.html + kElapsedHtml);
        EXPECT_EQ(f.Text(), TitleText("Remote Desktop Connection") + c.text + kElapsedText);
    }
}

} // namespace
