/*
 * Reports installed packages, the running kernel with its modules, the version of the USB library
 * and a few folders and their identities. InstalledPackages parses the dpkg status file record by
 * record. LoadedDrivers joins module names from proc/modules with paths from modules.dep and
 * versions from sys/module, using ModuleKey as the common spelling, and the kernel release from
 * m_pOsFacts selects the module folder. The object holds just the root and the m_pOsFacts pointer,
 * so each call reads the files afresh; UsbLibraryVersion goes further and loads the library into
 * the process to ask it.
 */
#include "platform/linux/SystemFactsSoftwareLinux.h"

#include <dlfcn.h>
#include <libusb.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/linux/SystemFactsFiles.h"

namespace {

// Longer lines than this are no package database or module list of ours, and are refused.
constexpr std::size_t kMaxLine = 1 << 20;

// One record of the status file, ended by an empty line or the end of the file.
struct STStanza
{
    // The std::less<> comparator lets Field search with a string_view without building a string.
    std::map<std::string, std::string, std::less<>> fields;
    // Empty until the record's first field is seen, which is how a continuation line with nothing
    // to continue is recognised.
    std::string lastField;
};

// Status holds three words and the third decides: "install ok installed" and "hold ok installed"
// count, "deinstall ok config-files" does not. With fewer words state stays empty and the package
// is left out.
bool IsInstalled(const STStanza& stanza)
{
    const auto status = stanza.fields.find("Status");
    if (status == stanza.fields.end())
        return false;
    std::istringstream words(status->second);
    std::string want, flag, state;
    words >> want >> flag >> state;
    return state == "installed";
}

std::optional<std::string> Field(const STStanza& stanza, std::string_view name)
{
    const auto field = stanza.fields.find(name);
    if (field == stanza.fields.end())
        return std::nullopt;
    return field->second;
}

std::string Trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// Runs at each empty line and once more at the end of the file, so it has to ignore a record
// without fields; several empty lines in a row then add nothing.
void AddPackage(const STStanza& stanza, std::vector<STInstalledPackage>& packages)
{
    if (stanza.fields.empty() || !IsInstalled(stanza))
        return;
    STInstalledPackage package;
    package.strPublisher = Field(stanza, "Maintainer");
    package.strVersion = Field(stanza, "Version");
    // The synopsis is the product's readable name; the package name stands in when there is none.
    package.strName = Field(stanza, "Description");
    if (!package.strName || package.strName->empty())
        package.strName = Field(stanza, "Package");
    packages.push_back(std::move(package));
}

// "kernel/drivers/usb/core/usbcore.ko.xz" -> "usbcore.ko"
std::string ModuleFileName(const std::string& relativePath)
{
    std::string name = std::filesystem::path(relativePath).filename().string();
    const std::size_t ko = name.rfind(".ko");
    // Cutting behind ".ko" drops a compression suffix; a name without ".ko" is kept whole.
    if (ko != std::string::npos)
        name.resize(ko + 3);
    return name;
}

// The kernel treats "-" and "_" in module names alike and lists them with "_".
std::string ModuleKey(std::string name)
{
    // "snd-hda-intel.ko.xz" becomes "snd_hda_intel", so file names and the kernel's own names meet
    // under one key.
    const std::size_t ko = name.rfind(".ko");
    if (ko != std::string::npos)
        name.resize(ko);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// Names that pass are used as folder names below sys/module, so "/" and "." must not occur in
// them.
bool IsModuleName(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// Module key -> path relative to the kernel's module folder, from its modules.dep index.
std::map<std::string, std::string> ReadModuleIndex(const std::filesystem::path& file)
{
    std::map<std::string, std::string> index;
    std::ifstream in(file);
    std::string line;
    for (ELineRead read; (read = ReadBoundedLine(in, line, kMaxLine)) != ELineRead::End;) {
        // Entries read so far are kept. A module missing from the index still gets listed, by name
        // and without a path.
        if (read == ELineRead::TooLong)
            break;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            continue;
        // "kernel/fs/fat/vfat.ko: kernel/fs/fat/fat.ko" is stored as "vfat" with the path before
        // the colon; the dependencies behind it are not used.
        const std::string relative = line.substr(0, colon);
        // emplace keeps the first path when two files share a key.
        index.emplace(ModuleKey(std::filesystem::path(relative).filename().string()), relative);
    }
    return index;
}

// Whether the kernel's list of built-in modules names the module.
bool ListedAsBuiltIn(const std::filesystem::path& file, const std::string& key)
{
    std::ifstream in(file);
    std::string line;
    for (ELineRead read; (read = ReadBoundedLine(in, line, kMaxLine)) != ELineRead::End;) {
        if (read == ELineRead::TooLong)
            return false;
        // The list holds paths, so each line is cut down to the same key form as the name sought.
        if (ModuleKey(std::filesystem::path(line).filename().string()) == key)
            return true;
    }
    return false;
}

// Lets a unique_ptr close the library on every way out; a null handle never reaches it.
struct ClLibraryCloser
{
    void operator()(void* pHandle) const { dlclose(pHandle); }
};

} // namespace

LinuxSoftwareFacts::LinuxSoftwareFacts(std::filesystem::path root, std::shared_ptr<IOsFacts> pOsFacts)
    : m_Root(std::move(root)), m_pOsFacts(std::move(pOsFacts))
{}

// On an error strError is set and the packages parsed up to then stay in the list, so a caller
// must look at strError before taking the list as complete.
STPackageList LinuxSoftwareFacts::InstalledPackages() const
{
    STPackageList list;
    const std::filesystem::path file = BelowRoot(m_Root, "var/lib/dpkg/status");
    std::ifstream in(file);
    if (!in) {
        list.strError = "Unable to read the package status file " + file.string();
        return list;
    }

    STStanza stanza;
    std::string line;
    std::size_t nLine = 0;
    for (ELineRead read; (read = ReadBoundedLine(in, line, kMaxLine)) != ELineRead::End;) {
        ++nLine;
        // Captures by reference, so the message carries the line number current when it is called.
        const auto broken = [&](std::string_view why) {
            list.strError = "Broken package status file " + file.string() + " at line " + std::to_string(nLine) + ": " +
                            std::string(why);
        };
        if (read == ELineRead::TooLong) {
            broken("line too long");
            return list;
        }
        // With CR LF line ends a blank line arrives as a lone "\r"; without this it would not end
        // the record.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty()) {
            AddPackage(stanza, list.packages);
            // Clears lastField along with the fields, so a new record cannot begin with a
            // continuation line.
            stanza = {};
            continue;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            // Continuation lines belong to multi-line fields; only the first line names a product.
            if (stanza.lastField.empty()) {
                broken("continuation without a field");
                return list;
            }
            continue;
        }
        // The first colon divides name and value, so a version with an epoch survives: "Version:
        // 1:2.0" gives "1:2.0".
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            broken("line without a field name");
            return list;
        }
        stanza.lastField = line.substr(0, colon);
        // A field that occurs twice in a record keeps its last value.
        stanza.fields[stanza.lastField] = Trimmed(std::string_view(line).substr(colon + 1));
    }
    // The last record may end with the file instead of an empty line.
    AddPackage(stanza, list.packages);
    // ReadBoundedLine answers End for a read error as well as for the end of the file; the
    // stream's state tells them apart.
    if (in.bad())
        list.strError = "Unable to read the package status file " + file.string();
    return list;
}

