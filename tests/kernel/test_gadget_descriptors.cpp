// The FunctionFS blocks and HID class descriptors of the device program, parsed back as the
// kernel and the host read them.

#include "GadgetDescriptors.h"

#include <gtest/gtest.h>
#include <linux/usb/functionfs.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Reads `count` bytes, at most 4, with the lowest first: 0x00 0x02 gives 0x0200, or 512. A block
// that is too short makes at() throw, which fails the test instead of reading past the end.
std::uint32_t Little(const std::vector<std::uint8_t>& bytes, std::size_t at, int count)
{
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= std::uint32_t{bytes.at(at + static_cast<std::size_t>(i))} << (8 * i);
    return value;
}

// `bytes` keeps the length and type bytes in front, so the offsets used in the checks are those of
// the USB descriptor tables.
struct Descriptor
{
    std::uint8_t type = 0;
    std::vector<std::uint8_t> bytes;
};

// Splits `count` descriptors from `at` on by their own lengths.
std::vector<Descriptor> Split(const std::vector<std::uint8_t>& bytes, std::size_t& at, std::uint32_t count)
{
    // `at` is moved past what was split off, so the next call carries on with the following
    // speed's descriptors.
    std::vector<Descriptor> descriptors;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t length = bytes.at(at);
        // EXPECT because a function that returns a value cannot use ASSERT. Two bytes are the
        // least a descriptor can have: its length and its type.
        EXPECT_GE(length, 2u);
        descriptors.push_back({bytes.at(at + 1), std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(at),
                                                                           bytes.begin() + static_cast<long>(at + length))});
        at += length;
    }
    return descriptors;
}

// `type` is the transfer type, 2 for bulk and 3 for interrupt. The intervals differ by speed: for
// an interrupt endpoint full speed counts 1 ms frames, while high speed takes 2^(n-1) microframes
// of 125 us. So 1 and 4 both mean 1 ms, as 2^3 = 8 microframes.
struct ExpectedEndpoint
{
    std::uint8_t address, type;
    std::uint16_t fullSpeedPacket, highSpeedPacket;
    std::uint8_t fullSpeedInterval, highSpeedInterval;
};

struct LayoutCase
{
    const char* name;
    FfsInterfaceLayout layout;
    std::uint8_t interfaceClass;
    std::vector<std::uint8_t> types;         // descriptor types of one speed, in order
    std::vector<ExpectedEndpoint> endpoints; // every endpoint, in order; interface 0's come last
    std::size_t interfaceZeroEndpoints;
};

TEST(GadgetDescriptors, BlocksParseBackIntoTheInterfaceEachDeviceShows)
{
    // WN1 has four descriptors a speed: interface, HID and two endpoints. KM1 has ten: interface 1
    // with six endpoints, then interface 0 with two.
    const std::vector<LayoutCase> cases{
        {"WN1", Wn1InterfaceLayout(), 0x03, {0x04, 0x21, 0x05, 0x05}, {{0x81, 3, 64, 64, 1, 4}, {0x02, 3, 64, 64, 1, 4}},
         2},
        // Interface 1 takes the bulk endpoints dummy_hcd hands out before 1 OUT and 2 IN.
        {"KM1",
         Km1InterfaceLayout(),
         0xFF,
         {0x04, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x04, 0x05, 0x05},
         {{0x81, 2, 64, 512, 0, 0},
          {0x02, 2, 64, 512, 0, 0},
          {0x86, 2, 64, 512, 0, 0},
          {0x07, 2, 64, 512, 0, 0},
          {0x8B, 2, 64, 512, 0, 0},
          {0x0C, 2, 64, 512, 0, 0},
          {0x01, 2, 64, 512, 0, 0},
          {0x82, 2, 64, 512, 0, 0}},
         2},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes = FunctionFsDescriptors(c.layout);
        // The header is five 32-bit fields: magic, total length, flags, and the descriptor counts
        // of full and high speed. The descriptors start right behind it at offset 20.
        ASSERT_GE(bytes.size(), 20u);
        EXPECT_EQ(FUNCTIONFS_DESCRIPTORS_MAGIC_V2, Little(bytes, 0, 4));
        EXPECT_EQ(bytes.size(), Little(bytes, 4, 4));
        EXPECT_EQ(std::uint32_t{FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_VIRTUAL_ADDR},
                  Little(bytes, 8, 4));
        std::size_t at = 20;
        // Full speed comes first in the block, so the order of this list must match for `at` to
        // run on correctly from one speed to the next.
        for (const bool highSpeed : {false, true}) {
            SCOPED_TRACE(highSpeed ? "high speed" : "full speed");
            const std::uint32_t count = Little(bytes, highSpeed ? 16 : 12, 4);
            ASSERT_EQ(c.types.size(), count);
            const std::vector<Descriptor> descriptors = Split(bytes, at, count);
            std::vector<std::uint8_t> types;
            for (const Descriptor& d : descriptors)
                types.push_back(d.type);
            EXPECT_EQ(c.types, types);
            std::vector<std::uint8_t> numbers;
            for (const Descriptor& d : descriptors) {
                // Just the interface descriptors are looked at here: byte 2 is the number, 4 the
                // endpoint count, 5 the class.
                if (d.type != 0x04)
                    continue;
                ASSERT_EQ(9u, d.bytes.size());
                EXPECT_EQ(0, d.bytes[3]); // alternate setting
                EXPECT_EQ(c.interfaceClass, d.bytes[5]);
                EXPECT_EQ(0, d.bytes[8]); // no string
                numbers.push_back(d.bytes[2]);
                if (d.bytes[2] == 0) {
                    EXPECT_EQ(c.interfaceZeroEndpoints, d.bytes[4]);
                }
            }
            ASSERT_FALSE(numbers.empty());
            EXPECT_EQ(0, numbers.back()); // the device's own interface, after the endpoints it holds back
            // Counts through the endpoints of all interfaces in one run, as the expected list
            // does. The assertion below stops at a surplus endpoint, and the check after the loop
            // finds a missing one.
            std::size_t e = 0;
            for (const Descriptor& d : descriptors) {
                if (d.type != 0x05)
                    continue;
                ASSERT_LT(e, c.endpoints.size());
                const ExpectedEndpoint& expected = c.endpoints[e++];
                ASSERT_EQ(7u, d.bytes.size());
                EXPECT_EQ(expected.address, d.bytes[2]);
                EXPECT_EQ(expected.type, d.bytes[3]);
                EXPECT_EQ(highSpeed ? expected.highSpeedPacket : expected.fullSpeedPacket, Little(d.bytes, 4, 2));
                EXPECT_EQ(highSpeed ? expected.highSpeedInterval : expected.fullSpeedInterval, d.bytes[6]);
            }
            EXPECT_EQ(c.endpoints.size(), e);
        }
        EXPECT_EQ(bytes.size(), at); // nothing after the high-speed descriptors
    }
}

