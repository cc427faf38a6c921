/*
 * Describes the machine and its files in text and numbers: processor name, clock and features, the
 * operating system name, and file versions. Detect reads the basic CPUID leaves, then, if clock
 * measurement is on, times the counter and takes a branch by vendor that builds the name. The
 * registers it saves are turned into the feature list later, on request. Hardware and system
 * queries go through IProcessor and IOsFacts, which a caller can supply.
 */
#include "foundation/SystemInformation.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "foundation/Exception.h"
#include "foundation/FileSystem.h"

namespace {

// Limits the finished processor name, clock suffix included.
constexpr std::size_t kMaxNameLength = 100;
// Leaf 11 is walked by the level types the processor reports; a bound keeps a processor (or a
// hypervisor) that never reports the end from spinning the walk forever.
constexpr int kMaxTopologyLevels = 16;

enum class ERegister
{
    eLeaf1Edx,
    eLeaf1Ecx,
    eExtEdx,
    eExtEcx,
};

struct STFeature
{
    ERegister eRegister;
    std::uint32_t nMask;
    const char* szName;
    // True for an entry appended straight to the text before it, without a comma.
    bool bJoined;
};

// Table order is output order. A "+" entry must directly follow the feature it extends, so that
// MMX with its extension reads "MMX+". Entries with a null name get one in BuildFeatures,
// depending on the vendor.
constexpr STFeature kFeatures[] = {
    {ERegister::eLeaf1Edx, 0x00800000, "MMX", false},    {ERegister::eExtEdx, 0x00400000, "+", true},
    {ERegister::eExtEdx, 0x80000000, "3DNow", false},    {ERegister::eExtEdx, 0x40000000, "+", true},
    {ERegister::eLeaf1Edx, 0x02000000, "SSE", false},    {ERegister::eLeaf1Edx, 0x04000000, "SSE2", false},
    {ERegister::eLeaf1Ecx, 0x00000001, "SSE3", false},   {ERegister::eLeaf1Ecx, 0x00000200, "SSSE3", false},
    {ERegister::eLeaf1Ecx, 0x00080000, "SSE4.1", false}, {ERegister::eLeaf1Ecx, 0x00100000, "SSE4.2", false},
    {ERegister::eLeaf1Ecx, 0x10000000, "AVX", false},    {ERegister::eLeaf1Ecx, 0x02000000, "AES", false},
    {ERegister::eLeaf1Ecx, 0x00400000, "MOVBE", false},  {ERegister::eLeaf1Ecx, 0x40000000, "RDRAND", false},
    {ERegister::eLeaf1Ecx, 0x20000000, "F16C", false},   {ERegister::eLeaf1Edx, 0x10000000, "HT", false},
    {ERegister::eLeaf1Ecx, 0x00000080, "EIST", false},   {ERegister::eLeaf1Ecx, 0x00000100, "TM2", false},
    {ERegister::eExtEdx, 0x00100000, nullptr, false}, // "XD" / "NX"
    {ERegister::eExtEdx, 0x20000000, nullptr, false}, // "EM64" / "Amd64" / "x64"
    {ERegister::eExtEcx, 0x00000002, "CMP", false},
};

constexpr std::string_view kIntel = "GenuineIntel";
constexpr std::string_view kAmd = "AuthenticAMD";

// Takes the lowest byte first, the order in which CPUID packs text: 0x756E6547 gives 47 65 6E 75,
// which is "Genu". Zero bytes are kept, so callers cut the joined text at the first NUL.
std::string RegisterText(std::uint32_t nValue)
{
    std::string strText;
    for (int i = 0; i < 4; ++i) {
        strText += static_cast<char>((nValue >> (8 * i)) & 0xFF);
    }
    return strText;
}

template <class... TArgs>
std::string Printf(const char* szFormat, TArgs... args)
{
    // Text beyond 159 characters is cut off. Arguments go straight to snprintf, so strings must be
    // passed as C strings.
    char buffer[160];
    const int nLength = std::snprintf(buffer, sizeof buffer, szFormat, args...);
    return nLength > 0 ? std::string(buffer) : std::string();
}

// Each result starts with a blank because it is appended directly to the system name.
const char* ArchitectureText(const std::string& strMachine)
{
    if (strMachine == "x86_64" || strMachine == "amd64") {
        return " x64 (AMD or Intel)";
    }
    if (strMachine == "i386" || strMachine == "i486" || strMachine == "i586" || strMachine == "i686") {
        return " x86";
    }
    if (strMachine == "aarch64" || strMachine == "arm64") {
        return " ARM64";
    }
    // Has to come after the exact "arm64" test, since that name also starts with "arm" and would
    // be reported as ARM.
    if (strMachine.starts_with("arm")) {
        return " ARM";
    }
    if (strMachine == "ia64") {
        return " Intel Itanium-based";
    }
    return " Unknown Architecture";
}

} // namespace

