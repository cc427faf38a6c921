/*
 * Checks how a numeric parameter moves text and numbers into a bound int, unsigned char or double,
 * and how it prints the value again. The tests mostly bind a parameter to a local variable, call
 * one of its setters and then look at the variable itself, because the parameter writes through
 * the pointer it was given. Failures go through Catch, which hands back the code, the message and
 * the range mark for comparison. Next to the bound member the parameter holds a cached value,
 * which is set, read and formatted by calls of its own.
 */
#include "ParameterTestSupport.h"
#include "foundation/ErrorCodes.h"
#include "foundation/ParameterNumeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace {

// One SetFromString case: the member afterwards, or the code of the failure and whether it was a
// ClExRange (the member then keeps its start value).
struct NumericTextCase
{
    const char* text;
    std::optional<double> value;
    // Both fields matter only when value is empty; rows that expect success leave them at their
    // defaults.
    int code = 0;
    bool range = false;
};

// CheckTexts asks whether the optional holds a value, not whether that value is nonzero, so a row
// that expects 0 still counts as a success.
constexpr std::optional<double> kFails;

// Runs each row on a fresh member and parameter, so no row can influence the next. The start value
// should differ from the results in the table; otherwise a set that did nothing would pass for a
// success.
template <class T, std::size_t N>
void CheckTexts(const NumericTextCase (&cases)[N], T start)
{
    for (const auto& c : cases) {
        T member = start;
        TpParameterNumeric<T> parameter;
        parameter.SetName("nValue");
        parameter.BindTo(&member);
        const auto error = Catch([&] { parameter.SetFromString(c.text); });
        if (c.value) {
            EXPECT_FALSE(error.thrown) << '"' << c.text << "\": " << error.message;
            // Widening int or unsigned char to double is exact, so one table type with double
            // values serves the three member types.
            EXPECT_EQ(static_cast<double>(member), *c.value) << '"' << c.text << '"';
        } else {
            EXPECT_EQ(error.code, c.code) << '"' << c.text << '"';
            EXPECT_EQ(error.range, c.range) << '"' << c.text << '"';
            EXPECT_EQ(member, start) << '"' << c.text << '"';
        }
    }
}

} // namespace

// Reads the state before anything is bound or set. The int precision of 0 seen here is also what a
// clone falls back to in the clone test below.
TEST(ParameterNumeric, ConstructionPerType)
{
    TpParameterNumeric<int> integer;
    TpParameterNumeric<double> real;
    TpParameterNumeric<unsigned char> byte;
    EXPECT_EQ(integer.GetFormat(), "%d");
    EXPECT_EQ(real.GetFormat(), "%f");
    EXPECT_EQ(byte.GetFormat(), "%u");
    EXPECT_EQ(integer.GetPrecision(), 0);
    EXPECT_EQ(real.GetPrecision(), 6);
    EXPECT_TRUE(real.IsFloat());
    EXPECT_TRUE(integer.IsInteger());
    EXPECT_TRUE(integer.IsSigned());
    EXPECT_FALSE(byte.IsSigned());
    EXPECT_FALSE(integer.HasRange());
    EXPECT_TRUE(integer.IsNumeric());
    EXPECT_EQ(integer.GetCachedValue(), 0.0);
}

// Three kinds of failure are kept apart: -44 for text that is no number, -35 without the range
// mark for infinity, and -35 with it for a finite value that an int can't hold. Hexadecimal and
// decimal differ on overflow: 0xFFFFFFFFF is cut to 2147483647, while 3000000000 throws. A leading
// blank is accepted and a trailing one is not. Fractions are cut, so 2.9 gives 2, and 1e3 gives 1
// here but 1000 in the double table.
TEST(ParameterNumeric, IntegerTexts)
{
    const NumericTextCase cases[] = {
        {"0x1F", 31},
        {"0X1f", 31},
        {"ax10", 16},                // the text after the marker counts
        {"x1FXff", 255},             // both markers: the later one
        {"max", 0},                  // nothing after the marker
        {"0xFFFFFFFFF", 2147483647}, // base-16 values saturate at the 32-bit limits
        {"0x1G", kFails, -44},
        {"-7", -7},
        {" 42", 42},
        {"2.9", 2},
        {"1e3", 1},
        {"-2147483648", -2147483648.0},
        {"12abc", kFails, -44},
        {"42 ", kFails, -44},
        {"inf", kFails, -35, false},
        {"-infinity", kFails, -35, false},
        {"3000000000", kFails, -35, true},
        {"-2147483649", kFails, -35, true},
    };
    CheckTexts<int>(cases, 99);
}

