// The KM scanner listing over scripted interfaces of the fake library.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "KM1MemoryImage.h"
#include "KMScanTestSupport.h"
#include "scanapi/RDKM10ScanAPIWrapper.h"

// gtest prints records through this.
void PrintTo(const STKMScannerRecord& r, std::ostream* os)
{
    *os << "{" << r.strName << ", " << r.nInterface << ", " << r.nProductId << "}";
}

namespace {

// Copies at most eight characters, so a longer text cannot run past the serial array. A shorter
// one leaves zeros behind it: "1000001" fills seven bytes and the eighth stays 0.
STKMFakeDevice Model(std::uint8_t nModel, const char* szSerial = "01234567")
{
    STKMFakeDevice device;
    device.nModel = nModel;
    device.serial.fill(0);
    std::copy_n(szSerial, std::min<std::size_t>(8, std::char_traits<char>::length(szSerial)), device.serial.begin());
    return device;
}

class KMListingFixture : public KMScanFixture
{
protected:
    // Interfaces 0..4: a KM1 with calibration data, a KM1 without, a KM2, a KM10, a model 5.
    void SetUpScanners()
    {
        m_Fake.SetDevice(0, Model(KMSCAN_MODEL_KM1, "1000001"));
        m_Fake.SetExtMemory(0, KM1Memory({}));
        m_Fake.SetDevice(1, Model(KMSCAN_MODEL_KM1, "1000002"));
        // The memory can be read but is all zeros, so this KM1 opens and gets its name yet drops
        // out when the calibration check is on.
        m_Fake.SetExtMemory(1, std::vector<std::uint8_t>(1408, 0));
        m_Fake.SetDevice(2, Model(KMSCAN_MODEL_KM2, "01234567"));
        m_Fake.SetDevice(3, Model(KMSCAN_MODEL_KM10, "30000003"));
        m_Fake.SetDevice(4, Model(5, "40000004"));
    }
    std::vector<STKMScannerRecord> List(std::int32_t nFilter, bool bCheck)
    {
        // The stale record must be gone afterwards, since a listing replaces the caller's list and
        // does not append to it.
        std::vector<STKMScannerRecord> list{{"stale", 99, 1}};
        ClRDKMScanAPIWrapper::QueryScanners(list, nFilter, bCheck);
        // Each listing through this helper also proves that no device was left open, including
        // those filtered out.
        EXPECT_EQ(m_Fake.OpenHandleCount(), 0);
        return list;
    }
    int Opens() const
    {
        const std::vector<std::string> calls = Calls();
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const std::string& s) {
            // Entries carry the interface number after the function name, so only the start is
            // compared. Refused opens are counted too.
            return s.rfind("kmScanOpenDeviceOnInterface", 0) == 0;
        }));
    }
};

TEST_F(KMListingFixture, FiltersFamiliesAndTheCalibrationCheck)
{
    // The expected names follow from the serials set up here: the KM2 serial 01234567 loses its
    // first byte and becomes 21234567, the others keep their digits. Model 5 appears in none of
    // the expected lists.
    SetUpScanners();
    const STKMScannerRecord km1{"KM1 1000001", 0, 19};
    const STKMScannerRecord km1Bare{"KM1 1000002", 1, 19};
    const STKMScannerRecord km2{"KM2 21234567", 2, 18};
    const STKMScannerRecord km10{"KM10 30000003", 3, 38};
    struct Case
    {
        std::int32_t nFilter;
        bool bCheck;
        std::vector<STKMScannerRecord> expected;
    };
    // Filter 0 stands for all families, any other value for one product id. The KM1 without
    // calibration data appears only in the row with filter 0 and no check.
    const Case kCases[] = {
        {0, true, {km1, km2, km10}}, {0, false, {km1, km1Bare, km2, km10}}, {19, true, {km1}}, {18, true, {km2}},
        {38, false, {km10}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.nFilter) + (c.bCheck ? " checked" : ""));
        // Without this the opens of earlier rows would add up and the count of five would hold for
        // the first row only.
        ForgetCalls();
        EXPECT_EQ(List(c.nFilter, c.bCheck), c.expected);
        // Every present device is opened and closed again, whatever the filter.
        EXPECT_EQ(Opens(), 5);
    }
}

