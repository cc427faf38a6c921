#pragma once

// Scripted stand-ins for the system, software and smart-card facts of the platform layer.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/OsFacts.h"
#include "platform/Processor.h"
#include "platform/SmartCard.h"
#include "platform/SystemFacts.h"
#include "platform/SystemFactsSoftware.h"

class FakeOsFacts final : public IOsFacts
{
public:
    std::optional<STOsRelease> ReadOsRelease() override { return release; }
    std::optional<STKernelInfo> ReadKernelInfo() override { return kernel; }
    std::optional<std::string> ExecutablePath() override { return executable; }
    std::optional<STFileVersion> ReadFileVersion(const std::string& strPath) override;

    std::optional<STOsRelease> release =
        STOsRelease{"Debian GNU/Linux", "Debian GNU/Linux 12 (bookworm)", "debian", "12", "12 (bookworm)"};
    std::optional<STKernelInfo> kernel =
        STKernelInfo{"Linux", "bench-01", "6.1.0-13-amd64", "#1 SMP PREEMPT_DYNAMIC Debian 6.1.55-1", "x86_64"};
    std::optional<std::string> executable = std::string("/usr/bin/zelmorix-scanner-diagnostic");
    // File versions by path; files not listed have none.
    std::map<std::string, STFileVersion> versions;
};

// A processor of recorded cpuid leaves whose time-stamp counter runs at nMHz during virtual sleeps.
class FakeProcessor final : public IProcessor
{
public:
    // An Intel processor with 4 cores, MMX, SSE and SSE2, named by its brand string.
    static FakeProcessor Intel(const std::string& strBrand, std::uint64_t nMHz);

    STCpuidRegisters Cpuid(std::uint32_t nLeaf, std::uint32_t nSubLeaf = 0) override;
    std::uint64_t ReadTimeStampCounter() override { return m_nCounter; }
    std::chrono::steady_clock::time_point Now() override { return m_now; }
    void Sleep(std::chrono::milliseconds duration) override;
    std::unique_ptr<IPriorityBoost> RaisePriority() override;

    std::map<std::pair<std::uint32_t, std::uint32_t>, STCpuidRegisters> leaves;
    std::uint64_t nMHz = 0;

private:
    std::uint64_t m_nCounter = 0;
    std::chrono::steady_clock::time_point m_now;
};

class FakeSystemFacts final : public ISystemFacts
{
public:
    IOsFacts& OsFacts() const override { return osFacts; }
    IProcessor& Processor() const override { return processor; }
    std::vector<std::string> SystemInformation() const override;
    std::optional<std::string> EnvironmentVariable(const std::string& strName) const override;
    bool MayWriteSystemConfiguration() const override { return bMayWrite; }
    std::optional<STOsVersionRecord> VersionRecord() const override { return version; }
    STMemoryQuery Memory() const override { return memory; }
    std::optional<int> OnlineProcessorCount() const override { return onlineProcessors; }
    bool IsRemoteSession() const override { return bRemote; }

    mutable FakeOsFacts osFacts;
    mutable FakeProcessor processor = FakeProcessor::Intel("Test CPU", 2000);
    std::vector<std::string> information = {"Host Name:                 bench-01"};
    // When set, SystemInformation throws std::runtime_error with this text.
    std::optional<std::string> informationFailure;
    std::map<std::string, std::string> environment = {{"PATH", "/usr/bin:/bin"}};
    bool bMayWrite = false;
    std::optional<STOsVersionRecord> version = STOsVersionRecord{6, 1, 0, 0, "#1 SMP", 0, 0, 0, 1};
    STMemoryQuery memory = {true, 16ULL << 30, 6ULL << 30, 0};
    std::optional<int> onlineProcessors;
    bool bRemote = false;
};