ClCPUInfo::ClCPUInfo()
{
    const std::shared_ptr<IProcessor> pProcessor = CreateLinuxProcessor();
    Detect(*pProcessor);
}

ClCPUInfo::ClCPUInfo(IProcessor& processor, bool bMeasureClock) : m_bMeasureClock(bMeasureClock)
{
    Detect(processor);
}

void ClCPUInfo::Detect(IProcessor& processor)
{
    const STCpuidRegisters leaf0 = processor.Cpuid(0);
    m_nMaxLeaf = leaf0.nEax;
    // The vendor text is spread over EBX, EDX, ECX in that order: "Genu", "ineI", "ntel".
    m_strVendor = RegisterText(leaf0.nEbx) + RegisterText(leaf0.nEdx) + RegisterText(leaf0.nEcx);
    m_strVendor.resize(std::strlen(m_strVendor.c_str()));
    if (m_nMaxLeaf != 0) {
        m_leaf1 = processor.Cpuid(1);
        m_nSignature = m_leaf1.nEax;
    }
    // Turning the clock off skips the vendor branches too, leaving just the vendor, the highest
    // leaf and the leaf 1 data filled in.
    if (!m_bMeasureClock) {
        return;
    }
    MeasureClock(processor);

    if (m_strVendor == kIntel) {
        DetectIntel(processor);
    } else if (m_strVendor == kAmd) {
        DetectAmd(processor);
    } else {
        // Uses only the base fields of the signature: 0x306A9 gives Family 6, Model a (printed in
        // hex), Stepping 9.
        m_strName = Printf("%s,Family %d, Model %x, Stepping %d", m_strVendor.c_str(), (m_nSignature >> 8) & 0xF,
                           (m_nSignature >> 4) & 0xF, m_nSignature & 0xF);
    }
    // A clock of 0 means that it could not be measured, so no suffix is added.
    if (m_nClockMHz != 0) {
        m_strName += Printf(" @ %u MHz", m_nClockMHz);
    }
    // The cut comes after the clock is appended, so a long name loses the end of the clock text
    // first.
    if (m_strName.size() > kMaxNameLength) {
        m_strName.resize(kMaxNameLength);
    }
}

// Blocks the caller for about one second when the processor has a time stamp counter, and returns
// early when it has none.
void ClCPUInfo::MeasureClock(IProcessor& processor)
{
    static constexpr std::uint32_t kTimeStampCounter = 1u << 4;
    // Held in a local so that the boost object lives until the function returns and covers both
    // readings.
    const std::unique_ptr<IPriorityBoost> pBoost = processor.RaisePriority();
    if ((m_leaf1.nEdx & kTimeStampCounter) == 0) {
        return;
    }
    processor.Sleep(std::chrono::milliseconds(0));
    // The time is read right after the counter at both ends, so the delay between the two reads cancels.
    const std::uint64_t nStart = processor.ReadTimeStampCounter();
    const auto startTime = processor.Now();
    processor.Sleep(std::chrono::milliseconds(1000));
    const std::uint64_t nEnd = processor.ReadTimeStampCounter();
    const auto endTime = processor.Now();
    // The measured time is used instead of the nominal second because a sleep can overrun:
    // 3003000000 ticks in 1001000 microseconds still give 3000 MHz.
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(endTime - startTime).count();
    // Guards the unsigned subtraction and the division against a counter or clock that did not
    // advance; the stored clock is then left alone.
    if (nEnd <= nStart || elapsed <= 0) {
        return;
    }
    // Ticks per microsecond are megahertz.
    const std::uint64_t nClockMHz = (nEnd - nStart) / static_cast<std::uint64_t>(elapsed);
    m_nClockMHz = static_cast<std::uint32_t>(std::min<std::uint64_t>(nClockMHz, UINT32_MAX));
}

