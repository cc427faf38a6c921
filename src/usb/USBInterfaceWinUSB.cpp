/*
 * Finds the devices that offer one interface class and moves data over the pipes of the one that
 * is opened. Enumerate joins three sources, the USB tree, the registry's device list and the
 * interface list, with the driver key as the common key. Open takes a record from that list and
 * keeps the device in m_pDevice, which the transfer and policy methods share; without it they fail
 * with kInvalidHandle. Error numbers from the platform layer leave the class as
 * ScannerSystemError, and exceptions raised inside a pipe transfer as OperationAborted.
 */
#include "usb/USBInterfaceWinUSB.h"

#include "foundation/TextConversion.h"
#include "usb/PipeReadLoop.h"
#include "usb/ScannerException.h"
#include "usb/UsbTreeNode.h"

#include "foundation/SourceLocation.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

namespace {

// The default argument is evaluated where the call stands, so the recorded file and line are those
// of the throwing statement. An error above 0x7FFFFFFF turns negative in the cast, and
// ScannerSystemError then uses its fallback text.
[[noreturn]] void ThrowSystem(std::uint32_t error, const char* function,
                              SourceLocation where = SourceLocation::current())
{
    throw ScannerSystemError(static_cast<std::int32_t>(error),
                             std::filesystem::path(where.file_name()).filename().string(), function,
                             static_cast<std::int32_t>(where.line()));
}

[[noreturn]] void ThrowAborted(const std::string& message, const char* function,
                               SourceLocation where = SourceLocation::current())
{
    throw OperationAborted(message, std::filesystem::path(where.file_name()).filename().string(), function,
                           static_cast<std::int32_t>(where.line()));
}

// Runs one transfer; an exception raised inside it becomes OperationAborted.
template <class Call>
std::uint32_t Transfer(const char* function, Call call)
{
    // An error number that `call` returns passes through untouched for the caller to judge; only
    // exceptions are converted. The recorded line is the one in here, so `function` is what tells
    // which public method failed.
    try {
        return call();
    } catch (const std::exception& exception) {
        ThrowAborted(exception.what(), function);
    } catch (...) {
        ThrowAborted("unknown exception catched", function);
    }
}

// Keeps the low byte of every code unit, as the property texts are narrowed.
std::string WideToNarrow(std::u16string_view text)
{
    // Cuts at the first NUL, or takes the whole text when there is none. U+00E9 becomes byte E9,
    // but U+20AC becomes AC, so text beyond Latin-1 does not survive.
    std::string narrow;
    for (const char16_t unit : text.substr(0, text.find(u'\0')))
        narrow.push_back(static_cast<char>(unit & 0xFF));
    return narrow;
}

enum class Absent
{
    Throws,
    Skips
};

// A registry property in two steps. Nothing when the device lacks it and `absent` allows that.
std::optional<std::u16string> ReadProperty(IDeviceInfoSet& set, std::uint32_t device, DeviceRegistryProperty property,
                                           Absent absent, const char* function)
{
    std::uint32_t bytes = 0;
    // The size query normally answers kInsufficientBuffer, which here means that the property
    // exists. Only kInvalidData counts as absent; other errors throw even with Absent::Skips.
    std::uint32_t error = set.GetRegistryPropertySize(device, property, bytes);
    if (error == WinError::kInvalidData && absent == Absent::Skips)
        return std::nullopt;
    if (error != WinError::kInsufficientBuffer && error != WinError::kSuccess)
        ThrowSystem(error, function);
    std::u16string value;
    error = set.GetRegistryProperty(device, property, value);
    if (error != WinError::kSuccess)
        ThrowSystem(error, function);
    return value;
}

// Gives a closed device the same error path as a failing call, so the callers need no null check
// of their own.
std::uint32_t OnDevice(const std::unique_ptr<IBulkDevice>& device, auto call)
{
    return device ? call(*device) : WinError::kInvalidHandle;
}

std::string FirstLocationPath(const STUSBDeviceInfo& record)
{
    return record.m_lstLocationPaths.empty() ? std::string() : record.m_lstLocationPaths.front();
}

} // namespace

