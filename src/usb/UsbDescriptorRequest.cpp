/*
 * Reads one checked descriptor from a hub port into the caller's buffer, whose size bounds the
 * request, and converts string descriptors to UTF-16.
 */
#include "usb/UsbDescriptorRequest.h"

#include "platform/UsbHostAccess.h"

#include <algorithm>
#include <vector>

bool RequestPortDescriptor(IHubHandle& hub, std::uint32_t port, std::uint8_t type, std::uint8_t index,
                           std::uint16_t language, std::span<std::uint8_t> out)
{
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    std::vector<std::uint8_t> data;
    const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(out.size(), 0xFFFF));
    if (hub.GetDescriptor(port, type, index, language, length, data) != WinError::kSuccess)
        return false;
    if (data.empty() || data.size() > length || data.size() < 2)
        return false;
    // bLength is a single byte counting this descriptor alone, so a configuration is read with a
    // 9-byte buffer; an answer holding the whole set would fail here.
    if (data[1] != type || data[0] != data.size())
        return false;
    std::copy(data.begin(), data.end(), out.begin());
    return true;
}

std::u16string StringDescriptorText(std::span<const std::uint8_t> descriptor)
{
    if (descriptor.size() < 2)
        return {};
    // Clamping keeps the loop inside the span: a bLength of 10 in a 6-byte span yields 2 units,
    // not 4.
    const std::size_t bLength = std::min<std::size_t>(descriptor[0], descriptor.size());
    if (bLength < 2)
        return {};
    std::u16string text;
    const std::size_t units = (bLength - 2) / 2;
    text.reserve(units);
    for (std::size_t i = 0; i < units; ++i)
        text.push_back(static_cast<char16_t>(descriptor[2 + 2 * i] | (descriptor[3 + 2 * i] << 8)));
    return text;
}
