// Which devices of the KM1 class are KM1 scanners, and the display names they are listed under.

#include "usb/KM1Scanner.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/SDKLogger.h"
#include "usb/UsbOpenFailureText.h"
#include "platform/DeviceFamilies.h"

#include "foundation/SourceLocation.h"
#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>
#include <string_view>

namespace {

constexpr std::uint16_t kGen1ProductId = DeviceIds::kKM1.nProductId;
constexpr std::uint16_t kGen2ProductId = DeviceIds::kKM1Gen2.nProductId;
constexpr std::size_t kSerialLength = 10;
constexpr std::uint32_t kListingTimeoutMs = 5000;
constexpr const char* kListingFailed = "Failed to enum devices";

// Shared by every scanner of the process: the last listing's choice.
std::atomic<bool> g_bAcceptLegacy{false};

// Compares without regard to case, so "km12345678" passes a test for "KM".
bool StartsWith(std::string_view text, std::string_view prefix)
{
    // The three-iterator std::equal below trusts the text to be as long as the prefix, so a
    // shorter text has to be turned away first.
    if (text.size() < prefix.size())
        return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        // std::tolower is undefined for negative values, which a plain char above 0x7F can have,
        // hence the casts.
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// "KM..." -> "<name> ..."
void RenamePrefix(std::string& serial, const char* name)
{
    // Swaps the first two characters unchecked, so callers test for "KM" beforehand: with "KM1 ",
    // "KM12345678" becomes "KM1 12345678".
    serial.replace(0, 2, name);
}

bool IsMaker(const STUSBDeviceEntry& entry, std::uint16_t productId)
{
    return entry.m_usVendorId == ZELMORIX_VID && entry.m_usProductId == productId;
}

bool CheckGen2Entry(STUSBDeviceEntry& entry)
{
    std::string& serial = entry.m_strSerialNumber;
    if (IsMaker(entry, kGen2ProductId) && serial.size() == kSerialLength && StartsWith(serial, "KM")) {
        RenamePrefix(serial, "KM1 ");
        return true;
    }
    // Reached with the entry still unchanged; IsKM1Gen2 does its own rewriting when it accepts.
    return g_bAcceptLegacy && ClKM1Scanner::IsKM1Gen2(entry);
}

// Drops the ten-character rule but keeps the ids and the prefix. An already renamed serial still
// starts with "KM" and would be renamed again, so this may run only on entries CheckGen2Entry has
// refused.
bool CheckGen2EntryLoose(STUSBDeviceEntry& entry)
{
    if (!IsMaker(entry, kGen2ProductId) || !StartsWith(entry.m_strSerialNumber, "KM"))
        return false;
    RenamePrefix(entry.m_strSerialNumber, "KM1 ");
    return true;
}

} // namespace

bool ClKM1Scanner::IsKM1Gen2(STUSBDeviceEntry& entry)
{
    const auto here = SourceLocation::current();
    SDKLogDebug("%s:%d - %s VID=0x%04X, PID=0x%04X, SN=%s, Prod=%s, Man=%s", here.file_name(),
                static_cast<int>(here.line()), "IsKM1Gen2", entry.m_usVendorId, entry.m_usProductId,
                entry.m_strSerialNumber.c_str(), entry.m_strProduct.c_str(), entry.m_strManufacturer.c_str());
    // The ids belong to the sensor vendor, so the serial's form and both descriptor strings must
    // agree before the entry counts as the maker's.
    const bool gen2 = STUsbId{entry.m_usVendorId, entry.m_usProductId} == DeviceIds::kKM1Gen2Sensor &&
                      entry.m_strSerialNumber.size() == kSerialLength && StartsWith(entry.m_strSerialNumber, "KM") &&
                      StartsWith(entry.m_strProduct, "ZELMORIX") && StartsWith(entry.m_strManufacturer, "ZELMORIX");
    // An accepted entry fails this test a second time, because the longer prefix makes its serial
    // twelve characters.
    if (gen2) {
        RenamePrefix(entry.m_strSerialNumber, "KM1 ");
        entry.m_usVendorId = ZELMORIX_VID;
        entry.m_usProductId = kGen2ProductId;
    }
    return gen2;
}

bool ClKM1Scanner::CheckGen1Entry(STUSBDeviceEntry& entry)
{
    if (!IsMaker(entry, kGen1ProductId))
        return false;
    std::string& serial = entry.m_strSerialNumber;
    // This prefix settles the matter without opening the device, at any length: "KM2345" becomes
    // "GX1 2345".
    if (StartsWith(serial, "KM2")) {
        RenamePrefix(serial, "GX1 ");
        return true;
    }

    // For other serials the model code decides, and it has to be read from the device, so the
    // entry is opened briefly on this scanner's own interface.
    STKM1DeviceInfo info;
    try {
        OpenPipes(*m_pUSB, entry, kListingTimeoutMs);
        ClKM1USBProtocol(NewTransport(*m_pUSB)).ReadDeviceInfo(info);
    } catch (const ClException&) {
        m_pUSB->Close();
        // A node the system refuses is not a device to drop quietly: the user can fix it.
        if (m_pUSB->LastOpenFailure().error == WinError::kAccessDenied) {
            const std::string text = kListingFailed + AccessDeniedSuffix(m_pUSB->LastOpenFailure());
            throw ClException(text.c_str(), QRK_ERROR_DEVICE_OPEN_FAIL, true);
        }
        // Any other failure to open or read only drops this entry, and the listing goes on.
        return false;
    }
    // Closed before the serial is judged, so the interface is free for the next entry whatever the
    // result.
    m_pUSB->Close();

    const bool tenChars = serial.size() == kSerialLength;
    if (info.ModelCode() == kModelRevision3 && tenChars && StartsWith(serial, "KM")) {
        RenamePrefix(serial, "GX1 ");
        return true;
    }
    // Here the prefix is already right and lacks only the space: "GX12345678" becomes "GX1
    // 2345678".
    if (g_bAcceptLegacy && info.ModelCode() != kModelRevision3 && tenChars && StartsWith(serial, "GX1")) {
        serial.insert(3, " ");
        return true;
    }
    return false;
}

void ClKM1Scanner::EnumerateScanners(std::list<STUSBDeviceEntry>& list, std::uint32_t productFilter, bool bAcceptLegacy,
                                     bool bLooseGen2)
{
    // Stored before the loop because both generation checks read it. It is process-wide, so a
    // listing on another scanner object changes it for this one too.
    g_bAcceptLegacy = bAcceptLegacy;
    list.clear();
    try {
        m_pUSB->Enumerate(list);
        // With any other filter value the entries keep their original serials and are only sorted.
        if (productFilter == kAllKM1 || productFilter == kFirstGeneration || productFilter == kSecondGeneration) {
            for (auto it = list.begin(); it != list.end();) {
                bool keep = false;
                // The second-generation test goes first because it works on the entry alone, while
                // the first-generation test may have to open the device.
                if (productFilter == kAllKM1)
                    keep = CheckGen2Entry(*it) || CheckGen1Entry(*it);
                else if (productFilter == kFirstGeneration)
                    keep = CheckGen1Entry(*it);
                else
                    keep = CheckGen2Entry(*it) || (bLooseGen2 && CheckGen2EntryLoose(*it));
                // Erasing invalidates the iterator, so the loop continues from the one erase
                // returns.
                it = keep ? std::next(it) : list.erase(it);
            }
        }
        // std::string orders byte-wise, a prefix first; list::sort keeps equal entries in order.
        list.sort([](const STUSBDeviceEntry& a, const STUSBDeviceEntry& b) {
            return a.m_strSerialNumber < b.m_strSerialNumber;
        });
    } catch (const ClException& e) {
        // Lets the access-denied text from CheckGen1Entry through to the caller; errors with other
        // codes are replaced by the general listing message.
        if (e.GetErrorCode() == QRK_ERROR_DEVICE_OPEN_FAIL)
            throw;
        throw ClException(kListingFailed, QRK_ERROR_DEVICE_OPEN_FAIL, true);
    }
}
