// The KM handle's LED, text, memory and version operations and the ones it rejects.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KMScanTestSupport.h"
#include "support/TempDir.h"

namespace {

TEST_F(KMScanFixture, StatusLedSendsOnlyChangedStates)
{
    const auto pHandle = OpenDevice();
    ForgetCalls();

    // Seven states lead to four calls. The first 0 is not sent, because the handle starts from
    // LEDs off, and the repeated 1 and 3 are dropped. Bit 0 of the state drives the second value
    // and bit 1 the first: state 2 becomes 255 0.
    for (const std::uint32_t nState : {0u, 1u, 1u, 2u, 3u, 3u, 0u})
        EXPECT_TRUE(pHandle->SetStatusLED(nState));

    EXPECT_EQ(Calls(), (std::vector<std::string>{"kmScanSetDiodesStatus 0 255", "kmScanSetDiodesStatus 255 0",
                                                 "kmScanSetDiodesStatus 255 255", "kmScanSetDiodesStatus 0 0"}));
}

TEST_F(KMScanFixture, StatusLedOutOfRangeOrRefusedLeavesTheLockFree)
{
    const auto pHandle = OpenDevice();
    ForgetCalls();

    // Two bits allow 0 to 3. State 4 is turned down before the library is called.
    EXPECT_EQ(ThrownBy([&] { pHandle->SetStatusLED(4); }).nCode, QRK_ERROR_PARAM_OUT_OF_RANGE);
    EXPECT_TRUE(Calls().empty());
    // The exception must release the handle's lock on its way out, or the next operation would
    // find it still held.
    EXPECT_TRUE(pHandle->IsLockFree());

    m_Fake.FailCall("kmScanSetDiodesStatus", 0, 31);
    EXPECT_EQ(ThrownBy([&] { pHandle->SetStatusLED(2); }).nCode, QRK_ERROR_DEVICE_DISCONNECTED);
    EXPECT_TRUE(pHandle->IsLockFree());
}

TEST_F(KMScanFixture, CloseSwitchesTheLedsOffIgnoringARefusalAndClosesOnce)
{
    auto pHandle = OpenDevice();
    // The LEDs are lit first, so that closing has something to switch off.
    pHandle->SetStatusLED(3);
    m_Fake.FailCall("kmScanSetDiodesStatus", 0, 31);
    ForgetCalls();

    // The refused LED call must neither throw nor keep the device open. The second Close also
    // returns true but adds no call.
    EXPECT_TRUE(pHandle->Close());
    EXPECT_TRUE(pHandle->Close());

    EXPECT_EQ(Calls(), (std::vector<std::string>{"kmScanSetDiodesStatus 0 0", "kmScanCloseDevice"}));
    EXPECT_EQ(m_Fake.OpenHandleCount(), 0);
    EXPECT_EQ(pHandle->GetHandle(), nullptr);
}

// The serial name "KM1 01234567" has 12 characters.
TEST_F(KMScanFixture, TextProtocolNeverWritesPastTheCapacity)
{
    struct Case
    {
        const char* szLabel;
        std::uint32_t nCapacity;
        bool bBuffer;
        std::int32_t nCode;
    };
    // The closing zero needs a place, so 12 characters take a capacity of 13. The size is checked
    // before the pointer: without a buffer, capacity 0 is reported as too small and only 13 as a
    // bad pointer.
    const Case kCases[] = {
        {"capacity 5", 5, true, QRK_ERROR_SIZE_TOO_SMALL},
        {"capacity equal to the length", 12, true, QRK_ERROR_SIZE_TOO_SMALL},
        {"room for the zero", 13, true, 0},
        {"no buffer", 13, false, QRK_ERROR_BAD_POINTER},
        {"no buffer, too small", 0, false, QRK_ERROR_SIZE_TOO_SMALL},
    };
    const auto pHandle = OpenDevice();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szLabel);
        // Exactly the capacity, so that a write past it is caught by the address sanitizer.
        auto pBuffer = std::make_unique<char[]>(c.nCapacity);
        // The filler shows whether a refused call wrote a part of the text inside the capacity.
        std::memset(pBuffer.get(), '#', c.nCapacity);
        // Goes in as the capacity and comes back as the text length without the zero, even when
        // the call fails, so a caller can learn the size it needs.
        std::uint32_t nLength = c.nCapacity;

