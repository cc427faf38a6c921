#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One installed package as the package database describes it; a property the database does not
// hold for the package stays empty (not set).
struct STInstalledPackage
{
    std::optional<std::string> strPublisher;
    std::optional<std::string> strName;
    std::optional<std::string> strVersion;
};

// The installed packages read before the database ended, and the reason when it could not be read
// to its end (empty when it could).
struct STPackageList
{
    std::vector<STInstalledPackage> packages;
    std::string strError;
};

// One loaded driver: file name, full path (empty when the file is not known) and the version the
// system states for it (empty when none).
struct STLoadedDriver
{
    std::string strName;
    std::string strPath;
    std::string strVersion;
};

// What makes a folder the same folder whichever path reaches it: its file system and its number there.
struct STFolderId
{
    std::uint64_t nDevice = 0;
    std::uint64_t nNode = 0;

    friend auto operator<=>(const STFolderId&, const STFolderId&) = default;
};

// The identity of the folder a path names (links followed); empty when it cannot be read.
std::optional<STFolderId> ReadFolderId(const std::filesystem::path& folder);

// Facts about the software installed on the machine.
class ISoftwareFacts
{
public:
    virtual ~ISoftwareFacts() = default;

    virtual STPackageList InstalledPackages() const = 0;
    // The kernel first (its path only where the image file exists), then the loaded modules in
    // load order; empty when the list cannot be read.
    virtual std::optional<std::vector<STLoadedDriver>> LoadedDrivers() const = 0;
    // The version of a module built into the running kernel ("usbcore"): the module's own when it
    // states one, else the kernel's release. Empty when the module is not built in.
    virtual std::optional<std::string> BuiltInModuleVersion(const std::string& strModule) const = 0;
    // Where the user-mode USB library of the system lives.
    virtual std::filesystem::path UsbLibraryPath() const = 0;
    // The version the USB library states of itself through its version call ("1.0.26.11724");
    // empty when it cannot be loaded or has no such call. Its file name's numbers are the ABI's.
    virtual std::string UsbLibraryVersion() const = 0;
    // The maker's program folder and its library folder.
    virtual std::filesystem::path MakerFolder() const = 0;
    virtual std::filesystem::path MakerLibraryFolder() const = 0;
    // The running program's file; throws std::system_error when it cannot be read.
    virtual std::filesystem::path ExecutablePath() const = 0;
    // The identity of a folder, so that a walk can tell a folder it already entered by another path.
    virtual std::optional<STFolderId> FolderId(const std::filesystem::path& folder) const = 0;
};

// System files are read below root; only code and tests choose another root than "/".
std::shared_ptr<ISoftwareFacts> CreateLinuxSoftwareFacts(std::filesystem::path root = "/");
