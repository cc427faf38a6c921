// USB device access on Linux: HID devices are found by their hidraw records, bulk devices by the
// sysfs name inside their interface path; both are then opened through libusb on the device node
// /dev/bus/usb/BBB/DDD of the USB device they belong to.

#include "platform/UsbDeviceIo.h"

#include "platform/linux/HidrawSysfs.h"
#include "platform/linux/UsbSessions.h"
#include "platform/linux/UsbSysfs.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace {

// The sysfs name inside "\\?\USB#VID_vvvv&PID_pppp#<name>#<class>".
std::string DeviceNameOfInterfacePath(std::string_view path)
{
    const auto first = path.find('#');
    const auto second = first == std::string_view::npos ? first : path.find('#', first + 1);
    const auto third = second == std::string_view::npos ? second : path.find('#', second + 1);
    if (third == std::string_view::npos)
        return {};
    std::string name(path.substr(second + 1, third - second - 1));
    return UsbSysfs::IsSafeName(name) ? name : std::string();
}

std::string NodePath(int bus, int address)
{
    char text[32];
    std::snprintf(text, sizeof text, "/dev/bus/usb/%03d/%03d", bus, address);
    return text;
}

// Whether the hidraw node, where it can be read, still names the device its record names (the
// number may have passed to another device since the listing).
bool SameDeviceAtNode(const std::filesystem::path& node, const HidrawRecord& record)
{
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true;
    hidraw_devinfo info{};
    const bool answered = ::ioctl(fd, HIDIOCGRAWINFO, &info) == 0;
    ::close(fd);
    return !answered || (static_cast<std::uint16_t>(info.vendor) == record.vendorId &&
                         static_cast<std::uint16_t>(info.product) == record.productId);
}

class LinuxUsbDeviceIo : public IUsbDeviceIo
{
public:
    explicit LinuxUsbDeviceIo(const std::filesystem::path& sysRoot)
        : m_Root(sysRoot), m_Sysfs(sysRoot), m_Hidraw(sysRoot)
    {}

    std::unique_ptr<IHidDevice> OpenHid(std::string_view path, HidOpenMode mode, UsbOpenFailure& failure) override
    {
        failure = {};
        const auto record = m_Hidraw.Read(path);
        if (!record) {
            failure.error = WinError::kFileNotFound;
            return nullptr;
        }
        HidAttributes attributes{record->vendorId, record->productId, 0};
        if (!record->usbDevice.empty())
            attributes.versionNumber =
                static_cast<std::uint16_t>(m_Sysfs.Number(record->usbDevice, "bcdDevice", 16).value_or(0));
        if (mode == HidOpenMode::Identify)
            return MakeHidIdentity(attributes, record->serial);

        if (record->usbDevice.empty() || record->interfaceNumber < 0) {
            failure.error = WinError::kNotSupported; // only USB devices have the requests we need
            return nullptr;
        }
        if (!SameDeviceAtNode(m_Root / "dev" / HidrawSysfs::NodeName(path), *record)) {
            failure.error = WinError::kFileNotFound;
            return nullptr;
        }
        std::string node;
        auto device = OpenUsbDevice(record->usbDevice, node, failure);
        if (!device)
            return nullptr;
        return StartHidSession(std::move(device), record->interfaceNumber, attributes, record->serial, node, failure);
    }

    std::unique_ptr<IBulkDevice> OpenBulk(std::string_view path, UsbOpenFailure& failure) override
    {
        failure = {};
        const std::string name = DeviceNameOfInterfacePath(path);
        if (name.empty() || !m_Sysfs.Exists(name)) {
            failure.error = WinError::kFileNotFound;
            return nullptr;
        }
        std::string node;
        auto device = OpenUsbDevice(name, node, failure);
        return device ? MakeBulkSession(std::move(device)) : nullptr;
    }

private:
    std::unique_ptr<LibusbDevice> OpenUsbDevice(const std::string& name, std::string& node, UsbOpenFailure& failure)
    {
        const auto bus = m_Sysfs.Number(name, "busnum", 10);
        const auto address = m_Sysfs.Number(name, "devnum", 10);
        if (!bus || !address || *bus > 255 || *address > 255) {
            failure.error = WinError::kFileNotFound;
            return nullptr;
        }
        node = NodePath(static_cast<int>(*bus), static_cast<int>(*address));
        const auto context = Context(failure);
        if (!context)
            return nullptr;
        return OpenLibusbDevice(context, static_cast<int>(*bus), static_cast<int>(*address), node, failure);
    }

    // The library is started at the first open, so that listings work where it cannot start.
    std::shared_ptr<libusb_context> Context(UsbOpenFailure& failure)
    {
        const std::lock_guard lock(m_Mutex);
        if (!m_pContext) {
            libusb_context* context = nullptr;
            const int result = libusb_init(&context);
            if (result != LIBUSB_SUCCESS) {
                failure.error = WinErrorFromLibusb(result);
                return nullptr;
            }
            m_pContext.reset(context, [](libusb_context* c) { libusb_exit(c); });
        }
        return m_pContext;
    }

    std::filesystem::path m_Root;
    UsbSysfs m_Sysfs;
    HidrawSysfs m_Hidraw;
    std::mutex m_Mutex;
    std::shared_ptr<libusb_context> m_pContext;
};

} // namespace

std::shared_ptr<IUsbDeviceIo> CreateLinuxUsbDeviceIo(const std::filesystem::path& sysRoot)
{
    return std::make_shared<LinuxUsbDeviceIo>(sysRoot);
}