        const STThrown thrown =
            ThrownBy([&] { pHandle->GetSerialNumber(c.bBuffer ? pBuffer.get() : nullptr, &nLength); });

        EXPECT_EQ(thrown.nCode, c.nCode);
        EXPECT_EQ(nLength, 12u);
        if (c.nCode == 0)
            EXPECT_STREQ(pBuffer.get(), "KM1 01234567");
        else
            EXPECT_EQ(std::string(pBuffer.get(), c.nCapacity), std::string(c.nCapacity, '#'));
    }
    EXPECT_EQ(ThrownBy([&] { pHandle->GetSerialNumber(nullptr, nullptr); }).nCode, QRK_ERROR_BAD_POINTER);
}

TEST_F(KMScanFixture, VersionTextsComeFromTheLibraryAndDevice)
{
    STKMFakeDevice device;
    // The fourth number of both versions is 9 so that it would stand out in the text, which shows
    // only three for the device but all four for the library.
    device.hardware = {6, 0, 5, 9};
    device.firmware = {18, 0, 60, 9};
    const auto pHandle = OpenDevice(device);
    m_Fake.SetLibraryVersion({10, 1, 2, 3});

    char szVersion[64] = {};
    std::uint32_t nVersion = sizeof(szVersion);
    pHandle->GetVersionString(szVersion, &nVersion);
    EXPECT_STREQ(szVersion, " HW: 6.0.5 FW: 18.0.60 LIB: 10.1.2.3 FPGA: 0.0.0.0");
    EXPECT_EQ(nVersion, std::strlen(szVersion));

    // Eight characters and the closing zero fit exactly.
    char szApi[9] = {};
    std::size_t nApi = sizeof(szApi);
    pHandle->GetApiVersion(szApi, &nApi);
    EXPECT_STREQ(szApi, "10.1.2.3");
    EXPECT_EQ(nApi, 8u);

    // Reset because the call above stored the length in it. The same 8 is now too small as a
    // capacity, since the zero has no place.
    nApi = 8;
    EXPECT_EQ(ThrownBy([&] { pHandle->GetApiVersion(szApi, &nApi); }).nCode, QRK_ERROR_SIZE_TOO_SMALL);

    STScanVersionInfo info{};
    // Returns a status code, unlike the text operations above. The structure goes in zeroed, so
    // the size checked next was filled in by the call.
    EXPECT_EQ(pHandle->GetVersionInfo(&info), KMSCAN_SUCCEEDED);
    EXPECT_EQ(info.size, sizeof(STScanVersionInfo));
    EXPECT_EQ(info.firmware[1], 0);
    EXPECT_EQ(info.firmware[2], 60);
}

TEST_F(KMScanFixture, RefusedVersionIsReportedByEveryVersionOperation)
{
    const auto pHandle = OpenDevice();
    // Call number 0 refuses each request, so all three operations below meet the same failure and
    // must report it with the same code and text.
    m_Fake.FailCall("kmScanGetVersion", 0, 31);
    char szText[64];
    std::uint32_t nText = sizeof(szText);
    std::size_t nApi = sizeof(szText);
    STScanVersionInfo info{};
    const std::string strMessage = GetErrorText(QRK_ERROR_INTERNAL) + std::string("\nKMScanAPI - GetVersion:31\n");

    for (const STThrown& thrown : {ThrownBy([&] { pHandle->GetVersionString(szText, &nText); }),
                                   ThrownBy([&] { pHandle->GetApiVersion(szText, &nApi); }),
                                   ThrownBy([&] { pHandle->GetVersionInfo(&info); })}) {
        EXPECT_EQ(thrown.nCode, QRK_ERROR_INTERNAL);
        EXPECT_EQ(thrown.strMessage, strMessage);
    }
    EXPECT_TRUE(pHandle->IsLockFree());
}

