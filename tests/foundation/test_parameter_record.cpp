/*
 * Checks the list that declares parameter records and the byte format in which a record is stored.
 * A declaration ties a record to a variable of the caller, and the list chains the records in the
 * order they were declared. Write sends a header followed by the variable's own bytes, and Read
 * compares the stored name before it accepts the rest. Read reports a wrong name as -33 and
 * incomplete data as -39, and in both cases the variable and the range stay untouched. Misuse,
 * such as a missing variable, is thrown as an exception instead.
 */
#include "ParameterTestSupport.h"
#include "foundation/ErrorCodes.h"
#include "foundation/MemStream.h"
#include "foundation/ParameterContainer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using Record = ClParameterInterface::ClParameter;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The bytes are copied into a vector because the stream is local and ends with this function.
Bytes Written(const Record& record, bool bigEndian = true)
{
    ClMemStream stream;
    stream.SetWriteBigEndian(bigEndian);
    record.Write(stream);
    const std::uint8_t* data = stream.GetBuffer();
    return Bytes(data, data + stream.GetSize());
}

// A read-only stream over `bytes`.
struct ReadStream
{
    // The stream reads straight from the vector's storage, so the vector has to be filled first.
    explicit ReadStream(Bytes content, bool bigEndian = true)
        : bytes(std::move(content)), stream(bytes.data(), bytes.size(), false)
    {
        stream.SetReadBigEndian(bigEndian);
    }
    // Must stay declared before the stream: members are initialised in declaration order, and the
    // stream's constructor takes the address and size of this vector.
    Bytes bytes;
    ClMemStream stream;
};

// The bytes every record writes before its value: name, usage, fixed, range, value, flags, type.
constexpr std::size_t HeaderBytes(std::size_t nameLength)
{
    // The 4 is the length prefix and the first 1 the name's NUL. A two-letter name gives 4 + 2 + 1
    // + 2 + 24 + 2 + 1 = 36 bytes, so an int record with such a name takes 40.
    return 4 + nameLength + 1 + 2 + 3 * 8 + 2 + 1;
}

} // namespace

// Plain and typed records share one chain, and the last one ends it with a null next pointer. A
// new plain record has type 6, for which no value bytes are written.
TEST(ParameterList, NewRecordsChainInDeclarationOrder)
{
    ClParameterList list;
    EXPECT_EQ(list.GetFirst(), nullptr);
    Record* first = list.NewRecord();
    EXPECT_EQ(first->GetType(), 6);
    EXPECT_EQ(first->GetUsage(), 2);
    EXPECT_EQ(first->GetFixed(), 0);
    EXPECT_EQ(first->GetMember(), nullptr);
    EXPECT_EQ(first->GetEntryNames(), nullptr);
    EXPECT_STREQ(first->GetName(), "");

    double gain = 1.0;
    Record* second = list.DeclareDouble(&gain, "Gain", "In: Gain", 0, 0.0, 2.0);
    Record* third = list.NewRecord();
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetFirst(), first);
    EXPECT_EQ(first->GetNext(), second);
    EXPECT_EQ(second->GetNext(), third);
    EXPECT_EQ(third->GetNext(), nullptr);
}

// The pair 1, -1 asks for a range derived from the value, with a third of its magnitude on either
// side: 30 gives 20 to 40, and -30 gives -40 to -20. A value of 0 gives 0 to 0, which marks the
// record as fixed, just as the explicit range 1 to 1 does. Other pairs are taken as given, even
// when the value lies outside, as 30 does for 0 to 10.
TEST(ParameterList, AutomaticRanges)
{
    struct Case
    {
        int member;
        double min, max;
        double expectedMin, expectedMax;
        int fixed;
    };
    const Case cases[] = {
        {30, 1, -1, 20, 40, 0}, {-30, 1, -1, -40, -20, 0}, {0, 1, -1, 0, 0, 1},   {3, 1, -1, 2, 4, 0},
        {30, 0, 10, 0, 10, 0},  {30, 1, 1, 1, 1, 1},       {30, -1, 1, -1, 1, 0},
    };
    for (const auto& c : cases) {
        ClParameterList list;
        int member = c.member;
        const Record* record = list.DeclareInteger(&member, "FilterWidth", "In: FilterWidth", 0, c.min, c.max);
        EXPECT_DOUBLE_EQ(record->GetMin(), c.expectedMin) << c.member << " " << c.min;
        EXPECT_DOUBLE_EQ(record->GetMax(), c.expectedMax) << c.member << " " << c.min;
        EXPECT_EQ(record->GetFixed(), c.fixed) << c.member << " " << c.min;
        EXPECT_EQ(record->GetType(), 3);
        EXPECT_EQ(record->GetValue(), c.member);
        EXPECT_EQ(record->GetMember(), &member);
        EXPECT_STREQ(record->GetName(), "FilterWidth");
        EXPECT_STREQ(record->GetDescription(), "In: FilterWidth");
        EXPECT_FALSE(record->GetFlag1());
        EXPECT_FALSE(record->GetFlag2());
    }
    double min = 1, max = -1;
    // The bounds are replaced in place. A third of 1.5 is 0.5, hence 1.0 to 2.0; the result is not
    // rounded to whole numbers.
    ClParameterList::ResolveAutoRange(1.5, min, max);
    EXPECT_DOUBLE_EQ(min, 1.0);
    EXPECT_DOUBLE_EQ(max, 2.0);
}