TEST_F(KMListingFixture, TracesEachDeviceWhileTheFlagIsSet)
{
    m_Fake.SetDevice(0, Model(KMSCAN_MODEL_KM2));
    m_Fake.SetDevice(1, Model(5));
    SetKMScanTrace(true);
    // Loading the library beforehand keeps whatever it sends ahead of the mark taken next, so the
    // comparison covers the listing alone.
    ClRDKMScanAPIWrapper::LoadScanLibrary();
    const std::size_t nBefore = m_pChannel->Sent().size();

    // Neither device is a KM1, so the list is empty, yet the trace below still calls the KM2
    // compatible: that verdict is about the model and not about the filter.
    EXPECT_TRUE(List(19, true).empty());

    std::vector<std::string> sent = m_pChannel->Sent();
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(nBefore));
    // The lines every device shares, up to the point where the verdict is sent. The loop below
    // adds the verdict and the closing lines, for interface 0 first and then for interface 1.
    const std::vector<std::string> device = {"QueryScanners - open\n", "QueryScanners - open done\n",
                                             "QueryScanners - info\n", "QueryScanners - info done\n",
                                             "QueryScanners - serial\n"};
    std::vector<std::string> expected = {"QueryScanners - Enter\n", "QueryScanners - init done\n",
                                         "QueryScanners - get\n", "QueryScanners - get done\n",
                                         "QueryScanners - iterate\n"};
    for (const char* szVerdict : {"Device compatible KM2\n", "Device not compatible\n"}) {
        expected.insert(expected.end(), device.begin(), device.end());
        expected.insert(expected.end(), {szVerdict, "QueryScanners - serial done\n", "QueryScanners - close\n",
                                         "QueryScanners - close done\n"});
    }
    expected.insert(expected.end(), {"QueryScanners - iterate done\n", "QueryScanners - Leave\n"});
    EXPECT_EQ(sent, expected);
}

TEST_F(KMListingFixture, UnusableDevicesAreLeftOutAndOnlyErrorsReported)
{
    // Five KM10 devices, of which one is usable: interface 0 refuses to open, 1 gives no device
    // info, 2 has a serial of six digits, and 4 has a status that keeps it from being opened.
    // Seven digits are enough, so interface 3 is listed.
    STKMFakeDevice unopenable = Model(KMSCAN_MODEL_KM10, "50000005");
    unopenable.nFlags = KMFAKE_FAIL_OPEN;
    STKMFakeDevice undescribed = Model(KMSCAN_MODEL_KM10, "60000006");
    undescribed.nFlags = KMFAKE_FAIL_INFO;
    m_Fake.SetDevice(0, unopenable);
    m_Fake.SetDevice(1, undescribed);
    m_Fake.SetDevice(2, Model(KMSCAN_MODEL_KM10, "123456"));
    m_Fake.SetDevice(3, Model(KMSCAN_MODEL_KM10, "7000007"));
    m_Fake.SetDevice(4, Model(KMSCAN_MODEL_KM10, "80000008"));
    m_Fake.SetInterfaceStatus(4, 3);
    ForgetCalls();

    EXPECT_EQ(List(0, true), (std::vector<STKMScannerRecord>{{"KM10 7000007", 3, 38}}));

    // Status 3 on interface 4: never opened.
    EXPECT_EQ(Opens(), 4);
    const std::vector<std::string> sent = m_pChannel->Sent();
    // One message for each of the interfaces 0 to 2, in that order. The interface skipped for its
    // status sends none, and the count is asserted before the entries are indexed.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[0].find("skip - unable to open device"), std::string::npos) << sent[0];
    EXPECT_NE(sent[1].find("skip - unable to get device info"), std::string::npos) << sent[1];
    EXPECT_NE(sent[2].find("Invalid serial"), std::string::npos) << sent[2];
}

TEST_F(KMListingFixture, RefusedInterfaceQueryReachesTheCallerWithAnEmptyList)
{
    SetUpScanners();
    // Fails only the first call with error 31, so the listing at the end of the test can succeed
    // on the same fake.
    m_Fake.FailCall("kmScanGetInterfaces", 1, 31);
    // Filled beforehand to show that the list is emptied even though the query throws before any
    // device is looked at.
    std::vector<STKMScannerRecord> list{{"stale", 99, 1}};
    const STThrown thrown = ThrownBy([&] { ClRDKMScanAPIWrapper::QueryScanners(list, 0, true); });
    EXPECT_EQ(thrown.nCode, QRK_ERROR_INTERNAL);
    EXPECT_NE(thrown.strMessage.find("Unable to scan interfaces"), std::string::npos);
    EXPECT_TRUE(list.empty());

    // The lock was released: the next listing goes through.
    EXPECT_EQ(List(38, true).size(), 1u);
}

TEST_F(KMListingFixture, KM10ListingTakesItsFamilyWithTheCheck)
{
    SetUpScanners();
    std::vector<STKMScannerRecord> list;
    // The family's own listing takes just the list and returns the one KM10, although the KM1 and
    // KM2 devices are present as well.
    ClRDKM10ScanAPIWrapper::QueryScanners(list);
    EXPECT_EQ(list, (std::vector<STKMScannerRecord>{{"KM10 30000003", 3, 38}}));
}

} // namespace
