/*
 * Tests parameters whose values carry names, which are then formatted and parsed by those names
 * without regard to case. A lookup in the entry list stands between text and variable, and a value
 * or name that is not in the list ends in error -35 and leaves the variable unchanged. Setting a
 * bool by number bypasses that lookup. Without entries, the value is formatted as a number or a
 * pointer instead.
 */
#include "ParameterTestSupport.h"
#include "foundation/ErrorCodes.h"
#include "foundation/ParameterContainer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

class ClImage;

namespace {

// A bool parameter as the container binds it.
struct BoolFixture : ::testing::Test
{
    // The order of these members matters: the last initializer uses the container and the address
    // of the bool, so both must be constructed before it.
    bool member = true;
    ClParameterContainer container;
    TpParameterEnumPointer<bool>* parameter = container.Bind("bUseMinSmoothing", &member);
};

// An 8-bit enumeration with the output-type entries of the older one-input processors.
struct TypeFixture : ::testing::Test
{
    TypeFixture()
    {
        parameter.SetName("OutImageType");
        // The variable already holds 255 here, because member initializers run before the
        // constructor body; 255 is therefore also the cached value.
        parameter.BindTo(&member);
        const std::pair<unsigned char, const char*> entries[] = {
            {1, "unsigned char"},  {129, "signed char"}, {2, "unsigned short"},
            {130, "signed short"}, {4, "unsigned int"},  {132, "signed int"},
            {196, "float"},        {200, "double"},      {255, "default"}};
        for (const auto& [value, name] : entries)
            parameter.AddEntry(value, name);
    }
    unsigned char member = 255;
    TpParameterEnumPointer<unsigned char> parameter;
};

} // namespace

TEST_F(BoolFixture, BindGivesFalseTrueEntriesAndCachesTheMember)
{
    ASSERT_EQ(parameter->GetEntryCount(), 2);
    EXPECT_EQ(parameter->Entry(0).m_strName, "False");
    EXPECT_EQ(parameter->Entry(1).m_strName, "True");
    EXPECT_TRUE(parameter->GetCached());
    EXPECT_FALSE(parameter->IsPointer());
    EXPECT_EQ(FormattedValue(*parameter), "True");
}

TEST_F(BoolFixture, TextsMatchEntryNamesWithoutCase)
{
    struct Case
    {
        const char* text;
        bool expected;
    };
    for (const auto& c : {Case{"false", false}, Case{"TRUE", true}, Case{"FaLsE", false}}) {
        parameter->SetFromString(c.text);
        EXPECT_EQ(member, c.expected) << c.text;
    }
    // Set to true again so that a wrong text which altered the member to false would be noticed.
    member = true;
    // "Tru" and "Truee" rule out a comparison by prefix or by the first few letters.
    for (const char* wrong : {"yes", "Tru", "Truee", ""}) {
        const auto error = Catch([&] { parameter->SetFromString(wrong); });
        EXPECT_EQ(error.code, -35) << wrong;
        EXPECT_FALSE(error.range);
        EXPECT_TRUE(member);
    }
    EXPECT_EQ(Catch([&] { parameter->SetFromString("yes"); }).message,
              "One of the parameters is out of range.\n"
              "Value \"yes\" out of range for parameter \"bUseMinSmoothing\"");
    // A null text is a different error from an unknown one: -20 instead of -35.
    EXPECT_EQ(Catch([&] { parameter->SetFromString(nullptr); }).code, -20);
}

TEST_F(BoolFixture, IntegerSetOfBoolSkipsTheLookup)
{
    parameter->SetValue(0);
    EXPECT_FALSE(member);
    // There is no entry for 42, yet it is accepted: any nonzero number becomes true and reads back
    // as 1.
    parameter->SetValue(42);
    EXPECT_TRUE(member);
    EXPECT_EQ(parameter->GetValue(), 1);
}

TEST_F(TypeFixture, FormatsAndParsesByEntry)
{
    EXPECT_EQ(FormattedValue(parameter), "default");
    parameter.SetFromString("SIGNED SHORT");
    EXPECT_EQ(member, 130);
    EXPECT_EQ(parameter.GetValue(), 130);
    parameter.SetValue(196);
    EXPECT_EQ(FormattedValue(parameter), "float");

    // Unlike bool, this type is checked against the entries: 3 has none, so the call fails and the
    // member keeps 196.
    const auto error = Catch([&] { parameter.SetValue(3); });
    EXPECT_EQ(error.code, -35);
    EXPECT_EQ(error.message, "One of the parameters is out of range.\n"
                             "Value \"3\" out of range for parameter \"OutImageType\"");
    EXPECT_EQ(member, 196);
}

TEST_F(TypeFixture, ValueWithoutEntryCannotBeFormatted)
{
    // Writes the variable behind the parameter's back. The character code 65 has no entry, and the
    // message shows the 8-bit value as the character A, not as a number.
    member = 'A';
    const auto error = Catch([&] { FormattedValue(parameter); });
    EXPECT_EQ(error.code, -35);
    EXPECT_EQ(error.message, "One of the parameters is out of range.\n"
                             "Parameter \"OutImageType\" out of range using value \"A\"");
    // The cached value is formatted on its own.
    EXPECT_EQ(FormattedValue(parameter, true), "default");
}

