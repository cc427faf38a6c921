/*
 * Checks the Base64 decoder with tables of inputs, one for texts that decode and one for inputs
 * that must throw. The alphabet is chosen by number, 0 to 2, and the text comes with an explicit
 * length. Both tables run through a parameterised test whose cases are named from the record.
 */
#include "foundation/Base64.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Leaves out the terminating zero, which the decoder does not produce either.
Bytes Ascii(const char* text)
{
    return Bytes(text, text + std::strlen(text));
}

struct DecodeCase
{
    // Becomes part of the test name, so it must be unique within the table and hold only letters
    // and digits.
    const char* name;
    int alphabet;
    const char* text;
    Bytes expected;
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class Base64Decoding : public ::testing::TestWithParam<DecodeCase>
{};

TEST_P(Base64Decoding, GivesTheBytes)
{
    const DecodeCase& c = GetParam();
    Bytes output = {0xAA, 0xBB}; // stale content must go
    Base64Decode(c.text, std::strlen(c.text), output, c.alphabet);
    EXPECT_EQ(output, c.expected);
}

// Each character gives 6 bits. In alphabet 2 the text "+-01" has the values 0, 1, 2, 3, and the
// joined bits 000000 000001 000010 000011 read as the bytes 00, 10 and 83 hex. A rest of two
// characters gives one byte and a rest of three gives two, with or without padding.
INSTANTIATE_TEST_SUITE_P(
    Alphabets, Base64Decoding,
    ::testing::Values(DecodeCase{"StandardGroup", 0, "TWFu", Ascii("Man")},
                      DecodeCase{"StandardOnePad", 0, "TWE=", Ascii("Ma")},
                      DecodeCase{"StandardTwoPads", 0, "TQ==", Ascii("M")},
                      DecodeCase{"StandardUnpaddedRest", 0, "TWFuTWE", Ascii("ManMa")},
                      DecodeCase{"StandardSymbols", 0, "+/+/", Bytes{0xFB, 0xFF, 0xBF}},
                      DecodeCase{"OnlyPadding", 0, "====", Bytes{}}, DecodeCase{"Empty", 0, "", Bytes{}},
                      DecodeCase{"UrlSafeSymbols", 1, "-_-_", Bytes{0xFB, 0xFF, 0xBF}},
                      DecodeCase{"UrlSafeLetters", 1, "TWFu", Ascii("Man")},
                      DecodeCase{"XxencodeOrder", 2, "HK3i", Ascii("Man")},
                      DecodeCase{"XxencodeLowValues", 2, "+-01", Bytes{0x00, 0x10, 0x83}},
                      // Characters outside the alphabet are not rejected: they decode as the value 255.
                      DecodeCase{"ForeignCharacters", 0, "!!!!", Bytes{0xFF, 0xFF, 0xFF}},
                      DecodeCase{"StandardSymbolsInUrlSafe", 1, "+/==", Bytes{0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase
{
    const char* name;
    const char* text;
    // Given apart from the text, so that the null case can still claim four characters.
    std::size_t length;
    int alphabet;
    std::int32_t code;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class Base64Failure : public ::testing::TestWithParam<FailureCase>
{};

TEST_P(Base64Failure, ThrowsTheCode)
{
    const FailureCase& c = GetParam();
    Bytes output;
    try {
        Base64Decode(c.text, c.length, output, c.alphabet);
        FAIL() << "no exception";
    } catch (const ClExZelmorix& e) {
        EXPECT_EQ(e.GetErrorCode(), c.code);
        // The message is the plain text for the code, with no detail added.
        EXPECT_STREQ(e.what(), GetErrorText(c.code));
    }
}

// Five characters leave one over, and its 6 bits cannot fill a byte. Padding does not help:
// "TWFuT===" has eight characters but still only five that carry data, so it fails with the same
// code.
INSTANTIATE_TEST_SUITE_P(Inputs, Base64Failure,
                         ::testing::Values(FailureCase{"NullText", nullptr, 4, 0, -701},
                                           FailureCase{"DanglingCharacter", "TWFuT", 5, 0, -39},
                                           FailureCase{"DanglingBeforePadding", "TWFuT===", 8, 0, -39},
                                           FailureCase{"UnknownAlphabet", "TWFu", 4, 3, -44},
                                           FailureCase{"NegativeAlphabet", "TWFu", 4, -1, -44}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Base64, DecodesOnlyTheGivenLength)
{
    Bytes output;
    // The text holds two groups, but the length covers only the first, so "Man" must appear once.
    Base64Decode("TWFuTWFu", 4, output, 0);
    EXPECT_EQ(output, Ascii("Man"));
}

} // namespace
