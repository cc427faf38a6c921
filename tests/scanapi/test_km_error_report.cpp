// The scan-library error report and the one retry of transient failures, seen through the LED
// call (retried) and a memory call (never retried).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KMScanTestSupport.h"

namespace {

// One scripted refusal: nCall counts the calls of the function from 1, and nLastError is the code
// the library then leaves behind.
struct STFailure
{
    int nCall;
    std::int32_t nLastError;
};

TEST_F(KMScanFixture, LedFailureIsRetriedOnceOnlyForLastError121AndMapsTheLastError)
{
    struct Case
    {
        const char* szLabel;
        std::vector<STFailure> vFailures;
        // How often the library function is expected to be called: 2 is the first try and its one
        // retry.
        int nCalls;
        std::int32_t nCode; // 0: the LED is set
    };
    // Only 121 leads to a second call, and the last failure decides the code: 121 followed by 170
    // ends as disconnected, not as an I/O error. Code 7 has no mapping of its own.
    const Case kCases[] = {
        {"121 once", {{1, 121}}, 2, 0},
        {"121 twice", {{1, 121}, {2, 121}}, 2, QRK_ERROR_IO},
        {"121, then 170", {{1, 121}, {2, 170}}, 2, QRK_ERROR_DEVICE_DISCONNECTED},
        {"170", {{1, 170}}, 1, QRK_ERROR_DEVICE_DISCONNECTED},
        {"19", {{1, 19}}, 1, QRK_ERROR_WRITE_FAIL},
        {"50", {{1, 50}}, 1, QRK_ERROR_UNSUPPORTED_FEATURE},
        {"0x20000010", {{1, 0x20000010}}, 1, QRK_ERROR_BAD_POINTER},
        {"7 keeps the caller's code", {{1, 7}}, 1, QRK_ERROR_DEVICE_DISCONNECTED},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szLabel);
        // Clears the refusals of the previous row before the device is opened again.
        m_Fake.Reset();
        const auto pHandle = OpenDevice();
        for (const STFailure& failure : c.vFailures)
            m_Fake.FailCall("kmScanSetDiodesStatus", failure.nCall, failure.nLastError);
        ForgetCalls();
        // The channel keeps the messages of earlier rows, so new ones are counted from here.
        const std::size_t nSentBefore = m_pChannel->Sent().size();

        const STThrown thrown = ThrownBy([&] { pHandle->SetStatusLED(1); });

        EXPECT_EQ(thrown.nCode, c.nCode);
        EXPECT_EQ(Calls(), std::vector<std::string>(c.nCalls, "kmScanSetDiodesStatus 0 255"));
        const std::vector<std::string> vSent = m_pChannel->Sent();
        // A retry that succeeds is silent: nothing is thrown and no report is sent.
        if (c.nCode == 0) {
            EXPECT_EQ(vSent.size(), nSentBefore);
            continue;
        }
        // The report carries the error of the last call, so the 121 before the 170 is not
        // mentioned.
        const std::string strReport =
            "KMScanAPI - SetDiodesStatus:" + std::to_string(c.vFailures.back().nLastError) + "\n";
        ASSERT_EQ(vSent.size(), nSentBefore + 1);
        EXPECT_EQ(vSent.back(), strReport);
        EXPECT_EQ(thrown.strMessage, GetErrorText(c.nCode) + std::string("\n") + strReport);

        // The refused state was not taken for the device's: the same state is sent again.
        ForgetCalls();
        pHandle->SetStatusLED(1);
        EXPECT_EQ(Calls(), std::vector<std::string>{"kmScanSetDiodesStatus 0 255"});
    }
}

TEST_F(KMScanFixture, MemoryCallIsNotRetriedOnLastError121)
{
    const auto pHandle = OpenDevice();
    // Sixteen bytes cover the read of 4 from offset 2, so only the scripted 121 can make it fail.
    m_Fake.SetExtMemory(0, std::vector<std::uint8_t>(16, 0xAB));
    m_Fake.FailCall("kmScanRestoreExtMemory", 1, 121);
    ForgetCalls();
    std::uint8_t buffer[4] = {};

    const STThrown thrown = ThrownBy([&] { pHandle->ReadExtMemory(2, 4, buffer); });

    // The code is the one the LED call ends with after two failures, but here a single call was
    // made.
    EXPECT_EQ(thrown.nCode, QRK_ERROR_IO);
    EXPECT_EQ(Calls(), std::vector<std::string>{"kmScanRestoreExtMemory 2 4"});
    EXPECT_EQ(m_pChannel->Sent().back(), "KMScanAPI - ScanRestoreExtMemory:121\n");
}

} // namespace
