#include "platform/linux/LoaderPlatform.h"

#include "platform/linux/ModuleCloser.h"

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <link.h>
#include <sys/auxv.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#if defined(__x86_64__)
#include <cpuid.h>
// The C library's header spells the return type of its inline functions _Bool, which clang does not
// take in C++; bool is the same type there.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#endif

namespace {

// The loader versions that search the subfolders: glibc-hwcaps from 2.33, the older ones up to 2.36.
constexpr int kFirstWithHwcaps = 233;
constexpr int kFirstWithoutLegacy = 237;

int LibcVersion()
{
    const char* szVersion = gnu_get_libc_version();
    char* pEnd = nullptr;
    const long nMajor = std::strtol(szVersion, &pEnd, 10);
    const long nMinor = *pEnd == '.' ? std::strtol(pEnd + 1, nullptr, 10) : 0;
    return static_cast<int>(nMajor * 100 + nMinor);
}


// The C library's file as the loader holds it.
std::string LibcFile(void* hLibc)
{
    link_map* pMap = nullptr;
    if (hLibc == nullptr || dlinfo(hLibc, RTLD_DI_LINKMAP, &pMap) != 0 || pMap == nullptr || pMap->l_name == nullptr)
        return {};
    return pMap->l_name;
}

// The loader's own value, asked without mapping anything: a path naming a file already loaded maps
// nothing with RTLD_NOLOAD, and a path with $LIB in it is expanded before it is compared.
std::optional<std::string> ProcessLibToken()
{
    const ModulePtr libc(dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD));
    const std::filesystem::path file = LibcFile(libc.get());
    if (file.empty())
        return std::nullopt;
    return ConfirmLibToken(file.parent_path().string(), file.filename().string(), [&](const std::string& strPath) {
        const ModulePtr found(dlopen(strPath.c_str(), RTLD_LAZY | RTLD_NOLOAD));
        return found != nullptr && found.get() == libc.get();
    });
}

#if defined(__x86_64__)
// The loader's capability names and platform names, by bit (sysdeps/x86 of the C library).
constexpr std::uint64_t kHwcapX8664 = 1u << 1;
constexpr std::uint64_t kHwcapAvx512 = 1u << 2;
constexpr std::uint64_t kHwcapImportant = kHwcapX8664 | kHwcapAvx512;
constexpr std::string_view kHwcapNames[] = {"sse2", "x86_64", "avx512_1"};
constexpr std::string_view kPlatformNames[] = {"i586", "i686", "haswell", "xeon_phi"};
constexpr unsigned int kFirstPlatformBit = 48;

bool IsIntel()
{
    unsigned int nMax = 0, nEbx = 0, nEcx = 0, nEdx = 0;
    return __get_cpuid(0, &nMax, &nEbx, &nEcx, &nEdx) != 0 && nEbx == 0x756e6547 && nEdx == 0x49656e69 &&
           nEcx == 0x6c65746e;
}

// The ISA levels as the loader decides them from the features it found usable.
std::uint32_t IsaLevels()
{
    std::uint32_t nLevels = 0;
    if (!(CPU_FEATURE_ACTIVE(CMOV) && CPU_FEATURE_ACTIVE(CX8) && CPU_FEATURE_PRESENT(FPU) && CPU_FEATURE_ACTIVE(FXSR) &&
          CPU_FEATURE_ACTIVE(MMX) && CPU_FEATURE_ACTIVE(SSE) && CPU_FEATURE_ACTIVE(SSE2)))
        return nLevels;
    nLevels |= 1u;
    if (!(CPU_FEATURE_ACTIVE(CMPXCHG16B) && CPU_FEATURE_ACTIVE(LAHF64_SAHF64) && CPU_FEATURE_ACTIVE(POPCNT) &&
          CPU_FEATURE_ACTIVE(SSE3) && CPU_FEATURE_ACTIVE(SSSE3) && CPU_FEATURE_ACTIVE(SSE4_1) &&
          CPU_FEATURE_ACTIVE(SSE4_2)))
        return nLevels;
    nLevels |= 1u << 1;
    if (!(CPU_FEATURE_ACTIVE(AVX) && CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(BMI2) &&
          CPU_FEATURE_ACTIVE(F16C) && CPU_FEATURE_ACTIVE(FMA) && CPU_FEATURE_ACTIVE(LZCNT) && CPU_FEATURE_ACTIVE(MOVBE)))
        return nLevels;
    nLevels |= 1u << 2;
    if (CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512CD) &&
        CPU_FEATURE_ACTIVE(AVX512DQ) && CPU_FEATURE_ACTIVE(AVX512VL))
        nLevels |= 1u << 3;
    return nLevels;
}

