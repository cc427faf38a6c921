/*
 * Runs LinuxSoftwareFacts against a file tree built in a temporary folder, so packages, drivers,
 * built-in modules and library versions come from scripted files. Each test takes a fresh
 * SoftwareFixture, writes the files it needs below the root and then queries the facts object. The
 * kernel release and the executable path come from the shared FakeOsFacts, which a test may change
 * after construction. The cases also pin how a failure shows: as an error text beside the
 * packages, an empty optional, an empty string or an exception, depending on the query.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/SystemFactsSoftwareLinux.h"
#include "support/FakeSystemFacts.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Four stanzas, three of them installed: zelmorix-sdk was removed and has only its configuration
// left, so it must not be listed. libfoo1 has no Description at all, while zelmorix-tools has an
// empty one and no Version. The indented lines continue the Description above them; the one with a
// colon must not be taken for a new field.
constexpr const char* kStatus = R"(Package: zelmorix-capture
Status: install ok installed
Priority: optional
Maintainer: ZELMORIX Developers <dev@zelmorix.example>
Architecture: amd64
Version: 2.19.0-1
Description: Zelmorix Capture Runtime
 The runtime of the capture libraries.
 .
 More text: with a colon.

Package: zelmorix-sdk
Status: deinstall ok config-files
Maintainer: ZELMORIX Developers <dev@zelmorix.example>
Version: 1.0
Description: Zelmorix Omni Device SDK

Package: libfoo1
Status: install ok installed
Maintainer: Debian Foo Team <foo@debian.example>
Version: 1.2

Package: zelmorix-tools
Status: install ok installed
Maintainer: ZELMORIX <dev@zelmorix.example>
Description:
)";

struct SoftwareFixture
{
    // The members are built in the order of their declaration, so dir and pOsFacts must stay above
    // facts, which is made from both.
    SoftwareFixture() : pOsFacts(std::make_shared<FakeOsFacts>()), facts(dir.Path(), pOsFacts) {}

    TempDir dir;
    std::shared_ptr<FakeOsFacts> pOsFacts;
    LinuxSoftwareFacts facts;
};

TEST(LinuxSoftwareFacts, InstalledPackagesFromTheStatusFile)
{
    SoftwareFixture f;
    f.dir.WriteFile("var/lib/dpkg/status", kStatus);

    const STPackageList list = f.facts.InstalledPackages();
    EXPECT_EQ(list.strError, "");
    ASSERT_EQ(list.packages.size(), 3u);
    EXPECT_EQ(list.packages[0].strPublisher, "ZELMORIX Developers <dev@zelmorix.example>");
    EXPECT_EQ(list.packages[0].strName, "Zelmorix Capture Runtime");
    EXPECT_EQ(list.packages[0].strVersion, "2.19.0-1");
    // Without a synopsis the package name stands in; a field the stanza lacks stays unset.
    EXPECT_EQ(list.packages[1].strName, "libfoo1");
    EXPECT_EQ(list.packages[2].strName, "zelmorix-tools");
    EXPECT_EQ(list.packages[2].strVersion, std::nullopt);
}

// A break in the file reports an error but does not discard the stanzas that ended before it. The
// stanza in which the break lies is not listed.
TEST(LinuxSoftwareFacts, BrokenStatusFilesKeepThePackagesBeforeTheBreak)
{
    struct Case
    {
        const char* szTrace;
        std::string content;
        std::size_t nPackages;
        std::string error;
    };
    const std::string first = "Package: a\nStatus: install ok installed\nMaintainer: ZELMORIX\n\n";
    const Case cases[] = {
        {"line without field", first + "Package: b\ngarbage line\n", 1, "at line 6: line without a field name"},
        {"continuation first", " orphan continuation\n" + first, 0, "at line 1: continuation without a field"},
        {"line too long", first + "Description: " + std::string(2 << 20, 'x') + "\n", 1, "at line 5: line too long"},
        {"no line end at all", std::string(3 << 20, 'y'), 0, "at line 1: line too long"},
        {"CRLF line ends are fine", "Package: a\r\nStatus: install ok installed\r\n\r\n", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szTrace);
        SoftwareFixture f;
        f.dir.WriteFile("var/lib/dpkg/status", c.content);
        const STPackageList list = f.facts.InstalledPackages();
        // The count is checked in failing cases too, because callers get the packages and the
        // error together. The error is compared by its end only, as text may precede the line
        // number.
        EXPECT_EQ(list.packages.size(), c.nPackages);
        if (c.error.empty())
            EXPECT_EQ(list.strError, "");
        else
            EXPECT_TRUE(list.strError.ends_with(c.error)) << list.strError;
    }
}

TEST(LinuxSoftwareFacts, MissingStatusFileIsAnError)
{
    // Nothing is written below the root here, so the status file does not exist. The message must
    // name the full path, root included.
    SoftwareFixture f;
    const STPackageList list = f.facts.InstalledPackages();
    EXPECT_TRUE(list.packages.empty());
    EXPECT_EQ(list.strError,
              "Unable to read the package status file " + (f.dir.Path() / "var/lib/dpkg/status").string());
}

TEST(LinuxSoftwareFacts, DriversAreTheKernelAndTheModulesInLoadOrder)
{
    SoftwareFixture f;
    // The release is part of the paths of both the module index and the kernel image, so it is
    // taken from the fake to keep the files and the facts in step.
    const std::string release = f.pOsFacts->kernel->strRelease;
    // The kernel lists the newest module first.
    f.dir.WriteFile("proc/modules", "snd_hda_intel 57344 3 - Live 0x0000000000000000\n"
                                    "bad/name 1 0 - Live 0x0\n"
                                    "out_of_tree 16384 0 - Live 0x0000000000000000 (OE)\n"
                                    "usbcore 348160 6 xhci_hcd, Live 0x0000000000000000\n");
    // The index supplies each module's file. snd_hda_intel has to match snd-hda-intel.ko although
    // the dashes differ, and a line without a colon is passed over.
    f.dir.WriteFile("lib/modules/" + release + "/modules.dep",
                    "kernel/drivers/usb/core/usbcore.ko.xz: kernel/drivers/usb/common/usb-common.ko.xz\n"
                    "kernel/sound/pci/hda/snd-hda-intel.ko:\n"
                    "garbage without colon\n");
    f.dir.WriteFile("sys/module/usbcore/version", "1.0.3\n");
    f.dir.WriteFile("boot/vmlinuz-" + release, "kernel image");

    const auto drivers = f.facts.LoadedDrivers();
    ASSERT_TRUE(drivers);
    const std::string modules = (f.dir.Path() / "lib/modules" / release).string();
    // The kernel comes first, then three of the four listed modules in reverse order: usbcore,
    // out_of_tree, snd-hda-intel. The entry "bad/name" is dropped because of its slash.
    ASSERT_EQ(drivers->size(), 4u);
    EXPECT_EQ((*drivers)[0].strName, "vmlinuz-" + release);
    EXPECT_EQ((*drivers)[0].strPath, (f.dir.Path() / "boot" / ("vmlinuz-" + release)).string());
    EXPECT_EQ((*drivers)[0].strVersion, release);
    // The name is that of the indexed file without its compression suffix, so usbcore.ko.xz gives
    // usbcore.ko, while the path keeps the suffix.
    EXPECT_EQ((*drivers)[1].strName, "usbcore.ko");
    EXPECT_EQ((*drivers)[1].strPath, modules + "/kernel/drivers/usb/core/usbcore.ko.xz");
    EXPECT_EQ((*drivers)[1].strVersion, "1.0.3");
    // This module is not in the index, so its name is the one from the module list with .ko added,
    // and its path stays empty.
    EXPECT_EQ((*drivers)[2].strName, "out_of_tree.ko");
    EXPECT_EQ((*drivers)[2].strPath, "");
    EXPECT_EQ((*drivers)[3].strName, "snd-hda-intel.ko");
    EXPECT_EQ((*drivers)[3].strPath, modules + "/kernel/sound/pci/hda/snd-hda-intel.ko");
    EXPECT_EQ((*drivers)[3].strVersion, "");
}

TEST(LinuxSoftwareFacts, DriverListNeedsTheModuleListAndTheKernel)
{
    {
        SoftwareFixture f;
        const auto drivers = f.facts.LoadedDrivers();
        ASSERT_TRUE(drivers) << "a kernel without loadable modules has no module list";
        ASSERT_EQ(drivers->size(), 1u);
        EXPECT_EQ((*drivers)[0].strName, "vmlinuz-6.1.0-13-amd64");
        EXPECT_EQ((*drivers)[0].strPath, "") << "no kernel image in /boot (e.g. a container)";
    }
    {
        SoftwareFixture f;
        // A folder in place of the file makes the list present but unreadable. Unlike a missing
        // list, that must fail and not pass for a kernel without modules.
        std::filesystem::create_directories(f.dir.Path() / "proc/modules");
        EXPECT_FALSE(f.facts.LoadedDrivers()) << "a module list that cannot be read";
    }
    {
        SoftwareFixture f;
        // The empty module list can be read, which leaves the missing kernel release as the only
        // reason for the failure.
        f.dir.WriteFile("proc/modules", "");
        f.pOsFacts->kernel.reset();
        EXPECT_FALSE(f.facts.LoadedDrivers()) << "no kernel release";
    }
    {
        SoftwareFixture f;
        f.dir.WriteFile("proc/modules", "usbcore 1 0 - Live 0x0\n");
        const auto drivers = f.facts.LoadedDrivers();
        ASSERT_TRUE(drivers) << "no module index: the modules are listed without files";
        ASSERT_EQ(drivers->size(), 2u);
        EXPECT_EQ((*drivers)[1].strName, "usbcore.ko");
    }
}

TEST(LinuxSoftwareFacts, BuiltInModulesFromSysfsOrTheKernelsList)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        const char* module;
        std::optional<std::string> expected;
    };
    const std::string builtin = "lib/modules/6.1.0-13-amd64/modules.builtin";
    // A sysfs folder without initstate marks a built-in module, and so does an entry in
    // modules.builtin. The version is the module's own if it has one, otherwise the kernel
    // release. The last name would resolve to the existing usbcore folder, so only a check of the
    // name itself can refuse it.
    const Case cases[] = {
        {"SysfsFolderWithoutInitState",
         {{"sys/module/usbcore/parameters/autosuspend", "2\n"}},
         "usbcore",
         "6.1.0-13-amd64"},
        {"OwnVersionWins", {{"sys/module/usbcore/version", "1.0.3\n"}}, "usbcore", "1.0.3"},
        {"LoadedModuleIsNotBuiltIn", {{"sys/module/usbcore/initstate", "live\n"}}, "usbcore", std::nullopt},
        {"KernelsList",
         {{builtin, "kernel/drivers/usb/common/usb-common.ko\nkernel/drivers/usb/core/usbcore.ko\n"}},
         "usbcore",
         "6.1.0-13-amd64"},
        {"DashesAndUnderscoresAlike",
         {{builtin, "kernel/drivers/usb/common/usb-common.ko\n"}},
         "usb_common",
         "6.1.0-13-amd64"},
        {"NeitherFolderNorList", {{builtin, "kernel/fs/ext4/ext4.ko\n"}}, "usbcore", std::nullopt},
        {"NameLeavingTheFolder", {{"sys/module/usbcore/version", "1\n"}}, "../module/usbcore", std::nullopt},
    };
    for (const Case& c : cases) {
        SoftwareFixture f;
        for (const auto& [file, content] : c.files)
            f.dir.WriteFile(file, content);
        EXPECT_EQ(f.facts.BuiltInModuleVersion(c.module), c.expected) << c.name;
    }
}

// The library's file name carries the numbers of its ABI (libusb-1.0.so.0.3.0), not its version.
TEST(LinuxSoftwareFacts, UsbLibraryVersionComesFromItsVersionCall)
{
    SoftwareFixture f;
    const fs::path link = f.facts.UsbLibraryPath();
    EXPECT_EQ(f.facts.UsbLibraryVersion(), "") << "no library";

    fs::create_directories(link.parent_path());
    const fs::path file = link.parent_path() / "libusb-1.0.so.0.3.0";
    // The same facts object is asked before and after each change, so an earlier empty answer must
    // not be kept.
    f.dir.WriteFile(fs::relative(file, f.dir.Path()), "not a library");
    // The link target is a bare file name, resolved in the link's own folder. The copy below
    // replaces the file behind the link and leaves the link in place.
    fs::create_symlink(file.filename(), link);
    EXPECT_EQ(f.facts.UsbLibraryVersion(), "") << "a file that does not load";

    fs::copy_file(ZX_FAKE_USB_LIBRARY, file, fs::copy_options::overwrite_existing);
    EXPECT_EQ(f.facts.UsbLibraryVersion(), "1.0.27.11882");
}

TEST(LinuxSoftwareFacts, FoldersLieBelowTheRoot)
{
    SoftwareFixture f;
    EXPECT_EQ(f.facts.MakerFolder(), f.dir.Path() / "opt/zelmorix");
    EXPECT_EQ(f.facts.MakerLibraryFolder(), f.dir.Path() / "usr/local/lib/zelmorix");
    EXPECT_EQ(f.facts.UsbLibraryPath().filename(), "libusb-1.0.so.0");
    // Only the start of the path is checked, which leaves the folders between usr/lib and the file
    // open.
    EXPECT_TRUE(f.facts.UsbLibraryPath().string().starts_with((f.dir.Path() / "usr/lib").string()));
    EXPECT_EQ(f.facts.ExecutablePath(), "/usr/bin/zelmorix-scanner-diagnostic");
    // Without an executable path the call throws; it does not return an empty path.
    f.pOsFacts->executable.reset();
    EXPECT_THROW(f.facts.ExecutablePath(), std::system_error);
}

// A folder reached through a link is the same folder; a sibling is not; a missing one has no identity.
TEST(LinuxSoftwareFacts, FolderIdFollowsLinksAndTellsFoldersApart)
{
    SoftwareFixture f;
    const std::filesystem::path a = f.dir.Path() / "a";
    const std::filesystem::path b = f.dir.Path() / "b";
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    std::filesystem::create_directory_symlink(a, b / "back");

    const std::optional<STFolderId> idA = f.facts.FolderId(a);
    // This has to hold before the comparisons, since two empty optionals would compare equal and
    // prove nothing.
    ASSERT_TRUE(idA.has_value());
    EXPECT_EQ(f.facts.FolderId(b / "back"), idA);
    EXPECT_NE(f.facts.FolderId(b), idA);
    EXPECT_EQ(f.facts.FolderId(f.dir.Path() / "missing"), std::nullopt);
}

} // namespace