TEST_F(KMScanFixture, DeviceMemoryIsSizedReadAndWritten)
{
    const auto pHandle = OpenDevice();
    m_Fake.SetExtMemory(0, {1, 2, 3, 4, 5, 6});

    std::uint16_t nSize = 0;
    EXPECT_TRUE(pHandle->GetExtMemorySize(&nSize));
    EXPECT_EQ(nSize, 6);

    std::uint8_t read[3] = {};
    // Offset 2 and length 3 select the values 3, 4 and 5 of the six.
    pHandle->ReadExtMemory(2, 3, read);
    EXPECT_EQ(std::vector<std::uint8_t>(read, read + 3), (std::vector<std::uint8_t>{3, 4, 5}));

    std::uint8_t written[2] = {9, 8};
    pHandle->WriteExtMemory(4, 2, written);
    EXPECT_EQ(m_Fake.ExtMemory(0), (std::vector<std::uint8_t>{1, 2, 3, 4, 9, 8}));

    // Offset 5 plus 3 bytes would end at 8, beyond the 6 available. The library refuses with 87,
    // and that number appears in the report.
    const STThrown refused = ThrownBy([&] { pHandle->ReadExtMemory(5, 3, read); });
    EXPECT_EQ(refused.nCode, QRK_ERROR_INTERNAL);
    EXPECT_EQ(refused.strMessage,
              GetErrorText(QRK_ERROR_INTERNAL) + std::string("\nKMScanAPI - ScanRestoreExtMemory:87\n"));
}

// A negative size from the library is as unusable as one beyond the 16-bit offsets.
TEST_F(KMScanFixture, DeviceMemorySizeOutsideSixteenBitsIsOutOfRange)
{
    const auto pHandle = OpenDevice();
    struct Case
    {
        std::int64_t nReported;
        std::int32_t nCode;
    };
    // Cut down to 16 bits, 65536 and -65536 would both become 0 and -1 would become 65535, all of
    // which look like usable sizes. The check therefore has to see the full value.
    for (const Case& c : {Case{65535, 0}, Case{65536, QRK_ERROR_PARAM_OUT_OF_RANGE},
                          Case{-1, QRK_ERROR_PARAM_OUT_OF_RANGE}, Case{-65536, QRK_ERROR_PARAM_OUT_OF_RANGE}}) {
        SCOPED_TRACE(c.nReported);
        m_Fake.ScriptAnswer("kmScanGetExtMemorySize", c.nReported);
        // A marker: a refused size must leave the caller's variable at 7.
        std::uint16_t nSize = 7;
        EXPECT_EQ(ThrownBy([&] { pHandle->GetExtMemorySize(&nSize); }).nCode, c.nCode);
        EXPECT_EQ(nSize, c.nCode == 0 ? 65535 : 7);
    }
}