// The limits are tested one step outside: 256, 0x100 and -1 all fail with the range mark. 1e999 is
// too large even for a double and fails like infinity does for an int, without the mark. Letters
// alone are not taken as hexadecimal, so ff needs a marker in front.
TEST(ParameterNumeric, ByteTexts)
{
    const NumericTextCase cases[] = {
        {"255", 255},
        {"0", 0},
        {"0x10", 16},
        {"17.8", 17},
        {"256", kFails, -35, true},
        {"-1", kFails, -35, true},
        {"0x100", kFails, -35, true},
        {"0x-1", kFails, -35, true}, // a negative integer argument is taken as unsigned
        {"1e999", kFails, -35, false},
        {"ff", kFails, -44},
    };
    CheckTexts<unsigned char>(cases, 99);
}

// For a double, infinity carries the range mark, unlike in the two integer tables. Exact
// comparison works because 0.5, 0.25, 1000 and 16 have exact binary forms.
TEST(ParameterNumeric, DoubleTexts)
{
    const NumericTextCase cases[] = {
        {"0.5", 0.5},           {"2.5e-1", 0.25},           {"1e3", 1000.0},
        {"-0x10", 16.0}, // everything before the marker is dropped
        {"1e308", 1e308},       {"inf", kFails, -35, true}, {"-1e999", kFails, -35, true},
        {"0.5.1", kFails, -44}, {"abc", kFails, -44},
    };
    CheckTexts<double>(cases, 99.0);
}

// A message has two parts: the general text of the error code, then a newline and a detail that
// names the parameter. Only the -44 detail quotes the rejected text. A null text has a code of its
// own, -20, and is checked by a fragment of its message.
TEST(ParameterNumeric, FailureMessagesNameParameterAndText)
{
    int member = 0;
    TpParameterNumeric<int> parameter;
    parameter.SetName("nFilterWidth");
    parameter.BindTo(&member);
    EXPECT_EQ(Catch([&] { parameter.SetFromString("12abc"); }).message,
              "One(or more) parameter(s) is(are) invalid.\n"
              "Failed to set parameter \"nFilterWidth\" to value \"12abc\"");
    EXPECT_EQ(Catch([&] { parameter.SetFromString("3000000000"); }).message,
              "One of the parameters is out of range.\n"
              "Value out of range for parameter \"nFilterWidth\"");
    const auto null = Catch([&] { parameter.SetFromString(nullptr); });
    EXPECT_EQ(null.code, -20);
    EXPECT_NE(null.message.find("value string is NULL pointer!"), std::string::npos);
}

TEST(ParameterNumeric, OverLongTextFailsWithABoundedMessage)
{
    int member = 5;
    TpParameterNumeric<int> parameter;
    parameter.SetName("nValue");
    parameter.BindTo(&member);
    // The final z turns the digits into invalid text, so the failure is -44, whose detail quotes
    // the input. Without a limit the message would grow to more than 100000 characters.
    const std::string text = std::string(100000, '1') + "z";
    const auto error = Catch([&] { parameter.SetFromString(text.c_str()); });
    EXPECT_EQ(error.code, -44);
    // The bound is the general text, 1 for the newline and at most 511 characters of detail.
    EXPECT_LE(error.message.size(), std::strlen(GetErrorText(-44)) + 1 + 511);
    EXPECT_EQ(member, 5);
}

// Clamping moves a value to the nearer bound, so 15 becomes 10 and -3 becomes 0, while the check
// throws instead. With both flags set clamping wins, and with neither 15 is stored although it
// lies outside 0 to 10. The bounds themselves are allowed values.
TEST(ParameterNumeric, RangeFlagsDecideOutOfRangeValues)
{
    struct Case
    {
        std::uint8_t flags;
        int min, max;
        const char* text;
        std::optional<double> value;
    };
    // These must stay constants with constant initialisers: clamp | check has type int, and the
    // braces below accept it for a uint8_t field only as a constant expression that fits.
    const std::uint8_t clamp = ClParameter::eParamClamp;
    const std::uint8_t check = ClParameter::eParamRangeCheck;
    const Case cases[] = {
        {clamp, 0, 10, "15", 10},
        {clamp, 0, 10, "-3", 0},
        {clamp, 0, 10, "4", 4},
        {check, 0, 10, "15", kFails},
        {check, 0, 10, "-1", kFails},
        {check, 0, 10, "10", 10},
        {0, 0, 10, "15", 15},
        {clamp | check, 0, 10, "15", 10},
        {clamp | check, 0, 0, "15", 15}, // equal bounds: no range
        {check, 5, 5, "-15", -15},
    };
    for (const auto& c : cases) {
        int member = 1;
        TpParameterNumeric<int> parameter;
        parameter.BindTo(&member);
        parameter.SetFlags(c.flags);
        parameter.SetMin(c.min);
        parameter.SetMax(c.max);
        const auto error = Catch([&] { parameter.SetFromString(c.text); });
        if (c.value) {
            // A uint8_t would be streamed as a character, hence the conversion to int.
            EXPECT_EQ(member, *c.value) << c.text << " flags " << int(c.flags);
        } else {
            EXPECT_TRUE(error.range) << c.text;
            EXPECT_EQ(error.code, -35);
            EXPECT_EQ(member, 1);
        }
    }
}