// Leaves out driver key, paths and index, so two devices of one model without serial numbers
// compare as the same. DropDevicesWithoutInterface relies on this wider match.
bool STUSBDeviceInfo::IsSameDevice(const STUSBDeviceInfo& other) const
{
    return m_usVendorId == other.m_usVendorId && m_usProductId == other.m_usProductId &&
           m_strSerialNumber == other.m_strSerialNumber && m_strInterfaceType == other.m_strInterfaceType;
}

// The high byte is printed in decimal and the low byte as two hex digits: 0x0105 gives "1.05". The
// longest result, "255.ff", fits the buffer with its terminator.
std::string DeviceVersionText(std::uint16_t bcdDevice)
{
    char text[8];
    std::snprintf(text, sizeof text, "%u.%02x", static_cast<unsigned>(bcdDevice >> 8),
                  static_cast<unsigned>(bcdDevice & 0xFF));
    return text;
}

USBInterfaceWinUSB::USBInterfaceWinUSB(const DeviceGuid& interfaceClass, const Platform& platform)
    : m_Guid(interfaceClass), m_pRegistry(platform.m_pDeviceRegistry), m_pHostAccess(platform.m_pUsbHostAccess),
      m_pDeviceIo(platform.m_pUsbDeviceIo)
{
    if (!m_pRegistry || !m_pHostAccess || !m_pDeviceIo)
        ThrowSystem(WinError::kModNotFound, "USBInterfaceWinUSB::USBInterfaceWinUSB");
}

USBInterfaceWinUSB::~USBInterfaceWinUSB()
{
    Close();
}

// The order matters. EnumAll creates the records that the later steps complete; EnumInterfaces
// gives them their interface paths, by which AttachChildDevices tells owners from children.
// Children must be copied into their owners before the last step, which removes records without an
// interface path from the top level. Records are appended to `list`, and the later steps work on
// whatever it already held as well.
void USBInterfaceWinUSB::Enumerate(std::list<STUSBDeviceInfo>& list)
{
    STUSBTreeNode tree(eUSBRoot);
    EnumerateHostControllers(*m_pHostAccess, tree, false);
    EnumAll(list, tree);
    EnumInterfaces(list);
    LinkParentContainers(list, tree);
    AttachChildDevices(list);
    DropDevicesWithoutInterface(list);
}

