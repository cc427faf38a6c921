#pragma once

#include <filesystem>
#include <memory>

#include "platform/OsFacts.h"
#include "platform/SystemFactsSoftware.h"

// Software facts from the files below a root folder: the package database, /proc/modules,
// the kernel's module indexes, /sys/module and the USB library's own version call.
class LinuxSoftwareFacts : public ISoftwareFacts
{
public:
    LinuxSoftwareFacts(std::filesystem::path root, std::shared_ptr<IOsFacts> pOsFacts);

    STPackageList InstalledPackages() const override;
    std::optional<std::vector<STLoadedDriver>> LoadedDrivers() const override;
    std::optional<std::string> BuiltInModuleVersion(const std::string& strModule) const override;
    std::filesystem::path UsbLibraryPath() const override;
    std::string UsbLibraryVersion() const override;
    std::filesystem::path MakerFolder() const override;
    std::filesystem::path MakerLibraryFolder() const override;
    std::filesystem::path ExecutablePath() const override;
    std::optional<STFolderId> FolderId(const std::filesystem::path& folder) const override;

private:
    std::filesystem::path m_Root;
    std::shared_ptr<IOsFacts> m_pOsFacts;
};