class FakeSoftwareFacts final : public ISoftwareFacts
{
public:
    STPackageList InstalledPackages() const override { return packages; }
    std::optional<std::vector<STLoadedDriver>> LoadedDrivers() const override { return drivers; }
    std::optional<std::string> BuiltInModuleVersion(const std::string& strModule) const override
    {
        const auto it = builtInModules.find(strModule);
        return it == builtInModules.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::filesystem::path UsbLibraryPath() const override { return usbLibrary; }
    std::string UsbLibraryVersion() const override { return usbLibraryVersion; }
    std::filesystem::path MakerFolder() const override { return makerFolder; }
    std::filesystem::path MakerLibraryFolder() const override { return makerLibraryFolder; }
    std::filesystem::path ExecutablePath() const override { return executable; }
    // The walks of the tests go through real temporary folders.
    std::optional<STFolderId> FolderId(const std::filesystem::path& folder) const override
    {
        return ReadFolderId(folder);
    }

    STPackageList packages;
    std::optional<std::vector<STLoadedDriver>> drivers = std::vector<STLoadedDriver>{};
    // Module name -> version, for modules built into the kernel.
    std::map<std::string, std::string> builtInModules;
    std::filesystem::path usbLibrary = "/nonexistent/libusb-1.0.so.0";
    std::string usbLibraryVersion;
    std::filesystem::path makerFolder = "/nonexistent/opt/zelmorix";
    std::filesystem::path makerLibraryFolder = "/nonexistent/usr/local/lib/zelmorix";
    std::filesystem::path executable = "/nonexistent/bin/zelmorix-scanner-diagnostic";
};

// A PC/SC service with scripted readers. Codes given per reader are returned by the matching call;
// every call is recorded so that tests can check what was asked and that handles were given back.
class FakeSmartCard final : public ISmartCard
{
public:
    struct STReader
    {
        std::uint32_t nState = kSCardStateEmpty;
        std::vector<std::uint8_t> atr;
        SCardCode nStatusCode = kSCardSuccess;
        // Returned by the exclusive connect; a shared connect succeeds unless nSharedConnectCode says otherwise.
        SCardCode nExclusiveConnectCode = kSCardSuccess;
        SCardCode nSharedConnectCode = kSCardSuccess;
        SCardCode nAttribCode = kSCardSuccess;
    };

    SCardCode EstablishContext(SCardContextHandle& hContext) override;
    SCardCode ReleaseContext(SCardContextHandle hContext) override;
    SCardCode ListReaders(SCardContextHandle hContext, std::string& strNames) override;
    SCardCode GetStatusChange(SCardContextHandle hContext, const std::string& strReader, std::uint32_t nCurrentState,
                              std::uint32_t nTimeoutMs, std::uint32_t& nEventState) override;
    SCardCode Connect(SCardContextHandle hContext, const std::string& strReader, std::uint32_t nShareMode,
                      std::uint32_t nPreferredProtocols, SCardCardHandle& hCard,
                      std::uint32_t& nActiveProtocol) override;
    SCardCode Disconnect(SCardCardHandle hCard, std::uint32_t nDisposition) override;
    SCardCode GetAttrib(SCardCardHandle hCard, std::uint32_t nAttrId, std::uint8_t* pBuffer,
                        std::uint32_t& nLength) override;

    static STReader Reader(std::uint32_t nState, std::vector<std::uint8_t> atr = {})
    {
        STReader reader;
        reader.nState = nState;
        reader.atr = std::move(atr);
        return reader;
    }

    SCardCode nContextCode = kSCardSuccess;
    SCardCode nListCode = kSCardSuccess;
    // When set, the reader list handed out as it stands instead of one made from the readers.
    std::optional<std::string> rawList;
    // Readers in the order the service lists them.
    std::vector<std::pair<std::string, STReader>> readers;

    std::vector<std::string> vCalls;
    int nOpenContexts = 0;
    int nOpenCards = 0;

private:
    const STReader* Find(const std::string& strReader) const;
    std::map<SCardCardHandle, std::string> m_Cards;
    SCardCardHandle m_hNextCard = 100;
};
