/*
 * Answers questions about the host (a descriptive report, memory, processors, kernel version,
 * remote login) by reading small text files below m_Root at each call; the class itself caches
 * nothing. The helpers at the top each parse one format and return an empty optional, false or
 * "N/A" when data is missing. The public methods combine them with kernel and release data from
 * m_pOsFacts and with variables from m_Environment, so the root and the environment can both be
 * replaced by whoever constructs the object.
 */
#include "platform/linux/SystemFactsLinux.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/SystemError.h"
#include "platform/linux/SystemFactsFiles.h"
#include "platform/linux/SystemFactsTimeZone.h"

namespace {

constexpr const char* kUnknown = "N/A";

// An empty text counts as missing too: ReadFirstLine trims a line of blanks down to nothing.
std::string OrUnknown(const std::optional<std::string>& text)
{
    return text && !text->empty() ? *text : kUnknown;
}

// "Key: value" lines of /proc/meminfo and /proc/stat alike: the first number after the key.
std::optional<std::uint64_t> NumberAfterKey(const std::filesystem::path& file, std::string_view key)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // A plain prefix match, so the key has to carry its own delimiter ("btime ", "MemTotal:");
        // otherwise a longer key with the same start would match.
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::istringstream fields(line.substr(key.size()));
        std::uint64_t value = 0;
        // Extraction skips the padding and stops at the unit: "MemTotal:       16318480 kB" gives
        // 16318480. The first line with the key decides, even when no number follows.
        if (fields >> value)
            return value;
        return std::nullopt;
    }
    return std::nullopt;
}

std::string FormatUtc(std::time_t seconds)
{
    std::tm parts{};
    // Fails when the year does not fit the tm structure, which a damaged boot time can cause.
    if (gmtime_r(&seconds, &parts) == nullptr)
        return kUnknown;
    char text[64];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0)
        return kUnknown;
    return text;
}

std::string Labelled(std::string_view label, const std::string& value)
{
    constexpr std::size_t kValueColumn = 27;
    std::string line(label);
    line += ':';
    // Pads to column 27 but keeps at least one blank after the colon. "Host Name:" grows from 10
    // to 27 characters; "Available Physical Memory:" has 26 and gets its single blank.
    line.resize(std::max(line.size() + 1, kValueColumn), ' ');
    return line + value;
}

// The name becomes a path component below the sessions folder. Letters, digits and "_" alone keep
// it one: "../x" is turned down here.
bool IsSessionName(std::string_view name)
{
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

bool IsRemoteLoginSession(const std::filesystem::path& root, const std::string& session)
{
    if (!IsSessionName(session))
        return false;
    std::ifstream state(BelowRoot(root, "run/systemd/sessions") / session);
    std::string line;
    while (std::getline(state, line)) {
        // The whole line has to match. A session file that is missing or unreadable yields no
        // lines and so counts as not remote.
        if (line == "REMOTE=1")
            return true;
    }
    return false;
}

// The login session whose scope ("/session-<id>.scope") holds the process, as logind places it.
std::optional<std::string> SessionOfCgroups(const std::filesystem::path& file)
{
    static constexpr std::string_view kPrefix = "/session-";
    static constexpr std::string_view kSuffix = ".scope";
    std::ifstream in(file);
    std::string line;
    for (ELineRead read; (read = ReadBoundedLine(in, line, 4096)) != ELineRead::End;) {
        if (read == ELineRead::TooLong)
            return std::nullopt;
        // "0::/user.slice/user-1000.slice/session-3.scope" gives "3". A line without the prefix,
        // or without the suffix after it, is passed over and the next one tried.
        const std::size_t start = line.find(kPrefix);
        if (start == std::string::npos)
            continue;
        const std::size_t first = start + kPrefix.size();
        const std::size_t end = line.find(kSuffix, first);
        if (end != std::string::npos)
            return line.substr(first, end - first);
    }
    return std::nullopt;
}

// The number of processors in a kernel CPU list ("0-3,6,8-9" is 7); empty when malformed.
std::optional<int> CountCpuList(std::string_view list)
{
    // Takes a number off the front of text, which it shortens through the reference. from_chars
    // accepts a minus sign, hence the test for negative values. The upper bound also keeps the sum
    // within an int for a line of the length ReadFirstLine allows.
    const auto number = [](std::string_view& text) -> std::optional<long> {
        long value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || value < 0 || value > 65535)
            return std::nullopt;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        return value;
    };
    long count = 0;
    while (!list.empty()) {
        const std::optional<long> first = number(list);
        if (!first)
            return std::nullopt;
        long last = *first;
        if (!list.empty() && list.front() == '-') {
            list.remove_prefix(1);
            const std::optional<long> to = number(list);
            if (!to || *to < *first)
                return std::nullopt;
            last = *to;
        }
        // Both ends belong to the range: "0-3,6,8-9" adds 4, 1 and 2. A single number has last
        // equal to first and adds 1.
        count += last - *first + 1;
        if (!list.empty()) {
            // Only a comma with something behind it may follow, so "0-3," and "0-3 4" are
            // malformed.
            if (list.front() != ',' || list.size() == 1)
                return std::nullopt;
            list.remove_prefix(1);
        }
    }
    // An empty list never enters the loop and is reported as malformed, not as zero processors.
    return count > 0 ? std::optional<int>(static_cast<int>(count)) : std::nullopt;
}

} // namespace

