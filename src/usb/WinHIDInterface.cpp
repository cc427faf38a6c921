/*
 * Lists the present HID devices through the device registry and moves reports to and from one
 * opened device. Enumerate opens each device just long enough to identify it and leaves the held
 * one alone. Read, Write and GetPhysicalDescriptor work on the device that Open put into
 * m_pDevice. Enumeration and open failures carry the failing step and its error number as text,
 * while transfer failures carry a code alone.
 */
#include "usb/WinHIDInterface.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/TextConversion.h"
#include "usb/SetupApiWrapper.h"
#include "usb/UsbOpenFailureText.h"

#include <string>

namespace {

// The serial-number request's buffer holds 254 bytes: 126 characters and the terminator.
constexpr std::size_t kSerialUnits = 126;

[[noreturn]] void Fail(const std::string& text)
{
    throw ClException(text.c_str(), QRK_ERROR_DEVICE_INTERNAL, true);
}

std::string WithError(const char* function, std::uint32_t error)
{
    return std::string(function) + " (" + std::to_string(error) + ")";
}

std::string SerialText(std::u16string serial)
{
    // With no terminator find returns npos, so the inner minimum decides and the resize can
    // shorten the text but never lengthen it: 200 units without a NUL are cut to 126, and "AB12"
    // followed by NULs to 4.
    serial.resize(std::min(serial.find(u'\0'), std::min(serial.size(), kSerialUnits)));
    return WideToUtf8(serial);
}

} // namespace

ClWinHIDInterface::ClWinHIDInterface(const Platform& platform)
    : m_pRegistry(platform.m_pDeviceRegistry), m_pDeviceIo(platform.m_pUsbDeviceIo)
{
    // The other methods use both pointers unchecked, so neither may be null past this point.
    if (!m_pRegistry || !m_pDeviceIo)
        throw ClExDynamicLibraryLoadFail("hid.dll", QRK_ERROR_FILE_OPEN_FAIL);
}

ClWinHIDInterface::~ClWinHIDInterface()
{
    Close();
}

void ClWinHIDInterface::Enumerate(std::list<STUSBDeviceEntry>& list)
{
    const SetupApiWrapper set(*m_pRegistry, kGuidDevInterfaceHid, {},
                              DeviceListFlags::kPresent | DeviceListFlags::kDeviceInterface);
    for (std::uint32_t i = 0;; ++i) {
        std::u16string path;
        std::uint32_t error = set.Get().EnumDeviceInterface(std::nullopt, kGuidDevInterfaceHid, i, path);
        if (error == WinError::kNoMoreItems)
            break;
        if (error != WinError::kSuccess)
            Fail(WithError("SetupDiEnumDeviceInterfaces", error));
        // The path stored in the entry is read after this call, not after the enumeration step
        // above.
        error = set.Get().GetInterfaceDetail(std::nullopt, kGuidDevInterfaceHid, i, path);
        if (error != WinError::kSuccess)
            Fail(WithError("SetupDiGetDeviceInterfaceDetailW", error));

        STUSBDeviceEntry entry;
        // This is the position in the device set, not in the list: if device 1 of 0 to 2 cannot be
        // opened, the entries carry 0 and 2.
        entry.m_nIndex = i;
        entry.m_strDevicePath = WideToUtf8(path);
        UsbOpenFailure failure;
        const auto device = m_pDeviceIo->OpenHid(entry.m_strDevicePath, HidOpenMode::Identify, failure);
        if (!device)
            continue; // held by the system or gone: not one of ours to list
        std::u16string serial;
        // A device that gives no serial number is still listed, with the entry's default serial.
        if (device->SerialNumber(serial) == WinError::kSuccess)
            entry.m_strSerialNumber = SerialText(std::move(serial));
        HidAttributes attributes;
        error = device->Attributes(attributes);
        // Only this error skips the device; another one ends the enumeration, and the entries
        // appended so far stay in the caller's list.
        if (error == WinError::kNotFound)
            continue;
        if (error != WinError::kSuccess)
            Fail(WithError("HidD_GetAttributes", error));
        entry.m_usVendorId = attributes.vendorId;
        entry.m_usProductId = attributes.productId;
        list.push_back(std::move(entry));
    }
}

void ClWinHIDInterface::Open(const STUSBDeviceEntry& entry)
{
    // The old device is released before the new one is opened, so a failed Open leaves the
    // interface closed.
    Close();
    UsbOpenFailure failure;
    m_pDevice = m_pDeviceIo->OpenHid(entry.m_strDevicePath, HidOpenMode::ReadWrite, failure);
    if (!m_pDevice) {
        // An open that failed without giving a reason is reported as a general failure, so the
        // text never names success as the cause.
        const std::uint32_t error = failure.error == WinError::kSuccess ? WinError::kGenFailure : failure.error;
        Fail(WithError("CreateFile for HID Open function", error) + AccessDeniedSuffix(failure));
    }
}

void ClWinHIDInterface::Close()
{
    m_pDevice.reset();
}

std::uint32_t ClWinHIDInterface::Read(void* buffer, std::uint32_t size, std::int32_t timeoutMs)
{
    if (!m_pDevice)
        throw ClExZelmorix(QRK_ERROR_READ_FAIL);
    std::size_t moved = 0;
    const std::uint32_t error = m_pDevice->Read(static_cast<std::uint8_t*>(buffer), size, timeoutMs, moved);
    // The caller cannot tell this 0 from a transfer that completed with no bytes.
    if (error == WinError::kSemTimeout)
        return 0;
    if (error != WinError::kSuccess)
        throw ClExZelmorix(QRK_ERROR_READ_FAIL);
    return static_cast<std::uint32_t>(moved);
}

std::uint32_t ClWinHIDInterface::Write(const void* buffer, std::uint32_t size, std::int32_t timeoutMs)
{
    if (!m_pDevice)
        throw ClExZelmorix(QRK_ERROR_WRITE_FAIL);
    // A reply that came after its reader gave up must not be taken for the answer to this command.
    m_pDevice->FlushInput();
    std::size_t moved = 0;
    const std::uint32_t error = m_pDevice->Write(static_cast<const std::uint8_t*>(buffer), size, timeoutMs, moved);
    // The unread input reports have been discarded by now, even if the write timed out or failed.
    if (error == WinError::kSemTimeout)
        return 0;
    if (error != WinError::kSuccess)
        throw ClExZelmorix(QRK_ERROR_WRITE_FAIL);
    return static_cast<std::uint32_t>(moved);
}

void ClWinHIDInterface::UnsupportedOperation()
{
    throw ClExZelmorix(QRK_ERROR_NOT_IMPLEMENTED);
}

bool ClWinHIDInterface::GetPhysicalDescriptor(void* buffer, std::uint32_t size, std::uint32_t required)
{
    if (!m_pDevice)
        return false;
    std::size_t got = 0;
    // Failures come back as false, not as an exception. With size 4096 and required 1024, a block
    // that ends after 1024 bytes is accepted and one of 1000 is not.
    const std::uint32_t error = m_pDevice->PhysicalDescriptor(static_cast<std::uint8_t*>(buffer), size, got);
    return error == WinError::kSuccess && got >= required;
}