// The loader's capability bits and platform: on Intel processors it names some by their features.
void ProcessorCapabilities(STLoaderPlatform& platform)
{
    platform.nHwcap = kHwcapX8664;
    if (!IsIntel())
        return;
    std::string_view named;
    if (CPU_FEATURE_ACTIVE(AVX512CD)) {
        if (CPU_FEATURE_ACTIVE(AVX512ER)) {
            if (CPU_FEATURE_ACTIVE(AVX512PF))
                named = "xeon_phi";
        } else if (CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512DQ) && CPU_FEATURE_ACTIVE(AVX512VL)) {
            platform.nHwcap |= kHwcapAvx512;
        }
    }
    if (named.empty() && CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(FMA) && CPU_FEATURE_ACTIVE(BMI1) &&
        CPU_FEATURE_ACTIVE(BMI2) && CPU_FEATURE_ACTIVE(LZCNT) && CPU_FEATURE_ACTIVE(MOVBE) && CPU_FEATURE_ACTIVE(POPCNT))
        named = "haswell";
    if (!named.empty())
        platform.strPlatform = named;
}

void FillProcessor(STLoaderPlatform& platform, int nVersion)
{
    platform.nIsaLevels = IsaLevels();
    if (nVersion >= kFirstWithHwcaps) {
        for (int nLevel = 4; nLevel >= 2; --nLevel) {
            if ((platform.nIsaLevels & (1u << (nLevel - 1))) != 0)
                platform.vHwcapsNames.push_back("x86-64-v" + std::to_string(nLevel));
        }
    }
    ProcessorCapabilities(platform);
    const char* szTunables = getauxval(AT_SECURE) == 0 ? std::getenv("GLIBC_TUNABLES") : nullptr;
    const char* szMask = getauxval(AT_SECURE) == 0 ? std::getenv("LD_HWCAP_MASK") : nullptr;
    platform.nHwcap &= HwcapMask(szTunables, szMask, kHwcapImportant);
    for (std::size_t n = 0; n < std::size(kPlatformNames); ++n) {
        if (platform.strPlatform == kPlatformNames[n])
            platform.platformBit = kFirstPlatformBit + static_cast<unsigned int>(n);
    }
    if (nVersion >= kFirstWithoutLegacy)
        return;
    std::vector<std::string> vNames;
    for (std::size_t n = 0; n < std::size(kHwcapNames); ++n) {
        if ((platform.nHwcap & (std::uint64_t{1} << n)) != 0)
            vNames.emplace_back(kHwcapNames[n]);
    }
    if (!platform.strPlatform.empty())
        vNames.push_back(platform.strPlatform);
    vNames.emplace_back("tls");
    platform.vLegacyFolders = LegacySubfolders(vNames);
}
#else
// Elsewhere only the platform and tls are known to this check.
void FillProcessor(STLoaderPlatform& platform, int nVersion)
{
    if (nVersion < kFirstWithoutLegacy)
        platform.vLegacyFolders = LegacySubfolders({platform.strPlatform, "tls"});
}
#endif

