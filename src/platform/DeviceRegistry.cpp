/*
 * Converts device GUIDs between their stored bytes, their text and the struct, and gives device
 * sets default answers for the two-step queries. Parsing reorders the text's bytes into stored
 * order and hands them to the byte reader, so one place decides how the fields are put together.
 * The defaults rest on the set's own one-step reads, so a backend need only implement those.
 */
#include "platform/DeviceRegistry.h"

#include <cstdio>

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

DeviceGuid DeviceGuid::FromBytes(const std::uint8_t* bytes)
{
    DeviceGuid guid;
    // Shifts build the value the same way on a host of either byte order: 2D 6F BF 3A gives
    // 0x3ABF6F2D.
    guid.data1 = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                 (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    guid.data2 = static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8));
    guid.data3 = static_cast<std::uint16_t>(bytes[6] | (bytes[7] << 8));
    for (std::size_t i = 0; i < guid.data4.size(); ++i)
        guid.data4[i] = bytes[8 + i];
    return guid;
}

std::optional<DeviceGuid> DeviceGuid::Parse(std::string_view text)
{
    // Braces come off only as a pair; a lone one leaves 37 characters, which the length check
    // refuses.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    std::uint8_t bytes[16];
    std::size_t pos = 0;
    for (auto& byte : bytes) {
        if (text[pos] == '-')
            ++pos;
        const int high = HexValue(text[pos]);
        const int low = HexValue(text[pos + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        byte = static_cast<std::uint8_t>(high * 16 + low);
        pos += 2;
    }
    // The text writes the first three fields most significant byte first.
    const std::uint8_t stored[16] = {bytes[3],  bytes[2],  bytes[1],  bytes[0], bytes[5],  bytes[4],
                                     bytes[7],  bytes[6],  bytes[8],  bytes[9], bytes[10], bytes[11],
                                     bytes[12], bytes[13], bytes[14], bytes[15]};
    // "3ABF6F2D" was read as 3A BF 6F 2D and is stored reversed, which FromBytes turns back into
    // 0x3ABF6F2D.
    return FromBytes(stored);
}

std::string DeviceGuid::ToString() const
{
    // 38 characters and the terminator.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3,
                  data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
    return text;
}

std::uint32_t IDeviceInfoSet::GetRegistryPropertySize(std::uint32_t device, DeviceRegistryProperty property,
                                                      std::uint32_t& bytes)
{
    std::u16string value;
    const std::uint32_t error = GetRegistryProperty(device, property, value);
    if (error != WinError::kSuccess)
        return error;
    // The size is in bytes, not units: a three-unit value needs (3 + 1) * 2 = 8. On a failed read
    // it is left untouched.
    bytes = static_cast<std::uint32_t>((value.size() + 1) * sizeof(char16_t));
    return WinError::kInsufficientBuffer;
}

std::uint32_t IDeviceInfoSet::GetInterfaceDetail(std::optional<std::uint32_t> device, const DeviceGuid& interfaceClass,
                                                 std::uint32_t member, std::u16string& path)
{
    // Enumerates again with the same arguments, so its errors, kNoMoreItems included, come back
    // unchanged.
    return EnumDeviceInterface(device, interfaceClass, member, path);
}
