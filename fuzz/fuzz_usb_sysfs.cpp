// The Linux USB backend over sysfs: the attribute texts, the binary descriptors and the hidraw
// records, read through both tree walks and the hidraw listing.
#include "FuzzInput.h"
#include "SysfsTopology.h"
#include "platform/DeviceRegistry.h"
#include "platform/UsbHostAccess.h"
#include "platform/linux/HidrawSysfs.h"
#include "usb/RawUsbNode.h"
#include "usb/UsbTreeNode.h"

#include <filesystem>
#include <fstream>

namespace {

struct SysfsTree
{
    SysfsTree() { LayOutSysfsTopology(dir); }
    TempDir dir;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Laid out for the first input and kept for the later ones, so the loop below has to reset
    // every listed file; otherwise the result of one input would depend on the inputs before it.
    static const SysfsTree tree;
    static const std::vector<std::string> files = SysfsFuzzFiles();
    const TempDir& dir = tree.dir;
    FuzzInput input(data, size);
    for (const std::string& file : files) {
        const std::vector<std::uint8_t> piece = input.Piece();
        std::error_code error;
        // An empty piece leaves the file missing, so the readers also meet absent attributes. The
        // error code is ignored because the file may already be gone after an earlier input.
        std::filesystem::remove(dir.Path() / file, error);
        if (!piece.empty())
            std::ofstream(dir.Path() / file, std::ios::binary)
                .write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    }

    const auto usb = CreateLinuxUsbHostAccess(dir.Path());
    STUSBTreeNode walked(eUSBRoot);
    EnumerateHostControllers(*usb, walked, true);
    const auto registry = CreateLinuxDeviceRegistry(dir.Path());
    STRawUSBNode raw(eUSBRoot);
    EnumerateUSBTree(*usb, *registry, raw);
    const HidrawSysfs hidraw(dir.Path());
    for (const std::string& node : hidraw.Nodes())
        hidraw.Read(node);
    return 0;
}
