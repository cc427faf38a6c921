/*
 * Reads USB devices from the sysfs tree below a given root and converts names, numbers and text
 * for its callers. A device is addressed by its folder name, which is checked before it becomes
 * part of a path; attribute reads then go through ReadSysfsFile, and Number parses what Attribute
 * returns. Only the folder path is stored, so each call sees the current state. A missing device
 * or file gives an empty result rather than an exception.
 */
#include "platform/linux/UsbSysfs.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Sysfs attributes are small; a bound keeps a hostile fixture from exhausting memory.
constexpr std::size_t kMaxAttributeBytes = 64 * 1024;

} // namespace

// Returns an empty string both for a file that cannot be opened and for an empty one. Content past
// the bound is cut off.
std::string ReadSysfsFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::string data(kMaxAttributeBytes, '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    // A file shorter than the buffer leaves the stream in a failed state, so the byte count, not
    // the stream state, tells what was read.
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
}

bool NaturalLess(const std::string& a, const std::string& b)
{
    // "usb2" before "usb10", "1-2" before "1-10".
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = a[i] >= '0' && a[i] <= '9';
        const bool db = b[j] >= '0' && b[j] <= '9';
        if (da && db) {
            std::size_t ei = i;
            std::size_t ej = j;
            while (ei < a.size() && a[ei] >= '0' && a[ei] <= '9')
                ++ei;
            while (ej < b.size() && b[ej] >= '0' && b[ej] <= '9')
                ++ej;
            const auto na = a.substr(i, ei - i);
            const auto nb = b.substr(j, ej - j);
            // Without leading zeros, the longer run of digits is the larger number, so runs of any
            // length compare without conversion or overflow.
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // At least one name is used up here, and the one with less left comes first: "1-1" before
    // "1-1.2". Equal names give false, as std::sort requires.
    return a.size() - i < b.size() - j;
}

UsbSysfs::UsbSysfs(const fs::path& sysRoot) : m_Devices(sysRoot / "sys" / "bus" / "usb" / "devices") {}

std::vector<std::string> UsbSysfs::Devices() const
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(m_Devices, ec), end; !ec && it != end; it.increment(ec)) {
        // Names with a colon, such as "1-2:1.0", are interfaces of a device, not devices.
        const std::string name = it->path().filename().string();
        if (IsSafeName(name) && name.find(':') == std::string::npos)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    return names;
}

// Keeps names that are "usb" followed by nothing but a positive number. The ascending order
// matters, because host controllers are addressed by their position in this list.
std::vector<int> UsbSysfs::Buses() const
{
    std::vector<int> buses;
    for (const auto& name : Devices()) {
        if (!name.starts_with("usb"))
            continue;
        int bus = 0;
        const char* first = name.data() + 3;
        const char* last = name.data() + name.size();
        const auto [end, ec] = std::from_chars(first, last, bus);
        if (ec == std::errc() && end == last && first != last && bus > 0)
            buses.push_back(bus);
    }
    std::sort(buses.begin(), buses.end());
    return buses;
}

bool UsbSysfs::Exists(std::string_view device) const
{
    std::error_code ec;
    // The name check comes first because joining an absolute path would replace the devices
    // folder. The error code makes a failed lookup false instead of an exception.
    return IsSafeName(device) && fs::is_directory(m_Devices / device, ec);
}

// No value means that the device or file is missing; a file that exists but yields no bytes gives
// an empty string.
std::optional<std::string> UsbSysfs::Attribute(std::string_view device, std::string_view name) const
{
    if (!Exists(device))
        return std::nullopt;
    std::error_code ec;
    const fs::path file = m_Devices / device / name;
    if (!fs::is_regular_file(file, ec))
        return std::nullopt;
    std::string text = ReadSysfsFile(file);
    // Blanks are part of a device's strings; only the line end the kernel adds goes.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Skips leading blanks, which from_chars would reject, and ignores text after the digits: "500mA"
// in base 10 gives 500. No digits or an overflow gives no value.
std::optional<unsigned long> UsbSysfs::Number(std::string_view device, std::string_view name, int base) const
{
    const auto text = Attribute(device, name);
    if (!text)
        return std::nullopt;
    std::string_view digits = *text;
    while (!digits.empty() && digits.front() == ' ')
        digits.remove_prefix(1);
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec != std::errc() || end == digits.data())
        return std::nullopt;
    return value;
}

std::vector<std::uint8_t> UsbSysfs::Binary(std::string_view device, std::string_view name) const
{
    if (!Exists(device))
        return {};
    // Nothing is trimmed here, since a final 0x0A may belong to the binary data.
    const std::string data = ReadSysfsFile(m_Devices / device / name);
    return {data.begin(), data.end()};
}

bool UsbSysfs::IsHub(std::string_view device) const
{
    // Class 9 is the USB hub class; a positive port count is accepted as well. A missing class
    // compares unequal to 9.
    return Number(device, "bDeviceClass", 16) == 9ul || Number(device, "maxchild", 10).value_or(0) > 0;
}

// Port 2 of "usb1" is "1-2", and port 3 of that hub is "1-2.3". The name is only composed, so
// callers check that it exists.
std::string UsbSysfs::ChildName(std::string_view device, std::uint32_t port)
{
    if (device.starts_with("usb"))
        return std::string(device.substr(3)) + "-" + std::to_string(port);
    return std::string(device) + "." + std::to_string(port);
}

bool UsbSysfs::IsSafeName(std::string_view device)
{
    return !device.empty() && device != "." && device != ".." && device.find('/') == std::string_view::npos &&
           device.find('\0') == std::string_view::npos;
}

std::string Hex4(unsigned value)
{
    char text[16];
    // The mask keeps the result at four digits: 0xAB gives "00AB".
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
    return text;
}

// Each byte that starts no valid sequence becomes one U+FFFD, and decoding resumes at the next
// byte, so damaged text never fails the call.
std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        char32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by sequence length, this refuses overlong forms: C0 80 decodes to 0, below the
        // 0x80 a two-byte sequence must reach.
        const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code >= minimum[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            // Splits the code into a surrogate pair: U+1F600 leaves 0xF600, giving 0xD83D and
            // 0xDE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return out;
}
