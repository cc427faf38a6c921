/*
 * Drives the scanner through two layers: a HID interface holding the open device, and a protocol
 * object that borrows it to exchange reports. Opening has a fixed order, from the chip ID that
 * later reports carry, through versions and LED check, to InitDevice. Once open, device commands
 * run under one mutex, because a request and its answer must not mix with another thread's;
 * BlockText and DisplayName leave the locking to their callers. Versions and image size stay fixed
 * after construction and are read without it.
 */
#include "usb/WN1Scanner.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/SDKLogger.h"
#include "platform/DeviceFamilies.h"

#include "foundation/SourceLocation.h"
#include <algorithm>

namespace {

constexpr std::uint8_t kLedRegister = 28;
constexpr std::uint8_t kLedLimit = 33;
constexpr std::uint32_t kNameBlock = 0;
constexpr std::uint32_t kNameBytes = 8;
constexpr std::uint32_t kProductBlock = 1;
constexpr std::uint32_t kProductBytes = 12;
constexpr std::uint32_t kMemoryBlock = 2;
constexpr std::uint32_t kMemoryBytes = 32;

// The text of an info block: its bytes up to the first zero.
std::string BlockText(ClWN1USBProtocol& protocol, std::uint32_t nIndex, std::uint32_t nBytes)
{
    std::array<std::uint8_t, ClWN1USBProtocol::kMaxInfoBytes> block{};
    // ReadInfoBlock throws for nBytes above kMaxInfoBytes, so the search below stays inside the
    // array. Without a zero byte, all nBytes form the text.
    protocol.ReadInfoBlock(nIndex, block.data(), nBytes);
    const auto end = std::find(block.begin(), block.begin() + nBytes, 0);
    return std::string(block.begin(), end);
}

std::string DisplayName(ClWN1USBProtocol& protocol)
{
    return "WN1 " + BlockText(protocol, kNameBlock, kNameBytes);
}

} // namespace

bool ClWN1Scanner::IsWN1(std::uint16_t nVendorId, std::uint16_t nProductId) noexcept
{
    const std::initializer_list<STUsbId>& ids = GetDeviceFamily(EDeviceFamily::eWN1).hidScannerIds;
    return std::find(ids.begin(), ids.end(), STUsbId{nVendorId, nProductId}) != ids.end();
}

void ClWN1Scanner::EnumerateScanners(const Platform& platform, std::list<STUSBDeviceEntry>& list)
{
    list.clear();
    try {
        ClWinHIDInterface interface(platform);
        interface.Enumerate(list);
        list.remove_if([](const STUSBDeviceEntry& entry) { return !IsWN1(entry.m_usVendorId, entry.m_usProductId); });
        for (STUSBDeviceEntry& entry : list) {
            // One interface serves the scanners in turn, so each is closed before the next is
            // opened. A failure part way leaves the remaining entries with their listed serial
            // numbers.
            interface.Open(entry);
            ClWN1USBProtocol protocol(&interface);
            protocol.ReadChipId();
            entry.m_strSerialNumber = DisplayName(protocol);
            interface.Close();
        }
    } catch (const ClException& e) {
        throw ClException(e.GetMessageText(), QRK_ERROR_DEVICE_OPEN_FAIL, true);
    }
}

