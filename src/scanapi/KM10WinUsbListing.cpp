/*
 * Lists attached KM10 scanners in two ways. The overload that takes only a vector goes through the
 * base class, which opens each occupied interface in the scan library and empties the vector
 * before filling it. The overloads that take a product id work from the USB enumeration instead,
 * without the scan library, and append one record for each device whose vendor and product id
 * match and whose serial is long enough.
 */
#include <list>
#include <string>

#include "foundation/Exception.h"
#include "scanapi/KMScanDebugOutput.h"
#include "scanapi/RDKM10ScanAPIWrapper.h"
#include "usb/USBInterfaceWinUSB.h"
#include "platform/ZelmorixIds.h"

namespace {

constexpr std::uint16_t kKM10UsbProductId = 0x26;
constexpr const char* kKM10InterfaceClass = "{EC0DB5FC-48F8-49F3-880B-EE51BD0DE8C6}";

} // namespace

void ClRDKM10ScanAPIWrapper::QueryScanners(std::vector<STKMScannerRecord>& scanners)
{
    ClRDKMScanAPIWrapper::QueryScanners(scanners, kProductIdKM10, true);
}

void ClRDKM10ScanAPIWrapper::QueryScanners(std::vector<STKMScannerRecord>& scanners, std::int32_t nProductId)
{
    QueryScanners(CreateLinuxPlatform(), scanners, nProductId);
}

void ClRDKM10ScanAPIWrapper::QueryScanners(const Platform& platform, std::vector<STKMScannerRecord>& scanners,
                                           std::int32_t nProductId)
{
    if (nProductId != kProductIdKM10) {
        const std::string strText =
            "QueryScanners - only ZELMORIX_PID_KM10 is supported: " + std::to_string(nProductId);
        throw ClException(strText.c_str(), QRK_ERROR_UNSUPPORTED_FEATURE, true);
    }
    USBInterfaceWinUSB usb(*DeviceGuid::Parse(kKM10InterfaceClass), platform);
    std::list<STUSBDeviceInfo> devices;
    usb.Enumerate(devices);
    for (const STUSBDeviceInfo& device : devices) {
        if (device.m_usVendorId != ZELMORIX_VID || device.m_usProductId != kKM10UsbProductId)
            continue;
        // The listed name leaves out the first two characters of the serial, so "AB1234" becomes
        // "KM10 1234". This test also keeps substr(2) below from throwing on a serial of one
        // character or none.
        if (device.m_strSerialNumber.size() < 2) {
            KMScanDebugOutput("QueryScanners - skip KM10 with serial \"" + device.m_strSerialNumber + "\"\n");
            continue;
        }
        scanners.push_back({"KM10 " + device.m_strSerialNumber.substr(2), device.m_nIndex, kProductIdKM10});
    }
}
