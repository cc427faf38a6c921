/*
 * Runs the installed-products, driver and component sections of the report against made-up
 * software facts and compares the HTML report and the plain text log with the expected wording. A
 * test fills f.pSoftware, or swaps in facts read from a temporary tree, calls one Log method on
 * f.Report() and then reads f.Html() and f.Text(). The sections are linked by the SDK flag: the
 * products step sets it from the product names, and the components step reads it to decide whether
 * the program's own folder is listed. The component tests use real files, links and permissions,
 * since the section walks the file system itself.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/SectionSoftware.h"
#include "platform/linux/SystemFactsSoftwareLinux.h"
#include "support/TempDir.h"
#include "test_section_fixture.h"

namespace fs = std::filesystem;

namespace {

// The components section opens with the same table head, so a change here affects the expectations
// of both sections.
constexpr const char* kProductsHead = "<table style=\"font-size:8.25pt\">\n<tr><th>Version</th><th>Path</th></tr>\n";
constexpr const char* kDriversHead =
    "<table style=\"font-size:8.25pt\">\n<tr><th>Version</th><th>Driver</th><th>Path</th></tr>\n";

// The smallest file the version reader takes for a shared object: an ELF header without sections.
std::string ElfHeader()
{
    // 64 bytes is the length of a 64-bit ELF header. The bytes not set below stay zero, and that
    // includes the section count.
    std::string header(64, '\0');
    // The literal is split after \x7F because E is itself a hex digit: written in one piece, the
    // escape would swallow it and the signature would be wrong. The last two bytes mark a 64-bit,
    // little-endian file.
    header.replace(0, 6,
                   "\x7F"
                   "ELF\x02\x01");
    return header;
}

// The row colours of a table in order: true for silver.
std::vector<bool> RowColours(const std::string& html)
{
    // The blank in the search text matters. The head row is written "<tr>" and is passed over,
    // while data rows are "<tr bgcolor=silver>" or "<tr >" and are both found. The compared length
    // of 18 is exactly that of "<tr bgcolor=silver".
    std::vector<bool> colours;
    for (std::size_t at = html.find("<tr "); at != std::string::npos; at = html.find("<tr ", at + 1))
        colours.push_back(html.compare(at, 18, "<tr bgcolor=silver") == 0);
    return colours;
}

// The fields are optional so that a test can tell a field the package lacks (nullopt) from one
// that is present but empty. The products section writes these two differently.
STInstalledPackage Package(std::optional<std::string> publisher, std::optional<std::string> name,
                           std::optional<std::string> version)
{
    return {std::move(publisher), std::move(name), std::move(version)};
}

TEST(InstalledProductsSection, ListsTheMakersProductsOnly)
{
    SectionFixture f;
    // Three of these eight packages qualify. The publisher has to begin with the maker's word,
    // compared without regard to case, and nothing checks that the word ends there, which is why
    // "Zelmorixx Labs" counts. "ZELMO" is shorter than the word and fails.
    f.pSoftware->packages.packages = {
        Package("ZELMORIX GmbH <dev@zelmorix.example>", "Zelmorix Capture Runtime", "2.19.0"),
        Package("Other Corp <x@y>", "Unrelated", "1.0"),
        Package("zelmorix team", "Zelmorix Tools", "3.1"),  // case is ignored
        Package("The ZELMORIX Team", "Resold Tool", "1.0"), // the maker's word must come first
        Package("ZELMO", "Short Publisher", "1.0"),
        Package(std::nullopt, "No Publisher", "1.0"),
        Package("ZELMORIX", "", "1.0"), // nameless products are left out
        Package("Zelmorixx Labs", "Prefix Only Counts", "0.9"),
    };

    EXPECT_TRUE(f.Report().LogInstalledProducts());

    // Colours alternate over the rows written, not over the packages read. "Unrelated" lies
    // between the first two hits, yet the second row is still the plain one. The rows keep the
    // order of the package list.
    EXPECT_EQ(f.Html(), TitleHtml("Installed Zelmorix Products") + kProductsHead +
                            "<tr bgcolor=silver><td>2.19.0</td><td>Zelmorix Capture Runtime</td></tr>\n"
                            "<tr ><td>3.1</td><td>Zelmorix Tools</td></tr>\n"
                            "<tr bgcolor=silver><td>0.9</td><td>Prefix Only Counts</td></tr>\n"
                            "</table><br>\n" +
                            kElapsedHtml);
    // The version column is 26 characters wide: "2.19.0" takes 6 and is followed by 20 blanks.
    EXPECT_EQ(f.Text(), TitleText("Installed Zelmorix Products") +
                            "2.19.0                    Zelmorix Capture Runtime\n"
                            "3.1                       Zelmorix Tools\n"
                            "0.9                       Prefix Only Counts\n" +
                            kElapsedText);
    // All three listed products are the maker's own, but no name among them is that of an SDK, so
    // the flag stays down.
    EXPECT_FALSE(f.Report().IsSDKInstalled());
}

TEST(InstalledProductsSection, MissingAndEmptyVersions)
{
    SectionFixture f;
    f.pSoftware->packages.packages = {
        Package("ZELMORIX", "Without Version", std::nullopt),
        Package("ZELMORIX", "Empty Version", ""),
    };
    f.Report().LogInstalledProducts();
    // A missing version gives an empty cell, an empty one gives a cell holding a single blank. In
    // the text log both come out as the same 26 blanks, so the difference shows in the HTML alone.
    EXPECT_NE(f.Html().find("<tr bgcolor=silver><td></td><td>Without Version</td></tr>\n"
                            "<tr ><td> </td><td>Empty Version</td></tr>\n"),
              std::string::npos);
    EXPECT_NE(
        f.Text().find("\n" + std::string(26, ' ') + "Without Version\n" + std::string(26, ' ') + "Empty Version\n"),
        std::string::npos);
}

TEST(InstalledProductsSection, SdkFlagFollowsTheProductNames)
{
    struct Case
    {
        const char* szName;
        bool bSdk;
    };
    // The SDK name may stand in upper case and may be followed by more text, as in "SDK 4.2
    // Runtime". The product family without the word SDK is not enough, as the last two rows show.
    const Case cases[] = {
        {"Zelmorix Omni Device SDK 4.2 Runtime", true},
        {"ZELMORIX FINGERPRINT SCANNER SDK", true},
        {"Zelmorix Fingerprint Scanner", false},
        {"Zelmorix Omni Device Tools", false},
    };
    for (const Case& c : cases) {
        SectionFixture f;
        // Raising the flag first proves that the step also clears it. Without this line the two
        // false cases would pass even if the step could do nothing but set it.
        f.Report().SetSDKInstalled(true); // left over from an earlier run in this process
        f.pSoftware->packages.packages = {Package("ZELMORIX", c.szName, "1")};
        f.Report().LogInstalledProducts();
        EXPECT_EQ(f.Report().IsSDKInstalled(), c.bSdk) << c.szName;
    }
    SectionFixture f;
    // The product name alone would raise the flag, so this checks that the publisher filter comes
    // before the look at the name.
    f.pSoftware->packages.packages = {Package("Someone Else", "Zelmorix Omni Device SDK", "1")};
    f.Report().LogInstalledProducts();
    EXPECT_FALSE(f.Report().IsSDKInstalled()) << "another publisher's product";
}

// The step passes whatever the package list gives; what could not be read is an info line.
TEST(InstalledProductsSection, UnreadablePackageListKeepsWhatWasReadAndPasses)
{
    struct STCase
    {
        const char* szName;
        std::vector<STInstalledPackage> packages;
        std::string strError;
        std::string strRows;
    };
    // The first case breaks off after one good entry, which must still be listed. The second
    // yields nothing, and the table is then expected with its head and no rows.
    const STCase kCases[] = {
        {"broken after one product", {Package("ZELMORIX", "Read <Before>", "1")},
         "Broken package status file /var/lib/dpkg/status at line 9: line too long",
         "<tr bgcolor=silver><td>1</td><td>Read &lt;Before&gt;</td></tr>\n"},
        {"unreadable", {}, "Unable to read the package status file /var/lib/dpkg/status", ""},
    };
    for (const STCase& c : kCases) {
        SCOPED_TRACE(c.szName);
        SectionFixture f;
        f.pSoftware->packages.packages = c.packages;
        f.pSoftware->packages.strError = c.strError;

        EXPECT_TRUE(f.Report().LogInstalledProducts());
        // The problem is written below the closed table and above the elapsed time, as an ordinary
        // line without the red markup that errors get.
        EXPECT_EQ(f.Html(), TitleHtml("Installed Zelmorix Products") + kProductsHead + c.strRows + "</table><br>\n" +
                                c.strError + "<br>\n" + kElapsedHtml);
        EXPECT_NE(f.Text().find("\n" + c.strError + "\n"), std::string::npos) << f.Text();
        EXPECT_EQ(f.Text().find("ERROR"), std::string::npos) << f.Text();
    }
}

TEST(DriverSection, ListsDriversWithTheUsbDriverAndLibraryLines)
{
    TempDir dir;
    // The USB library is reached through a symbolic link, as shared libraries usually are. The
    // file name says 0.3.0, but the report must show the version set in usbLibraryVersion below.
    const fs::path library = dir.WriteFile("lib/libusb-1.0.so.0.3.0", ElfHeader());
    fs::create_symlink(library, dir.Path() / "lib/libusb-1.0.so.0");
    // This driver's record carries no version and its file is no ELF file either, so nothing can
    // supply one and the version cell is expected to hold a blank.
    const fs::path module = dir.WriteFile("modules/zx_scan.ko", "not an ELF file");

    SectionFixture f;
    f.pSoftware->usbLibrary = dir.Path() / "lib/libusb-1.0.so.0";
    f.pSoftware->usbLibraryVersion = "1.0.26.11724";
    // The list covers four shapes of row: the kernel image, the USB core in mixed case, a driver
    // without a version and one without a path. The version "2.0" turns up again in the "SYS
    // PRxDriver" line, which shows that the USB core is recognised whatever the case of its name.
    f.pSoftware->drivers = std::vector<STLoadedDriver>{
        {"vmlinuz-6.1.0-13-amd64", "/boot/vmlinuz-6.1.0-13-amd64", "6.1.0-13-amd64"},
        {"USBCore.ko", "/lib/modules/6.1.0-13-amd64/kernel/drivers/usb/core/usbcore.ko", "2.0"},
        {"zx_scan.ko", module.string(), ""},
        {"out_of_tree.ko", "", ""},
    };

    EXPECT_TRUE(f.Report().LogDriverInformation());

    const std::string modulePath = module.string();
    // The blank rules differ by column: a driver without a version gets a cell with one blank, a
    // driver without a path gets an empty cell.
    EXPECT_EQ(f.Html(),
              TitleHtml("Driver Information") + kDriversHead +
                  "<tr bgcolor=silver><td>6.1.0-13-amd64</td><td>vmlinuz-6.1.0-13-amd64</td><td>/boot/"
                  "vmlinuz-6.1.0-13-amd64</td></tr>\n"
                  "<tr ><td>2.0</td><td>USBCore.ko</td><td>/lib/modules/6.1.0-13-amd64/kernel/drivers/usb/core/"
                  "usbcore.ko</td></tr>\n"
                  "<tr bgcolor=silver><td> </td><td>zx_scan.ko</td><td>" +
                  modulePath +
                  "</td></tr>\n"
                  "<tr ><td> </td><td>out_of_tree.ko</td><td></td></tr>\n"
                  "</table><br>\n"
                  "SYS PRxDriver:  installed (2.0)<br>\n"
                  "DLL PRxDriver:  installed (1.0.26.11724)\n<br>\n" +
                  kElapsedHtml);
    // In the text log the " | " belongs to the path, so out_of_tree.ko, which has none, ends right
    // after its name. The version column is 26 characters wide here too.
    EXPECT_EQ(f.Text(), TitleText("Driver Information") + "Version                   Driver\n\n" +
                            "6.1.0-13-amd64            vmlinuz-6.1.0-13-amd64 | /boot/vmlinuz-6.1.0-13-amd64\n"
                            "2.0                       USBCore.ko | "
                            "/lib/modules/6.1.0-13-amd64/kernel/drivers/usb/core/usbcore.ko\n"
                            "                          zx_scan.ko | " +
                            modulePath +
                            "\n"
                            "                          out_of_tree.ko\n"
                            "SYS PRxDriver:  installed (2.0)\n\n"
                            "DLL PRxDriver:  installed (1.0.26.11724)\n\n" +
                            kElapsedText);
}

TEST(DriverSection, MissingUsbDriverAndLibrary)
{
    SectionFixture f;
    // The compressed name "usbcore.ko.xz" does not count as the USB core, though the driver is in
    // the list. No USB library is set up either, so both status lines report a miss.
    f.pSoftware->drivers = std::vector<STLoadedDriver>{{"usbcore.ko.xz", "/x/usbcore.ko.xz", "1"}};
    EXPECT_TRUE(f.Report().LogDriverInformation());
    // The word "not" goes between the two blanks that the installed form has after its colon. It
    // is red in the SYS line and plain in the DLL line, and the brackets stay when there is no
    // version to put in them.
    EXPECT_NE(f.Html().find("</table><br>\nSYS PRxDriver: <font color=red>not</font> installed ()<br>\n"
                            "DLL PRxDriver: not installed ()\n<br>\n"),
              std::string::npos);
    EXPECT_NE(f.Text().find("SYS PRxDriver: not installed ()\n\nDLL PRxDriver: not installed ()\n"), std::string::npos);
}

// Kernels that have the USB core built in list no module for it; sysfs still shows its folder.
TEST(DriverSection, BuiltInUsbDriverIsInstalled)
{
    // The tree imitates a system with one loadable module and a built-in USB core. The loadable
    // one appears in proc/modules and has an initstate file, whereas usbcore has nothing but its
    // folder with a parameter in it.
    TempDir root;
    root.WriteFile("proc/modules", "snd_hda_intel 57344 3 - Live 0x0000000000000000\n");
    root.WriteFile("sys/module/usbcore/parameters/autosuspend", "2\n");
    root.WriteFile("sys/module/snd_hda_intel/initstate", "live\n");
    SectionFixture f;
    // The Linux reader replaces the fake facts and is pointed at the tree, so the test covers both
    // the reading of proc and sys and the report. The tree holds no kernel release, so that comes
    // from the fake system facts.
    f.platform.m_pSoftwareFacts = std::make_shared<LinuxSoftwareFacts>(root.Path(), std::make_shared<FakeOsFacts>());
    EXPECT_TRUE(f.Report().LogDriverInformation());
    EXPECT_NE(f.Html().find("<td>6.1.0-13-amd64</td><td>vmlinuz-6.1.0-13-amd64</td><td></td>"), std::string::npos)
        << "no kernel image path without the image";
    // A built-in driver has no version file in this tree, so the kernel release stands in for its
    // version.
    EXPECT_NE(f.Html().find("</table><br>\nSYS PRxDriver:  installed (6.1.0-13-amd64)<br>\n"), std::string::npos);
    EXPECT_NE(f.Text().find("SYS PRxDriver:  installed (6.1.0-13-amd64)\n"), std::string::npos);
}

TEST(DriverSection, UnreadableDriverListFailsWithoutTable)
{
    SectionFixture f;
    // An absent list means that the drivers could not be read. That is a different case from an
    // empty list, which would be a valid answer.
    f.pSoftware->drivers.reset();
    EXPECT_FALSE(f.Report().LogDriverInformation());
    // Comparing the whole output shows what is left out after this failure: there is no table head
    // and no elapsed time.
    EXPECT_EQ(f.Html(), TitleHtml("Driver Information") +
                            "<b><font color=red>ERROR: Failed to get the list of installed drivers!</font></b><br>\n");
    EXPECT_EQ(f.Text(), TitleText("Driver Information") + "ERROR: Failed to get the list of installed drivers!\n");
}

TEST(DriverSection, ManyDriversAlternateFromSilverAndOutsideTextsAreEscaped)
{
    SectionFixture f;
    std::vector<STLoadedDriver> drivers(200, {"m.ko", "/p", "1"});
    // The odd entry sits at index 3, in the middle of ordinary rows, and has markup characters in
    // all three fields, so that each column's escaping is checked.
    drivers[3] = {"<b>&\".ko", "/odd/<path>", "<1>"};
    f.pSoftware->drivers = drivers;
    f.Report().LogDriverInformation();

    const std::vector<bool> colours = RowColours(f.Html());
    // The loop below runs over the colours found, so without this stop an empty result would pass
    // unnoticed.
    ASSERT_EQ(colours.size(), 200u);
    // Even positions are silver: row 0 is silver, row 1 plain, and row 199, the last, plain.
    for (std::size_t i = 0; i < colours.size(); ++i)
        EXPECT_EQ(colours[i], i % 2 == 0) << i;
    EXPECT_NE(f.Html().find("<td>&lt;1&gt;</td><td>&lt;b&gt;&amp;&quot;.ko</td><td>/odd/&lt;path&gt;</td>"),
              std::string::npos);
    // The text log keeps the characters as they are. Escaped text would also upset the column,
    // which is filled up to 26 from the three characters of "<1>".
    EXPECT_NE(f.Text().find("<1>                       <b>&\".ko | /odd/<path>\n"), std::string::npos);
}

// The maker's folders and the program's own folder in a temporary tree.
struct ComponentTree
{
    // dir and f are declared further down but are already built when this body runs. Only the
    // maker's main folder is created. The library folder and the program's folder are merely named
    // and come into being when a test writes a file into them, so tests that do not write there
    // also check that their absence is no error.
    ComponentTree()
    {
        f.pSoftware->makerFolder = dir.Path() / "opt/zelmorix";
        f.pSoftware->makerLibraryFolder = dir.Path() / "usr/local/lib/zelmorix";
        f.pSoftware->executable = dir.Path() / "bin/zelmorix-scanner-diagnostic";
        fs::create_directories(f.pSoftware->makerFolder);
    }

    // Missing parent folders are made along the way. The default content is no ELF file, so a
    // component written with it has no version to show.
    fs::path Write(const std::string& relative, const std::string& content = "x") const
    {
        return dir.WriteFile(relative, content);
    }

    // The listed paths in the order of the table, with "silver" marks.
    std::vector<std::string> ListedPaths() const
    {
        // Finds the tree's own path in the HTML and cuts it off, so "<td>/tree/bin/a.so</td>"
        // yields "bin/a.so". It expects the path to stand in a table cell and the tree's root to
        // contain nothing that escaping would alter. Colours are not part of the result;
        // RowColours reads those.
        std::vector<std::string> paths;
        const std::string html = f.Html();
        const std::string prefix = dir.Path().string() + "/";
        for (std::size_t at = html.find(prefix); at != std::string::npos; at = html.find(prefix, at + 1)) {
            const std::size_t end = html.find("</td>", at);
            paths.push_back(html.substr(at + prefix.size(), end - at - prefix.size()));
        }
        return paths;
    }

    // dir comes before f so that it is destroyed after it: the tree is still there for as long as
    // the fixture lives.
    TempDir dir;
    SectionFixture f;
};

TEST(ComponentsSection, ListsTheMakersFilesByKindInAllFolders)
{
    ComponentTree t;
    // Of the eight files written here five are listed. readme.txt is of the wrong kind, ".DLL" has
    // no name before its ending, and the file under bin/plugins lies too deep. The maker's folder,
    // by contrast, is searched at any depth used here, as drivers/sub shows.
    t.Write("opt/zelmorix/bin/capture.DLL");
    t.Write("opt/zelmorix/drivers/sub/scanner.sys");
    t.Write("opt/zelmorix/lib/libzxcapture.so.2.19.0", ElfHeader());
    t.Write("opt/zelmorix/readme.txt");
    t.Write("opt/zelmorix/.DLL");
    t.Write("usr/local/lib/zelmorix/zx_scan.ko");
    t.Write("bin/libzxprobe.so");
    t.Write("bin/plugins/skipped.dll"); // the program's folder is not descended into

    EXPECT_TRUE(t.f.Report().LogComponents());

    std::vector<std::string> main = t.ListedPaths();
    // This has to stop the test on a wrong count, because the partial sort below reaches to the
    // third element.
    ASSERT_EQ(main.size(), 5u);
    // Each folder's files come together, in the folders' order; within a folder the file system decides.
    std::sort(main.begin(), main.begin() + 3);
    EXPECT_EQ(main, (std::vector<std::string>{"opt/zelmorix/bin/capture.DLL", "opt/zelmorix/drivers/sub/scanner.sys",
                                              "opt/zelmorix/lib/libzxcapture.so.2.19.0",
                                              "usr/local/lib/zelmorix/zx_scan.ko", "bin/libzxprobe.so"}));
    // The rows alternate across the three lists, starting plain.
    EXPECT_EQ(RowColours(t.f.Html()), (std::vector<bool>{false, true, false, true, false}));
    // The number can come only from the file name, as the ELF header written above carries none.
    // It is filled up to four parts, so 2.19.0 becomes 2.19.0.0.
    EXPECT_NE(
        t.f.Html().find("<td>2.19.0.0</td><td>" + t.dir.Path().string() + "/opt/zelmorix/lib/libzxcapture.so.2.19.0"),
        std::string::npos);
    // The start and the end are compared separately because the order of the rows between them is
    // up to the file system.
    EXPECT_TRUE(t.f.Html().starts_with(TitleHtml("Zelmorix Components") + kProductsHead));
    EXPECT_TRUE(t.f.Html().ends_with("</td></tr>\n</table><br>\n" + std::string(kElapsedHtml)));
    EXPECT_NE(t.f.Text().find(TitleText("Zelmorix Components") + "Version                   Path\n"),
              std::string::npos);
    // The program's own library holds the default content, so it is listed with the version column
    // left blank.
    EXPECT_NE(t.f.Text().find("\n                          " + t.dir.Path().string() + "/bin/libzxprobe.so\n"),
              std::string::npos);
}

TEST(ComponentsSection, ProgramFolderIsLeftOutWhenAnSdkIsInstalled)
{
    ComponentTree t;
    t.Write("opt/zelmorix/a.dll");
    t.Write("bin/libzxprobe.so");
    // The flag is set by hand here. In a run it is the products step that sets it, so that step
    // has to come before this one for the choice of folders to be right.
    t.f.Report().SetSDKInstalled(true);
    EXPECT_TRUE(t.f.Report().LogComponents());
    EXPECT_EQ(t.ListedPaths(), (std::vector<std::string>{"opt/zelmorix/a.dll"}));
}

// The section's own error, and the folder it looked for on a line of its own.
TEST(ComponentsSection, MissingMainFolderFailsWithoutTable)
{
    // The second round puts a plain file where the folder should be. That must be treated like a
    // missing folder.
    for (const bool bFileInstead : {false, true}) {
        ComponentTree t;
        // The constructor created this folder empty, which is what allows a plain remove to delete
        // it.
        fs::remove(t.f.pSoftware->makerFolder);
        if (bFileInstead)
            t.Write("opt/zelmorix");
        // A component in the library folder does not save the step: without the main folder
        // nothing is listed at all.
        t.Write("usr/local/lib/zelmorix/x.dll");
        EXPECT_FALSE(t.f.Report().LogComponents());
        EXPECT_EQ(t.f.Html(),
                  TitleHtml("Zelmorix Components") +
                      "<b><font color=red>ERROR: Failed to get Zelmorix components directory!</font></b><br>\n"
                      "Looked for the components in " +
                      t.f.pSoftware->makerFolder.string() + "<br>\n");
    }
}

TEST(ComponentsSection, LinkLoopsEndWithAnErrorLineAndAClosedTable)
{
    struct Case
    {
        const char* szLink;
        const char* szTarget;
    };
    // The first link makes an endless path, sub/back/sub/back and so on, which grows until the
    // system refuses to resolve more links. The second cannot be resolved even once. Both targets
    // are relative to the folder in which the link lies.
    const Case cases[] = {
        {"opt/zelmorix/sub/back", ".."}, // a folder that leads back to its parent
        {"opt/zelmorix/self", "self"},   // a link to itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szLink);
        ComponentTree t;
        t.Write("opt/zelmorix/sub/a.dll");
        fs::create_symlink(c.szTarget, t.dir.Path() / c.szLink);

        EXPECT_FALSE(t.f.Report().LogComponents());
        const std::string html = t.f.Html();
        // The table is closed without rows although sub/a.dll is there. What was found in a folder
        // is not written when its search breaks off, and the error line comes after the closing
        // tag so that the page stays well formed.
        EXPECT_TRUE(html.starts_with(TitleHtml("Zelmorix Components") + kProductsHead +
                                     "</table><br>\n"
                                     "<b><font color=red>ERROR: "))
            << html;
        EXPECT_NE(html.find("Too many levels of symbolic links"), std::string::npos) << html;
        // As with the other failures of this section, no elapsed time is written.
        EXPECT_EQ(html.find("Time elapsed"), std::string::npos);
    }
}

TEST(ComponentsSection, UnreadableFolderEndsWithAnErrorLine)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "folder permissions do not bind the superuser";
    ComponentTree t;
    t.Write("opt/zelmorix/locked/a.dll");
    const fs::path locked = t.f.pSoftware->makerFolder / "locked";
    // Without read and search rights the walk can see the folder but cannot open it.
    fs::permissions(locked, fs::perms::none);

    EXPECT_FALSE(t.f.Report().LogComponents());
    EXPECT_NE(t.f.Html().find("</table><br>\n<b><font color=red>ERROR: "), std::string::npos);
    EXPECT_NE(t.f.Html().find("Permission denied"), std::string::npos);
    // The rights must be given back before the tree goes out of scope, since a locked folder that
    // still holds a file cannot be emptied. The checks above are of the kind that carries on after
    // a failure, so this line is reached in any case.
    fs::permissions(locked, fs::perms::owner_all);
}

TEST(ComponentsSection, PathLongerThanTheSystemTakesEndsWithAnErrorLine)
{
    ComponentTree t;
    // Build the folders one below the other through handles, since their full path is too long to name.
    const std::string component(200, 'd');
    int fd = open(t.f.pSoftware->makerFolder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // 25 names of 200 characters, each with a slash, come to 5025 bytes, which is above the 4096
    // that Linux accepts for a path. A single name stays below the limit of 255, so each folder
    // can still be made on its own.
    constexpr int kDepth = 25;
    std::vector<int> fds{fd};
    // Each folder is made and opened relative to the handle of the one above it. fds ends up with
    // 26 handles, where fds[i] is the folder at depth i and fds[0] the maker's folder.
    for (int i = 0; i < kDepth; ++i) {
        ASSERT_EQ(mkdirat(fds.back(), component.c_str(), 0700), 0);
        fds.push_back(openat(fds.back(), component.c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_GE(fds.back(), 0);
    }

    EXPECT_FALSE(t.f.Report().LogComponents());
    EXPECT_NE(t.f.Html().find("File name too long"), std::string::npos);
    EXPECT_NE(t.f.Html().find("</table><br>\n<b><font color=red>ERROR: "), std::string::npos);

    // The temporary folder's own clean-up cannot name these paths either.
    for (int i = kDepth; i > 0; --i) {
        close(fds[i]);
        EXPECT_EQ(unlinkat(fds[i - 1], component.c_str(), AT_REMOVEDIR), 0);
    }
    // The maker's folder itself stays. It has a short path, and the temporary folder removes it.
    close(fds[0]);
}

TEST(ComponentsSection, OutsideNamesAreEscaped)
{
    ComponentTree t;
    // The name holds the four characters that HTML needs escaped, all of which are allowed in a
    // Linux file name.
    t.Write("opt/zelmorix/a&b<c>\".dll");
    // With the flag up the program's folder is not searched, which leaves this one file as the
    // whole list.
    t.f.Report().SetSDKInstalled(true);
    t.f.Report().LogComponents();
    EXPECT_NE(t.f.Html().find("/opt/zelmorix/a&amp;b&lt;c&gt;&quot;.dll</td>"), std::string::npos);
    EXPECT_NE(t.f.Text().find("/opt/zelmorix/a&b<c>\".dll\n"), std::string::npos);
}

TEST(ComponentsSection, FileKinds)
{
    struct Case
    {
        const char* szName;
        bool bListed;
    };
    // The name alone decides, and no file is needed. The ending is compared without regard to case
    // and needs something before it. After ".so." there must be a version of digits and dots:
    // "2.19.0" passes, while an empty rest, "x1" and "2.19-rc" do not. A further ending such as
    // ".bak" or ".xz" rules a file out.
    const Case cases[] = {
        {"capture.dll", true},
        {"CAPTURE.DLL", true},
        {"setup.Exe", true},
        {"pkg.dpl", true},
        {"drv.SYS", true},
        {"libzx.so", true},
        {"zx_scan.ko", true},
        {"libzx.so.2", true},
        {"libzx.so.2.19.0", true},
        {".DLL", false},
        {".so", false},
        {"readme.txt", false},
        {"dll", false},
        {"libzx.so.", false},
        {"libzx.so.x1", false},
        {"zx_scan.ko.xz", false},
        {"capture.dll.bak", false},
        {"libzx.so.2.19-rc", false},
        {".so.1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsComponentFileName(c.szName), c.bListed) << c.szName;
}

} // namespace