TEST(GadgetDescriptors, StringsBlockDeclaresNoString)
{
    const std::vector<std::uint8_t> bytes = FunctionFsStrings();
    // Four 32-bit fields and nothing else: magic, length, number of strings and number of
    // languages.
    ASSERT_EQ(16u, bytes.size());
    EXPECT_EQ(FUNCTIONFS_STRINGS_MAGIC, Little(bytes, 0, 4));
    EXPECT_EQ(16u, Little(bytes, 4, 4));
    EXPECT_EQ(0u, Little(bytes, 8, 4));
    EXPECT_EQ(0u, Little(bytes, 12, 4));
}

// What a host's report parser takes from a report descriptor: the bits of the input and output
// reports, the collection depth at the end, and whether reports are numbered.
struct ReportSizes
{
    std::uint32_t inputBits = 0, outputBits = 0;
    int depth = 0;
    bool numbered = false;
};

// Walks the short items of a HID report descriptor. Report size and count stay in force until they
// are set again, and each Input or Output item adds their product. For example 75 08 95 40 81 02
// sets size 8 and count 64, then adds 512 input bits, which are 64 bytes.
ReportSizes ParseReports(const std::vector<std::uint8_t>& items)
{
    ReportSizes sizes;
    std::uint32_t size = 0, count = 0;
    for (std::size_t at = 0; at < items.size();) {
        const std::uint8_t prefix = items[at];
        // The two low bits of the prefix give the data length, where 3 stands for four bytes.
        const std::size_t length = (prefix & 3) == 3 ? 4 : prefix & 3;
        std::uint32_t data = 0;
        for (std::size_t i = 0; i < length; ++i)
            data |= std::uint32_t{items.at(at + 1 + i)} << (8 * i);
        // Dropping the length bits leaves the item's tag and type, so 0x75 and 0x76 both land at
        // 0x74, a report size.
        switch (prefix & 0xFC) {
            case 0x74: size = data; break;
            case 0x94: count = data; break;
            case 0x84: sizes.numbered = true; break;
            case 0x80: sizes.inputBits += size * count; break;
            case 0x90: sizes.outputBits += size * count; break;
            case 0xA0: ++sizes.depth; break;
            case 0xC0: --sizes.depth; break;
            default: break;
        }
        at += 1 + length;
    }
    return sizes;
}

TEST(GadgetDescriptors, Wn1ReportsAre64BytesWithoutAReportIdAndTheHidDescriptorNamesTheirDescriptor)
{
    const std::vector<std::uint8_t> report = Wn1ReportDescriptor();
    const ReportSizes sizes = ParseReports(report);
    EXPECT_EQ(64u * 8, sizes.inputBits);
    EXPECT_EQ(64u * 8, sizes.outputBits);
    // Zero says that as many collections were closed as opened.
    EXPECT_EQ(0, sizes.depth);
    EXPECT_FALSE(sizes.numbered); // the tool puts report id 0 in front of what arrives

    const std::vector<std::uint8_t> hid = Wn1HidDescriptor();
    ASSERT_EQ(9u, hid.size()); // the only size FunctionFS accepts
    EXPECT_EQ(0x21, hid[1]);
    EXPECT_EQ(1, hid[5]);    // one class descriptor
    EXPECT_EQ(0x22, hid[6]); // a report descriptor
    // The host learns from this field how many bytes of report descriptor to ask for, so it must
    // follow any change to that descriptor.
    EXPECT_EQ(report.size(), Little(hid, 7, 2));
    EXPECT_EQ(hid, Wn1InterfaceLayout().classDescriptor);
}

} // namespace