TEST_F(KMScanFixture, ArgumentFaultsAndRejectedOperationsTouchNoDevice)
{
    const auto pHandle = OpenDevice();
    ClRDPRScanAPIHandleBase& base = *pHandle;
    ForgetCalls();
    struct Case
    {
        const char* szLabel;
        std::function<void()> fnCall;
        std::int32_t nCode;
    };
    // Three kinds of refusal: operations this handle does not support, ones that are not
    // implemented, and null pointers. For the image size either pointer being null is enough, even
    // when the other is valid.
    const Case kCases[] = {
        {"Open", [&] { base.Open(0, nullptr); }, QRK_ERROR_UNSUPPORTED_FEATURE},
        {"StartBeep", [&] { base.StartBeep(100, 2); }, QRK_ERROR_UNSUPPORTED_FEATURE},
        {"SetScanMode", [&] { base.SetScanMode(1); }, QRK_ERROR_UNSUPPORTED_FEATURE},
        {"SetPowerSafeMode", [&] { base.SetPowerSafeMode(); }, QRK_ERROR_NOT_IMPLEMENTED},
        {"GetPowerSafeMode", [&] { base.GetPowerSafeMode(); }, QRK_ERROR_NOT_IMPLEMENTED},
        {"GetInterfaceNumber", [&] { base.GetInterfaceNumber(nullptr); }, QRK_ERROR_BAD_POINTER},
        {"GetImageSize width",
         [&] {
             std::int32_t h;
             base.GetImageSize(nullptr, &h);
         },
         QRK_ERROR_BAD_POINTER},
        {"GetImageSize height",
         [&] {
             std::int32_t w;
             base.GetImageSize(&w, nullptr);
         },
         QRK_ERROR_BAD_POINTER},
        {"GetExtMemorySize", [&] { base.GetExtMemorySize(nullptr); }, QRK_ERROR_BAD_POINTER},
        {"ReadExtMemory", [&] { base.ReadExtMemory(0, 1, nullptr); }, QRK_ERROR_BAD_POINTER},
        {"WriteExtMemory", [&] { base.WriteExtMemory(0, 1, nullptr); }, QRK_ERROR_BAD_POINTER},
        {"GetVersionString", [&] { base.GetVersionString(nullptr, nullptr); }, QRK_ERROR_BAD_POINTER},
        {"GetVersionInfo", [&] { pHandle->GetVersionInfo(nullptr); }, QRK_ERROR_BAD_POINTER},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szLabel);
        EXPECT_EQ(ThrownBy(c.fnCall).nCode, c.nCode);
    }
    // Checked after all rows, so not one of them may have reached the library.
    EXPECT_TRUE(Calls().empty());

    // Starts at -1 so that the 0 can only come from the call.
    std::int32_t nInterface = -1;
    pHandle->GetInterfaceNumber(&nInterface);
    EXPECT_EQ(nInterface, 0);
}

TEST_F(KMScanFixture, FunctionLogFollowsTheLoggingSwitchAndSetsTheTraceFlag)
{
    const TempDir dir;
    const std::filesystem::path log = dir.Path() / "Functionlog.txt";
    const auto pHandle = OpenDevice();

    // Logging starts with this call but does not record the call itself, so the file begins with
    // the LED command.
    ClRDKMScanAPIWrapper::SetLoggingFacilityLevel(5, 1, log.string().c_str());
    EXPECT_TRUE(IsKMScanTraceOn());
    pHandle->SetStatusLED(1);
    // The empty path ends the file log, yet this call is still written as its last line. The LED
    // command after it is missing from the file.
    ClRDKMScanAPIWrapper::SetLoggingFacilityLevel(5, 1, "");
    pHandle->SetStatusLED(0);
    // Level 0 without a path clears the trace flag that the first call set.
    ClRDKMScanAPIWrapper::SetLoggingFacilityLevel(0, 0, nullptr);
    EXPECT_FALSE(IsKMScanTraceOn());

    EXPECT_EQ(ReadFileText(log), "kmScanSetDiodesStatus 0 255\nkmSetLoggingFacilityLevel 5 1 \"\"\n");

    // Setting the log level needs no handle, but a refusal is reported in the same form as for the
    // device operations.
    m_Fake.FailCall("kmSetLoggingFacilityLevel", 0, 31);
    EXPECT_EQ(ThrownBy([] { ClRDKMScanAPIWrapper::SetLoggingFacilityLevel(0, 0, nullptr); }).strMessage,
              GetErrorText(QRK_ERROR_INTERNAL) + std::string("\nKMScanAPI - kmSetLoggingFacilityLevel:31\n"));
}

} // namespace