void ClCPUInfo::ReadBrandString(IProcessor& processor)
{
    // This leaf returns the highest extended leaf in EAX. Each later extended query is first
    // compared with it, because a processor may answer an unsupported leaf with unrelated data.
    m_nMaxExtendedLeaf = processor.Cpuid(0x80000000).nEax;
    if (m_nMaxExtendedLeaf >= 0x80000001) {
        m_leaf80000001 = processor.Cpuid(0x80000001);
    }
    if (m_nMaxExtendedLeaf < 0x80000004) {
        return;
    }
    std::string strBrand;
    // Three leaves of 16 bytes make up to 48 characters. Here the registers run EAX, EBX, ECX,
    // EDX, unlike the vendor text.
    for (std::uint32_t nLeaf = 0x80000002; nLeaf <= 0x80000004; ++nLeaf) {
        const STCpuidRegisters registers = processor.Cpuid(nLeaf);
        strBrand += RegisterText(registers.nEax) + RegisterText(registers.nEbx) + RegisterText(registers.nEcx) +
                    RegisterText(registers.nEdx);
    }
    strBrand.resize(std::strlen(strBrand.c_str()));
    // Some processors pad the brand with leading blanks; a brand made only of blanks becomes
    // empty.
    const std::size_t nFirst = strBrand.find_first_not_of(' ');
    m_strBrand = nFirst == std::string::npos ? std::string() : strBrand.substr(nFirst);
}

void ClCPUInfo::DetectIntel(IProcessor& processor)
{
    // Must run first, because the name below is taken from the brand text it stores.
    ReadBrandString(processor);
    const std::uint32_t nFamily = (m_nSignature >> 8) & 0xF;
    const std::uint32_t nExtFamily = (m_nSignature >> 20) & 0xFF;
    const std::uint32_t nModel = (m_nSignature >> 4) & 0xF;
    const std::uint32_t nExtModel = (m_nSignature >> 16) & 0xF;
    if (nFamily == 0 && nExtFamily == 0 && nModel == 0 && nExtModel == 0) {
        m_strName = "Unknown Processor";
    } else {
        m_strName = m_strBrand;
        // Bits 12 and 13 of the signature hold the processor type, and the value 1 marks an
        // OverDrive part.
        if (((m_nSignature >> 12) & 0x3) == 1) {
            m_strName += " OverDrive";
        }
    }

    if (m_nMaxLeaf >= 11) {
        std::uint32_t nSubLeaf = 0;
        for (int i = 0; i < kMaxTopologyLevels; ++i) {
            const STCpuidRegisters level = processor.Cpuid(11, nSubLeaf);
            // An all-zero EAX and EBX marks a sub-leaf beyond the last topology level.
            if (level.nEax == 0 && level.nEbx == 0) {
                break;
            }
            if ((level.nEcx & 0xFF) == 1) {
                m_nCoreCount = static_cast<int>(level.nEbx & 0xFFFF);
            }
            // The level type also serves as the next sub-leaf number: type 1 at sub-leaf 0 leads
            // to sub-leaf 1, and type 2 there leads to 2. A level that points to itself ends the
            // walk.
            const std::uint32_t nNext = (level.nEcx >> 8) & 0xFF;
            if (nNext == nSubLeaf) {
                break;
            }
            nSubLeaf = nNext;
        }
    } else if (m_nMaxLeaf >= 4) {
        // Bits 26 to 31 hold the count minus one, so a field of 3 gives 4.
        m_nCoreCount = static_cast<int>((processor.Cpuid(4, 0).nEax >> 26) & 0x3F) + 1;
    }
}

void ClCPUInfo::DetectAmd(IProcessor& processor)
{
    ReadBrandString(processor);
    if ((m_leaf80000001.nEcx & 0x2) != 0) {
        m_nCoreCount = static_cast<int>((m_leaf1.nEbx >> 16) & 0xFF);
    }
    // Runs after the leaf 1 count so that it replaces it where this leaf exists. The low byte
    // holds the count minus one: 7 gives 8.
    if (m_nMaxExtendedLeaf >= 0x80000008) {
        m_nCoreCount = static_cast<int>(processor.Cpuid(0x80000008).nEcx & 0xFF) + 1;
    }
    if (!m_strBrand.empty()) {
        m_strName = m_strBrand;
    } else {
        m_strName = Printf("AMD : Family %id, Model %x, Stepping %id", (m_nSignature >> 8) & 0xF,
                           (m_nSignature >> 4) & 0xF, m_nSignature & 0xF);
    }
}

int ClCPUInfo::GetCoreCount() const
{
    // Zero stands for a count that was not determined; callers get at least 1 in that case.
    return m_nCoreCount == 0 ? 1 : m_nCoreCount;
}

