// A file the run meets among kernel modules, libraries and the maker's folders: its ELF sections
// and the version in its module information. The reader must stay linear in the file's size.
#include "FuzzScratch.h"
#include "platform/ElfSections.h"
#include "platform/OsFacts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzScratch scratch;
    static const std::shared_ptr<IOsFacts> facts = CreateLinuxOsFacts(scratch.Path());
    const std::filesystem::path file = scratch.Write("module.ko", data, size);
    facts->ReadFileVersion(file.string());
    ReadElfSection(file, ".note.gnu.build-id");
    return 0;
}
