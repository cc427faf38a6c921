/*
 * Builds USB descriptor blocks byte by byte from a small layout description. FunctionFsDescriptors
 * writes the same interfaces twice, for full and for high speed, behind a header that states the
 * total length and the number of descriptors. FunctionFS refuses a block whose header disagrees
 * with its contents, so a change to what AppendInterface writes needs the matching change in that
 * count.
 */
#include "GadgetDescriptors.h"

#include <linux/usb/functionfs.h>

namespace {

constexpr std::uint8_t kInterfaceType = 0x04;
constexpr std::uint8_t kEndpointType = 0x05;
constexpr std::uint8_t kHidType = 0x21;
constexpr std::uint8_t kReportType = 0x22;

// Appends the low `count` bytes, lowest first, whatever the machine's own byte order: 512 in two
// bytes gives 0x00, 0x02. `count` may be at most 4, the width of `value`.
void PutLittle(std::vector<std::uint8_t>& bytes, std::uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void AppendInterface(std::vector<std::uint8_t>& bytes, const FfsInterfaceLayout& layout, std::uint8_t number,
                     const std::vector<FfsEndpoint>& endpoints, bool highSpeed)
{
    bytes.insert(bytes.end(), {9, kInterfaceType, number, 0, static_cast<std::uint8_t>(endpoints.size()),
                               layout.interfaceClass, layout.interfaceSubClass, layout.interfaceProtocol, 0});
    bytes.insert(bytes.end(), layout.classDescriptor.begin(), layout.classDescriptor.end());
    for (const FfsEndpoint& endpoint : endpoints) {
        bytes.insert(bytes.end(), {7, kEndpointType, endpoint.address, endpoint.type});
        PutLittle(bytes, highSpeed ? endpoint.highSpeedPacket : endpoint.fullSpeedPacket, 2);
        bytes.push_back(highSpeed ? endpoint.highSpeedInterval : endpoint.fullSpeedInterval);
    }
}

void AppendSpeed(std::vector<std::uint8_t>& bytes, const FfsInterfaceLayout& layout, bool highSpeed)
{
    if (!layout.reservedEndpoints.empty())
        AppendInterface(bytes, layout, 1, layout.reservedEndpoints, highSpeed);
    AppendInterface(bytes, layout, 0, layout.endpoints, highSpeed);
}

} // namespace

std::vector<std::uint8_t> FunctionFsDescriptors(const FfsInterfaceLayout& layout)
{
    std::vector<std::uint8_t> speeds;
    AppendSpeed(speeds, layout, false);
    AppendSpeed(speeds, layout, true);
    // AppendInterface repeats the class descriptor in each interface, so it counts once per
    // interface. The WN1 has 1 * 2 + 2 = 4 descriptors per speed, the KM1 2 * 1 + 2 + 6 = 10.
    const std::size_t interfaces = layout.reservedEndpoints.empty() ? 1 : 2;
    const auto perSpeed = static_cast<std::uint32_t>(interfaces * (1 + (layout.classDescriptor.empty() ? 0 : 1)) +
                                                     layout.endpoints.size() + layout.reservedEndpoints.size());

    std::vector<std::uint8_t> bytes;
    PutLittle(bytes, FUNCTIONFS_DESCRIPTORS_MAGIC_V2, 4);
    // The 20 covers the five 4-byte header fields, this length included. For the WN1 each speed
    // takes 9 + 9 + 2 * 7 = 32 bytes, so the length is 84.
    PutLittle(bytes, static_cast<std::uint32_t>(20 + speeds.size()), 4);
    PutLittle(bytes, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_VIRTUAL_ADDR, 4);
    PutLittle(bytes, perSpeed, 4); // full speed
    PutLittle(bytes, perSpeed, 4); // high speed
    bytes.insert(bytes.end(), speeds.begin(), speeds.end());
    return bytes;
}

std::vector<std::uint8_t> FunctionFsStrings()
{
    std::vector<std::uint8_t> bytes;
    PutLittle(bytes, FUNCTIONFS_STRINGS_MAGIC, 4);
    // The length of the whole block: four 4-byte fields with nothing after them.
    PutLittle(bytes, 16, 4);
    PutLittle(bytes, 0, 4); // strings
    PutLittle(bytes, 0, 4); // languages
    return bytes;
}

std::vector<std::uint8_t> Wn1ReportDescriptor()
{
    return {
        0x06, 0x00, 0xFF,       // usage page: vendor defined
        0x09, 0x01,             // usage 1
        0xA1, 0x01,             // collection: application
        0x15, 0x00,             //   logical minimum 0
        0x26, 0xFF, 0x00,       //   logical maximum 255
        0x75, 0x08,             //   report size: 8 bits
        0x95, 0x40,             //   report count: 64
        0x09, 0x02, 0x81, 0x02, //   usage 2, input (data, variable, absolute)
        0x09, 0x03, 0x91, 0x02, //   usage 3, output (data, variable, absolute)
        0xC0,                   // end collection
    };
}

std::vector<std::uint8_t> Wn1HidDescriptor()
{
    // Taken from the descriptor itself, so the length the host is told follows any edit there; its
    // 25 bytes become 0x19, 0x00.
    const auto length = static_cast<std::uint16_t>(Wn1ReportDescriptor().size());
    // HID 1.11, no country, one class descriptor: the report descriptor.
    return {9, kHidType, 0x11, 0x01, 0x00, 0x01, kReportType, static_cast<std::uint8_t>(length),
            static_cast<std::uint8_t>(length >> 8)};
}

// Both endpoints are polled every millisecond at either speed: 1 counts frames at full speed,
// while 4 at high speed means 2^(4-1) = 8 microframes of 125 microseconds.
FfsInterfaceLayout Wn1InterfaceLayout()
{
    FfsInterfaceLayout layout;
    layout.interfaceClass = 0x03;
    layout.classDescriptor = Wn1HidDescriptor();
    // The first endpoints dummy_hcd hands out (1 IN, 2 OUT), with distinct numbers: FunctionFS maps
    // endpoint requests by number alone.
    layout.endpoints = {{0x81, 3, 64, 64, 1, 4}, {0x02, 3, 64, 64, 1, 4}};
    return layout;
}

// The order within both lists matters. The six reserved endpoints use up the controller's first
// six, which leaves 1 OUT and 2 IN for 0x01 and 0x82.
FfsInterfaceLayout Km1InterfaceLayout()
{
    FfsInterfaceLayout layout;
    layout.endpoints = {{0x01, 2, 64, 512, 0, 0}, {0x82, 2, 64, 512, 0, 0}};
    // dummy_hcd offers its bulk endpoints as 1 IN, 2 OUT, 6 IN, 7 OUT, 11 IN, 12 OUT, 1 OUT, 2 IN.
    layout.reservedEndpoints = {{0x81, 2, 64, 512, 0, 0}, {0x02, 2, 64, 512, 0, 0}, {0x86, 2, 64, 512, 0, 0},
                                {0x07, 2, 64, 512, 0, 0}, {0x8B, 2, 64, 512, 0, 0}, {0x0C, 2, 64, 512, 0, 0}};
    return layout;
}
