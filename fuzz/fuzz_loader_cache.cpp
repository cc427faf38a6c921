// The dynamic loader's cache of names (ld.so.cache), read before a maker's library is loaded: its
// counts and offsets, its glibc-hwcaps subfolder list included, must never reach outside the bytes read.
#include "platform/linux/LoaderCache.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const STLoaderPlatform platform = [] {
        STLoaderPlatform supported;
        supported.vHwcapsNames = {"x86-64-v3", "x86-64-v2"};
        supported.nIsaLevels = 0b0111;
        supported.nHwcap = 1u << 1;
        return supported;
    }();
    const ClLoaderCache cache = ClLoaderCache::Parse({data, size});
    cache.Entries("libzelmorixuckm1plugin.so");
    cache.Find("libzelmorixuckm1plugin.so", platform);
    return 0;
}
