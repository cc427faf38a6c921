/*
 * Answers questions about the running Linux system: its distribution, its kernel, the path of this
 * executable and the version of a given file. The distribution comes from a key=value file below a
 * root folder, while the other answers ignore that root. A file's version is taken from the module
 * information of a kernel module or else from the file name of a shared object, and both texts go
 * through the same parser. An answer that can't be obtained comes back as an empty optional.
 * Nothing is cached, so each call reads the system anew.
 */
#include "platform/OsFacts.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>
#include <vector>

#include "platform/ElfSections.h"

namespace {

// One os-release value: quotes removed, backslash escapes inside double quotes resolved.
std::string UnquoteValue(const std::string& strRaw)
{
    // The size check keeps a lone quote from counting as both opening and closing one. Text
    // without a matching pair is returned unchanged.
    if (strRaw.size() >= 2 && (strRaw.front() == '"' || strRaw.front() == '\'') && strRaw.back() == strRaw.front()) {
        const bool bDouble = strRaw.front() == '"';
        std::string strValue;
        for (std::size_t i = 1; i + 1 < strRaw.size(); ++i) {
            // A backslash directly before the closing quote has nothing to escape and stays:
            // "a\"b" becomes a"b, but "a\" becomes a\.
            if (bDouble && strRaw[i] == '\\' && i + 2 < strRaw.size()) {
                ++i;
            }
            strValue += strRaw[i];
        }
        return strValue;
    }
    return strRaw;
}

// Empty only when the file can't be opened; a file without usable lines gives an empty map. The
// split is at the first equals sign, so a value may contain more of them, and a repeated key keeps
// its last value.
std::optional<std::map<std::string, std::string>> ReadKeyValueFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::map<std::string, std::string> values;
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (strLine.empty() || strLine.front() == '#') {
            continue;
        }
        const std::size_t nEquals = strLine.find('=');
        if (nEquals == std::string::npos || nEquals == 0) {
            continue;
        }
        values[strLine.substr(0, nEquals)] = UnquoteValue(strLine.substr(nEquals + 1));
    }
    return values;
}

// "libfoo.so.2.19.0" gives "2.19.0"; empty when the name carries no version.
std::string SharedObjectVersionText(const std::string& strFileName)
{
    const std::size_t nPos = strFileName.rfind(".so.");
    return nPos == std::string::npos ? std::string() : strFileName.substr(nPos + 4);
}

class ClLinuxOsFacts final : public IOsFacts
{
public:
    explicit ClLinuxOsFacts(std::filesystem::path root) : m_root(std::move(root)) {}

    std::optional<STOsRelease> ReadOsRelease() override
    {
        auto values = ReadKeyValueFile(m_root / "etc/os-release");
        // The second place is tried only when the first can't be opened, not when it lacks some
        // keys.
        if (!values) {
            values = ReadKeyValueFile(m_root / "usr/lib/os-release");
        }
        if (!values) {
            return std::nullopt;
        }
        STOsRelease release;
        // Indexing the map yields an empty string for a key the file doesn't have.
        release.strName = (*values)["NAME"];
        release.strPrettyName = (*values)["PRETTY_NAME"];
        release.strId = (*values)["ID"];
        release.strVersionId = (*values)["VERSION_ID"];
        release.strVersion = (*values)["VERSION"];
        return release;
    }

    std::optional<STKernelInfo> ReadKernelInfo() override
    {
        utsname names{};
        if (uname(&names) != 0) {
            return std::nullopt;
        }
        return STKernelInfo{names.sysname, names.nodename, names.release, names.version, names.machine};
    }

    std::optional<std::string> ExecutablePath() override
    {
        std::error_code error;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) {
            return std::nullopt;
        }
        return self.string();
    }

    std::optional<STFileVersion> ReadFileVersion(const std::string& strPath) override
    {
        std::error_code error;
        // Links are resolved first because the name behind them carries the fuller version:
        // libfoo.so.2 may lead to libfoo.so.2.19.0.
        const std::filesystem::path real = std::filesystem::canonical(strPath, error);
        if (error || !std::filesystem::is_regular_file(real, error)) {
            return std::nullopt;
        }
        const std::optional<std::vector<unsigned char>> modinfo = ReadElfSection(real, ".modinfo");
        // Once this section is found it decides alone: without a version entry the result is
        // empty, and the file name is not tried.
        if (modinfo) {
            return ModuleVersion(*modinfo);
        }
        if (!IsElfFile(real)) {
            return std::nullopt;
        }
        return ParseVersionText(SharedObjectVersionText(real.filename().string()));
    }

private:
    static std::optional<STFileVersion> ModuleVersion(const std::vector<unsigned char>& modinfo)
    {
        static constexpr char kKey[] = "version=";
        std::size_t nStart = 0;
        while (nStart < modinfo.size()) {
            const auto* pEntry = reinterpret_cast<const char*>(modinfo.data() + nStart);
            const void* pEnd = std::memchr(pEntry, '\0', modinfo.size() - nStart);
            // The section holds NUL-terminated entries; a last one without its NUL runs to the
            // section's end.
            const std::size_t nLength = pEnd != nullptr
                                            ? static_cast<std::size_t>(static_cast<const char*>(pEnd) - pEntry)
                                            : modinfo.size() - nStart;
            const std::string_view entry(pEntry, nLength);
            // Only the start of an entry is compared, so srcversion= doesn't match.
            if (entry.starts_with(kKey)) {
                return ParseVersionText(std::string(entry.substr(sizeof kKey - 1)));
            }
            nStart += nLength + 1;
        }
        return std::nullopt;
    }

    std::filesystem::path m_root;
};

} // namespace

// Reads up to four dot-separated numbers from the start and ignores what follows; missing parts
// are 0. "5.15.0-91" gives 5, 15, 0, 0, and text that doesn't begin with a digit gives none.
std::optional<STFileVersion> ParseVersionText(const std::string& strText)
{
    int parts[4] = {0, 0, 0, 0};
    std::size_t nPos = 0;
    int nPart = 0;
    for (; nPart < 4; ++nPart) {
        if (nPos >= strText.size() || strText[nPos] < '0' || strText[nPos] > '9') {
            break;
        }
        long long nValue = 0;
        while (nPos < strText.size() && strText[nPos] >= '0' && strText[nPos] <= '9') {
            // Capping after each digit keeps a long run of digits from overflowing, and the result
            // fits an int.
            nValue = std::min<long long>(nValue * 10 + (strText[nPos] - '0'), 0x7FFFFFFF);
            ++nPos;
        }
        parts[nPart] = static_cast<int>(nValue);
        if (nPos >= strText.size() || strText[nPos] != '.') {
            // The break skips the loop's own increment, so the part just read is counted here;
            // otherwise "7" would end with a count of 0 and be rejected.
            ++nPart;
            break;
        }
        ++nPos;
    }
    if (nPart == 0) {
        return std::nullopt;
    }
    return STFileVersion{parts[0], parts[1], parts[2], parts[3]};
}

std::shared_ptr<IOsFacts> CreateLinuxOsFacts(std::filesystem::path root)
{
    return std::make_shared<ClLinuxOsFacts>(std::move(root));
}
