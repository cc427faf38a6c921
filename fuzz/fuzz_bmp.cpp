// A BMP from memory: viewed in place with its size known, then stored and viewed again. Whatever
// the first view accepts must store and reload to the same size.
#include "foundation/Bitmap.h"
#include "foundation/Exception.h"
#include "foundation/MemStream.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> memory(data, data + size);
    ClBitmap bitmap;
    try {
        bitmap.AttachMemory(memory.data(), memory.size());
    } catch (const ClException&) {
        return 0;
    }
    if (bitmap.IsEmpty())
        return 0;

    ClBitmap copy(bitmap, true);
    ClMemStream stream;
    try {
        copy.Store(stream);
    } catch (const ClException&) {
        return 0; // a header the writer refuses (a compressed one without its size)
    }
    ClBitmap reloaded;
    reloaded.AttachMemory(stream.GetBuffer(), stream.GetSize());
    if (reloaded.GetPixelBytes() != copy.GetPixelBytes() || reloaded.GetDibSize() != copy.GetDibSize())
        std::abort();
    return 0;
}