std::optional<std::vector<STLoadedDriver>> LinuxSoftwareFacts::LoadedDrivers() const
{
    const std::optional<STKernelInfo> kernel = m_pOsFacts->ReadKernelInfo();
    // The release becomes part of the folder and file names below, so it must be a single,
    // non-empty path component.
    if (!kernel || kernel->strRelease.empty() || kernel->strRelease.find('/') != std::string::npos)
        return std::nullopt;

    // A kernel built without loadable modules has no module list at all; any other trouble with the
    // list means it cannot be read. The kernel lists the newest module first.
    std::vector<std::string> names;
    const std::filesystem::path list = BelowRoot(m_Root, "proc/modules");
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(list, error);
    if (status.type() != std::filesystem::file_type::not_found) {
        std::ifstream in(list);
        if (!std::filesystem::is_regular_file(status) || !in)
            return std::nullopt;
        std::string line;
        for (ELineRead read; (read = ReadBoundedLine(in, line, kMaxLine)) != ELineRead::End;) {
            if (read == ELineRead::TooLong)
                return std::nullopt;
            // "usbcore 348160 4 xhci_hcd" gives "usbcore"; a line without a blank is taken whole.
            const std::string name = line.substr(0, line.find(' '));
            if (IsModuleName(name))
                names.push_back(name);
        }
        if (in.bad())
            return std::nullopt;
    }
    // Turns the order into oldest first, to follow the kernel image that leads the result.
    std::reverse(names.begin(), names.end());

    const std::filesystem::path moduleFolder = BelowRoot(m_Root, "lib/modules") / kernel->strRelease;
    const std::map<std::string, std::string> index = ReadModuleIndex(moduleFolder / "modules.dep");

    std::vector<STLoadedDriver> drivers;
    const std::filesystem::path image = BelowRoot(m_Root, "boot") / ("vmlinuz-" + kernel->strRelease);
    const bool bImage = std::filesystem::exists(image, error);
    // The kernel itself is listed even when its image is not found, with an empty path, so a
    // successful result is never empty.
    drivers.push_back({"vmlinuz-" + kernel->strRelease, bImage ? image.string() : std::string(), kernel->strRelease});
    for (const std::string& name : names) {
        STLoadedDriver driver;
        const auto entry = index.find(ModuleKey(name));
        if (entry != index.end()) {
            driver.strName = ModuleFileName(entry->second);
            driver.strPath = (moduleFolder / entry->second).string();
        } else {
            driver.strName = name + ".ko";
        }
        // A module that publishes no version gets an empty one.
        driver.strVersion = ReadFirstLine(BelowRoot(m_Root, "sys/module") / name / "version").value_or("");
        drivers.push_back(std::move(driver));
    }
    return drivers;
}