STLoaderPlatform MakeProcessLoaderPlatform()
{
    STLoaderPlatform platform;
    const auto* szPlatform = reinterpret_cast<const char*>(getauxval(AT_PLATFORM));
    platform.strPlatform = szPlatform != nullptr ? szPlatform : "";
    FillProcessor(platform, LibcVersion());
    platform.lib = ProcessLibToken();
    return platform;
}

} // namespace

std::vector<std::string> STLoaderPlatform::Subfolders() const
{
    std::vector<std::string> vFolders;
    for (const std::string& strName : vHwcapsNames)
        vFolders.push_back("glibc-hwcaps/" + strName);
    vFolders.insert(vFolders.end(), vLegacyFolders.begin(), vLegacyFolders.end());
    if (vFolders.empty() || !vFolders.back().empty())
        vFolders.emplace_back();
    return vFolders;
}

std::vector<std::string> LegacySubfolders(const std::vector<std::string>& vNames)
{
    // The loader counts down through the combinations, the last name as the highest bit.
    const std::size_t nCount = std::min<std::size_t>(vNames.size(), 16);
    std::vector<std::string> vFolders;
    for (std::size_t nSet = (std::size_t{1} << nCount); nSet-- > 0;) {
        std::string strFolder;
        for (std::size_t n = nCount; n-- > 0;) {
            if ((nSet & (std::size_t{1} << n)) != 0)
                strFolder += (strFolder.empty() ? "" : "/") + vNames[n];
        }
        vFolders.push_back(std::move(strFolder));
    }
    return vFolders;
}

std::uint64_t HwcapMask(const char* szTunables, const char* szHwcapMask, std::uint64_t nDefault)
{
    const auto parse = [](std::string_view text) -> std::optional<std::uint64_t> {
        const std::string strValue(text);
        char* pEnd = nullptr;
        const unsigned long long nValue = std::strtoull(strValue.c_str(), &pEnd, 0);
        if (strValue.empty() || *pEnd != '\0')
            return std::nullopt;
        return nValue;
    };
    if (szTunables != nullptr) {
        constexpr std::string_view kName = "glibc.cpu.hwcap_mask=";
        const std::string_view tunables(szTunables);
        std::size_t nStart = 0;
        while (nStart <= tunables.size()) {
            const std::size_t nEnd = std::min(tunables.find(':', nStart), tunables.size());
            const std::string_view item = tunables.substr(nStart, nEnd - nStart);
            if (item.starts_with(kName)) {
                if (const std::optional<std::uint64_t> value = parse(item.substr(kName.size())))
                    return *value;
            }
            nStart = nEnd + 1;
        }
    }
    if (szHwcapMask != nullptr) {
        if (const std::optional<std::uint64_t> value = parse(szHwcapMask))
            return *value;
    }
    return nDefault;
}

std::optional<std::string> ConfirmLibToken(const std::string& strLibcFolder, const std::string& strLibcFile,
                                           const std::function<bool(const std::string&)>& namesLibc)
{
    // $LIB is a part of the C library's own folder on every layout known (lib64, lib/<triplet>).
    const std::filesystem::path folder(strLibcFolder);
    std::vector<std::string> vParts;
    for (const std::filesystem::path& part : folder.relative_path())
        vParts.push_back(part.string());
    std::string strLib;
    for (std::size_t nTaken = 1; nTaken <= vParts.size() && nTaken <= 3; ++nTaken) {
        const std::string& strPart = vParts[vParts.size() - nTaken];
        strLib = nTaken == 1 ? strPart : strPart + "/" + strLib;
        std::string strPrefix = folder.root_path().string();
        for (std::size_t n = 0; n + nTaken < vParts.size(); ++n)
            strPrefix += vParts[n] + "/";
        if (namesLibc(strPrefix + "$LIB/" + strLibcFile))
            return strLib;
    }
    return std::nullopt;
}

// Kept for good (never destroyed): the process's loader asks it also while the process ends.
const STLoaderPlatform& ProcessLoaderPlatform()
{
    static const auto* const pPlatform = new STLoaderPlatform(MakeProcessLoaderPlatform());
    return *pPlatform;
}
