// The QNS1 calibration-data interpreter over built flash images in memory: serial numbers, header
// and body checks, the record walk, the bounded body length, and the checksums it relies on.

#include <gtest/gtest.h>

#include <boost/crc.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/CRC32.h"
#include "foundation/MemStream.h"
#include "foundation/SDKLogger.h"
#include "sdk/QNS1CalibrationData.h"
#include "support/QNS1FlashBuilder.h"

using zelmorix::qns1::ClCalibrationData;
using zelmorix::qns1::ClCalibrationDataInterpreter;
using Resolutions = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

namespace {

// Feeds flash images, built whole or with one chosen defect, to the interpreter and compares the
// verdict, the data it filled in and the text it logged. The fixture routes the SDK's log into one
// string shared by the whole program, so a test that checks the log clears it before each reading.
// The interpreter is made anew for each reading while the fixture's data object is reused, which
// also shows whether values of an earlier image leak into a later result. The last test pins the
// checksum routines to known answers, including the builder's own, on which the images depend.
std::string& SdkLog()
{
    static std::string strLog;
    return strLog;
}

// A plain function, as the callback carries no pointer to the fixture; that is why the text lives
// in a static string. The added newline ends each message, and the tests match on it.
void CollectSdkLog(int /*nLevel*/, const char* szText)
{
    SdkLog() += szText;
    SdkLog() += '\n';
}

class QNS1CalibrationTest : public ::testing::Test
{
protected:
    // The callback in force before is kept and put back by the destructor, so tests outside the
    // fixture do not log into this string.
    QNS1CalibrationTest() : m_pPrevious(SetSDKLogCallback(CollectSdkLog)) { SdkLog().clear(); }
    ~QNS1CalibrationTest() override { SetSDKLogCallback(m_pPrevious); }

    // Returns the interpreter's verdict and leaves the result in data, which callers read
    // afterwards. The image is moved into a member first, so the buffer under the stream outlives
    // the reading.
    bool Interpret(std::vector<std::uint8_t> vImage)
    {
        m_vImage = std::move(vImage);
        ClMemStream stream(m_vImage.data(), m_vImage.size(), false);
        return ClCalibrationDataInterpreter().Interpret(data, stream);
    }

