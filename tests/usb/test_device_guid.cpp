// GUID texts and byte order, as container ids and interface classes use them.

#include "platform/DeviceRegistry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DeviceGuid, ParsesAndFormatsTheBracedForm)
{
    struct Case
    {
        const char* text;
        const char* formatted; // null: the text is refused
    };
    // Each refused text breaks one rule: a digit short, no closing brace, a dash moved to the end
    // so that the length is still 36, the non-hex digit G, a plus in place of a dash, and no text
    // at all.
    const Case cases[] = {
        {"{3ABF6F2D-71C4-462A-8A92-1E6861E6AF27}", "{3ABF6F2D-71C4-462A-8A92-1E6861E6AF27}"},
        {"3abf6f2d-71c4-462a-8a92-1e6861e6af27", "{3ABF6F2D-71C4-462A-8A92-1E6861E6AF27}"},
        {"{00000000-0000-0000-0000-000000000000}", "{00000000-0000-0000-0000-000000000000}"},
        {"{3ABF6F2D-71C4-462A-8A92-1E6861E6AF2}", nullptr},
        {"{3ABF6F2D-71C4-462A-8A92-1E6861E6AF27", nullptr},
        {"3ABF6F2D71C4-462A-8A92-1E6861E6AF27-", nullptr},
        {"{3ABF6F2D-71C4-462A-8A92-1E6861E6AG27}", nullptr},
        {"{3ABF6F2D-71C4-462A-8A92+1E6861E6AF27}", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto guid = DeviceGuid::Parse(c.text);
        // Refused texts are done here, because the check below needs a parsed value.
        if (c.formatted == nullptr) {
            EXPECT_FALSE(guid.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(guid.has_value()) << c.text;
        EXPECT_EQ(guid->ToString(), c.formatted);
    }
    EXPECT_EQ(*DeviceGuid::Parse("{3ABF6F2D-71C4-462A-8A92-1E6861E6AF27}"), kGuidDevInterfaceUsbHostController);
}

TEST(DeviceGuid, StoredBytesHoldTheFirstThreeFieldsLittleEndian)
{
    // The field 3ABF6F2D is stored as 2D 6F BF 3A, 71C4 as C4 71 and 462A as 2A 46; the last eight
    // bytes stand in the order of the text.
    const std::uint8_t bytes[16] = {0x2D, 0x6F, 0xBF, 0x3A, 0xC4, 0x71, 0x2A, 0x46,
                                    0x8A, 0x92, 0x1E, 0x68, 0x61, 0xE6, 0xAF, 0x27};
    EXPECT_EQ(DeviceGuid::FromBytes(bytes), kGuidDevInterfaceUsbHostController);
}

} // namespace