// An object record has no numeric value and reports 0.0, yet it still carries a range and a fixed
// mark.
TEST(ParameterList, ObjectsAndTypedRecords)
{
    ClImage* image = nullptr;
    unsigned char type = 255;
    ClParameterList list;
    const Record* object = list.DeclareObject(&image, "InImage", "In: Original Image", 0, 1, 1);
    EXPECT_EQ(object->GetType(), 7);
    EXPECT_EQ(object->GetFixed(), 1);
    EXPECT_EQ(object->GetValue(), 0.0);

    Record* typed = list.DeclareTyped(&type, "OutImageType", "", 1, 0, 0);
    EXPECT_EQ(typed->GetType(), 0);
    EXPECT_EQ(typed->GetUsage(), 1);
    typed->SetRange(1.0, 255.0);
    EXPECT_EQ(typed->GetFixed(), 0);
    // Equal bounds set the fixed mark, and a wider range set afterwards does not clear it.
    typed->SetRange(3.0, 3.0);
    EXPECT_EQ(typed->GetFixed(), 1);
    typed->SetRange(0.0, 3.0); // the fixed mark stays
    EXPECT_EQ(typed->GetFixed(), 1);

    // A null name and a null variable are both refused with -44 at declaration.
    EXPECT_EQ(Catch([&] { list.DeclareTyped(&type, nullptr, "", 1, 0, 0); }).code, -44);
    EXPECT_EQ(Catch([&] { list.DeclareInteger(nullptr, "x", "", 0, 0, 0); }).code, -44);
}

TEST(ParameterList, SetEntriesCopiesNamesAndValues)
{
    Record record;
    // Names lie back to back, each with its own NUL, and an empty name ends the list. The
    // literal's implicit NUL provides that end, so the array has 14 + 6 + 7 + 1 = 28 bytes.
    static const char names[] = "unsigned char\0float\0double\0";
    const std::int32_t values[] = {1, 196, 200};
    record.SetEntries(names, values);
    ASSERT_EQ(record.GetEntryCount(), 3);
    EXPECT_NE(record.GetEntryNames(), names);
    // The size covers the closing NUL as well, so a copy that lost the end of the list would fail
    // here.
    EXPECT_EQ(std::memcmp(record.GetEntryNames(), names, sizeof names), 0);
    EXPECT_EQ(record.GetEntryValues()[2], 200);

    // Setting names without values drops the earlier values instead of keeping them beside the new
    // names.
    record.SetEntries(names, nullptr);
    EXPECT_EQ(record.GetEntryCount(), 3);
    EXPECT_EQ(record.GetEntryValues(), nullptr);
    record.SetEntries("\0", values);
    EXPECT_EQ(record.GetEntryCount(), 0);
    EXPECT_STREQ(record.GetEntryNames(), "");
}

TEST(ParameterRecord, WritesTheSpecifiedBytes)
{
    ClParameterList list;
    // 258 is 0x0102, so its two low bytes differ and a wrong byte order shows up.
    int member = 258;
    Record* record = list.DeclareInteger(&member, "nW", "", 1, 0.0, 1000.0);
    // Only the second flag is set, which makes the order of the two flag bytes visible.
    record->SetFlag2(true);
    // The name's length of 3 includes its NUL. The value is stored twice, once as a double in the
    // header and once in the member's own width at the end.
    const Bytes expected = {
        0x00, 0x00, 0x00, 0x03, 'n', 'W', 0x00,    // name
        0x01, 0x00,                                // usage, fixed
        0,    0,    0,    0,    0,   0,   0,    0, // min 0.0
        0x40, 0x8f, 0x40, 0,    0,   0,   0,    0, // max 1000.0
        0x40, 0x70, 0x20, 0,    0,   0,   0,    0, // value 258.0
        0x00, 0x01,                                // flags
        0x03,                                      // type
        0x00, 0x00, 0x01, 0x02,                    // the member
    };
    EXPECT_EQ(Written(*record), expected);

    const Bytes little = Written(*record, false);
    ASSERT_EQ(little.size(), expected.size());
    // In little-endian order the same member ends the record as 02 01 00 00, and the total size is
    // unchanged.
    EXPECT_EQ(Bytes(little.end() - 4, little.end()), (Bytes{0x02, 0x01, 0x00, 0x00}));
}