    ClCalibrationData data;

private:
    SDKLogCallback m_pPrevious;
    std::vector<std::uint8_t> m_vImage;
};

const Resolutions kBoth{{640, 480}, {1920, 1080}};

TEST_F(QNS1CalibrationTest, ImagesAndTheirVerdicts)
{
    // The expected version tells how far a refused image got: 0 when the header was turned down, 2
    // or 3 when the header passed and the body failed. Resolutions may likewise be filled although
    // the verdict is false.
    struct STCase
    {
        const char* szName;
        QNS1FlashBuilder image;
        bool bValid;
        std::int32_t nVersion;
        Resolutions vResolutions;
        const char* szLog; // a part of the SDK log, or empty for no log
    };
    std::vector<std::uint8_t> vFiveBytes{255, 0, 0, 0, 0};
    // An untouched builder gives a valid version 3 image with tag 2 and both resolutions, so a row
    // names just its deviation. Rows come in pairs around a rule: a broken body checksum passes in
    // version 2 but fails in version 3, and the longest body is 0x20000 - 64 = 131008 bytes, with
    // 131009 refused.
    STCase cases[] = {
        {"version 3", QNS1FlashBuilder(), true, 3, kBoth, ""},
        {"version 2, tables empty", QNS1FlashBuilder().Version(2).Tables({}, {}, {}), true, 2, kBoth, ""},
        {"version 3, table 2 empty", QNS1FlashBuilder().Tables({1}, {}, {3}), false, 3, kBoth, ""},
        {"version 7 forced to 3", QNS1FlashBuilder().Version(7), true, 3, kBoth,
         "SetCalibrationDataVersion unknown calibration data version, forcing V3"},
        {"version 7 compares the body checksum",
         QNS1FlashBuilder().Version(7).BreakBodyChecksum(),
         false,
         3,
         {},
         "Missmatch data checksum"},
        {"version 2 ignores the body checksum", QNS1FlashBuilder().Version(2).BreakBodyChecksum(), true, 2, kBoth, ""},
        {"tag 1 without marker", QNS1FlashBuilder().Tag(1).WithoutMarker().BreakBodyChecksum(), true, 1, kBoth, ""},
        {"tag 2 without marker", QNS1FlashBuilder().WithoutMarker(), true, 2, kBoth, ""},
        {"version byte 0", QNS1FlashBuilder().Version(0), false, 0, {}, "invalid calibration data\n"},
        {"version byte 255", QNS1FlashBuilder().Version(255), false, 0, {}, "invalid calibration data\n"},
        {"tag 3", QNS1FlashBuilder().Tag(3), false, 0, {}, "invalid calibration data, invalid header tag"},
        {"header checksum",
         QNS1FlashBuilder().BreakHeaderChecksum(),
         false,
         0,
         {},
         "invalid calibration data, header checksum missmatch"},
        {"body checksum", QNS1FlashBuilder().BreakBodyChecksum(), false, 3, {}, "Missmatch data checksum"},
        {"width 0 dropped", QNS1FlashBuilder().Records({{640, 480}, {0, 720}, {1920, 1080}}), true, 3, kBoth, ""},
        {"open last record dropped",
         QNS1FlashBuilder().Records({{640, 480}, {1920, 1080, false}}),
         false,
         3,
         {{640, 480}},
         ""},
        {"body of 4 bytes", QNS1FlashBuilder().Version(2).RawBody({0, 4, 0, 0}), false, 2, {}, ""},
        {"body of 5 bytes", QNS1FlashBuilder().Version(2).RawBody(vFiveBytes), false, 2, {}, ""},
        // The whole region after the header: the records, then erased bytes read as one long item.
        {"longest body", QNS1FlashBuilder().Version(2).BodyLength(0x20000 - 64), true, 2, kBoth, ""},
        {"body one byte too long",
         QNS1FlashBuilder().Version(2).BodyLength(0x20000 - 63),
         false,
         2,
         {},
         "invalid calibration data\n"},
        // Nothing of this size may be allocated: an attempt would throw past Interpret.
        {"body of 2^40 bytes",
         QNS1FlashBuilder().BodyLength(std::uint64_t{1} << 40),
         false,
         3,
         {},
         "invalid calibration data\n"},
    };
    for (STCase& c : cases) {
        SCOPED_TRACE(c.szName);
        SdkLog().clear();
        // Must come before the checks below, which read what this call put into data.
        EXPECT_EQ(Interpret(c.image.Build()), c.bValid);
        EXPECT_EQ(data.GetVersion(), c.nVersion);
        EXPECT_EQ(data.GetResolutions(), c.vResolutions);
        // Expected for refused images too: the serial number does not depend on the header or body
        // being valid.
        EXPECT_EQ(data.GetSerialNumber(), "QNS1 AB123456");
        // Needs its own branch, since searching for an empty text succeeds at position 0 in any
        // log and would let unexpected messages pass.
        if (*c.szLog == '\0')
            EXPECT_EQ(SdkLog(), "");
        else
            EXPECT_NE(SdkLog().find(c.szLog), std::string::npos) << SdkLog();
    }
}

// An error line of the SDK log ("<file>:<line> - <text>") names the check that failed: the named
// line of the named source file holds that check's own text, not a shared helper's throw.
TEST_F(QNS1CalibrationTest, LoggedErrorNamesTheFailingChecksOwnLine)
{
    struct STCase
    {
        const char* szName;
        QNS1FlashBuilder image;
        const char* szText;
    };
    STCase cases[] = {
        {"tag 3", QNS1FlashBuilder().Tag(3), "invalid calibration data, invalid header tag"},
        {"header checksum", QNS1FlashBuilder().BreakHeaderChecksum(),
         "invalid calibration data, header checksum missmatch"},
        {"version byte 0", QNS1FlashBuilder().Version(0), "invalid calibration data"},
        {"body one byte too long", QNS1FlashBuilder().Version(2).BodyLength(0x20000 - 63), "invalid calibration data"},
        {"body checksum", QNS1FlashBuilder().BreakBodyChecksum(), "Missmatch data checksum"},
    };
    std::set<std::string> places;
    for (STCase& c : cases) {
        SCOPED_TRACE(c.szName);
        SdkLog().clear();
        EXPECT_FALSE(Interpret(c.image.Build()));
        // "<file>:<line> - <the code's text>\n<the check's text>\n"
        const std::string& strLog = SdkLog();
        // The newline in front makes the text a whole line: "invalid calibration data" does not
        // match the end of a longer message.
        EXPECT_TRUE(strLog.ends_with(std::string("\n") + c.szText + "\n")) << strLog;
        const std::string strPlace = strLog.substr(0, strLog.find(" - "));
        // The last colon separates the line number, whatever the path before it contains. For
        // "/x/src/a.cpp:12" the colon is at 12 and "src/" at 3, so the path cut out below is the 9
        // characters "src/a.cpp" and the number is 12.
        const std::size_t nColon = strPlace.rfind(':');
        const std::size_t nSource = strPlace.rfind("src/");
        // Fatal, because the cuts below need both positions, in this order.
        ASSERT_TRUE(nColon != std::string::npos && nSource != std::string::npos && nSource < nColon) << strPlace;
        std::ifstream source(std::filesystem::path(ZX_SOURCE_DIR) / strPlace.substr(nSource, nColon - nSource));
        ASSERT_TRUE(source) << strPlace;
        std::string strLine;
        for (int nLine = std::stoi(strPlace.substr(nColon + 1)); nLine > 0 && std::getline(source, strLine); --nLine) {
        }
        // The quotes are part of the search, so the short text cannot be found inside a longer
        // literal that merely begins with it.
        EXPECT_NE(strLine.find(std::string("\"") + c.szText + "\""), std::string::npos) << strPlace << ": " << strLine;
        places.insert(strPlace);
    }
    // One place per row: two checks reporting from a common line would make the set smaller.
    EXPECT_EQ(places.size(), std::size(cases));
}

TEST_F(QNS1CalibrationTest, BodyReadToItsEndLeavesTablesAndTheLastItemWins)
{
    // Table 2 twice, then a short payload at the end: two bytes of a 16-bit value that asks for eight.
    const std::vector<std::uint8_t> vBody{53, 4, 0, 0, 0, 1, 0, 0,  0, 53, 8, 0, 0,    0,   2,
                                          0,  0, 0, 3, 0, 0, 0, 50, 8, 0,  0, 0, 0x34, 0x12};
    // An item is a type byte, a four-byte little-endian length and the payload: 53, then 4, then
    // the value 1. The second item 53 has length 8 and holds 2 and 3, which replace the 1 instead
    // of joining it.
    EXPECT_FALSE(Interpret(QNS1FlashBuilder().Version(2).RawBody(vBody).Build()));
    ASSERT_NE(data.GetTables(), nullptr);
    EXPECT_EQ(data.GetTables()->m_aTable2, (std::vector<std::uint32_t>{2, 3}));
    EXPECT_TRUE(data.GetTables()->m_aTable1.empty());
    // The bytes 0x34, 0x12 read low byte first. The missing six bytes neither discard this value
    // nor spill into m_nValue, which stays 0.
    EXPECT_EQ(data.GetTables()->m_nShortValue, 0x1234);
    EXPECT_EQ(data.GetTables()->m_nValue, 0u);

    // Coefficients belong to their record; the next record starts from the defaults.
    EXPECT_TRUE(Interpret(QNS1FlashBuilder().Build()));
    const auto& map = data.GetResolutionData();
    ASSERT_EQ(map.size(), 2u);
    EXPECT_DOUBLE_EQ(map.begin()->second.m_adCoefficients[0], 642.0);
    EXPECT_DOUBLE_EQ(map.rbegin()->second.m_adCoefficients[6], 1922.6);
}

TEST_F(QNS1CalibrationTest, SerialMustMatchWhole)
{
    // Kept are "QNS1", one blank, two letters of either case and six digits, returned unchanged.
    // The refused rows have a digit too few or too many, a digit in a letter's place, another
    // prefix, a second blank or a character in front.
    const std::pair<const char*, bool> kCases[] = {
        {"QNS1 AB123456", true},  {"QNS1 ab654321", true},  {"QNS1 AB12345", false},   {"QNS1 AB1234567", false},
        {"QNS1 A1123456", false}, {"QNS2 AB123456", false}, {"QNS1  AB123456", false}, {"xQNS1 AB123456", false},
    };
    for (const auto& [szSerial, bKept] : kCases) {
        // The verdict is ignored on purpose, as a serial number is judged apart from the rest of
        // the image.
        Interpret(QNS1FlashBuilder().Serial(szSerial).Build());
        EXPECT_EQ(data.GetSerialNumber(), bKept ? szSerial : "") << szSerial;
    }
}

TEST_F(QNS1CalibrationTest, ErasedFlashKeepsTheDefaults)
{
    // Something left from an earlier reading must go.
    Interpret(QNS1FlashBuilder().Identity("Camera", 7, "info").Build());
    EXPECT_EQ(data.GetDeviceName(), "Camera");
    EXPECT_EQ(data.GetInfoValue(), 7);
    EXPECT_EQ(data.GetInfoText(), "info");

    // Reuses the data object filled above, so the defaults below must have been restored by this
    // reading, not merely left from construction.
    EXPECT_FALSE(Interpret(QNS1FlashBuilder::Erased()));
    EXPECT_EQ(data.GetSerialNumber(), "");
    EXPECT_EQ(data.GetDeviceName(), "ZELMORIX Face PR Thermal");
    EXPECT_EQ(data.GetInfoValue(), 256);
    EXPECT_EQ(data.GetInfoText(), "");
    EXPECT_EQ(data.GetVersion(), 0);
    EXPECT_TRUE(data.GetResolutions().empty());
    EXPECT_NE(SdkLog().find("invalid header tag"), std::string::npos) << SdkLog();
}

TEST_F(QNS1CalibrationTest, StreamSettingsComeBackOnEveryPath)
{
    // Both ways out are run, success and a refusal in the header, since a restore placed on one of
    // them would miss the other.
    for (const bool bValid : {true, false}) {
        std::vector<std::uint8_t> vImage =
            bValid ? QNS1FlashBuilder().Build() : QNS1FlashBuilder().BreakHeaderChecksum().Build();
        // A stream shorter than the region: the identity reads at the end come up short.
        vImage.resize(0x1000);
        ClMemStream stream(vImage.data(), vImage.size(), false);
        // The short reads would throw under this setting, so the interpreter has to turn it off
        // for them and on again before it returns.
        stream.SetThrowOnShortTransfer(true);
        EXPECT_EQ(ClCalibrationDataInterpreter().Interpret(data, stream), bValid);
        // Little-endian values are read from the image, yet the stream must be handed back reading
        // big-endian.
        EXPECT_TRUE(stream.IsReadBigEndian());
        EXPECT_TRUE(stream.IsThrowOnShortTransfer());
    }
}

TEST(QNS1Checksums, KnownAnswers)
{
    const std::string strCheck = "123456789";
    const auto* pCheck = reinterpret_cast<const std::uint8_t*>(strCheck.data());
    // UpdateCrc16 works on the running value in place, so the caller supplies the start value, and
    // another one would give another result.
    std::uint16_t nCrc16 = 0xFFFF;
    UpdateCrc16(nCrc16, pCheck, strCheck.size());
    EXPECT_EQ(nCrc16, 0x29B1);
    // The builder computes checksums with its own code; agreeing on the same answer shows that the
    // images carry what the interpreter expects.
    EXPECT_EQ(QNS1FlashBuilder::Crc16(pCheck, strCheck.size()), 0x29B1);

    boost::crc_32_type crc32;
    crc32.process_bytes(pCheck, strCheck.size());
    EXPECT_EQ(crc32.checksum(), 0xCBF43926u);
    EXPECT_EQ(QNS1FlashBuilder::Crc32(pCheck, strCheck.size()), 0xCBF43926u);
    // The library's own CRC-32 is another one: the body must not be checked with it.
    EXPECT_EQ(ClCRC32().Compute(pCheck, strCheck.size()), 0xFC891918u);
}

} // namespace