std::optional<std::string> ProcessEnvironment(const std::string& strName)
{
    const char* value = std::getenv(strName.c_str());
    if (value == nullptr)
        return std::nullopt;
    // A variable set to nothing gives an empty string, distinct from an unset one. The text is
    // copied because a later change of the environment may invalidate getenv's pointer.
    return std::string(value);
}

// Neither pointer may be null: the accessors and methods dereference them without a test.
LinuxSystemFacts::LinuxSystemFacts(std::filesystem::path root, std::shared_ptr<IOsFacts> pOsFacts,
                                   std::shared_ptr<IProcessor> pProcessor, EnvironmentLookup environment)
    : m_Root(std::move(root)), m_pOsFacts(std::move(pOsFacts)), m_pProcessor(std::move(pProcessor)),
      m_Environment(std::move(environment))
{}

// The same eleven lines come back in the same order whatever can be read; a missing value shows as
// "N/A" and does not drop its line.
std::vector<std::string> LinuxSystemFacts::SystemInformation() const
{
    const std::optional<STKernelInfo> kernel = m_pOsFacts->ReadKernelInfo();
    const std::optional<STOsRelease> release = m_pOsFacts->ReadOsRelease();
    const auto dmi = [this](std::string_view name) {
        return ReadFirstLine(BelowRoot(m_Root, "sys/class/dmi/id") / name);
    };

    // Vendor "V", version "1.2" and date "D" give "V 1.2, D". Version and date are appended even
    // when the vendor is unknown.
    std::string bios = OrUnknown(dmi("bios_vendor"));
    if (const auto version = dmi("bios_version"))
        bios += " " + *version;
    if (const auto date = dmi("bios_date"))
        bios += ", " + *date;

    const std::optional<std::uint64_t> bootTime = NumberAfterKey(BelowRoot(m_Root, "proc/stat"), "btime ");
    const STMemoryQuery memory = Memory();
    const auto megabytes = [&](std::uint64_t bytes) {
        // The shift divides by 1048576 and drops the remainder: 16318480 KiB, as bytes, shows as
        // 15936 MB.
        return memory.bRead ? std::to_string(bytes >> 20) + " MB" : std::string(kUnknown);
    };

    return {
        Labelled("Host Name", kernel ? OrUnknown(kernel->strNodeName) : kUnknown),
        Labelled("OS Name", release ? OrUnknown(release->strPrettyName) : kUnknown),
        Labelled("OS Version", kernel ? OrUnknown(kernel->strRelease + " " + kernel->strVersion) : kUnknown),
        Labelled("System Manufacturer", OrUnknown(dmi("sys_vendor"))),
        Labelled("System Model", OrUnknown(dmi("product_name"))),
        Labelled("System Type", kernel ? OrUnknown(kernel->strMachine) : kUnknown),
        Labelled("BIOS Version", bios),
        Labelled("System Boot Time", bootTime ? FormatUtc(static_cast<std::time_t>(*bootTime)) : std::string(kUnknown)),
        Labelled("Time Zone", DescribeTimeZone(m_Root, m_Environment("TZ"), m_Environment("TZDIR"))),
        Labelled("Total Physical Memory", megabytes(memory.nTotalBytes)),
        Labelled("Available Physical Memory", megabytes(memory.nAvailableBytes)),
    };
}

