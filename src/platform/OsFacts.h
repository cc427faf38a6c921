#pragma once

// Facts about the running operating system and about files on it that the system report and the
// version readers need: the os-release record, the kernel's uname, the executable's path and the
// version of a shared object or kernel module.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// The fields of /etc/os-release (falling back to /usr/lib/os-release) that the report uses.
struct STOsRelease
{
    std::string strName;       // NAME
    std::string strPrettyName; // PRETTY_NAME
    std::string strId;         // ID
    std::string strVersionId;  // VERSION_ID
    std::string strVersion;    // VERSION
};

struct STKernelInfo
{
    std::string strSysName;  // "Linux"
    std::string strNodeName; // host name
    std::string strRelease;  // kernel release, e.g. "6.1.0-18-amd64"
    std::string strVersion;  // kernel build text
    std::string strMachine;  // "x86_64"
};

// A four-part version; a part the source does not give is 0.
struct STFileVersion
{
    int nMajor = 0;
    int nMinor = 0;
    int nBuild = 0;
    int nRevision = 0;
};

class IOsFacts
{
public:
    virtual ~IOsFacts() = default;

    virtual std::optional<STOsRelease> ReadOsRelease() = 0;
    virtual std::optional<STKernelInfo> ReadKernelInfo() = 0;
    virtual std::optional<std::string> ExecutablePath() = 0;
    // The version a file carries:
    //  - an ELF shared object: the numbers after ".so." in its real file name, symbolic links
    //    followed (libfoo.so -> libfoo.so.2.19.0 gives 2.19.0.0);
    //  - a kernel module (.ko): the "version=" entry of its .modinfo section;
    // nullopt when the file has none or cannot be read.
    virtual std::optional<STFileVersion> ReadFileVersion(const std::string& strPath) = 0;
};

// Readers of system files look below strRoot ("/" on a real system, a fixture tree in tests);
// uname and the executable path always come from the running system.
std::shared_ptr<IOsFacts> CreateLinuxOsFacts(std::filesystem::path root = "/");

// Parses the leading dotted decimal numbers of a version text ("2.19.0.2414", "1.2.3-k" gives
// 1.2.3.0); nullopt when the text does not begin with a number.
std::optional<STFileVersion> ParseVersionText(const std::string& strText);
