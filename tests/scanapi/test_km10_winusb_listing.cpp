// The KM10 listing through the WinUSB device class over a simulated USB topology.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KMScanTestSupport.h"
#include "scanapi/RDKM10ScanAPIWrapper.h"
#include "support/RunFixture.h"
#include "platform/ZelmorixIds.h"

namespace {

const DeviceGuid kClass = *DeviceGuid::Parse("{EC0DB5FC-48F8-49F3-880B-EE51BD0DE8C6}");

// Answers each write with no replies, so the listing below has to succeed without any data coming
// back from a device.
class Silent final : public SimBulkModel
{
public:
    std::vector<SimBulkReply> OnWrite(std::uint8_t, std::span<const std::uint8_t>) override { return {}; }
};

// Root port n holds a device of the class with the given ids and serial.
class KM10WinUsbRig : public KMScanFixture
{
protected:
    void Add(std::uint32_t nPort, std::uint16_t nVendor, std::uint16_t nProduct, const std::string& strSerial)
    {
        // The port is appended as one digit, so port 1 ends in 0001 and the scheme holds up to
        // port 9. The hub's device and the bulk device get the same key, which marks them as one
        // piece of hardware.
        const std::u16string key = u"{36FC9E60-C465-11CF-8056-444553540000}\\000" + std::u16string(1, u'0' + nPort);
        SimUsbDevice& device = m_Root.Attach(nPort, SimUsbDevice::Make(nVendor, nProduct, "Z", "KM10", strSerial));
        device.driverKey = key;
        m_Test.pUsb->AddBulkDevice(kClass, "path-" + std::to_string(nPort), std::make_shared<SimBulkDevice>(m_pModel),
                                   key);
    }

    STTestPlatform m_Test = MakeTestPlatform();
    // Refers into m_Test's USB simulation, so it must stay declared after m_Test.
    SimUsbHub& m_Root = m_Test.pUsb->AddController(1, 4);
    std::shared_ptr<Silent> m_pModel = std::make_shared<Silent>();
};

TEST_F(KM10WinUsbRig, AppendsKM10DevicesAndSkipsShortSerials)
{
    // 0x26 is the 38 passed to the query. Port 3 differs only in its product id and is left out
    // without a message.
    Add(1, ZELMORIX_VID, 0x26, "AB1234567");
    Add(2, ZELMORIX_VID, 0x26, "Z");
    Add(3, ZELMORIX_VID, 0x27, "CD7654321");
    Add(4, ZELMORIX_VID, 0x26, "XY");
    std::vector<STKMScannerRecord> list{{"kept", 5, 19}};

    ClRDKM10ScanAPIWrapper::QueryScanners(m_Test.platform, list, 38);

    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].strName, "kept");
    // The first two serial characters are dropped: AB1234567 becomes 1234567, and XY leaves
    // nothing after the prefix. Z has fewer than two, so it is skipped and reported.
    EXPECT_EQ(list[1].strName, "KM10 1234567");
    EXPECT_EQ(list[2].strName, "KM10 ");
    EXPECT_EQ(list[1].nProductId, 38);
    EXPECT_NE(list[1].nInterface, list[2].nInterface);
    const std::vector<std::string> sent = m_pChannel->Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("\"Z\""), std::string::npos) << sent[0];
}

TEST_F(KM10WinUsbRig, OnlyTheKM10ProductIdIsListed)
{
    std::vector<STKMScannerRecord> list;
    const STThrown thrown = ThrownBy([&] { ClRDKM10ScanAPIWrapper::QueryScanners(m_Test.platform, list, 19); });
    EXPECT_EQ(thrown.nCode, QRK_ERROR_UNSUPPORTED_FEATURE);
    EXPECT_NE(thrown.strMessage.find("QueryScanners - only ZELMORIX_PID_KM10 is supported: 19"), std::string::npos);
}

} // namespace