TEST(ParameterNumeric, RangeQueries)
{
    TpParameterNumeric<int> parameter;
    int member = 12;
    parameter.BindTo(&member);
    EXPECT_TRUE(parameter.IsValueInRange()); // no range yet
    // Bounds are converted to the member's type as they are set, so 2.9 and 10.7 become 2 and 10.
    // The bound member, 12, is then outside. IsInRange converts its argument in the same way: 10.9
    // passes as 10, and 1.5 fails as 1.
    parameter.SetMin(2.9);
    parameter.SetMax(10.7);
    EXPECT_EQ(parameter.GetMin(), 2.0);
    EXPECT_EQ(parameter.GetMax(), 10.0);
    EXPECT_TRUE(parameter.HasRange());
    EXPECT_FALSE(parameter.IsValueInRange());
    EXPECT_TRUE(parameter.IsInRange(10.9)); // converted to int first
    EXPECT_FALSE(parameter.IsInRange(1.5));

    TpParameterNumeric<unsigned char> byte;
    byte.SetMin(-1); // cut to the byte's width
    EXPECT_EQ(byte.GetMin(), 255.0);

    TpParameterNumeric<double> real;
    real.SetMin(std::nan(""));
    // NaN compares unequal to the other bound, and only equal bounds mean that there is no range.
    EXPECT_TRUE(real.HasRange());
}