void USBInterfaceWinUSB::EnumAll(std::list<STUSBDeviceInfo>& list, const STUSBTreeNode& tree)
{
    constexpr const char* kFunction = "USBInterfaceWinUSB::EnumAll";
    std::uint32_t error = WinError::kSuccess;
    const auto set =
        m_pRegistry->GetClassDevs({}, u"USB", DeviceListFlags::kAllClasses | DeviceListFlags::kPresent, error);
    if (!set) {
        // This error counts as an empty listing. EnumInterfaces makes no such exception and
        // throws.
        if (error == WinError::kInvalidData)
            return;
        ThrowSystem(error, kFunction);
    }
    for (std::uint32_t i = 0;; ++i) {
        error = set->EnumDeviceInfo(i);
        if (error == WinError::kNoMoreItems)
            break;
        if (error != WinError::kSuccess)
            ThrowSystem(error, kFunction);
        STUSBDeviceInfo record;
        record.m_nIndex = static_cast<std::int32_t>(i);
        record.m_strInterfaceType = "WinUSB";

        std::u16string value;
        // Location and container id are asked for only when the bus description can be read. A
        // device without one keeps an empty container id and so can never be attached as a child.
        if (set->GetDeviceProperty(i, DeviceProperty::BusReportedDeviceDesc, value) == WinError::kSuccess) {
            record.m_strBusReportedDeviceDesc = WideToNarrow(value);
            if (set->GetDeviceProperty(i, DeviceProperty::LocationInfo, value) == WinError::kSuccess)
                record.m_strLocationInfo = WideToNarrow(value);
            if (set->GetDeviceProperty(i, DeviceProperty::ContainerId, value) == WinError::kSuccess)
                record.m_strContainerId = WideToNarrow(value);
        }
        if (const auto name = ReadProperty(*set, i, DeviceRegistryProperty::FriendlyName, Absent::Skips, kFunction))
            record.m_strFriendlyName = WideToUtf8(name->substr(0, name->find(u'\0')));
        if (const auto paths = ReadProperty(*set, i, DeviceRegistryProperty::LocationPaths, Absent::Skips, kFunction)) {
            // A list of terminated texts that ends in an empty one; the first text always counts.
            std::size_t start = 0;
            // "A\0B\0\0" gives "A" and "B": after "B" the start stands on the closing NUL and the
            // loop ends. If the last terminator is missing, `end` becomes the text size and
            // `start` passes it, which ends the loop too.
            do {
                const std::size_t end = std::min(paths->find(u'\0', start), paths->size());
                record.m_lstLocationPaths.push_back(WideToUtf8(paths->substr(start, end - start)));
                start = end + 1;
            } while (start < paths->size() && (*paths)[start] != u'\0');
        }
        const auto key = ReadProperty(*set, i, DeviceRegistryProperty::Driver, Absent::Skips, kFunction);
        // A device without a driver key is left out, because the later steps find records by that
        // key.
        if (!key)
            continue;
        record.m_strDriverKeyName = WideToUtf8(key->substr(0, key->find(u'\0')));

        const STUSBTreeNode node = tree.FindByDriverKey(record.m_strDriverKeyName);
        // The search hands back a node even when nothing matches, so comparing the keys tells a
        // real hit from a miss. On a miss the ids stay at their defaults and the serial number
        // stays empty.
        if (node.m_strDriverKeyName == record.m_strDriverKeyName) {
            record.m_strSerialNumber = node.m_strSerialNumber;
            record.m_strVersion = DeviceVersionText(node.DeviceRelease());
            record.m_DeviceDescriptor = node.m_DeviceDescriptor;
            record.m_ConfigurationDescriptor = node.m_ConfigurationDescriptor;
            record.m_ucSpeed = node.m_ucSpeed;
            record.m_usVendorId = node.VendorId();
            record.m_usProductId = node.ProductId();
            record.m_usDeviceAddress = node.m_usDeviceAddress;
        }
        record.m_strTreePath = node.m_strTreePath;
        list.push_back(record);
    }
}

// Looks up the record for each device of the interface class by driver key and stores its
// interface path there. A device with no matching record is passed over, and with duplicate keys
// the first record gets the path.
void USBInterfaceWinUSB::EnumInterfaces(std::list<STUSBDeviceInfo>& list)
{
    constexpr const char* kFunction = "USBInterfaceWinUSB::EnumInterfaces";
    std::uint32_t error = WinError::kSuccess;
    const auto set =
        m_pRegistry->GetClassDevs(m_Guid, {}, DeviceListFlags::kDeviceInterface | DeviceListFlags::kPresent, error);
    if (!set)
        ThrowSystem(error == WinError::kSuccess ? WinError::kGenFailure : error, kFunction);
    for (std::uint32_t i = 0;; ++i) {
        error = set->EnumDeviceInfo(i);
        if (error == WinError::kNoMoreItems)
            break;
        if (error != WinError::kSuccess)
            ThrowSystem(error, kFunction);
        // Absent::Throws guarantees a value here, so the optional can be dereferenced without a
        // check.
        const auto key = ReadProperty(*set, i, DeviceRegistryProperty::Driver, Absent::Throws, kFunction);
        const std::string driverKey = WideToUtf8(key->substr(0, key->find(u'\0')));

        std::u16string path;
        // Only member 0 is asked for, so a device with several interfaces of this class is known
        // by its first one. A device with none is skipped.
        error = set->EnumDeviceInterface(i, m_Guid, 0, path);
        if (error == WinError::kNoMoreItems)
            continue;
        if (error != WinError::kSuccess)
            ThrowSystem(error, kFunction);
        error = set->GetInterfaceDetail(i, m_Guid, 0, path);
        if (error != WinError::kSuccess)
            ThrowSystem(error, kFunction);
        const auto owner = std::find_if(list.begin(), list.end(), [&](const STUSBDeviceInfo& record) {
            return record.m_strDriverKeyName == driverKey;
        });
        if (owner != list.end())
            owner->m_strInterfacePath = WideToUtf8(path.substr(0, path.find(u'\0')));
    }
}

