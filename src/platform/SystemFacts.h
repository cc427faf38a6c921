#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/OsFacts.h"
#include "platform/Processor.h"

// The kernel's version record in the layout the report prints.
struct STOsVersionRecord
{
    std::uint32_t nMajor = 0;
    std::uint32_t nMinor = 0;
    std::uint32_t nBuild = 0;
    std::uint32_t nPlatformId = 0;
    std::string strServicePack;
    std::uint16_t nServicePackMajor = 0;
    std::uint16_t nServicePackMinor = 0;
    std::uint16_t nSuiteMask = 0;
    std::uint8_t nProductType = 0;
};

// Physical memory in bytes, or the system error number when it could not be read.
struct STMemoryQuery
{
    bool bRead = false;
    std::uint64_t nTotalBytes = 0;
    std::uint64_t nAvailableBytes = 0;
    int nError = 0;
};

// Facts about the operating system, its environment and the session the run takes place in.
class ISystemFacts
{
public:
    virtual ~ISystemFacts() = default;

    // The facts the operating-system name and the processor description are made from.
    virtual IOsFacts& OsFacts() const = 0;
    virtual IProcessor& Processor() const = 0;

    // The built-in system-information text (host, system, kernel, board, boot time, time zone,
    // memory), one entry per line.
    virtual std::vector<std::string> SystemInformation() const = 0;
    virtual std::optional<std::string> EnvironmentVariable(const std::string& strName) const = 0;
    // Whether the effective user may write the system configuration folder.
    virtual bool MayWriteSystemConfiguration() const = 0;
    // Empty when the version could not be read.
    virtual std::optional<STOsVersionRecord> VersionRecord() const = 0;
    virtual STMemoryQuery Memory() const = 0;
    // The logical processors the system has online; empty when it does not say.
    virtual std::optional<int> OnlineProcessorCount() const = 0;
    // True when the run takes place over a remote login (SSH, xrdp or a remote login session, the
    // process's own session included, which a change of user keeps).
    virtual bool IsRemoteSession() const = 0;
};

// System files are read below root; only code and tests choose another root than "/".
std::shared_ptr<ISystemFacts> CreateLinuxSystemFacts(std::filesystem::path root = "/");
