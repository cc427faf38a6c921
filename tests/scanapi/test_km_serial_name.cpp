// Opening a device names it by its serial: family prefix by model code (and firmware for the
// KM1 revisions 4 and 13), serial digits checked; a failed open leaves no device open.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "KMScanTestSupport.h"

namespace {

using Serial = std::array<std::uint8_t, 8>;
using Firmware = std::array<std::uint16_t, 4>;

// Starts with 0 so that the KM2 rule is visible: the first byte is replaced by a 2, which gives
// 21234567 instead of 01234567.
const Serial kDigits{'0', '1', '2', '3', '4', '5', '6', '7'};
// Outside the firmware versions that turn models 4 and 13 into GX1, so rows that do not care about
// firmware can use it.
const Firmware kOtherFirmware{1, 0, 0, 0};

STKMFakeDevice SerialDevice(std::uint8_t nModel, const Serial& serial = kDigits, const Firmware& firmware = kOtherFirmware)
{
    STKMFakeDevice device;
    device.nModel = nModel;
    device.serial = serial;
    device.firmware = firmware;
    return device;
}

TEST_F(KMScanFixture, OpenBuildsTheSerialNameOrFailsClosed)
{
    struct Case
    {
        const char* szLabel;
        STKMFakeDevice device;
        std::string strName;   // empty: the open fails
        std::int32_t nCode;    // of the failure
        const char* szMessage; // its text after the table text
    };
    // Seven or eight digits are accepted, six are not. Eight bytes of 0xFF count as unset and read
    // as zeros, but a single 0xFF is an invalid character. Model 4 is GX1 at firmware 17.0.10 and
    // KM1 again at 17.0.11 or 17.1.10. Model 13 is GX1 at 18.0.0 and 18.0.60 but KM1 at 18.1.0.
    // Model 1 stays KM1 whatever its firmware.
    const Case kCases[] = {
        {"KM1", SerialDevice(1), "KM1 01234567", 0, ""},
        {"KM1 unset serial", SerialDevice(1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "KM1 00000000", 0, ""},
        {"seven digits and a zero", SerialDevice(1, {'1', '2', '3', '4', '5', '6', '7', 0}), "KM1 1234567", 0, ""},
        {"six digits", SerialDevice(1, {'1', '2', '3', '4', '5', '6', 0, 0}), "", -35, "Invalid serial"},
        {"a letter", SerialDevice(1, {'1', '2', '3', 'A', '5', '6', '7', '8'}), "", -35, "Invalid serial"},
        {"one 0xFF only", SerialDevice(1, {0xFF, '1', '2', '3', '4', '5', '6', '7'}), "", -35, "Invalid serial"},
        {"model 4, firmware 17.0.10", SerialDevice(4, kDigits, {17, 0, 10, 0}), "GX1 01234567", 0, ""},
        {"model 13, firmware 18.0.60", SerialDevice(13, kDigits, {18, 0, 60, 0}), "GX1 01234567", 0, ""},
        {"model 13, firmware 18.0.0", SerialDevice(13, kDigits, {18, 0, 0, 0}), "GX1 01234567", 0, ""},
        {"model 4, firmware 17.0.11", SerialDevice(4, kDigits, {17, 0, 11, 0}), "KM1 01234567", 0, ""},
        {"model 4, firmware 17.1.10", SerialDevice(4, kDigits, {17, 1, 10, 0}), "KM1 01234567", 0, ""},
        {"model 13, firmware 18.1.0", SerialDevice(13, kDigits, {18, 1, 0, 0}), "KM1 01234567", 0, ""},
        {"model 1, firmware 18.0.60", SerialDevice(1, kDigits, {18, 0, 60, 0}), "KM1 01234567", 0, ""},
        {"KM2", SerialDevice(7), "KM2 21234567", 0, ""},
        {"KM2 with seven digits after the first byte", SerialDevice(7, {'X', '1', '2', '3', '4', '5', '6', '7'}),
         "KM2 21234567", 0, ""},
        {"KM10", SerialDevice(15), "KM10 01234567", 0, ""},
        {"model 5", SerialDevice(5), "", -101, "Device not supported"},
        {"model 0", SerialDevice(0), "", -101, "Device not supported"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szLabel);
        // Each row starts with a reset fake and a new handle, so the counts of open devices and
        // checks belong to that row alone.
        m_Fake.Reset();
        m_Fake.SetDevice(0, c.device);
        ClTestKMHandle handle;

        const STThrown thrown = ThrownBy([&] { handle.OpenOnInterface(0); });

        if (c.strName.empty()) {
            EXPECT_EQ(thrown.nCode, c.nCode);
            // The whole message is compared: the table text of the code, a line break, then the
            // row's own text.
            EXPECT_EQ(thrown.strMessage, GetErrorText(c.nCode) + std::string("\n") + c.szMessage);
            EXPECT_EQ(handle.GetHandle(), nullptr);
            EXPECT_EQ(m_Fake.OpenHandleCount(), 0);
            // The name is built before the device check runs, so a bad serial or model must fail
            // without the check being called.
            EXPECT_EQ(handle.nChecks, 0);
            continue;
        }
        // A code of 0 means that nothing was thrown. If something was, its message is printed with
        // the failure.
        EXPECT_EQ(thrown.nCode, 0) << thrown.strMessage;
        EXPECT_EQ(handle.DeviceName(), c.strName);
        EXPECT_EQ(handle.nChecks, 1);
        EXPECT_EQ(m_Fake.OpenHandleCount(), 1);
    }
}

TEST_F(KMScanFixture, FailedOpenStepsAreReportedAndLeaveNoDeviceOpen)
{
    struct Case
    {
        const char* szLabel;
        std::int32_t nFlags;
        const char* szFailingEntry; // failed on its first call with last error 31
        std::string strReport;
    };
    // The first two rows fail through flags of the device, the third through a scripted call. The
    // number closing each report is the library's last error, as with the 31 passed to FailCall
    // below.
    const Case kCases[] = {
        {"open refused", KMFAKE_FAIL_OPEN, nullptr, "KMScanAPI - Unable to open device:2\n"},
        {"info refused", KMFAKE_FAIL_INFO, nullptr, "KMScanAPI - Unable to get device info:87\n"},
        {"serial refused", 0, "kmScanGetSerialNumber", "KMScanAPI - GetSerialNumber:31\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szLabel);
        m_Fake.Reset();
        STKMFakeDevice device;
        device.nFlags = c.nFlags;
        m_Fake.SetDevice(0, device);
        if (c.szFailingEntry != nullptr)
            m_Fake.FailCall(c.szFailingEntry, 1, 31);
        ClTestKMHandle handle;

        const STThrown thrown = ThrownBy([&] { handle.OpenOnInterface(0); });

        EXPECT_EQ(thrown.nCode, QRK_ERROR_INTERNAL);
        EXPECT_EQ(thrown.strMessage, GetErrorText(QRK_ERROR_INTERNAL) + std::string("\n") + c.strReport);
        // For the info and serial rows the device was already open when the step failed, so a
        // count of zero shows that it was closed again.
        EXPECT_EQ(m_Fake.OpenHandleCount(), 0);
    }
}

TEST_F(KMScanFixture, RevisionFirmwareThatCannotBeReadFailsTheName)
{
    // Model 4 needs its firmware to decide between GX1 and KM1, so the failed version read must
    // end the open and not fall back to either name.
    m_Fake.SetDevice(0, SerialDevice(4));
    m_Fake.FailCall("kmScanGetVersion", 0, 31);
    ClTestKMHandle handle;

    const STThrown thrown = ThrownBy([&] { handle.OpenOnInterface(0); });

    EXPECT_EQ(thrown.nCode, QRK_ERROR_INTERNAL);
    EXPECT_EQ(thrown.strMessage, GetErrorText(QRK_ERROR_INTERNAL) + std::string("\nKMScanAPI - kmScanGetVersion:31\n"));
    EXPECT_EQ(m_Fake.OpenHandleCount(), 0);
}

TEST_F(KMScanFixture, RejectingDeviceCheckClosesTheDeviceAndPassesItsError)
{
    m_Fake.SetDevice(0, SerialDevice(1));
    ClTestKMHandle handle;
    // The check has to be set before the open, which calls it once the name is built. Its
    // exception must come out with its own code and not as QRK_ERROR_INTERNAL.
    handle.fnCheck = [] { throw ClException("wrong family", QRK_ERROR_FORMAT_NOTSUPPORTED, false); };

    const STThrown thrown = ThrownBy([&] { handle.OpenOnInterface(0); });

    EXPECT_EQ(thrown.nCode, QRK_ERROR_FORMAT_NOTSUPPORTED);
    // The device was open while the check ran, so both the count in the fake and the stored handle
    // have to be cleared.
    EXPECT_EQ(m_Fake.OpenHandleCount(), 0);
    EXPECT_EQ(handle.GetHandle(), nullptr);
}

TEST_F(KMScanFixture, IoContextOpensTheSameWay)
{
    m_Fake.SetDevice(3, SerialDevice(7));
    ClTestKMHandle handle;
    // The context is the address of the interface number, so this variable must stay alive during
    // the call. Using 3 instead of 0 shows that the number is really read from it.
    std::int32_t nInterface = 3;

    handle.OpenWithIoContext(&nInterface);

    EXPECT_EQ(handle.DeviceName(), "KM2 21234567");
    EXPECT_EQ(m_Fake.OpenHandleCount(), 1);
}

} // namespace
