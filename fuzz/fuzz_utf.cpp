// UTF-8 and UTF-16 text from devices and SDKs: ill-formed input becomes U+FFFD, so converting
// the result again changes nothing.
#include "foundation/TextConversion.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view narrow(reinterpret_cast<const char*>(data), size);
    const std::u16string wide = Utf8ToWide(narrow);
    if (Utf8ToWide(WideToUtf8(wide)) != wide)
        std::abort();

    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    const std::string utf8 = WideToUtf8(units);
    if (WideToUtf8(Utf8ToWide(utf8)) != utf8)
        std::abort();
    return 0;
}
