/*
 * Lists the devices of one interface class and moves data over the pipes of an opened one.
 * Enumerate joins two sources by driver key: the device set gives path and container id, the USB
 * tree gives descriptors and strings. Both Read forms end in ReadPipe and both Write forms in
 * WritePipe. Outside Open, device calls go through OnBulkDevice, so using a closed interface fails
 * with the step's usual error text instead of dereferencing null.
 */
#include "usb/WinUSBInterface.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/TextConversion.h"
#include "usb/PipeReadLoop.h"
#include "usb/RawUsbNode.h"
#include "usb/SetupApiWrapper.h"
#include "usb/UsbOpenFailureText.h"

#include <algorithm>
#include <string>

namespace {

[[noreturn]] void FailWinUsb(const std::string& text, std::int32_t code = QRK_ERROR_DEVICE_INTERNAL)
{
    throw ClException(text.c_str(), code, true);
}

std::string WinUsbErrorText(const char* function, std::uint32_t error)
{
    return std::string(function) + " (" + std::to_string(error) + ")";
}

std::string Utf8UpToNul(const std::u16string& text)
{
    // Without a NUL find returns npos, and substr then keeps the whole text.
    return WideToUtf8(std::u16string_view(text).substr(0, text.find(u'\0')));
}

// A registry property in the two steps of the device manager: size query, then the value.
std::string ReadWinUsbProperty(IDeviceInfoSet& set, std::uint32_t device, DeviceRegistryProperty property)
{
    std::uint32_t bytes = 0;
    std::uint32_t error = set.GetRegistryPropertySize(device, property, bytes);
    // A size query normally ends with the insufficient-buffer error, so that result counts as
    // success here.
    if (error != WinError::kInsufficientBuffer && error != WinError::kSuccess)
        FailWinUsb(WinUsbErrorText("SetupDiGetDeviceRegestyProperty", error));
    std::u16string value;
    error = set.GetRegistryProperty(device, property, value);
    if (error != WinError::kSuccess)
        FailWinUsb(WinUsbErrorText("SetupDiGetDeviceRegistryPropertyW", error));
    return Utf8UpToNul(value);
}

// Descriptor words are stored low byte first: bytes 34 12 give 0x1234. The offset may be at most
// 16, since the byte after it is read too.
std::uint16_t Word(const std::array<std::uint8_t, 18>& descriptor, std::size_t offset)
{
    return static_cast<std::uint16_t>(descriptor[offset] | (descriptor[offset + 1] << 8));
}

// The step's own text when the interface is closed: every call then fails on the invalid handle.
template <class Call>
std::uint32_t OnBulkDevice(const std::unique_ptr<IBulkDevice>& device, Call call)
{
    // On a closed interface the callable is not run, so its output variables keep the values the
    // caller gave them.
    return device ? call(*device) : WinError::kInvalidHandle;
}

} // namespace

ClWinUSBInterface::ClWinUSBInterface(const DeviceGuid& interfaceClass, const Platform& platform)
    : m_Guid(interfaceClass), m_pRegistry(platform.m_pDeviceRegistry), m_pHostAccess(platform.m_pUsbHostAccess),
      m_pDeviceIo(platform.m_pUsbDeviceIo)
{
    // Enumerate and Open use these pointers unchecked, so a missing one has to stop construction.
    if (!m_pRegistry || !m_pHostAccess || !m_pDeviceIo)
        throw ClExDynamicLibraryLoadFail("winusb.dll", QRK_ERROR_FILE_OPEN_FAIL);
}

ClWinUSBInterface::~ClWinUSBInterface()
{
    Close();
}