// Goes from the record to its tree node, to that node's parent, and back to the parent's record by
// driver key. The parent's container id must already be in the list; a record without a listed
// parent keeps its own value unchanged.
void USBInterfaceWinUSB::LinkParentContainers(std::list<STUSBDeviceInfo>& list, const STUSBTreeNode& tree)
{
    for (auto& record : list) {
        const STUSBTreeNode node = tree.FindByDriverKey(record.m_strDriverKeyName);
        if (node.m_strDriverKeyName != record.m_strDriverKeyName || !node.m_pParent)
            continue;
        const auto parent = std::find_if(list.begin(), list.end(), [&](const STUSBDeviceInfo& candidate) {
            return candidate.m_strDriverKeyName == node.m_pParent->m_strDriverKeyName;
        });
        if (parent != list.end())
            record.m_strParentContainerId = parent->m_strContainerId;
    }
}

// A child has a container id but neither interface path nor tree path; an owner has both paths and
// the same container id. The child's first location path must also begin with the owner's: a child
// at "USBROOT(0)#USB(1)#USB(2)" belongs to an owner at "USBROOT(0)#USB(1)". An owner without
// location paths matches on the container id alone. The first fitting owner gets a copy, and the
// break keeps the child from being attached twice.
void USBInterfaceWinUSB::AttachChildDevices(std::list<STUSBDeviceInfo>& list)
{
    for (const auto& child : list) {
        if (!child.m_strInterfacePath.empty() || !child.m_strTreePath.empty() || child.m_strContainerId.empty())
            continue;
        const std::string childPath = FirstLocationPath(child);
        for (auto& owner : list) {
            if (owner.m_strInterfacePath.empty() || owner.m_strTreePath.empty() ||
                owner.m_strContainerId != child.m_strContainerId || !childPath.starts_with(FirstLocationPath(owner)))
                continue;
            owner.m_lstChildren.push_back(child);
            break;
        }
    }
}

// Each round takes one record without an interface path and removes all that IsSameDevice equates
// with it, even those that do have a path. The record equals itself, so each round shortens the
// list and the loop ends.
void USBInterfaceWinUSB::DropDevicesWithoutInterface(std::list<STUSBDeviceInfo>& list)
{
    for (;;) {
        const auto bare = std::find_if(list.begin(), list.end(),
                                       [](const STUSBDeviceInfo& record) { return record.m_strInterfacePath.empty(); });
        if (bare == list.end())
            return;
        // A copy is needed because remove_if destroys the element `bare` points to while the
        // comparison still uses it.
        const STUSBDeviceInfo pattern = *bare;
        list.remove_if([&](const STUSBDeviceInfo& record) { return record.IsSameDevice(pattern); });
    }
}

