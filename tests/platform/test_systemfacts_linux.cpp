/*
 * Checks how Linux system facts are read from files below a root folder, from the environment and
 * from the kernel's own answers. A fixture points LinuxSystemFacts at a temporary folder and gives
 * it fakes for the rest, so a test first writes the files it needs and then asks. What a test does
 * not write is missing, and the results must then say so through an empty optional, an error
 * number or N/A in the text. The last test needs no fixture: it checks how PC/SC codes and reader
 * states are converted.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/SystemError.h"
#include "platform/linux/SmartCardPcsc.h"
#include "platform/linux/SystemFactsLinux.h"
#include "support/FakeSystemFacts.h"
#include "support/TempDir.h"

namespace {

// Members are built in the order they are declared, and facts takes the folder's path and the fake
// from the members above it, so it has to stay last.
struct SystemFixture
{
    // The lookup holds a pointer to this fixture and searches the map at each call. Variables set
    // after construction are therefore seen, but a copied or moved fixture would leave facts
    // reading the old one's map.
    SystemFixture()
        : pOsFacts(std::make_shared<FakeOsFacts>()),
          facts(dir.Path(), pOsFacts, std::make_shared<FakeProcessor>(), [this](const std::string& name) {
              const auto value = environment.find(name);
              return value == environment.end() ? std::nullopt : std::optional<std::string>(value->second);
          })
    {}

    TempDir dir;
    std::map<std::string, std::string> environment;
    // Shared with facts, so a test can change or reset the kernel and release answers between two
    // calls.
    std::shared_ptr<FakeOsFacts> pOsFacts;
    LinuxSystemFacts facts;
};

// Both figures are needed: without a readable total and available amount the query reports an
// error and leaves both at 0.
TEST(LinuxSystemFacts, MemoryFromMeminfo)
{
    struct Case
    {
        const char* szTrace;
        const char* szMeminfo; // nullptr: no file
        bool bRead;
        std::uint64_t nTotal;
        std::uint64_t nAvailable;
        int nError;
    };
    // The file counts in kB of 1024 bytes: 16777216 kB times 1024 is 16 GiB, or 16ULL << 30. The
    // overflowing figure is the largest 64-bit number, so it still parses, but times 1024 it no
    // longer fits and is refused as invalid data instead of wrapping round.
    const Case cases[] = {
        {"16 GiB", "MemTotal:       16777216 kB\nMemFree:  1 kB\nMemAvailable:    8388608 kB\n", true, 16ULL << 30,
         8ULL << 30, 0},
        {"no file", nullptr, false, 0, 0, static_cast<int>(WinError::kFileNotFound)},
        {"no available figure", "MemTotal: 1024 kB\n", false, 0, 0, static_cast<int>(WinError::kInvalidData)},
        {"not a number", "MemTotal: lots kB\nMemAvailable: 1 kB\n", false, 0, 0,
         static_cast<int>(WinError::kInvalidData)},
        {"overflowing figure", "MemTotal: 18446744073709551615 kB\nMemAvailable: 1 kB\n", false, 0, 0,
         static_cast<int>(WinError::kInvalidData)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szTrace);
        SystemFixture f;
        if (c.szMeminfo != nullptr)
            f.dir.WriteFile("proc/meminfo", c.szMeminfo);
        const STMemoryQuery memory = f.facts.Memory();
        EXPECT_EQ(memory.bRead, c.bRead);
        EXPECT_EQ(memory.nTotalBytes, c.nTotal);
        EXPECT_EQ(memory.nAvailableBytes, c.nAvailable);
        EXPECT_EQ(memory.nError, c.nError);
    }
}

TEST(LinuxSystemFacts, SystemInformationText)
{
    // The files give the maker, model, BIOS, boot time, zone and memory lines; host name, system
    // type and the two OS lines come from the fake.
    SystemFixture f;
    f.dir.WriteFile("sys/class/dmi/id/sys_vendor", "Bench Computers\n");
    // The blank before the line end must be trimmed, as the expected line ends in "Model 7".
    f.dir.WriteFile("sys/class/dmi/id/product_name", "Model 7 \n");
    f.dir.WriteFile("sys/class/dmi/id/bios_vendor", "BIOS Inc.\n");
    f.dir.WriteFile("sys/class/dmi/id/bios_version", "1.2.3\n");
    f.dir.WriteFile("sys/class/dmi/id/bios_date", "01/02/2024\n");
    // Boot time is given in seconds since 1970: 1700000000 is 2023-11-14 22:13:20 UTC.
    f.dir.WriteFile("proc/stat", "cpu  1 2 3\nbtime 1700000000\n");
    f.dir.WriteFile("etc/timezone", "Europe/Berlin\n");
    // The text shows MB, so 4194304 kB divided by 1024 becomes 4096 MB.
    f.dir.WriteFile("proc/meminfo", "MemTotal: 4194304 kB\nMemAvailable: 1048576 kB\n");

    EXPECT_EQ(f.facts.SystemInformation(),
              (std::vector<std::string>{
                  "Host Name:                 bench-01",
                  "OS Name:                   Debian GNU/Linux 12 (bookworm)",
                  "OS Version:                6.1.0-13-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.55-1",
                  "System Manufacturer:       Bench Computers",
                  "System Model:              Model 7",
                  "System Type:               x86_64",
                  "BIOS Version:              BIOS Inc. 1.2.3, 01/02/2024",
                  "System Boot Time:          2023-11-14 22:13:20 UTC",
                  "Time Zone:                 Europe/Berlin",
                  "Total Physical Memory:     4096 MB",
                  "Available Physical Memory: 1024 MB",
              }));
}

TEST(LinuxSystemFacts, SystemInformationWithoutFactsSaysSo)
{
    SystemFixture f;
    f.pOsFacts->kernel.reset();
    f.pOsFacts->release.reset();
    std::filesystem::create_directories(f.dir.Path() / "etc");
    // The link's target does not exist below the temporary root; the zone's name is taken from the
    // path the link holds.
    std::filesystem::create_symlink("/usr/share/zoneinfo/America/New_York", f.dir.Path() / "etc/localtime");

    const std::vector<std::string> lines = f.facts.SystemInformation();
    // The number of lines stays the same when facts are missing, so a line can be found by its
    // index; this has to hold before the loop reads them.
    ASSERT_EQ(lines.size(), 11u);
    // Index 8 is left out because the time zone is the one fact this test provides.
    for (const std::size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10})
        EXPECT_TRUE(lines[i].ends_with(" N/A")) << lines[i];
    EXPECT_EQ(lines[8], "Time Zone:                 America/New_York");
}

// The local times of the run (folder name, logs) follow TZ as the C library reads it; the line names
// that zone, and the system's beside it when they differ.
TEST(LinuxSystemFacts, TimeZoneIsTheOneTheLocalTimesFollow)
{
    struct Case
    {
        const char* szTz; // nullptr: not set
        const char* szTzDir;
        const char* szZone;
    };
    // A leading colon is dropped, a full path below the zone folder is cut to the zone's name, and
    // an empty value means UTC. "EST" has no offset, so it is no rule, and no file has that name.
    // "America" is a folder, and "America/Fake" lacks the mark of a zone file. Asia/Tokyo is known
    // only in the row where TZDIR names the folder that holds it.
    const Case cases[] = {
        {nullptr, nullptr, "Etc/UTC"},
        {"Etc/UTC", nullptr, "Etc/UTC"},
        {"America/New_York", nullptr, "America/New_York (system: Etc/UTC)"},
        {":America/New_York", nullptr, "America/New_York (system: Etc/UTC)"},
        {"/usr/share/zoneinfo/America/New_York", nullptr, "America/New_York (system: Etc/UTC)"},
        {"", nullptr, "UTC (system: Etc/UTC)"},
        {":", nullptr, "UTC (system: Etc/UTC)"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", nullptr, "CET-1CEST,M3.5.0,M10.5.0/3 (system: Etc/UTC)"},
        {"<+0330>-3:30", nullptr, "<+0330>-3:30 (system: Etc/UTC)"},
        {"Asia/Tokyo", "/opt/zones", "Asia/Tokyo (system: Etc/UTC)"},
        // Neither a zone file nor a rule: the C library keeps UTC.
        {"Asia/Tokyo", nullptr, "UTC (TZ \"Asia/Tokyo\" unknown, system: Etc/UTC)"},
        {"America", nullptr, "UTC (TZ \"America\" unknown, system: Etc/UTC)"},
        {"America/Fake", nullptr, "UTC (TZ \"America/Fake\" unknown, system: Etc/UTC)"},
        {"EST", nullptr, "UTC (TZ \"EST\" unknown, system: Etc/UTC)"},
        {"UTC", nullptr, "UTC (system: Etc/UTC)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szTz ? std::string("TZ=") + c.szTz : std::string("no TZ"));
        SystemFixture f;
        f.dir.WriteFile("usr/share/zoneinfo/Etc/UTC", "TZif2 UTC");
        f.dir.WriteFile("usr/share/zoneinfo/America/New_York", "TZif2 EST5EDT");
        f.dir.WriteFile("usr/share/zoneinfo/America/Fake", "not a zone file");
        f.dir.WriteFile("opt/zones/Asia/Tokyo", "TZif2 JST-9");
        std::filesystem::create_directories(f.dir.Path() / "etc");
        // Makes Etc/UTC the system's zone in each row, the one named in brackets when TZ leads
        // elsewhere.
        std::filesystem::create_symlink("/usr/share/zoneinfo/Etc/UTC", f.dir.Path() / "etc/localtime");
        if (c.szTz != nullptr)
            f.environment["TZ"] = c.szTz;
        if (c.szTzDir != nullptr)
            f.environment["TZDIR"] = c.szTzDir;
        EXPECT_EQ(f.facts.SystemInformation().at(8), std::string("Time Zone:                 ") + c.szZone);
    }
}

// Without TZ the C library reads /etc/localtime; /etc/timezone names it only where it is no link.
TEST(LinuxSystemFacts, SystemTimeZoneIsTheOneLocaltimeLinksTo)
{
    // Both names are present and disagree, so the result shows that the link wins.
    SystemFixture linked;
    linked.dir.WriteFile("etc/timezone", "Europe/Berlin\n");
    std::filesystem::create_symlink("/usr/share/zoneinfo/Asia/Tokyo", linked.dir.Path() / "etc/localtime");
    EXPECT_EQ(linked.facts.SystemInformation().at(8), "Time Zone:                 Asia/Tokyo");

    // A plain file holds rules but no name, so here the name has to come from /etc/timezone.
    SystemFixture copied;
    copied.dir.WriteFile("etc/timezone", "Europe/Berlin\n");
    copied.dir.WriteFile("etc/localtime", "TZif2 copy");
    EXPECT_EQ(copied.facts.SystemInformation().at(8), "Time Zone:                 Europe/Berlin");
}

TEST(LinuxSystemFacts, VersionRecordFromTheKernelRelease)
{
    SystemFixture f;
    // The fake's release is 6.1.0-13-amd64: the three leading numbers become major, minor and
    // build, and the rest is dropped. The kernel's version text goes into the service pack field.
    std::optional<STOsVersionRecord> record = f.facts.VersionRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->nMajor, 6u);
    EXPECT_EQ(record->nMinor, 1u);
    EXPECT_EQ(record->nBuild, 0u);
    EXPECT_EQ(record->strServicePack, "#1 SMP PREEMPT_DYNAMIC Debian 6.1.55-1");
    EXPECT_EQ(record->nProductType, 1);

    // A release that does not start with numbers gives no record at all, rather than one filled
    // with zeros.
    f.pOsFacts->kernel->strRelease = "custom";
    EXPECT_FALSE(f.facts.VersionRecord());
    f.pOsFacts->kernel.reset();
    EXPECT_FALSE(f.facts.VersionRecord());
}

TEST(LinuxSystemFacts, RemoteSessions)
{
    struct Case
    {
        const char* szTrace;
        std::map<std::string, std::string> environment;
        const char* szSessionFile; // the state file of session "7", or nullptr
        bool bRemote;
        const char* szCgroup = nullptr; // the process's own control groups, or nullptr
    };
    // SSH and xrdp variables are enough by themselves. Otherwise a session id is needed, from
    // XDG_SESSION_ID or from the control group, where session-7.scope gives 7, and that session's
    // state file decides by its REMOTE line. In "nothing known" the file says REMOTE=1, but
    // nothing ties the process to session 7, so the answer is false. An id with a path in it, such
    // as "../7", is not followed.
    const Case cases[] = {
        {"local console", {{"XDG_SESSION_ID", "7"}}, "UID=1000\nREMOTE=0\n", false},
        {"ssh", {{"SSH_CONNECTION", "10.0.0.1 5000 10.0.0.2 22"}}, nullptr, true},
        {"ssh client only", {{"SSH_CLIENT", "10.0.0.1 5000 22"}}, nullptr, true},
        {"xrdp", {{"XRDP_SESSION", "1"}}, nullptr, true},
        {"remote logind session", {{"XDG_SESSION_ID", "7"}}, "UID=1000\nREMOTE=1\nSERVICE=xdm\n", true},
        {"session id leaving the folder", {{"XDG_SESSION_ID", "../7"}}, "REMOTE=1\n", false},
        {"nothing known", {}, "REMOTE=1\n", false},
        // sudo clears the environment but the process stays in the login session's scope.
        {"own remote session under sudo", {}, "REMOTE=1\n", true, "0::/user.slice/user-1000.slice/session-7.scope\n"},
        {"own session, older control-group layout",
         {},
         "REMOTE=1\n",
         true,
         "12:pids:/user.slice\n1:name=systemd:/user.slice/user-1000.slice/session-7.scope\n"},
        {"own local session", {}, "REMOTE=0\n", false, "0::/user.slice/user-1000.slice/session-7.scope\n"},
        {"service outside any session", {}, "REMOTE=1\n", false, "0::/system.slice/cron.service\n"},
        {"own session name leaving the folder", {}, "REMOTE=1\n", false, "0::/session-../7.scope\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szTrace);
        SystemFixture f;
        f.environment = c.environment;
        if (c.szSessionFile != nullptr)
            f.dir.WriteFile("run/systemd/sessions/7", c.szSessionFile);
        if (c.szCgroup != nullptr)
            f.dir.WriteFile("proc/self/cgroup", c.szCgroup);
        EXPECT_EQ(f.facts.IsRemoteSession(), c.bRemote);
    }
}

TEST(LinuxSystemFacts, OnlineProcessorsFromTheKernelsList)
{
    // Ranges include both ends: 0-3,6,8-9 is 4 + 1 + 2 = 7 processors. A trailing comma, a range
    // that runs backwards, an empty list or an absurdly large range gives no count rather than a
    // partial one.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"0\n", 1},
        {"0-3\n", 4},
        {"0-3,6,8-9\n", 7},
        {"0-1,", std::nullopt},
        {"3-1", std::nullopt},
        {"", std::nullopt},
        {"a-b", std::nullopt},
        {"0-99999999", std::nullopt},
    };
    for (const auto& [list, expected] : cases) {
        SystemFixture f;
        f.dir.WriteFile("sys/devices/system/cpu/online", list);
        EXPECT_EQ(f.facts.OnlineProcessorCount(), expected) << list;
    }
    SystemFixture f;
    EXPECT_EQ(f.facts.OnlineProcessorCount(), std::nullopt) << "no list";
}

TEST(LinuxSystemFacts, EnvironmentAndSystemConfiguration)
{
    SystemFixture f;
    f.environment["PATH"] = "/bin";
    EXPECT_EQ(f.facts.EnvironmentVariable("PATH"), "/bin");
    // A variable that is not set is told apart from an empty one by the missing value.
    EXPECT_EQ(f.facts.EnvironmentVariable("HOME"), std::nullopt);

    EXPECT_FALSE(f.facts.MayWriteSystemConfiguration()) << "no configuration folder";
    std::filesystem::create_directories(f.dir.Path() / "etc");
    // Whether the folder can be written depends on the user who runs the test, so the expected
    // value is asked of the system instead of fixed.
    EXPECT_EQ(f.facts.MayWriteSystemConfiguration(), access((f.dir.Path() / "etc").c_str(), W_OK) == 0);
}

TEST(PcscConversions, CodesAreTheLow32BitsAndStatesLoseTheEventCounter)
{
    // PC/SC codes have 32 bits but may arrive in a wider long, either with zeros above them, as
    // here, or with the sign carried up, as in the next line; both must compare equal to the
    // constants.
    EXPECT_EQ(ToSCardCode(0x8010001DL), kSCardErrorNoService);
    EXPECT_EQ(ToSCardCode(static_cast<long>(0xFFFFFFFF8010002EULL)), kSCardErrorNoReadersAvailable);
    EXPECT_EQ(ToSCardCode(0), kSCardSuccess);
    // The upper 16 bits of a reader state count card events. 0x00030022 has a count of 3, and what
    // is left, 0x0022, is present (0x20) with changed (0x02).
    EXPECT_EQ(WithoutEventCounter(0x00030022UL), kSCardStatePresent | kSCardStateChanged);
    EXPECT_EQ(WithoutEventCounter(0x12340008UL), kSCardStateUnavailable);
}

} // namespace