std::optional<std::string> LinuxSystemFacts::EnvironmentVariable(const std::string& strName) const
{
    return m_Environment(strName);
}

// Asks for permission without writing anything; a missing folder or any other error answers false.
bool LinuxSystemFacts::MayWriteSystemConfiguration() const
{
    // The effective user decides, as it would for a write that the run itself attempted.
    return faccessat(AT_FDCWD, BelowRoot(m_Root, "etc").c_str(), W_OK, AT_EACCESS) == 0;
}

std::optional<STOsVersionRecord> LinuxSystemFacts::VersionRecord() const
{
    const std::optional<STKernelInfo> kernel = m_pOsFacts->ReadKernelInfo();
    if (!kernel)
        return std::nullopt;
    const std::optional<STFileVersion> version = ParseVersionText(kernel->strRelease);
    if (!version)
        return std::nullopt;

    STOsVersionRecord record;
    record.nMajor = static_cast<std::uint32_t>(version->nMajor);
    record.nMinor = static_cast<std::uint32_t>(version->nMinor);
    record.nBuild = static_cast<std::uint32_t>(version->nBuild);
    record.strServicePack = kernel->strVersion;
    record.nProductType = 1; // a workstation: Linux makes no server edition
    return record;
}

STMemoryQuery LinuxSystemFacts::Memory() const
{
    STMemoryQuery query;
    const std::filesystem::path file = BelowRoot(m_Root, "proc/meminfo");
    // The stream reports just that opening failed, so the reason is taken from errno. Clearing it
    // first keeps an older error from being read as this one, and ENOENT steps in when none was
    // set.
    errno = 0;
    std::ifstream probe(file);
    if (!probe) {
        query.nError = static_cast<int>(WinErrorFromErrno(errno != 0 ? errno : ENOENT));
        return query;
    }
    const std::optional<std::uint64_t> totalKiB = NumberAfterKey(file, "MemTotal:");
    const std::optional<std::uint64_t> availableKiB = NumberAfterKey(file, "MemAvailable:");
    // The largest KiB count whose product with 1024 still fits 64 bits; anything above would wrap
    // to a small amount of memory.
    constexpr std::uint64_t kMaxKiB = UINT64_MAX / 1024;
    if (!totalKiB || !availableKiB || *totalKiB > kMaxKiB || *availableKiB > kMaxKiB) {
        query.nError = static_cast<int>(WinError::kInvalidData);
        return query;
    }
    // Set once both values have passed, so a query marked as read is complete.
    query.bRead = true;
    query.nTotalBytes = *totalKiB * 1024;
    query.nAvailableBytes = *availableKiB * 1024;
    return query;
}

std::optional<int> LinuxSystemFacts::OnlineProcessorCount() const
{
    const std::optional<std::string> list = ReadFirstLine(BelowRoot(m_Root, "sys/devices/system/cpu/online"));
    if (!list)
        return std::nullopt;
    return CountCpuList(*list);
}

bool LinuxSystemFacts::IsRemoteSession() const
{
    for (const char* name : {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY", "XRDP_SESSION"}) {
        // Being set is enough, even to an empty value.
        if (m_Environment(name))
            return true;
    }
    // A login session that logind itself records as remote (e.g. started by a remote display
    // manager): the one the environment names, and the one the process belongs to, which sudo
    // keeps while it clears the environment.
    const std::optional<std::string> session = m_Environment("XDG_SESSION_ID");
    // A negative answer does not end the search, since the variable may be stale or name another
    // session than the process's own.
    if (session && IsRemoteLoginSession(m_Root, *session))
        return true;
    const std::optional<std::string> own = SessionOfCgroups(BelowRoot(m_Root, "proc/self/cgroup"));
    return own && IsRemoteLoginSession(m_Root, *own);
}

std::shared_ptr<ISystemFacts> CreateLinuxSystemFacts(std::filesystem::path root)
{
    // Must come before the next statement, which moves root away.
    std::shared_ptr<IOsFacts> pOsFacts = CreateLinuxOsFacts(root);
    return std::make_shared<LinuxSystemFacts>(std::move(root), std::move(pOsFacts), CreateLinuxProcessor());
}
