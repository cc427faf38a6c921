// The system-fact files (os-release, meminfo, the package status, the module lists and the small
// sysfs and proc texts) below a root of the fuzzer's own, one piece of the input per file.
#include "FuzzInput.h"
#include "FuzzScratch.h"
#include "SystemFactsFiles.h"
#include "platform/OsFacts.h"
#include "platform/Processor.h"
#include "platform/SystemFactsSoftware.h"
#include "platform/linux/SystemFactsLinux.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzScratch scratch;
    static const std::vector<std::string> files = SystemFactsFiles();
    FuzzInput input(data, size);
    for (const std::string& file : files)
        scratch.Write(file, input.Text());

    const std::shared_ptr<IOsFacts> os = CreateLinuxOsFacts(scratch.Path());
    os->ReadOsRelease();
    const LinuxSystemFacts system(scratch.Path(), os, CreateLinuxProcessor(),
                                  [](const std::string&) { return std::nullopt; });
    system.SystemInformation();
    system.Memory();
    system.OnlineProcessorCount();
    system.IsRemoteSession();
    const std::shared_ptr<ISoftwareFacts> software = CreateLinuxSoftwareFacts(scratch.Path());
    software->InstalledPackages();
    software->LoadedDrivers();
    software->BuiltInModuleVersion("usbcore");
    software->BuiltInModuleVersion("xhci_hcd");
    return 0;
}