ClWN1Scanner::ClWN1Scanner(const Platform& platform, const STUSBDeviceEntry& entry)
{
    const SourceLocation here = SourceLocation::current();
    SDKLogDebug("%s:%d", here.file_name(), static_cast<int>(here.line()));
    try {
        m_pInterface = std::make_unique<ClWinHIDInterface>(platform);
        m_pInterface->Open(entry);
        m_pProtocol = std::make_unique<ClWN1USBProtocol>(m_pInterface.get());
        m_pProtocol->ReadChipId();
        m_pProtocol->ReadDeviceInfo(m_Versions[0], m_Versions[1], m_Versions[2], m_Versions[3]);
        const std::lock_guard lock(m_Mutex);
        const std::uint8_t nBrightness = m_pProtocol->ReadRegister(kLedRegister);
        // The accepted range is 1 to 33: in unsigned 8 bits 0 - 1 becomes 255, so one comparison
        // catches both 0 and values from 34 up. Such a value is only logged; opening goes on.
        if (static_cast<std::uint8_t>(nBrightness - 1) >= kLedLimit)
            SDKLogError("LED brightness probably our of range: 0x%02X", nBrightness);
        else
            SDKLogDebug("LED brightness: 0x%02X", nBrightness);
        m_pProtocol->InitDevice();
    } catch (const ClException& e) {
        const SourceLocation at = SourceLocation::current();
        SDKLogError("%s:%d - %s", at.file_name(), static_cast<int>(at.line()), e.GetMessageText());
        // The destructor does not run when the constructor throws, so cleanup happens here. The
        // lock from the try block is already released, which matters because Close locks the same
        // mutex.
        Close();
        throw ClException(e);
    }
}

ClWN1Scanner::~ClWN1Scanner()
{
    Close();
}

void ClWN1Scanner::Close() noexcept
{
    if (m_pProtocol) {
        try {
            const std::lock_guard lock(m_Mutex);
            m_pProtocol->ReleaseDevice();
        } catch (const ClException&) {
            // the scanner may be gone already; closing goes on
        }
    }
    // The protocol holds a plain pointer to the interface, so it goes first. The null pointers
    // left behind make a second call do nothing.
    m_pProtocol.reset();
    if (m_pInterface) {
        m_pInterface->Close();
        m_pInterface.reset();
    }
}

void ClWN1Scanner::GetFirmwareVersion(std::int32_t& n1, std::int32_t& n2, std::int32_t& n3, std::int32_t& n4) const
{
    n1 = m_Versions[0];
    n2 = m_Versions[1];
    n3 = m_Versions[2];
    n4 = m_Versions[3];
}

void ClWN1Scanner::GetImageSize(std::int32_t* pWidth, std::int32_t* pHeight) const
{
    if (pWidth == nullptr || pHeight == nullptr)
        throw ClExZelmorix(QRK_ERROR_BAD_POINTER);
    *pWidth = m_nWidth;
    *pHeight = m_nHeight;
}

void ClWN1Scanner::CaptureImage(ClImage& image, std::int32_t nMode)
{
    if (image.GetWidth() != m_nWidth || image.GetHeight() != m_nHeight)
        throw ClExZelmorix(QRK_ERROR_INVALID_PARAMETER);
    const std::lock_guard lock(m_Mutex);
    if (nMode != 0 || image.GetDataType() != ClImage::eUInt8)
        throw ClExZelmorix(QRK_ERROR_INVALID_PARAMETER);
    // ReadImage is not told the buffer size and writes 256 * 360 = 92160 bytes, so the checks
    // above must come first.
    m_pProtocol->ReadImage(image.Data());
}

std::uint8_t ClWN1Scanner::GetLEDBrightness()
{
    const std::lock_guard lock(m_Mutex);
    return m_pProtocol->ReadRegister(kLedRegister);
}

void ClWN1Scanner::GetProductName(std::string& strName)
{
    const std::lock_guard lock(m_Mutex);
    strName = BlockText(*m_pProtocol, kNameBlock, kNameBytes);
    strName += BlockText(*m_pProtocol, kProductBlock, kProductBytes);
}

void ClWN1Scanner::GetSerialNumber(std::string& strSerial)
{
    const std::lock_guard lock(m_Mutex);
    // Builds the same text that EnumerateScanners stores as an entry's serial number.
    strSerial = DisplayName(*m_pProtocol);
}

void ClWN1Scanner::ReadMemoryInfo(std::vector<std::uint8_t>& vInfo)
{
    vInfo.resize(kMemoryBytes);
    const std::lock_guard lock(m_Mutex);
    m_pProtocol->ReadInfoBlock(kMemoryBlock, vInfo.data(), kMemoryBytes);
}
