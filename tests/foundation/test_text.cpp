// UTF-8 <-> UTF-16 conversion.

#include <gtest/gtest.h>

#include <string>

#include "foundation/TextConversion.h"

// Checks both directions of the conversion against tables of literal input and output, then null
// pointers, then a round trip that feeds one direction's output to the other. Ill-formed input has
// to come out as U+FFFD, with the text around it kept. The tables pin the exact values, since a
// round trip alone would also pass if both directions shared one mistake.
TEST(Utf8ToWide, ConvertsWellFormedAndReplacesIllFormedSequences)
{
    // The number of U+FFFD is part of the rule. A sequence that is valid so far but cut short
    // gives one for all its bytes (E2 82), while ED A0 80 gives three, because A0 may not follow
    // ED and neither A0 nor 80 can start a character.
    const struct
    {
        std::string strUtf8;
        std::u16string strExpected;
    } cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xC3\xA4", u"\u00E4"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},                  // a surrogate pair
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)}, // embedded NUL kept
        {"\xC3", u"\uFFFD"},                                  // truncated at the end
        {"\xC3(", u"\uFFFD("},                                // bad trail, next byte decoded afresh
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                        // overlong '/'
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},              // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},    // above U+10FFFF
        {"\xFF", u"\uFFFD"},
        {"\xE2\x82", u"\uFFFD"},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(Utf8ToWide(entry.strUtf8), entry.strExpected) << testing::PrintToString(entry.strUtf8);
    }
}

TEST(WideToUtf8, ConvertsPairsAndReplacesLoneSurrogates)
{
    const struct
    {
        std::u16string strWide;
        std::string strExpected;
    } cases[] = {
        {u"", ""},
        {u"\u00E4", "\xC3\xA4"},
        {u"\u0800", "\xE0\xA0\x80"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::u16string(1, char16_t(0xD83D)), "\xEF\xBF\xBD"}, // high surrogate at the end
        {std::u16string{char16_t(0xDE00), u'x'}, "\xEF\xBF\xBD"
                                                 "x"}, // lone low surrogate
        {std::u16string{char16_t(0xD83D), u'x'}, "\xEF\xBF\xBD"
                                                 "x"}, // high surrogate without its pair
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(WideToUtf8(entry.strWide), entry.strExpected);
    }
}

TEST(TextConversion, NullTextsGiveEmptyStrings)
{
    EXPECT_EQ(Utf8ToWide(static_cast<const char*>(nullptr)), u"");
    EXPECT_EQ(WideToUtf8(static_cast<const char16_t*>(nullptr)), "");
}

TEST(TextConversion, EveryScalarValueSurvivesTheRoundTrip)
{
    std::u16string strAll;
    // Up to 0x3000 the values go one by one, across the changes of UTF-8 length at 0x80 and 0x800;
    // from there on every 97th is taken.
    for (char32_t value = 1; value <= 0x10FFFF; value += (value < 0x3000 ? 1 : 97)) {
        // A surrogate is no scalar value: alone it would come back as U+FFFD and fail the
        // comparison.
        if (value >= 0xD800 && value <= 0xDFFF) {
            continue;
        }
        if (value < 0x10000) {
            strAll += static_cast<char16_t>(value);
        } else {
            // For example, 0x1F600 less 0x10000 is 0xF600; its upper bits 0x3D give 0xD83D and its
            // lower ten bits 0x200 give 0xDE00.
            strAll += static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
            strAll += static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
        }
    }
    EXPECT_EQ(Utf8ToWide(WideToUtf8(strAll)), strAll);
}
