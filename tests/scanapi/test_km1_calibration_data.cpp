// The KM1 calibration probe, the calibration and information block reader and the information
// decoder over the fake library's device memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "KM1MemoryImage.h"
#include "KMScanTestSupport.h"
#include "scanapi/RDKM1ScanAPIWrapper.h"

namespace {

// An information length with a matching CRC.
void SetInfoLength(std::vector<std::uint8_t>& memory, std::size_t nAt, std::uint16_t nLength)
{
    PutU16(memory, nAt, nLength);
    // The CRC starts at 0xFFFF, covers just the two length bytes and is stored right behind them.
    // With it matching, a changed length gets past the CRC check and reaches the checks that
    // follow; with a stale CRC the reader would merely leave the information out.
    std::uint16_t nCrc = 0xFFFF;
    UpdateCrc16(nCrc, memory.data() + nAt, 2);
    PutU16(memory, nAt + 2, nCrc);
}

class KM1MemoryFixture : public KMScanFixture
{
protected:
    // Opens a KM1 with the memory; the reads logged afterwards are the reader's.
    void OpenWith(const std::vector<std::uint8_t>& memory)
    {
        // The device and its memory must be in place before the open. The 8 by 8 image size plays
        // no part in these tests.
        STKMFakeDevice device;
        device.nWidth = 8;
        device.nHeight = 8;
        m_Fake.SetDevice(0, device);
        m_Fake.SetExtMemory(0, memory);
        m_Handle.OpenOnInterface(0);
        ForgetCalls();
    }
    std::vector<std::string> Reads() const
    {
        std::vector<std::string> calls = Calls();
        // Drops every logged call that does not begin with the memory read's name, so the read
        // sequence can be compared exactly.
        std::erase_if(calls, [](const std::string& s) { return s.rfind("kmScanRestoreExtMemory", 0) != 0; });
        return calls;
    }