void ClWinUSBInterface::Enumerate(std::list<STUSBDeviceEntry>& list)
{
    STRawUSBNode tree;
    // The tree is read once before the loop, and every device is looked up in this same snapshot.
    EnumerateUSBTree(*m_pHostAccess, *m_pRegistry, tree);
    const SetupApiWrapper set(*m_pRegistry, m_Guid, {}, DeviceListFlags::kPresent | DeviceListFlags::kDeviceInterface);
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t error = set.Get().EnumDeviceInfo(i);
        if (error == WinError::kNoMoreItems)
            break;
        if (error != WinError::kSuccess)
            FailWinUsb(WinUsbErrorText("SetupDiEnumDeviceInfo", error));
        std::u16string path;
        // One index serves both lists: the properties come from device i and the path from
        // interface i. The loop ends at whichever list runs out first.
        error = set.Get().EnumDeviceInterface(std::nullopt, m_Guid, i, path);
        if (error == WinError::kNoMoreItems)
            break;
        if (error != WinError::kSuccess)
            FailWinUsb(WinUsbErrorText("SetupDiEnumDeviceInterfaces", error));

        STUSBDeviceEntry entry;
        entry.m_nIndex = i;
        entry.m_strContainerId = ReadWinUsbProperty(set.Get(), i, DeviceRegistryProperty::BaseContainerId);
        error = set.Get().GetInterfaceDetail(std::nullopt, m_Guid, i, path);
        if (error != WinError::kSuccess)
            FailWinUsb(WinUsbErrorText("SetupDiGetDeviceInterfaceDetailW", error));
        entry.m_strDevicePath = WideToUtf8(path);
        const std::string driverKey = ReadWinUsbProperty(set.Get(), i, DeviceRegistryProperty::Driver);
        // The value is dropped, but a failure to read it still throws and ends the listing.
        ReadWinUsbProperty(set.Get(), i, DeviceRegistryProperty::DeviceDesc); // read as the listing does, not used

        const std::u16string key = Utf8ToWide(driverKey);
        const STRawUSBNode node = tree.FindByDriverKey(key);
        // The lookup returns a node by value, so comparing the key is what tells a real match from
        // a miss. Without a match the entry is still listed, with strings, descriptors and ids at
        // their defaults.
        if (node.m_wstrDriverKeyName == key) {
            entry.m_strSerialNumber = WideToUtf8(node.m_wstrSerialNumber);
            entry.m_strManufacturer = WideToUtf8(node.m_wstrManufacturer);
            entry.m_strProduct = WideToUtf8(node.m_wstrProduct);
            entry.m_DeviceDescriptor = node.m_DeviceDescriptor;
            entry.m_ConfigurationDescriptor = node.m_ConfigurationDescriptor;
            // The standard USB device descriptor holds the vendor id at offset 8 and the product
            // id at offset 10.
            entry.m_usVendorId = Word(node.m_DeviceDescriptor, 8);
            entry.m_usProductId = Word(node.m_DeviceDescriptor, 10);
        }
        list.push_back(std::move(entry));
    }
}

void ClWinUSBInterface::Open(const STUSBDeviceEntry& entry)
{
    Close();
    // Cleared first so that a reason from an earlier attempt cannot outlast a successful open.
    // Failures of the later steps below are not recorded here, only thrown.
    m_LastOpenFailure = {};
    m_pDevice = m_pDeviceIo->OpenBulk(entry.m_strDevicePath, m_LastOpenFailure);
    if (!m_pDevice)
        FailWinUsb("CreateFile for WinUSB Open function" + AccessDeniedSuffix(m_LastOpenFailure));
    // WinUSB needs an initialized interface before queries and pipe settings, so this step comes
    // ahead of them.
    if (m_pDevice->Initialize() != WinError::kSuccess)
        FailWinUsb("WinUSB_Initialize");
    std::uint8_t speed = 0;
    // The speed is not kept; the query just has to succeed for Open to go on.
    if (m_pDevice->QuerySpeed(speed) != WinError::kSuccess)
        FailWinUsb("WinUsb_QueryDeviceInformation");
    UsbInterfaceSettings settings;
    if (const auto error = m_pDevice->QueryInterface0(settings); error != WinError::kSuccess)
        FailWinUsb(WinUsbErrorText("WinUsb_QueryInterfaceSettings", error));
    // QueryPipe takes the endpoint's position in the interface, while the time-out is set by the
    // pipe id that it returns.
    for (std::size_t i = 0; i < settings.endpoints.size(); ++i) {
        UsbPipeInfo pipe;
        if (m_pDevice->QueryPipe(static_cast<std::uint8_t>(i), pipe) != WinError::kSuccess)
            FailWinUsb("WinUsb_QueryInterfaceSettings");
        if (m_pDevice->SetPipeTimeout(pipe.pipeId, kOpenPipeTimeoutMs) != WinError::kSuccess)
            FailWinUsb("WinUsb_SetPipePolicy PIPE_TRANSFER_TIMEOUT");
    }
}

void ClWinUSBInterface::Close()
{
    m_pDevice.reset();
}

std::uint32_t ClWinUSBInterface::Read(std::uint8_t pipe, void* buffer, std::uint32_t length)
{
    return ReadPipe(pipe, buffer, length);
}

std::uint32_t ClWinUSBInterface::Write(std::uint8_t pipe, const void* buffer, std::uint32_t length)
{
    return WritePipe(pipe, buffer, length);
}

std::uint32_t ClWinUSBInterface::Read(std::uint8_t pipe, std::vector<std::uint8_t>& buffer, std::uint32_t length)
{
    // The vector is sized before the transfer because ReadPipe writes through the raw pointer. It
    // keeps this size when the read throws.
    buffer.resize(length);
    return ReadPipe(pipe, buffer.data(), length);
}

std::uint32_t ClWinUSBInterface::Write(std::uint8_t pipe, const std::vector<std::uint8_t>& buffer, std::uint32_t length)
{
    // Checked before the device is touched. With 10 bytes in the vector, a length of 4 writes the
    // first four and a length of 11 throws.
    if (length > buffer.size())
        throw ClExZelmorix(QRK_ERROR_INVALID_PARAMETER);
    return WritePipe(pipe, buffer.data(), length);
}

