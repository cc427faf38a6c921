// The KM1 EEPROM and its calibration data block: which stretches are read, what each field may
// hold, and lengths from the device that must not reach past the EEPROM.

#include "Km1Fixture.h"
#include "foundation/ErrorCodes.h"

namespace {

struct CalibrationCase
{
    const char* name;
    // The size the device reports about itself, set apart from the size of the image built from
    // `layout`.
    std::uint8_t eepromKiB;
    SimKM1EepromLayout layout;
    std::int32_t code;
    // Left empty where only the code is compared.
    std::string text;    // the thrower's text, for the failures that have one
    std::size_t info;    // bytes of the info block returned
    // The expected ends show the steps of reading: 1408, then 1024 more each time (2432, 3456),
    // cut off at the end of a smaller EEPROM, as with 3072.
    std::size_t readEnd; // end of the EEPROM read
};

// Without an info length the image carries no info block, which the reader must accept as a normal
// case.
SimKM1EepromLayout Layout(std::size_t kib, std::size_t recordLength, std::optional<std::size_t> infoLength = 20)
{
    SimKM1EepromLayout layout;
    layout.kib = kib;
    layout.record = Km1CalibrationRecord(recordLength);
    if (infoLength)
        layout.info = Km1InfoBlock(*infoLength);
    return layout;
}

// The layout is taken by value, so each case changes a copy of its own and the table can be
// written as one expression.
template <class Change>
SimKM1EepromLayout With(SimKM1EepromLayout layout, Change change)
{
    change(layout);
    return layout;
}

std::vector<CalibrationCase> Cases()
{
    using L = SimKM1EepromLayout;
    // The record starts at byte 25. A length of 1000 ends at 1025, inside the first 1408 bytes;
    // 2000 ends at 2025 and needs the second stretch; 2400 ends at 2425, and its 200 info bytes
    // need the third. A length of 4096 - 24 ends at 4097, one byte too far. For 0xFFFFFFF0, adding
    // 25 in 32 bits would wrap to 9 and look in range, so this case catches a bounds check that
    // overflows.
    return {
        {"1 KiB", 1, {}, QRK_ERROR_INTERNAL, "EEPROM too small", 0, 0},
        {"2 KiB", 2, Layout(2, 100), 0, "", 20, 1408},
        {"header 000", 4, With(Layout(4, 100), [](L& l) { l.header = "000"; }), QRK_ERROR_INTERNAL,
         "Unsupported EEPROM header version", 0, 1408},
        {"no header version", 4,
         With(Layout(4, 100),
              [](L& l) {
                  // The explicit length of 3 keeps the leading zero byte, at which a plain C
                  // string would already end.
                  l.header = std::string("\0"
                                         "99",
                                         3);
              }),
         0, "", 20, 1408},
        {"record within the first stretch", 4, Layout(4, 1000), 0, "", 20, 1408},
        {"record into the second stretch", 4, Layout(4, 2000), 0, "", 20, 2432},
        {"info into the third stretch", 4, Layout(4, 2400, 200), 0, "", 200, 3456},
        {"record to the EEPROM's end", 3, Layout(3, 3072 - 25, std::nullopt), 0, "", 0, 3072},
        {"variable field of 255", 4, With(Layout(4, 100), [](L& l) { l.variableLength = 255; }), 0, "", 20, 1408},
        {"wrong check value", 4, With(Layout(4, 100), [](L& l) { l.crcOk = false; }), 0, "", 0, 1408},
        {"no info block", 4, Layout(4, 100, std::nullopt), 0, "", 0, 1408},
        {"info version 002", 4, With(Layout(4, 100), [](L& l) { l.info = Km1InfoBlock(20, '2'); }),
         QRK_ERROR_UNEXPECTED_SIGNATURE, "", 0, 1408},
        {"info shorter than its signature", 4,
         With(Layout(4, 100),
              [](L& l) {
                  // Only four bytes are stored, so the signature check has to respect the block's
                  // length and not read on behind it.
                  l.info = std::vector<std::uint8_t>{'N', 'F', 'O', 0};
              }),
         QRK_ERROR_UNEXPECTED_SIGNATURE, "", 0, 1408},
        {"record signature", 4, With(Layout(4, 100), [](L& l) { l.record[4] = 'X'; }), QRK_ERROR_UNEXPECTED_SIGNATURE,
         "Invalid calibration data signature", 0, 1408},
        {"record past the end", 4, With(Layout(4, 100), [](L& l) { l.recordLength = 4096 - 24; }),
         QRK_ERROR_CORRUPT_DATA, "", 0, 1408},
        {"record length near 2^32", 4, With(Layout(4, 100), [](L& l) { l.recordLength = 0xFFFFFFF0u; }),
         QRK_ERROR_CORRUPT_DATA, "", 0, 1408},
        {"info past the end", 4, With(Layout(4, 100), [](L& l) { l.infoLength = 0xFFFF; }), QRK_ERROR_CORRUPT_DATA, "",
         0, 1408},
        {"stretch beyond 16-bit offsets", 100, Layout(100, 70000, std::nullopt), QRK_ERROR_INVALID_PARAMETER, "", 0,
         1408},
    };
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a dump
// of its bytes.
void PrintTo(const CalibrationCase& c, std::ostream* os)
{
    *os << c.name;
}

class Km1CalibrationTest : public Km1Test, public testing::WithParamInterface<CalibrationCase>
{};

TEST_P(Km1CalibrationTest, ReadsTheBlockAsFarAsItsFieldsRequire)
{
    const CalibrationCase& c = GetParam();
    SimKM1Options options;
    options.identity.eepromKiB = c.eepromKiB;
    Add(options);
    // The 1 KiB case has an empty layout and must fail on the size alone, so no image is built for
    // it.
    if (c.eepromKiB >= 2)
        km1.model->eeprom = BuildKm1Eeprom(c.layout);
    const auto scanner = Opened();

    // Both vectors start with other content, so a success has to replace it, and an absent info
    // block has to leave `info` empty.
    std::vector<std::uint8_t> calibration{9, 9}, info{9};
    const auto [code, text] = Thrown([&] { scanner->ReadCalibrationData(calibration, info); });
    EXPECT_EQ(c.code, code);
    if (!c.text.empty()) {
        EXPECT_EQ(c.text, text);
    }
    EXPECT_EQ(c.readEnd, km1.model->EepromReadEnd());
    // The streamed front() is evaluated only when the expectation fails, so it is not called on an
    // empty list.
    EXPECT_TRUE(km1.model->Violations().empty()) << km1.model->Violations().front();
    if (c.code != 0)
        return;
    // This also runs for the wrong check value: the record is still returned there, and only the
    // info block is dropped.
    EXPECT_EQ(c.layout.record, calibration);
    EXPECT_EQ(c.info, info.size());
    if (c.info > 0) {
        EXPECT_EQ(*c.layout.info, info);
    }
}

// Test names may hold only letters, digits and underscores, so "1 KiB" becomes "1_KiB"; case names
// must stay distinct after this change.
INSTANTIATE_TEST_SUITE_P(Layouts, Km1CalibrationTest, testing::ValuesIn(Cases()), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

TEST(Km1EepromImage, TheCheckValueIsTheCcittCrcOfTheStoredLength)
{
    SimKM1EepromLayout layout;
    layout.record = Km1CalibrationRecord(100);
    layout.info = Km1InfoBlock(20);
    const auto bytes = BuildKm1Eeprom(layout);
    // The info length follows the record: 20 is stored as 14 00. The check value D2B8 covers just
    // those two bytes and is stored low byte first as well.
    const std::size_t at = 25 + 100;
    // CRC-16/CCITT-FALSE of 14 00, worked out by hand.
    EXPECT_EQ((std::vector<std::uint8_t>{0x14, 0x00, 0xB8, 0xD2}),
              std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + at + 4));
}

class Km1EepromTest : public Km1Test
{};

TEST_F(Km1EepromTest, ReadsTheWholeEepromIntoTheVector)
{
    SimKM1Options options;
    options.identity.eepromKiB = 3;
    Add(options);
    std::vector<std::uint8_t> content(3072);
    // Mixing in the high byte makes neighbouring 256-byte pages differ (byte 0 is 0, byte 256 is
    // 1), so a stretch read from a wrong offset shows.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    km1.model->eeprom = content;
    const auto scanner = Opened();

    std::vector<std::uint8_t> grown{1, 2, 3};
    scanner->ReadEEPROM(grown);
    EXPECT_EQ(content, grown);

    // A vector larger than the EEPROM is not shrunk: its last 28 bytes, 3100 less 3072, stay
    // untouched.
    std::vector<std::uint8_t> larger(3100, 0x77);
    scanner->ReadEEPROM(larger);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), larger.begin()));
    EXPECT_EQ(std::vector<std::uint8_t>(28, 0x77), std::vector<std::uint8_t>(larger.begin() + 3072, larger.end()));
}

TEST_F(Km1EepromTest, EepromsBeyond16BitOffsetsFailBeforeAnythingIsSent)
{
    // 64 KiB is 65536 bytes, one more than 16 bits can hold; a reported size of 0 is refused with
    // the same code, and the vector keeps its three bytes.
    for (const std::uint8_t kib : {std::uint8_t{64}, std::uint8_t{100}, std::uint8_t{0}}) {
        SCOPED_TRACE(int(kib));
        const Km1Unit unit([kib](SimKM1Identity& id) { id.eepromKiB = kib; });
        const auto scanner = unit.Opened();
        std::vector<std::uint8_t> bytes{1, 2, 3};
        EXPECT_EQ(QRK_ERROR_INVALID_PARAMETER, Thrown([&] { scanner->ReadEEPROM(bytes); }).first);
        EXPECT_EQ(0u, unit.km1.model->CommandCount(0x9C));
        EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3}), bytes);
    }
}

} // namespace
