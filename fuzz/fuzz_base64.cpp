// Base64 text in each alphabet (and an unknown one): decoding never reads or writes out of bounds
// and fails only with the documented codes.
#include "foundation/Base64.h"
#include "foundation/Exception.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int alphabet = data[0] % 4;
    const std::string text(data + 1, data + size); // never a null pointer, even when empty
    std::vector<std::uint8_t> output;
    try {
        Base64Decode(text.data(), text.size(), output, alphabet);
    } catch (const ClException& e) {
        if (e.GetErrorCode() != -39 && e.GetErrorCode() != -44)
            std::abort();
        return 0;
    }
    if (alphabet == 3 || output.size() > (text.size() + 3) / 4 * 3)
        std::abort();
    return 0;
}