void USBInterfaceWinUSB::Open(const STUSBDeviceInfo& device)
{
    constexpr const char* kFunction = "USBInterfaceWinUSB::Open";
    // The previous device is released first, so it is gone even when the new one fails to open.
    Close();
    UsbOpenFailure failure;
    m_pDevice = m_pDeviceIo->OpenBulk(device.m_strInterfacePath, failure);
    if (!m_pDevice)
        ThrowSystem(failure.error == WinError::kSuccess ? WinError::kGenFailure : failure.error, kFunction);
    if (const auto error = m_pDevice->Initialize(); error != WinError::kSuccess)
        ThrowSystem(error, kFunction);
    std::uint8_t speed = 0;
    if (const auto error = m_pDevice->QuerySpeed(speed); error != WinError::kSuccess)
        ThrowSystem(error, kFunction);
    UsbInterfaceSettings settings;
    if (const auto error = m_pDevice->QueryInterface0(settings); error != WinError::kSuccess)
        ThrowSystem(error, kFunction);
    // Each endpoint index is translated to its pipe id, since timeouts are set by id. The pipes
    // thus start with a known timeout, which Read and Send can replace.
    for (std::size_t i = 0; i < settings.endpoints.size(); ++i) {
        UsbPipeInfo pipe;
        if (const auto error = m_pDevice->QueryPipe(static_cast<std::uint8_t>(i), pipe); error != WinError::kSuccess)
            ThrowSystem(error, kFunction);
        if (const auto error = m_pDevice->SetPipeTimeout(pipe.pipeId, kOpenPipeTimeoutMs); error != WinError::kSuccess)
            ThrowSystem(error, kFunction);
    }
}

void USBInterfaceWinUSB::Close()
{
    m_pDevice.reset();
}

// Returns only when `length` bytes have arrived; otherwise it throws. If 1000 bytes are wanted and
// the first transfer brings 512, the next asks for 488. The timeout is set on the pipe and so
// applies to single transfers, not to the whole read. Zero is passed on to the pipe, while a
// negative value leaves the current setting. A length of 0 makes no transfer.
std::uint32_t USBInterfaceWinUSB::Read(std::uint8_t pipe, void* buffer, std::uint32_t length, std::int32_t timeoutMs)
{
    constexpr const char* kFunction = "USBInterfaceWinUSB::Read";
    if (timeoutMs >= 0) {
        const auto timeout = static_cast<std::uint32_t>(timeoutMs);
        SetPipePolicy(pipe, kPipeTransferTimeout, sizeof timeout, &timeout);
    }
    const auto error = ReadUntilComplete(
        static_cast<std::uint8_t*>(buffer), length, [&](std::uint8_t* position, std::uint32_t remaining, auto& moved) {
            return Transfer(kFunction, [&] {
                return OnDevice(m_pDevice,
                                [&](IBulkDevice& device) { return device.ReadPipe(pipe, position, remaining, moved); });
            });
        });
    if (error != WinError::kSuccess)
        ThrowSystem(error, kFunction);
    return length;
}

// Makes a single write and returns the count moved, so a short write is no error and the caller
// must compare. Unlike in Read, a timeout of 0 also leaves the pipe's setting alone.
std::uint32_t USBInterfaceWinUSB::Send(std::uint8_t pipe, const void* buffer, std::uint32_t length,
                                       std::int32_t timeoutMs)
{
    constexpr const char* kFunction = "USBInterfaceWinUSB::Send";
    if (timeoutMs > 0) {
        const auto timeout = static_cast<std::uint32_t>(timeoutMs);
        SetPipePolicy(pipe, kPipeTransferTimeout, sizeof timeout, &timeout);
    }
    std::size_t moved = 0;
    const auto error = Transfer(kFunction, [&] {
        return OnDevice(m_pDevice, [&](IBulkDevice& device) {
            return device.WritePipe(pipe, static_cast<const std::uint8_t*>(buffer), length, moved);
        });
    });
    if (error != WinError::kSuccess)
        ThrowSystem(error, kFunction);
    return static_cast<std::uint32_t>(moved);
}