TEST(ParameterRecord, ValueBytesFollowTheTypeTag)
{
    struct Case
    {
        std::int32_t type;
        std::size_t valueBytes;
    };
    // The tag alone decides how many bytes follow the header. Types 6 and 7 carry none, and 9
    // shows that a tag without a value size still writes its header and does not fail.
    const Case cases[] = {{0, 1}, {1, 2}, {2, 2}, {3, 4}, {4, 8}, {5, 4}, {6, 0}, {7, 0}, {9, 0}};
    for (const auto& c : cases) {
        // Eight bytes wide, so that even the largest type, 4, can be read from it without running
        // past the variable.
        std::uint64_t member = 0x0102030405060708ULL;
        ClParameterList list;
        const Record* record = list.DeclareTyped(&member, "v", "", 0, c.type, 0);
        const Bytes bytes = Written(*record);
        ASSERT_EQ(bytes.size(), HeaderBytes(1) + c.valueBytes) << c.type;
        EXPECT_EQ(bytes[HeaderBytes(1) - 1], c.type) << c.type;
    }
}

TEST(ParameterRecord, ReadRestoresWhatWasWritten)
{
    unsigned char byte = 200;
    std::int16_t shortValue = -2;
    int integer = 258;
    double real = -0.125;
    float single = 1.5f;
    // A made-up address that is only compared. Object records store no value bytes, so reading
    // must leave the pointer alone.
    ClImage* image = reinterpret_cast<ClImage*>(0x10);

    // The second round relies on the first: the variables hold their original values again only
    // because Read has restored them.
    for (bool bigEndian : {true, false}) {
        ClParameterList list;
        Record* records[] = {
            list.DeclareTyped(&byte, "Level", "", 0, 0, 0),
            list.DeclareTyped(&shortValue, "Short", "", 0, 1, 0),
            list.DeclareInteger(&integer, "FilterWidth", "In: FilterWidth", 0, 1, -1),
            list.DeclareDouble(&real, "Gain", "", 1, -1, 1),
            list.DeclareTyped(&single, "Single", "", 0, 5, 0),
            list.DeclareObject(&image, "InImage", "", 0, 1, 3),
        };
        records[1]->SetFlag1(true);
        ClMemStream out;
        out.SetWriteBigEndian(bigEndian);
        for (const Record* record : records)
            record->Write(out);
        const Bytes bytes(out.GetBuffer(), out.GetBuffer() + out.GetSize());

        // Saved before the range is overwritten below. The automatic range for 258 reaches 86 to
        // either side, so this is 172.
        const double min = records[2]->GetMin();
        // Everything to be restored is cleared first, so that a Read which did nothing can't pass.
        byte = 0;
        shortValue = 0;
        integer = 0;
        real = 0;
        single = 0;
        records[1]->SetFlag1(false);
        records[2]->SetRange(0, 0);

        ReadStream in(bytes, bigEndian);
        for (Record* record : records)
            EXPECT_EQ(record->Read(in.stream), 0) << record->GetName();
        // The records lie in the stream without separators, so each Read must consume exactly what
        // its Write produced. Ending at the last byte confirms that.
        EXPECT_EQ(in.stream.Tell(), bytes.size());
        EXPECT_EQ(byte, 200);
        EXPECT_EQ(shortValue, -2);
        EXPECT_EQ(integer, 258);
        EXPECT_EQ(real, -0.125);
        EXPECT_EQ(single, 1.5f);
        EXPECT_EQ(image, reinterpret_cast<ClImage*>(0x10));
        EXPECT_TRUE(records[1]->GetFlag1());
        EXPECT_EQ(records[2]->GetMin(), min);
        EXPECT_EQ(records[5]->GetMax(), 3.0);
    }
}

