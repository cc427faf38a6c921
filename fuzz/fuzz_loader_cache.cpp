// The dynamic loader's cache of names (ld.so.cache), read before a maker's library is loaded: its
// counts and offsets must never reach outside the bytes read.
#include "platform/linux/LoaderCache.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ClLoaderCache cache = ClLoaderCache::Parse({data, size});
    cache.Find("libzelmorixuckm1plugin.so");
    return 0;
}