// One transfer with the pipe's current timeout; fewer bytes than asked for, even none, are a
// normal result, where Read would go on or fail.
std::uint32_t USBInterfaceWinUSB::ReadPipe(std::uint8_t pipe, void* buffer, std::uint32_t length)
{
    constexpr const char* kFunction = "USBInterfaceWinUSB::ReadPipe";
    std::size_t moved = 0;
    const auto error = Transfer(kFunction, [&] {
        return OnDevice(m_pDevice, [&](IBulkDevice& device) {
            return device.ReadPipe(pipe, static_cast<std::uint8_t*>(buffer), length, moved);
        });
    });
    if (error != WinError::kSuccess)
        ThrowSystem(error, kFunction);
    return static_cast<std::uint32_t>(moved);
}

// Pending transfers are cancelled first, then buffered data is discarded, and only then is the
// pipe reset. Failures of the first two steps are ignored so that the reset is still tried; its
// error alone is thrown.
void USBInterfaceWinUSB::ResetPipe(std::uint8_t pipe)
{
    OnDevice(m_pDevice, [pipe](IBulkDevice& device) { return device.AbortPipe(pipe); });
    OnDevice(m_pDevice, [pipe](IBulkDevice& device) { return device.FlushPipe(pipe); });
    if (const auto error = OnDevice(m_pDevice, [pipe](IBulkDevice& device) { return device.ResetPipe(pipe); });
        error != WinError::kSuccess)
        ThrowSystem(error, "USBInterfaceWinUSB::ResetPipe");
}

std::uint32_t USBInterfaceWinUSB::ControlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                                  std::uint16_t index, void* buffer, std::uint32_t length)
{
    const UsbSetupPacket setup{requestType, request, value, index, static_cast<std::uint16_t>(length & 0xFFFF)};
    std::size_t moved = 0;
    // Not wrapped in Transfer, so an exception raised by the device object passes through
    // unchanged instead of becoming OperationAborted.
    const auto error = OnDevice(m_pDevice, [&](IBulkDevice& device) {
        return device.Control(setup, static_cast<std::uint8_t*>(buffer), length, moved);
    });
    if (error != WinError::kSuccess)
        ThrowSystem(error, "USBInterfaceWinUSB::ControlTransfer");
    return static_cast<std::uint32_t>(moved);
}

// Supports the transfer timeout alone; another policy, a size other than 4 or a null value throws
// kInvalidParameter without touching the device. The bytes are copied because `value` need not be
// aligned.
void USBInterfaceWinUSB::SetPipePolicy(std::uint8_t pipe, std::uint32_t policyType, std::uint32_t valueLength,
                                       const void* value)
{
    std::uint32_t error = WinError::kInvalidParameter;
    if (policyType == kPipeTransferTimeout && valueLength == sizeof(std::uint32_t) && value) {
        std::uint32_t timeout = 0;
        std::memcpy(&timeout, value, sizeof timeout);
        error = OnDevice(m_pDevice, [&](IBulkDevice& device) { return device.SetPipeTimeout(pipe, timeout); });
    }
    if (error != WinError::kSuccess)
        ThrowSystem(error, "USBInterfaceWinUSB::SetPipePolicy");
}

// Accepts a buffer larger than needed and sets `valueLength` to the 4 bytes written. Errors throw
// before the copy, so the caller's buffer and length then stay as they were.
void USBInterfaceWinUSB::GetPipePolicy(std::uint8_t pipe, std::uint32_t policyType, std::uint32_t& valueLength,
                                       void* value)
{
    std::uint32_t error = WinError::kInvalidParameter;
    std::uint32_t timeout = 0;
    if (policyType == kPipeTransferTimeout && valueLength >= sizeof timeout && value)
        error = OnDevice(m_pDevice, [&](IBulkDevice& device) { return device.GetPipeTimeout(pipe, timeout); });
    if (error != WinError::kSuccess)
        ThrowSystem(error, "USBInterfaceWinUSB::GetPipePolicy");
    std::memcpy(value, &timeout, sizeof timeout);
    valueLength = sizeof timeout;
}