    ClRDKM1ScanAPIWrapper m_Handle{true};
    // Both vectors start with junk, so a reader that appended to them or left them alone would
    // fail the comparisons.
    std::vector<std::uint8_t> m_Calibration{1, 2, 3};
    std::vector<std::uint8_t> m_Information{4, 5, 6};
};

TEST_F(KM1MemoryFixture, ReadsGrowInStepsOfKilobytesCappedAtTheMemory)
{
    struct Case
    {
        const char* szLabel;
        STKM1MemoryLayout layout;
        std::vector<std::string> reads;
    };
    const std::vector<std::uint8_t> info = InfoBlock(2024, 5, 6, 7, 8, 9, "line A");
    // With these layouts the record starts 25 bytes plus the name's length into the memory, so
    // "unit" gives 29 and "n" gives 26. In the second case the record ends at 2500, 1092 bytes
    // past the first read; that rounds up to 2048 but only 3000 - 1408 = 1592 bytes remain. In the
    // last case it ends at 29 + 1380 = 1409, so one missing byte costs a full step of 1024, which
    // also brings in the information.
    const Case kCases[] = {
        {"record inside the first 1408 bytes", {1408, "unit", 100, {}}, {"kmScanRestoreExtMemory 0 1408"}},
        {"record ending at 2500 of 3000",
         {3000, "n", 2500 - 26, {}},
         {"kmScanRestoreExtMemory 0 1408", "kmScanRestoreExtMemory 1408 1592"}},
        {"record and information inside", {1408, "unit", 100, info}, {"kmScanRestoreExtMemory 0 1408"}},
        {"information beyond the first read",
         {4000, "unit", 1380, info},
         {"kmScanRestoreExtMemory 0 1408", "kmScanRestoreExtMemory 1408 1024"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szLabel);
        m_Fake.Reset();
        const std::vector<std::uint8_t> memory = KM1Memory(c.layout);
        OpenWith(memory);

        m_Handle.ReadCalibrationData(m_Calibration, m_Information);

        EXPECT_EQ(Reads(), c.reads);
        // The calibration result is the whole record, signature included, without the header
        // before it or the information behind it.
        EXPECT_EQ(m_Calibration,
                  std::vector<std::uint8_t>(memory.begin() + static_cast<std::ptrdiff_t>(RecordStart(c.layout)),
                                            memory.begin() + static_cast<std::ptrdiff_t>(RecordEnd(c.layout))));
        // For layouts without information this also requires the old content to be cleared.
        EXPECT_EQ(m_Information, c.layout.information);
        // One handle serves all the cases, so each must close it before the next one opens it
        // again.
        m_Handle.Close();
    }
}

TEST_F(KM1MemoryFixture, FaultyMemoriesFailOrLeaveTheInformationOut)
{
    const STKM1MemoryLayout layout{3000, "unit", 100, InfoBlock(2024, 5, 6, 7, 8, 9, "abc")};
    // The record takes bytes 29 to 128, so nEnd is 129, where the information's length field
    // begins. Its CRC follows at nEnd + 2 and the information itself at nEnd + 4.
    const std::size_t nEnd = RecordEnd(layout);
    struct Case
    {
        const char* szLabel;
        std::function<void(std::vector<std::uint8_t>&)> fnSpoil;
        std::int32_t nCode; // 0: no error
        bool bInformation;
    };
    // The offset 4 + 21 is the name's length plus 21, the place of the 32-bit record length. A
    // length of 0xFFFFFFF0 added to the start 29 would wrap to 13 in 32 bits and look valid, so
    // the bounds check must not overflow. A length of 2972 ends at 3001, one byte past the memory.
    // A bad information CRC counts as no information and raises no error, while a matching CRC
    // with a wrong length or signature is an error.
    const Case kCases[] = {
        {"header version 000", [](auto& m) { m[6] = '0'; }, QRK_ERROR_VERSION, false},
        {"no header version, any bytes 5 and 6",
         [](auto& m) {
             m[4] = 0;
             m[5] = 'x';
             m[6] = 'y';
         },
         0, true},
        {"record length near 2^32", [](auto& m) { PutU32(m, 4 + 21, 0xFFFFFFF0u); }, QRK_ERROR_CORRUPT_DATA, false},
        {"record past the memory", [](auto& m) { PutU32(m, 4 + 21, 2972); }, QRK_ERROR_CORRUPT_DATA, false},
        {"record shorter than its signature", [](auto& m) { PutU32(m, 4 + 21, 4); }, QRK_ERROR_UNEXPECTED_SIGNATURE,
         false},
        {"record signature", [&layout](auto& m) { m[RecordStart(layout) + 4] = 'X'; }, QRK_ERROR_UNEXPECTED_SIGNATURE,
         false},
        {"information CRC mismatch", [nEnd](auto& m) { m[nEnd + 2] ^= 1; }, 0, false},
        {"information length below its signature", [nEnd](auto& m) { SetInfoLength(m, nEnd, 7); },
         QRK_ERROR_UNEXPECTED_SIGNATURE, false},
        {"information past the memory", [nEnd](auto& m) { SetInfoLength(m, nEnd, 60000); }, QRK_ERROR_CORRUPT_DATA,
         false},
        {"information signature", [nEnd](auto& m) { m[nEnd + 4 + 1] = 'X'; }, QRK_ERROR_UNEXPECTED_SIGNATURE, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szLabel);
        m_Fake.Reset();
        std::vector<std::uint8_t> memory = KM1Memory(layout);
        c.fnSpoil(memory);
        OpenWith(memory);
        // Not empty on purpose: the CRC case passes only if the reader clears what was there
        // before.
        m_Information = {1};

        const STThrown thrown = ThrownBy([&] { m_Handle.ReadCalibrationData(m_Calibration, m_Information); });

        EXPECT_EQ(thrown.nCode, c.nCode) << thrown.strMessage;
        // The information is checked only when no error is expected; what the vectors hold after a
        // throw is left open.
        if (c.nCode == 0) {
            EXPECT_EQ(m_Information.empty(), !c.bInformation);
        }
        m_Handle.Close();
    }
}

TEST_F(KM1MemoryFixture, SizeAndReadFailures)
{
    struct Case
    {
        const char* szLabel;
        STKM1MemoryLayout layout;
        // Counts the memory reads from 1, so 2 refuses the first read made after the initial 1408
        // bytes.
        int nFailingRead; // 0: none
        std::int32_t nCode;
        std::string strText;
    };
    const std::vector<std::uint8_t> info = InfoBlock(2024, 5, 6, 7, 8, 9, "abc");
    // A refused read counts differently by what it was for. If the information header cannot be
    // fetched, the calibration still succeeds and the information stays empty; once the header is
    // known, a refused read of the information itself is an error. In the last case the record
    // ends at 29 + 1376 = 1405, so the header crosses 1408 and needs the second read, which
    // reaches 2432. The text of 1100 characters runs beyond that and needs the third.
    const Case kCases[] = {
        {"memory below 1408", {1407, "unit", 100, {}}, 0, QRK_ERROR_INTERNAL, "EEPROM too small"},
        {"first read refused", {1408, "unit", 100, {}}, 1, QRK_ERROR_READ_FAIL, ""},
        {"record read refused", {3000, "unit", 2000, {}}, 2, QRK_ERROR_READ_FAIL, ""},
        // The record ends at 1407: its information header lies behind the first read.
        {"information header read refused", {3000, "unit", 1378, info}, 2, 0, ""},
        {"information read refused",
         {4000, "unit", 1376, InfoBlock(2024, 1, 1, 0, 0, 0, std::string(1100, 't'))},
         3,
         QRK_ERROR_READ_FAIL,
         ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szLabel);
        m_Fake.Reset();
        OpenWith(KM1Memory(c.layout));
        // Armed after the open, so the open itself cannot be the step that fails.
        if (c.nFailingRead > 0)
            m_Fake.FailCall("kmScanRestoreExtMemory", c.nFailingRead, 31);

        const STThrown thrown = ThrownBy([&] { m_Handle.ReadCalibrationData(m_Calibration, m_Information); });

        EXPECT_EQ(thrown.nCode, c.nCode) << thrown.strMessage;
        EXPECT_NE(thrown.strMessage.find(c.strText), std::string::npos) << thrown.strMessage;
        if (c.nCode == 0) {
            EXPECT_TRUE(m_Information.empty());
        }
        m_Handle.Close();
    }
}

TEST_F(KM1MemoryFixture, ProbeLooksForTheRecordSignature)
{
    struct Case
    {
        const char* szLabel;
        std::vector<std::uint8_t> memory;
        bool bExpected;
    };
    std::vector<std::uint8_t> unsigned1408 = KM1Memory({});
    // Spoils the first byte of the record and leaves the header intact, so the result hangs on the
    // signature alone.
    unsigned1408[RecordStart({})] = 'X';
    // The probe needs less memory than the reader: it accepts 1291 bytes, while
    // ReadCalibrationData refuses anything below 1408. A positive probe therefore does not promise
    // that a read will succeed.
    const Case kCases[] = {
        {"signature present", KM1Memory({}), true},
        {"signature missing", unsigned1408, false},
        {"memory of 1290 bytes", KM1Memory({1290, "unit", 100, {}}), false},
        {"memory of 1291 bytes", KM1Memory({1291, "unit", 100, {}}), true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szLabel);
        m_Fake.Reset();
        OpenWith(c.memory);
        EXPECT_EQ(ClRDKM1ScanAPIWrapper::HasCalibrationData(m_Handle.GetHandle()), c.bExpected);
        m_Handle.Close();
    }
    // A null handle gives a plain false and no exception.
    EXPECT_FALSE(ClRDKM1ScanAPIWrapper::HasCalibrationData(nullptr));
}

TEST(KM1InformationBlock, DecodesTextAndTimeCarryingLargeClockValues)
{
    using boost::posix_time::ptime;
    using boost::posix_time::time_from_string;
    struct Case
    {
        std::vector<std::uint8_t> block;
        std::string strText;
        ptime expected;
    };
    // Only the date has to be valid; hour, minute and second are added to it as a duration. Hour
    // 25 on 29 February 2024 gives 1 March, 01:00. 255 seconds are 4 minutes 15 seconds, so 23:59
    // on 31 December carries into the next year at 00:03:15.
    const Case kCases[] = {
        {InfoBlock(2023, 2, 28, 13, 14, 15, "station 4"), "station 4", time_from_string("2023-02-28 13:14:15")},
        {InfoBlock(2024, 2, 29, 25, 0, 0, ""), "", time_from_string("2024-03-01 01:00:00")},
        {InfoBlock(2024, 12, 31, 23, 59, 255, "x"), "x", time_from_string("2025-01-01 00:03:15")},
    };
    for (const Case& c : kCases) {
        // Starts filled, so a block with an empty text must overwrite it.
        std::string strText = "old";
        ptime time;
        ClRDKM1ScanAPIWrapper::ParseInfoBlock(c.block, strText, time);
        EXPECT_EQ(strText, c.strText);
        EXPECT_EQ(time, c.expected);
    }
}

TEST(KM1InformationBlock, RejectsBadDatesAndShortBlocks)
{
    // One byte short of the text it announces.
    std::vector<std::uint8_t> textPast = InfoBlock(2024, 1, 1, 0, 0, 0, "abc");
    textPast.pop_back();
    // Has no text, so the missing byte comes out of the fixed part of the block.
    std::vector<std::uint8_t> shortHeader = InfoBlock(2024, 1, 1, 0, 0, 0, "");
    shortHeader.pop_back();
    struct Case
    {
        std::vector<std::uint8_t> block;
        std::int32_t nCode;
        std::string strText;
    };
    // The hex dump shows the raw date fields: the year with its low byte first, then month, day,
    // hour, minute and second. e7 07 is 0x07E7, which is 2023, and 1d is day 29. Year 1399 lies
    // just below the range that Boost's calendar accepts. The signature is checked before the
    // lengths, so a block of five bytes reports a signature error and not corrupt data.
    const Case kCases[] = {
        {InfoBlock(2023, 2, 29, 0, 0, 0, ""), QRK_ERROR_PARAM_OUT_OF_RANGE,
         "Invalid date: Day of month is not valid for year hex:  e7 07 02 1d 00 00 00"},
        {InfoBlock(2023, 13, 1, 1, 2, 3, ""), QRK_ERROR_PARAM_OUT_OF_RANGE,
         "Invalid date: Month number is out of range 1..12 hex:  e7 07 0d 01 01 02 03"},
        {InfoBlock(2023, 1, 0, 0, 0, 0, ""), QRK_ERROR_PARAM_OUT_OF_RANGE, "Day of month value is out of range 1..31"},
        {InfoBlock(1399, 1, 1, 0, 0, 0, ""), QRK_ERROR_PARAM_OUT_OF_RANGE, "Year is out of valid range: 1400..9999"},
        {{'N', 'F', 'O', 0, '0'}, QRK_ERROR_UNEXPECTED_SIGNATURE, ""},
        {{'N', 'F', 'O', 0, '0', '0', '2', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, QRK_ERROR_UNEXPECTED_SIGNATURE, ""},
        {shortHeader, QRK_ERROR_CORRUPT_DATA, ""},
        {textPast, QRK_ERROR_CORRUPT_DATA, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.strText);
        // Exactly the block's bytes, so a read past it is caught by the address sanitizer.
        std::string strText;
        boost::posix_time::ptime time;
        const STThrown thrown = ThrownBy([&] { ClRDKM1ScanAPIWrapper::ParseInfoBlock(c.block, strText, time); });
        EXPECT_EQ(thrown.nCode, c.nCode);
        EXPECT_NE(thrown.strMessage.find(c.strText), std::string::npos) << thrown.strMessage;
    }
}

} // namespace
