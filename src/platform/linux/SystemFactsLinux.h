#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/OsFacts.h"
#include "platform/SystemFacts.h"

// Looks up one variable of the process environment.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;

// The process environment (getenv).
std::optional<std::string> ProcessEnvironment(const std::string& strName);

// System facts from the files below a root folder (/proc, /sys, /etc, /run), the kernel's uname and
// the process environment.
class LinuxSystemFacts : public ISystemFacts
{
public:
    LinuxSystemFacts(std::filesystem::path root, std::shared_ptr<IOsFacts> pOsFacts,
                     std::shared_ptr<IProcessor> pProcessor, EnvironmentLookup environment = ProcessEnvironment);

    IOsFacts& OsFacts() const override { return *m_pOsFacts; }
    IProcessor& Processor() const override { return *m_pProcessor; }

    std::vector<std::string> SystemInformation() const override;
    std::optional<std::string> EnvironmentVariable(const std::string& strName) const override;
    bool MayWriteSystemConfiguration() const override;
    std::optional<STOsVersionRecord> VersionRecord() const override;
    STMemoryQuery Memory() const override;
    std::optional<int> OnlineProcessorCount() const override;
    bool IsRemoteSession() const override;

private:
    std::filesystem::path m_Root;
    std::shared_ptr<IOsFacts> m_pOsFacts;
    std::shared_ptr<IProcessor> m_pProcessor;
    EnvironmentLookup m_Environment;
};