void ClWinUSBInterface::ResetPipe(std::uint8_t pipe)
{
    // The order matters: abort cancels pending transfers, flush drops data already received, and
    // the reset then clears the stall. The results of the first two are ignored; on a closed
    // interface the third reports the invalid handle.
    OnBulkDevice(m_pDevice, [pipe](IBulkDevice& device) { return device.AbortPipe(pipe); });
    OnBulkDevice(m_pDevice, [pipe](IBulkDevice& device) { return device.FlushPipe(pipe); });
    const auto error = OnBulkDevice(m_pDevice, [pipe](IBulkDevice& device) { return device.ResetPipe(pipe); });
    if (error != WinError::kSuccess)
        FailWinUsb(WinUsbErrorText("WinUsb_ResetPipe", error));
}

void ClWinUSBInterface::SetTimeout(std::uint8_t pipe, std::uint32_t timeoutMs)
{
    const auto error = OnBulkDevice(m_pDevice, [&](IBulkDevice& device) { return device.SetPipeTimeout(pipe, timeoutMs); });
    if (error != WinError::kSuccess)
        FailWinUsb(WinUsbErrorText("WinUsb_SetPipePolicy PIPE_TRANSFER_TIMEOUT", error));
}

std::uint32_t ClWinUSBInterface::ControlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                                 std::uint16_t index, void* buffer, std::uint32_t length)
{
    // The setup packet's length field has 16 bits, so a length above 65535 keeps its low 16 bits:
    // 65540 becomes 4. The data stage below uses setup.length, so the two always agree.
    const UsbSetupPacket setup{requestType, request, value, index, static_cast<std::uint16_t>(length)};
    std::size_t moved = 0;
    const auto error = OnBulkDevice(m_pDevice, [&](IBulkDevice& device) {
        return device.Control(setup, static_cast<std::uint8_t*>(buffer), setup.length, moved);
    });
    if (error != WinError::kSuccess)
        FailWinUsb(WinUsbErrorText("WinUsb_ControlTransfer", error));
    return static_cast<std::uint32_t>(moved);
}

// Makes a single transfer with no loop for a remainder, so a caller that needs everything written
// must compare the returned count with the length.
std::uint32_t ClWinUSBInterface::WritePipe(std::uint8_t pipe, const void* buffer, std::uint32_t length)
{
    std::size_t moved = 0;
    std::uint32_t error = WinError::kSuccess;
    try {
        error = OnBulkDevice(m_pDevice, [&](IBulkDevice& device) {
            return device.WritePipe(pipe, static_cast<const std::uint8_t*>(buffer), length, moved);
        });
    } catch (const ClException&) {
        throw;
    } catch (...) {
        // An exception of a foreign type becomes an error code here, so it leaves this method as a
        // ClException with the WinUSB_WritePipe text. Unlike in ReadPipe, an aborted write gets
        // the default code -62.
        error = WinError::kOperationAborted;
    }
    if (error != WinError::kSuccess)
        FailWinUsb(WinUsbErrorText("WinUSB_WritePipe", error));
    return static_cast<std::uint32_t>(moved);
}

std::uint32_t ClWinUSBInterface::ReadPipe(std::uint8_t pipe, void* buffer, std::uint32_t length)
{
    // Each transfer gets the place and count still open: if 200 of 512 bytes have arrived, the
    // next one asks for 312 at offset 200.
    const auto error = ReadUntilComplete(
        static_cast<std::uint8_t*>(buffer), length, [&](std::uint8_t* position, std::uint32_t remaining, auto& moved) {
            // Foreign exceptions are thrown from inside the callback. Returning the aborted error
            // instead would make the mapping below report them as a disconnected device.
            try {
                return OnBulkDevice(m_pDevice,
                                [&](IBulkDevice& device) { return device.ReadPipe(pipe, position, remaining, moved); });
            } catch (const ClException&) {
                throw;
            } catch (...) {
                FailWinUsb(WinUsbErrorText("WinUsb_ReadPipe", WinError::kOperationAborted)); // -62, not a cancel
            }
        });
    if (error != WinError::kSuccess) {
        // An aborted transfer reported by the device is the one error that gets the disconnected
        // code -60; the others, time-outs included, get -62.
        const std::int32_t code =
            error == WinError::kOperationAborted ? QRK_ERROR_DEVICE_DISCONNECTED : QRK_ERROR_DEVICE_INTERNAL;
        FailWinUsb(WinUsbErrorText("WinUsb_ReadPipe", error), code);
    }
    // Success means that the whole length arrived. A partial read ends in an exception, so the
    // count received by then is not passed on.
    return length;
}
