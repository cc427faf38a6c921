#include "platform/linux/SystemFactsTimeZone.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string_view>
#include <system_error>

#include "platform/linux/SystemFactsFiles.h"

namespace {

constexpr std::string_view kZoneFolder = "/usr/share/zoneinfo";
constexpr const char* kUtc = "UTC";

// A zone file's name as the zone database spells it ("Europe/Berlin" for ".../zoneinfo/Europe/Berlin").
std::string ZoneName(const std::string& path)
{
    static constexpr std::string_view kMarker = "zoneinfo/";
    const std::size_t nPos = path.rfind(kMarker);
    return nPos == std::string::npos ? path : path.substr(nPos + kMarker.size());
}

// The zone the C library takes without TZ: the file /etc/localtime, named by the link into the zone
// database; /etc/timezone names it where /etc/localtime is a copy.
std::optional<std::string> SystemZone(const std::filesystem::path& root)
{
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(BelowRoot(root, "etc/localtime"), error).string();
    if (!error && target.find("zoneinfo/") != std::string::npos)
        return ZoneName(target);
    std::string named = ReadFirstLine(BelowRoot(root, "etc/timezone")).value_or("");
    if (named.empty())
        return std::nullopt;
    return named;
}

bool IsZoneFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, sizeof magic) && std::string_view(magic, sizeof magic) == "TZif";
}

// The start of a POSIX rule as the C library accepts it: a name of three or more letters (or a
// quoted "<...>" one) and an offset that begins with a sign or a digit ("CET-1CEST", "<+0330>-3:30").
bool IsPosixRule(std::string_view rule)
{
    const auto isAlpha = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    std::size_t nEnd = 0;
    if (rule.starts_with('<')) {
        nEnd = rule.find('>');
        if (nEnd == std::string_view::npos || nEnd < 4)
            return false;
        const std::string_view name = rule.substr(1, nEnd - 1);
        if (!std::all_of(name.begin(), name.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-';
            }))
            return false;
        ++nEnd;
    } else {
        nEnd = static_cast<std::size_t>(std::find_if_not(rule.begin(), rule.end(), isAlpha) - rule.begin());
        if (nEnd < 3)
            return false;
    }
    rule.remove_prefix(nEnd);
    if (rule.starts_with('+') || rule.starts_with('-'))
        rule.remove_prefix(1);
    return !rule.empty() && std::isdigit(static_cast<unsigned char>(rule.front())) != 0;
}

} // namespace

std::string DescribeTimeZone(const std::filesystem::path& root, const std::optional<std::string>& tz,
                             const std::optional<std::string>& tzDir)
{
    const std::optional<std::string> system = SystemZone(root);
    const std::string systemText = system.value_or("N/A");
    if (!tz)
        return systemText;

    // The C library drops a leading colon and reads an empty TZ as UTC.
    std::string value = tz->starts_with(':') ? tz->substr(1) : *tz;
    std::string zone = kUtc;
    std::string remark;
    if (!value.empty()) {
        const std::string folder = tzDir && !tzDir->empty() ? *tzDir : std::string(kZoneFolder);
        const std::string file = value.starts_with('/') ? value : folder + "/" + value;
        if (IsZoneFile(BelowRoot(root, file)))
            zone = ZoneName(value);
        else if (IsPosixRule(value))
            zone = value;
        else if (value != kUtc)
            // Neither a zone file nor a rule: the C library keeps UTC.
            remark = "TZ \"" + value + "\" unknown, ";
    }
    if (zone == systemText && remark.empty())
        return zone;
    return zone + " (" + remark + "system: " + systemText + ")";
}
