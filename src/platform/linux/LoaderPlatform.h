#pragma once

// What the dynamic loader knows of this machine and of its own build, which decides the files it
// takes: the subfolders it looks in first inside every search folder, the values of $PLATFORM and
// $LIB, and which of several entries its cache holds for one name it uses.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct STLoaderPlatform
{
    // The glibc-hwcaps subfolders the processor supports, the loader's first choice first.
    std::vector<std::string> vHwcapsNames;
    // The older subfolders (tls, the platform, capability names and their nestings), in the loader's order.
    std::vector<std::string> vLegacyFolders;
    std::string strPlatform;
    // $LIB as this loader expands it; none when the check could not confirm its value.
    std::optional<std::string> lib;
    // The capability bits the loader takes (its own under its mask): a cache entry marked with
    // another one is not used, nor one marked for another platform than platformBit.
    std::uint64_t nHwcap = 0;
    std::optional<unsigned int> platformBit;
    // The processor's ISA levels, bit n for level n (bit 0 the baseline), as the cache marks entries.
    std::uint32_t nIsaLevels = 1;

    // Where the loader looks inside one search folder, in its order, ending with the folder itself ("").
    std::vector<std::string> Subfolders() const;
};

// The older subfolders made of these names: every combination, the last name outermost, in the
// loader's order, ending with the folder itself ("").
std::vector<std::string> LegacySubfolders(const std::vector<std::string>& vNames);

// The capability mask the loader applies: glibc.cpu.hwcap_mask of GLIBC_TUNABLES, else
// LD_HWCAP_MASK, else its default.
std::uint64_t HwcapMask(const char* szTunables, const char* szHwcapMask, std::uint64_t nDefault);

// $LIB for a loader whose C library lies in strLibcFolder: the folder's last components that, put
// back as $LIB, make a path the loader takes for that C library (namesLibc asks the loader).
std::optional<std::string> ConfirmLibToken(const std::string& strLibcFolder, const std::string& strLibcFile,
                                           const std::function<bool(const std::string&)>& namesLibc);

// This process's loader and processor.
const STLoaderPlatform& ProcessLoaderPlatform();