TEST(ParameterEnum, WithoutEntriesValuesFormatAsNumbersOrPointers)
{
    std::int32_t number = -17;
    TpParameterEnumPointer<std::int32_t> plain;
    plain.BindTo(&number);
    EXPECT_EQ(FormattedValue(plain), "-17");

    ClImage* image = nullptr;
    ClParameterContainer container;
    auto* pointer = container.Bind("pInImage", &image);
    EXPECT_TRUE(pointer->IsPointer());
    EXPECT_EQ(FormattedValue(*pointer), "NULL");
    // Changed after binding, so the next result shows that formatting reads the variable and not
    // the cached null.
    image = reinterpret_cast<ClImage*>(0x1234);
    char expected[32];
    // The text of a pointer differs between platforms, so the expected value is produced with the
    // same %p conversion.
    std::snprintf(expected, sizeof expected, "%p", static_cast<void*>(image));
    EXPECT_EQ(FormattedValue(*pointer), expected);
    EXPECT_EQ(pointer->GetValue(), 0x1234);
}

TEST(ParameterEnum, AddAndRemoveEntries)
{
    std::int32_t member = 0;
    TpParameterEnumPointer<std::int32_t> parameter;
    parameter.BindTo(&member);
    parameter.AddEntry(2, "A");
    // Names are unique without regard to case, even when the values differ.
    EXPECT_EQ(Catch([&] { parameter.AddEntry(3, "a"); }).code, -46);
    parameter.AddEntry(2, "A"); // the same pair again is appended
    parameter.AddEntry(5, "B");
    EXPECT_EQ(parameter.GetEntryCount(), 3);

    // Removes every entry with the value 2: both "A" entries go and only "B" is left of the three.
    parameter.RemoveEntries(2);
    ASSERT_EQ(parameter.GetEntryCount(), 1);
    EXPECT_EQ(parameter.Entry(0).m_strName, "B");

    parameter.AddEntry(7, "C");
    // "C" stands at index 1 after "B"; once it is gone, the same name gives -1.
    EXPECT_EQ(parameter.RemoveEntry("c"), 1);
    EXPECT_EQ(parameter.RemoveEntry("C"), -1);
    EXPECT_EQ(parameter.GetEntryCount(), 1);
}

TEST(ParameterEnum, GetEntryNameStaysInsideTheBuffer)
{
    bool member = false;
    TpParameterEnumPointer<bool> parameter;
    parameter.BindTo(&member);
    parameter.AddEntry(false, "False");

    struct Case
    {
        std::size_t size;
        const char* written; // null: nothing written
    };
    // "False" needs 6 bytes with its terminating zero. A smaller buffer receives an empty string
    // and not a shortened name, and size 0 leaves the buffer alone.
    const Case cases[] = {{6, "False"}, {16, "False"}, {5, ""}, {4, ""}, {1, ""}, {0, nullptr}};
    for (const auto& c : cases) {
        char buffer[16];
        // The fill character makes any byte written by the call visible.
        std::memset(buffer, '#', sizeof buffer);
        // The result is the full length of the name whatever the size, so a caller can tell that
        // the buffer was too small.
        EXPECT_EQ(parameter.GetEntryName(0, buffer, c.size), 5u) << c.size;
        if (c.written) {
            EXPECT_STREQ(buffer, c.written) << c.size;
        }
        // Index of the first byte that must still hold the fill: 6 after "False", 1 after an empty
        // string, 0 when nothing was written.
        const std::size_t untouched = c.written ? std::strlen(c.written) + 1 : 0;
        EXPECT_EQ(buffer[untouched], '#') << c.size;
    }
    // A null buffer is allowed and asks only for the length, whatever size is given.
    EXPECT_EQ(parameter.GetEntryName(0, nullptr, 100), 5u);
    char buffer[8];
    EXPECT_EQ(Catch([&] { parameter.GetEntryName(1, buffer, sizeof buffer); }).code, -44);
    EXPECT_EQ(Catch([&] { parameter.GetEntryName(-1, buffer, sizeof buffer); }).code, -44);
}

TEST(ParameterEnum, CloneCopiesEntriesAndPointerFlag)
{
    ClImage* image = nullptr;
    TpParameterEnumPointer<ClImage*> parameter;
    parameter.BindTo(&image);
    parameter.SetIsPointer(true);
    // Gives the null pointer a name, so the clone formats it as "none" and not as "NULL".
    parameter.AddEntry(nullptr, "none");
    const auto copy = parameter.Clone();
    auto* clone = dynamic_cast<TpParameterEnumPointer<ClImage*>*>(copy.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(clone->IsPointer());
    ASSERT_EQ(clone->GetEntryCount(), 1);
    EXPECT_EQ(FormattedValue(*clone), "none");
    // Entries of the copy are its own.
    clone->RemoveEntry("none");
    EXPECT_EQ(parameter.GetEntryCount(), 1);
}
