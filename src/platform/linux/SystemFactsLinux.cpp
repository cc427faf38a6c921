#include "platform/linux/SystemFactsLinux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/SystemError.h"
#include "platform/linux/SystemFactsFiles.h"

namespace {

constexpr const char* kUnknown = "N/A";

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
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::istringstream fields(line.substr(key.size()));
        std::uint64_t value = 0;
        if (fields >> value)
            return value;
        return std::nullopt;
    }
    return std::nullopt;
}

std::string FormatUtc(std::time_t seconds)
{
    std::tm parts{};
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
    line.resize(std::max(line.size() + 1, kValueColumn), ' ');
    return line + value;
}

} // namespace

std::optional<std::string> ProcessEnvironment(const std::string& strName)
{
    const char* value = std::getenv(strName.c_str());
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

LinuxSystemFacts::LinuxSystemFacts(std::filesystem::path root, std::shared_ptr<IOsFacts> pOsFacts,
                                   std::shared_ptr<IProcessor> pProcessor, EnvironmentLookup environment)
    : m_Root(std::move(root)), m_pOsFacts(std::move(pOsFacts)), m_pProcessor(std::move(pProcessor)),
      m_Environment(std::move(environment))
{}

std::vector<std::string> LinuxSystemFacts::SystemInformation() const
{
    const std::optional<STKernelInfo> kernel = m_pOsFacts->ReadKernelInfo();
    const std::optional<STOsRelease> release = m_pOsFacts->ReadOsRelease();
    const auto dmi = [this](std::string_view name) {
        return ReadFirstLine(BelowRoot(m_Root, "sys/class/dmi/id") / name);
    };

    std::string bios = OrUnknown(dmi("bios_vendor"));
    if (const auto version = dmi("bios_version"))
        bios += " " + *version;
    if (const auto date = dmi("bios_date"))
        bios += ", " + *date;

    std::optional<std::string> timeZone = ReadFirstLine(BelowRoot(m_Root, "etc/timezone"));
    if (!timeZone) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(BelowRoot(m_Root, "etc/localtime"), error);
        const std::size_t zoneinfo = target.find("zoneinfo/");
        if (!error && zoneinfo != std::string::npos)
            timeZone = target.substr(zoneinfo + 9);
    }

    const std::optional<std::uint64_t> bootTime = NumberAfterKey(BelowRoot(m_Root, "proc/stat"), "btime ");
    const STMemoryQuery memory = Memory();
    const auto megabytes = [&](std::uint64_t bytes) {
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
        Labelled("Time Zone", OrUnknown(timeZone)),
        Labelled("Total Physical Memory", megabytes(memory.nTotalBytes)),
        Labelled("Available Physical Memory", megabytes(memory.nAvailableBytes)),
    };
}

std::optional<std::string> LinuxSystemFacts::EnvironmentVariable(const std::string& strName) const
{
    return m_Environment(strName);
}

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
    errno = 0;
    std::ifstream probe(file);
    if (!probe) {
        query.nError = static_cast<int>(WinErrorFromErrno(errno != 0 ? errno : ENOENT));
        return query;
    }
    const std::optional<std::uint64_t> totalKiB = NumberAfterKey(file, "MemTotal:");
    const std::optional<std::uint64_t> availableKiB = NumberAfterKey(file, "MemAvailable:");
    constexpr std::uint64_t kMaxKiB = UINT64_MAX / 1024;
    if (!totalKiB || !availableKiB || *totalKiB > kMaxKiB || *availableKiB > kMaxKiB) {
        query.nError = static_cast<int>(WinError::kInvalidData);
        return query;
    }
    query.bRead = true;
    query.nTotalBytes = *totalKiB * 1024;
    query.nAvailableBytes = *availableKiB * 1024;
    return query;
}

bool LinuxSystemFacts::IsRemoteSession() const
{
    for (const char* name : {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY", "XRDP_SESSION"}) {
        if (m_Environment(name))
            return true;
    }
    // A login session that logind itself records as remote (e.g. started by a remote display manager).
    const std::optional<std::string> session = m_Environment("XDG_SESSION_ID");
    if (!session || session->empty() || session->find('/') != std::string::npos || *session == "." || *session == "..")
        return false;
    std::ifstream state(BelowRoot(m_Root, "run/systemd/sessions") / *session);
    std::string line;
    while (std::getline(state, line)) {
        if (line == "REMOTE=1")
            return true;
    }
    return false;
}

std::shared_ptr<ISystemFacts> CreateLinuxSystemFacts(std::filesystem::path root)
{
    std::shared_ptr<IOsFacts> pOsFacts = CreateLinuxOsFacts(root);
    return std::make_shared<LinuxSystemFacts>(std::move(root), std::move(pOsFacts), CreateLinuxProcessor());
}
