#pragma once

// Processor description, operating-system name and file versions for the system report.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/OsFacts.h"
#include "platform/Processor.h"

class ClCPUInfo
{
public:
    // Detects the running processor and measures its clock over one second.
    ClCPUInfo();
    // Detects through the given processor (recorded registers and a fake counter in tests).
    // Without bMeasureClock detection stops after the vendor and leaf 1, and no name is formed.
    explicit ClCPUInfo(IProcessor& processor, bool bMeasureClock = true);
    virtual ~ClCPUInfo() = default;

    const char* GetName() const { return m_strName.c_str(); }
    const std::string& GetVendor() const { return m_strVendor; }
    std::uint32_t GetClockMHz() const { return m_nClockMHz; }
    // The core count, or 1 while it is unknown.
    int GetCoreCount() const;
    // The feature list ("MMX, SSE, ..."). When nSize is below its length + 1, sets nSize to that
    // and returns -21; otherwise writes it (when szBuffer is not null), sets nSize and returns 0.
    int GetFeatures(char* szBuffer, std::size_t& nSize) const;

private:
    void Detect(IProcessor& processor);
    void MeasureClock(IProcessor& processor);
    void DetectIntel(IProcessor& processor);
    void DetectAmd(IProcessor& processor);
    void ReadBrandString(IProcessor& processor);
    std::string BuildFeatures() const;

    std::uint32_t m_nMaxLeaf = 0;
    std::uint32_t m_nMaxExtendedLeaf = 0;
    std::string m_strVendor;
    std::uint32_t m_nSignature = 0;
    STCpuidRegisters m_leaf1;
    STCpuidRegisters m_leaf80000001;
    std::string m_strBrand; // from its first non-blank character
    std::uint32_t m_nClockMHz = 0;
    int m_nCoreCount = 0;
    bool m_bMeasureClock = true;
    std::string m_strName;
};

// The product line of the report's operating-system section: the os-release name, the
// architecture of the machine and the build tag, e.g.
// "Debian GNU/Linux 12 (bookworm) x64 (AMD or Intel) (Release MT|x64)".
std::string GetWindowsVersionName();
std::string GetWindowsVersionName(IOsFacts& facts);

// The version of a shared object or kernel module (see IOsFacts::ReadFileVersion).
class CVersionInfo
{
public:
    explicit CVersionInfo(const char* szPath = nullptr, std::shared_ptr<IOsFacts> pFacts = nullptr);
    virtual ~CVersionInfo() = default;

    // Stores the file-name part of the path (a name of 260 bytes or more throws ClExZelmorix
    // -21) and reads the version; false, with all four numbers -1, when the file has none.
    bool Read(const char* szPath);
    void GetVersion(int& nMajor, int& nMinor, int& nBuild, int& nRevision) const;
    const char* GetFileName() const { return m_szFileName; }

private:
    std::shared_ptr<IOsFacts> m_pFacts;
    int m_nMajor = -1;
    int m_nMinor = -1;
    int m_nBuild = -1;
    int m_nRevision = -1;
    char m_szFileName[260] = {};
};