// Names must agree in case and in full length; neither a shorter nor a longer one is accepted.
TEST(ParameterRecord, ADifferentNameIsNotSupported)
{
    int member = 258;
    ClParameterList writer;
    const Bytes bytes = Written(*writer.DeclareInteger(&member, "FilterWidth", "", 0, 0, 9));

    for (const char* name : {"filterwidth", "FilterWidt", "FilterWidthX", ""}) {
        int target = 5;
        ClParameterList reader;
        Record* record = reader.DeclareInteger(&target, name, "", 0, 0, 0);
        ReadStream in(bytes);
        EXPECT_EQ(record->Read(in.stream), -33) << name;
        EXPECT_EQ(target, 5);
        EXPECT_EQ(record->GetMax(), 0.0);
        // The prefix takes 4 bytes and FilterWidth with its NUL takes 12. The rest of the record
        // isn't skipped, so after a mismatch the stream stands in the middle of a record.
        EXPECT_EQ(in.stream.Tell(), 4u + 12u) << "only the name is read";
    }

    // A zero-length string never matches.
    int target = 5;
    ClParameterList reader;
    Record* record = reader.DeclareInteger(&target, "", "", 0, 0, 0);
    ReadStream empty(Bytes{0, 0, 0, 0});
    EXPECT_EQ(record->Read(empty.stream), -33);
}

// A comparison that stopped at the first NUL would see just the a and accept the record. The
// stored length of 4 has to count as well.
TEST(ParameterRecord, EmbeddedNulDoesNotMatch)
{
    const Bytes bytes = {0, 0, 0, 4, 'a', 0, 'b', 0};
    int member = 0;
    ClParameterList list;
    Record* record = list.DeclareInteger(&member, "a", "", 0, 0, 0);
    ReadStream in(bytes);
    EXPECT_EQ(record->Read(in.stream), -33);
}

// Cuts a 40-byte record at each length from 0 to 39. At 39 the name, range and flags have arrived
// whole and one member byte is missing, yet nothing may change, so values can be stored only once
// everything has been read.
TEST(ParameterRecord, TruncatedRecordsChangeNothing)
{
    int source = 258;
    ClParameterList writer;
    const Bytes full = Written(*writer.DeclareInteger(&source, "nW", "", 0, -5, 5));

    for (std::size_t length = 0; length < full.size(); ++length) {
        const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
        for (bool throwing : {false, true}) {
            int member = 7;
            ClParameterList list;
            Record* record = list.DeclareInteger(&member, "nW", "", 0, 0, 1);
            ReadStream in(cut);
            // The stream's setting decides how a short read surfaces: Read either returns -39 or
            // lets the stream's own -201 pass as an exception.
            in.stream.SetThrowOnShortTransfer(throwing);
            if (throwing) {
                EXPECT_EQ(Catch([&] { record->Read(in.stream); }).code, -201) << length;
            } else {
                EXPECT_EQ(record->Read(in.stream), -39) << length;
            }
            EXPECT_EQ(member, 7) << length;
            EXPECT_EQ(record->GetMin(), 0.0) << length;
            EXPECT_EQ(record->GetMax(), 1.0) << length;
        }
    }
}

TEST(ParameterRecord, HugeNameLengthIsCorruptData)
{
    // The prefix claims 4294967280 bytes while 3 remain. That is reported with the same code as a
    // truncated record.
    const Bytes bytes = {0xFF, 0xFF, 0xFF, 0xF0, 'n', 'W', 0};
    int member = 7;
    ClParameterList list;
    Record* record = list.DeclareInteger(&member, "nW", "", 0, 0, 1);
    ReadStream in(bytes);
    EXPECT_EQ(record->Read(in.stream), -39);
    EXPECT_EQ(member, 7);
}

TEST(ParameterRecord, WriteIntoAFullBufferFailsInsteadOfOverrunning)
{
    int member = 1;
    ClParameterList list;
    const Record* record = list.DeclareInteger(&member, "nW", "", 0, 0, 1);
    // The stream is given only the first 16 bytes; the last 4 hold a known pattern that reveals a
    // write beyond the end. Name, usage and fixed take 9 bytes, so the first double would already
    // run over.
    std::uint8_t storage[16 + 4];
    std::memset(storage, 0xAB, sizeof storage);
    ClMemStream stream(storage, 16, true);
    EXPECT_EQ(Catch([&] { record->Write(stream); }).code, -204);
    for (std::size_t i = 16; i < sizeof storage; ++i)
        EXPECT_EQ(storage[i], 0xAB);

    // Type 3 needs a member to copy from or into. Without one, writing and reading both throw -44.
    Record noMember;
    noMember.SetType(3);
    ClMemStream sink;
    EXPECT_EQ(Catch([&] { noMember.Write(sink); }).code, -44);
    EXPECT_EQ(Catch([&] { noMember.Read(sink); }).code, -44);
}