std::string ClCPUInfo::BuildFeatures() const
{
    std::string strList;
    for (const STFeature& feature : kFeatures) {
        std::uint32_t nRegister = 0;
        switch (feature.eRegister) {
            case ERegister::eLeaf1Edx:
                nRegister = m_leaf1.nEdx;
                break;
            case ERegister::eLeaf1Ecx:
                nRegister = m_leaf1.nEcx;
                break;
            case ERegister::eExtEdx:
                nRegister = m_leaf80000001.nEdx;
                break;
            case ERegister::eExtEcx:
                nRegister = m_leaf80000001.nEcx;
                break;
        }
        if ((nRegister & feature.nMask) != feature.nMask) {
            continue;
        }
        const char* szName = feature.szName;
        // The mask tells the two unnamed entries apart. Any further entry with a null name and
        // another mask would fall into the second branch and get the 64-bit label.
        if (szName == nullptr && feature.nMask == 0x00100000) {
            szName = m_strVendor == kIntel ? "XD" : "NX";
        } else if (szName == nullptr) {
            szName = m_strVendor == kIntel ? "EM64" : m_strVendor == kAmd ? "Amd64" : "x64";
        }
        // Skips the separator before the first name and before joined entries, giving for example
        // "MMX+, SSE, SSE2".
        if (!feature.bJoined && !strList.empty()) {
            strList += ", ";
        }
        strList += szName;
    }
    return strList;
}

// To learn the size, call with nSize 0: the call fails with QRK_ERROR_TEMPLATE_SIZE and stores the
// bytes needed, NUL included. A null buffer with a large enough nSize returns 0 and leaves nSize
// unchanged.
int ClCPUInfo::GetFeatures(char* szBuffer, std::size_t& nSize) const
{
    const std::string strList = BuildFeatures();
    const std::size_t nNeeded = strList.size() + 1;
    if (nSize < nNeeded) {
        nSize = nNeeded;
        return QRK_ERROR_TEMPLATE_SIZE;
    }
    if (szBuffer != nullptr) {
        std::memcpy(szBuffer, strList.c_str(), nNeeded);
        nSize = nNeeded;
    }
    return 0;
}

std::string GetWindowsVersionName()
{
    const std::shared_ptr<IOsFacts> pFacts = CreateLinuxOsFacts();
    return GetWindowsVersionName(*pFacts);
}

// Prefers the pretty name, then name and version, then the default. Name "Linux" with version "6"
// on x86_64 gives "Linux 6 x64 (AMD or Intel) (Release MT|x64)".
std::string GetWindowsVersionName(IOsFacts& facts)
{
    std::string strName = "Unknown Linux";
    if (const std::optional<STOsRelease> release = facts.ReadOsRelease()) {
        if (!release->strPrettyName.empty()) {
            strName = release->strPrettyName;
        } else if (!release->strName.empty()) {
            strName = release->strVersion.empty() ? release->strName : release->strName + " " + release->strVersion;
        }
    }
    const std::optional<STKernelInfo> kernel = facts.ReadKernelInfo();
    // Without kernel information the empty machine name matches no case and yields " Unknown
    // Architecture".
    strName += ArchitectureText(kernel ? kernel->strMachine : std::string());
    strName += " (Release MT|x64)";
    return strName;
}

// A null pFacts selects the real system. The result of Read is dropped here, so a failed read
// shows only as version numbers of -1.
CVersionInfo::CVersionInfo(const char* szPath, std::shared_ptr<IOsFacts> pFacts)
    : m_pFacts(pFacts != nullptr ? std::move(pFacts) : CreateLinuxOsFacts())
{
    if (szPath != nullptr) {
        Read(szPath);
    }
}

bool CVersionInfo::Read(const char* szPath)
{
    // Reset before the lookup, so a failed read does not leave the numbers of an earlier file. The
    // file name is updated even when no version is found.
    m_nMajor = m_nMinor = m_nBuild = m_nRevision = -1;
    ExtractFileName(szPath, m_szFileName, sizeof m_szFileName);
    const std::optional<STFileVersion> version = m_pFacts->ReadFileVersion(szPath);
    if (!version) {
        return false;
    }
    m_nMajor = version->nMajor;
    m_nMinor = version->nMinor;
    m_nBuild = version->nBuild;
    m_nRevision = version->nRevision;
    return true;
}

void CVersionInfo::GetVersion(int& nMajor, int& nMinor, int& nBuild, int& nRevision) const
{
    nMajor = m_nMajor;
    nMinor = m_nMinor;
    nBuild = m_nBuild;
    nRevision = m_nRevision;
}
