// A scan library with the required functions only: no last error, so nothing is retried and the
// report names the caller's code; operations needing a missing function fail as refused.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KMBitmapBlock.h"
#include "KMScanTestSupport.h"
#include "scanapi/RDKM1ScanAPIWrapper.h"

namespace {

TEST_F(KMScanFixture, ReportsWithoutLastErrorCarryTheCallersCodeAndSendTheBareStep)
{
    const auto pHandle = OpenDevice();
    // Only one call is refused: a retry would succeed, and the missing exception would fail the
    // first row.
    m_Fake.FailCall("kmScanSetDiodesStatus", 1, 121);
    char szText[64];
    std::uint32_t nText = sizeof(szText);
    std::uint16_t nSize = 0;
    std::int32_t nContext = 0;
    struct Case
    {
        const char* szLabel;
        std::function<void()> fnCall;
        std::int32_t nCode;
        std::string strText; // after the table text
        std::vector<std::string> vSent;
    };
    // With no last error to quote, the number after ZqvErr is the caller's code: -60 for the
    // refused LED, where the fake's 121 appears nowhere, and -101 for a missing function. The last
    // row is refused as an unsupported version and sends nothing to the debug channel.
    const Case kCases[] = {
        {"refused LED, not retried",
         [&] { pHandle->SetStatusLED(1); },
         QRK_ERROR_DEVICE_DISCONNECTED,
         "KMScanAPI - SetDiodesStatus: ZqvErr: -60",
         {"SetDiodesStatus"}},
        {"no memory size function",
         [&] { pHandle->GetExtMemorySize(&nSize); },
         QRK_ERROR_INTERNAL,
         "KMScanAPI - ScanGetExtMemorySize: ZqvErr: -101",
         {"ScanGetExtMemorySize"}},
        {"no version function",
         [&] { pHandle->GetVersionString(szText, &nText); },
         QRK_ERROR_INTERNAL,
         "KMScanAPI - GetVersion: ZqvErr: -101",
         {"GetVersion"}},
        {"no logging function",
         [] { ClRDKMScanAPIWrapper::SetLoggingFacilityLevel(5, 1, ""); },
         QRK_ERROR_INTERNAL,
         "KMScanAPI - kmSetLoggingFacilityLevel: ZqvErr: -101",
         {"kmSetLoggingFacilityLevel"}},
        {"no I/O-context opener",
         [&] { pHandle->OpenWithIoContext(&nContext); },
         QRK_ERROR_VERSION,
         "Unsupported KMScanAPI Version",
         {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szLabel);
        // The channel keeps the texts of all rows, so only those added after this count belong to
        // the current one.
        const std::size_t nSentBefore = m_pChannel->Sent().size();
        ForgetCalls();

        const STThrown thrown = ThrownBy(c.fnCall);

        EXPECT_EQ(thrown.nCode, c.nCode);
        // The whole message is compared: the table's text for the code, a line break, then the
        // failed step.
        EXPECT_EQ(thrown.strMessage, GetErrorText(c.nCode) + std::string("\n") + c.strText);
        const std::vector<std::string> vSent = m_pChannel->Sent();
        EXPECT_EQ(std::vector<std::string>(vSent.begin() + static_cast<std::ptrdiff_t>(nSentBefore), vSent.end()),
                  c.vSent);
    }
    ForgetCalls();
    pHandle->SetStatusLED(1);
    EXPECT_EQ(Calls(), std::vector<std::string>{"kmScanSetDiodesStatus 0 255"}) << "the refused state is sent again";
}

// Without kmScanGetVersion a model-13 device cannot be named, so opening one fails first; this
// handle takes a KM1 and describes it as a model 13 afterwards.
class ClKM1AsModel13 final : public ClRDKM1ScanAPIWrapper
{
public:
    ClKM1AsModel13() : ClRDKM1ScanAPIWrapper(true) {}
    // Works only on a handle that is already open, since it changes the model in the stored device
    // information and then has CheckDevice evaluate it again.
    void DescribeAsModel13()
    {
        m_DeviceInfo.model = KMSCAN_MODEL_KM1_384X800;
        CheckDevice();
    }
};

TEST_F(KMScanFixture, Model13CaptureNeedsTheSpecificSizeFunction)
{
    // The size matches the 384 by 800 of the model set later and of the bitmap block, so that the
    // missing function is the only obstacle to the capture.
    STKMFakeDevice device;
    device.nWidth = 384;
    device.nHeight = 800;
    m_Fake.SetDevice(0, device);
    ClKM1AsModel13 handle;
    handle.OpenOnInterface(0);
    handle.DescribeAsModel13();
    ClBitmapBlock block(384, 800);
    // Drops the calls made while opening; the empty list at the end then shows that the capture
    // was refused before it reached the library.
    ForgetCalls();

    const STThrown thrown = ThrownBy([&] { handle.CaptureImage(block.Data(), 1, 0); });

    EXPECT_EQ(thrown.nCode, QRK_ERROR_UNSUPPORTED_FEATURE);
    EXPECT_NE(thrown.strMessage.find("Invalid version of KMScanAPI."), std::string::npos);
    EXPECT_TRUE(Calls().empty());
}

} // namespace