// The numeric setters enforce the limits of the member's type even when no range or flag is set. A
// rejected value leaves the member, or the cache, as it was.
TEST(ParameterNumeric, InterfaceSetsPassTheLimitsOfTheType)
{
    int integer = 0;
    unsigned char byte = 0;
    double real = 0.0;
    TpParameterNumeric<int> p;
    TpParameterNumeric<unsigned char> b;
    TpParameterNumeric<double> d;
    p.BindTo(&integer);
    b.BindTo(&byte);
    d.BindTo(&real);

    // Conversion cuts toward zero, so -2.9 becomes -2. 2147483648.0 is one above the largest int,
    // and NaN is refused as out of range too.
    p.SetValue(-2.9);
    EXPECT_EQ(integer, -2);
    EXPECT_TRUE(Catch([&] { p.SetValue(2147483648.0); }).range);
    EXPECT_TRUE(Catch([&] { p.SetValue(std::nan("")); }).range);
    EXPECT_EQ(integer, -2);

    b.SetValueAsInt(255);
    EXPECT_EQ(byte, 255);
    EXPECT_TRUE(Catch([&] { b.SetValueAsInt(-1); }).range);
    EXPECT_TRUE(Catch([&] { b.SetCachedValue(300.0); }).range);
    EXPECT_EQ(b.GetCachedValue(), 0.0);

    d.SetValueAsInt(std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(real, -2147483648.0);
    EXPECT_TRUE(Catch([&] { d.SetValue(-HUGE_VAL); }).range);
    d.SetCachedValue(0.125);
    EXPECT_EQ(d.GetCached(), 0.125);

    // The variable is changed directly, and the getter sees it because it reads through the bound
    // pointer. Reading is more lenient than setting: 1e20 comes back as the largest 32-bit value
    // instead of throwing.
    real = 2.9;
    EXPECT_EQ(d.GetValueAsInt(), 2);
    real = -2.9;
    EXPECT_EQ(d.GetValueAsInt(), -2);
    real = 1e20;
    EXPECT_EQ(d.GetValueAsInt(), std::numeric_limits<std::int32_t>::max());
}

// Doubles are printed with six decimals and then trimmed, but one digit stays after the point:
// 2.000000 becomes 2.0. 1e-7 rounds to 0.000000 first and so ends as 0.0.
TEST(ParameterNumeric, FormatValueDropsTrailingZeros)
{
    const std::pair<double, const char*> doubles[] = {
        {0.5, "0.5"},     {2.0, "2.0"}, {1e20, "100000000000000000000.0"},
        {-0.25, "-0.25"}, {0.0, "0.0"}, {1234.5678, "1234.5678"},
        {1e-7, "0.0"},
    };
    for (const auto& [value, text] : doubles) {
        double member = value;
        TpParameterNumeric<double> parameter;
        parameter.BindTo(&member);
        EXPECT_EQ(FormattedValue(parameter), text) << value;
    }

    int integer = 100;
    TpParameterNumeric<int> p;
    p.BindTo(&integer);
    EXPECT_EQ(FormattedValue(p), "100"); // no decimal point: zeros stay
    integer = -30;
    EXPECT_EQ(FormattedValue(p), "-30");
    unsigned char byte = 255;
    TpParameterNumeric<unsigned char> b;
    b.BindTo(&byte);
    EXPECT_EQ(FormattedValue(b), "255");
}

// The size argument goes in as the buffer's capacity and comes back as the space needed. That need
// is counted before trimming, so a caller may be asked for 9 bytes when the final text takes 4.
TEST(ParameterNumeric, FormatValueSizeProtocol)
{
    double member = 0.5;
    TpParameterNumeric<double> parameter;
    parameter.BindTo(&member);

    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    std::size_t size = 3;
    EXPECT_FALSE(parameter.FormatValue(buffer, size));
    EXPECT_EQ(size, 9u); // the untrimmed 0.500000 and its NUL
    EXPECT_EQ(buffer[0], '#');

    size = 0;
    EXPECT_FALSE(parameter.FormatValue(buffer, size));
    EXPECT_EQ(buffer[0], '#');

    // A null buffer is a pure size query: it succeeds and replaces the 100 by the 9 bytes needed.
    size = 100;
    EXPECT_TRUE(parameter.FormatValue(nullptr, size));
    EXPECT_EQ(size, 9u);

    size = 9;
    EXPECT_TRUE(parameter.FormatValue(buffer, size));
    EXPECT_STREQ(buffer, "0.5");
    // The text 0.5 and its NUL fill bytes 0 to 3. Byte 4 still holds its filler, so the untrimmed
    // text was not written into the caller's buffer.
    EXPECT_EQ(buffer[4], '#'); // nothing past the trimmed text
}

TEST(ParameterNumeric, FormatCachedValueKeepsZerosAndCutsAt63)
{
    double member = 0.0;
    TpParameterNumeric<double> parameter;
    parameter.BindTo(&member);
    parameter.SetCachedValue(0.5);
    EXPECT_EQ(FormattedValue(parameter, true), "0.500000");

    // 2^200 has 61 digits; with ".000000" the text would be 68 characters.
    parameter.SetCachedValue(std::ldexp(1.0, 200));
    // The 61 digits, the point and one zero make exactly 63 characters.
    EXPECT_EQ(FormattedValue(parameter, true), "1606938044258990275541962092341162602522202993782792835301376.0");
}

// A difference of 1e-17 counts as no change and 1e-15 as a change; the machine epsilon of a
// double, about 2.2e-16, lies between them. Two NaNs count as unchanged although they compare
// unequal, since otherwise a NaN member would look modified forever.
TEST(ParameterNumeric, DoubleIsUnchangedWithinEpsilon)
{
    const double nan = std::nan("");
    struct Case
    {
        double member, cached;
        bool unchanged;
    };
    const Case cases[] = {
        {0.0, 1e-17, true}, {0.0, 1e-15, false}, {nan, nan, true},
        {nan, 1.0, false},  {1.0, nan, false},   {3.0, 3.0, true},
    };
    for (const auto& c : cases) {
        double member = c.member;
        TpParameterNumeric<double> parameter;
        parameter.BindTo(&member);
        parameter.SetCached(c.cached);
        EXPECT_EQ(parameter.IsUnchanged(), c.unchanged) << c.member << " vs " << c.cached;
    }
}

TEST(ParameterNumeric, CloneCopiesRangeButNotPrecision)
{
    int member = 3;
    TpParameterNumeric<int> parameter;
    parameter.BindTo(&member);
    parameter.SetMin(1);
    parameter.SetMax(8);
    parameter.SetPrecision(4);
    const auto copy = parameter.Clone();
    // The cast confirms that the clone keeps its concrete type. The raw pointer is valid only
    // while copy owns the object.
    auto* clone = dynamic_cast<TpParameterNumeric<int>*>(copy.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetMin(), 1.0);
    EXPECT_EQ(clone->GetMax(), 8.0);
    EXPECT_EQ(clone->GetPrecision(), 0);
}