// Empty for a name that is no module name or a module not found to be built in. Otherwise the
// result is the module's own version or, when it has none, the kernel release.
std::optional<std::string> LinuxSoftwareFacts::BuiltInModuleVersion(const std::string& strModule) const
{
    const std::optional<STKernelInfo> kernel = m_pOsFacts->ReadKernelInfo();
    if (!IsModuleName(strModule) || !kernel || kernel->strRelease.find('/') != std::string::npos)
        return std::nullopt;
    // sys/module spells its folders with "_", so the key serves as the folder name as well as for
    // the comparison with the list.
    const std::string key = ModuleKey(strModule);
    // A loaded module has an init state; a built-in one shows its folder (for its parameters)
    // without one, or is named in the kernel's list of built-in modules.
    const std::filesystem::path folder = BelowRoot(m_Root, "sys/module") / key;
    std::error_code error;
    const bool bSysfs =
        std::filesystem::is_directory(folder, error) && !std::filesystem::exists(folder / "initstate", error);
    // The list is read just when sys/module does not settle it, as for a built-in module that has
    // no folder there.
    if (!bSysfs && !ListedAsBuiltIn(BelowRoot(m_Root, "lib/modules") / kernel->strRelease / "modules.builtin", key))
        return std::nullopt;
    const std::optional<std::string> own = ReadFirstLine(folder / "version");
    return own && !own->empty() ? *own : kernel->strRelease;
}

// The folder follows the architecture the program is built for, not the running kernel's: a 32-bit
// x86 build looks in the i386 folder on a 64-bit system too.
std::filesystem::path LinuxSoftwareFacts::UsbLibraryPath() const
{
#if defined(__x86_64__)
    constexpr const char* kLibraryFolder = "usr/lib/x86_64-linux-gnu";
#elif defined(__aarch64__)
    constexpr const char* kLibraryFolder = "usr/lib/aarch64-linux-gnu";
#elif defined(__i386__)
    constexpr const char* kLibraryFolder = "usr/lib/i386-linux-gnu";
#else
    constexpr const char* kLibraryFolder = "usr/lib";
#endif
    return BelowRoot(m_Root, kLibraryFolder) / "libusb-1.0.so.0";
}

std::string LinuxSoftwareFacts::UsbLibraryVersion() const
{
    // RTLD_LOCAL keeps the library's symbols from serving later loads. The version data lies
    // inside the library, so it has to be formatted before this handle closes at the return.
    const std::unique_ptr<void, ClLibraryCloser> library(dlopen(UsbLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library)
        return {};
    using VersionCall = decltype(&libusb_get_version);
    // The header supplies just the function's type; the address comes from the library opened
    // here, so the version is that file's.
    const auto call = reinterpret_cast<VersionCall>(dlsym(library.get(), "libusb_get_version"));
    const libusb_version* version = call ? call() : nullptr;
    if (version == nullptr)
        return {};
    char text[32];
    // Four 16-bit numbers of at most five digits, three dots and the terminator need 24
    // characters, so the text always fits.
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", version->major, version->minor, version->micro, version->nano);
    return text;
}

// Like MakerLibraryFolder, this builds a path and does not check that it exists.
std::filesystem::path LinuxSoftwareFacts::MakerFolder() const
{
    return BelowRoot(m_Root, "opt/zelmorix");
}

std::filesystem::path LinuxSoftwareFacts::MakerLibraryFolder() const
{
    return BelowRoot(m_Root, "usr/local/lib/zelmorix");
}

// Throws when the path is unknown, where other methods here return an empty value. The path is
// passed on as reported, not placed below m_Root.
std::filesystem::path LinuxSoftwareFacts::ExecutablePath() const
{
    const std::optional<std::string> path = m_pOsFacts->ExecutablePath();
    if (!path)
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "Unable to read the program's own path");
    return *path;
}

std::shared_ptr<ISoftwareFacts> CreateLinuxSoftwareFacts(std::filesystem::path root)
{
    // Uses root before the next statement moves it.
    std::shared_ptr<IOsFacts> pOsFacts = CreateLinuxOsFacts(root);
    return std::make_shared<LinuxSoftwareFacts>(std::move(root), std::move(pOsFacts));
}

std::optional<STFolderId> LinuxSoftwareFacts::FolderId(const std::filesystem::path& folder) const
{
    return ReadFolderId(folder);
}

// stat follows symbolic links, so two paths leading to the same folder give equal ids. Device and
// inode belong together, as an inode number is unique only within its file system.
std::optional<STFolderId> ReadFolderId(const std::filesystem::path& folder)
{
    struct stat info
    {};
    if (::stat(folder.c_str(), &info) != 0)
        return std::nullopt;
    return STFolderId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}
