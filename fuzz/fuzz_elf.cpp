// A file the run meets among kernel modules, libraries and the maker's folders: its ELF sections,
// the version in its module information, and what the loader would read of it before mapping it
// (program headers, dynamic entries, names). The reader must stay linear in the file's size.
#include "FuzzScratch.h"
#include "platform/ElfSections.h"
#include "platform/OsFacts.h"
#include "platform/linux/SharedObjectFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzScratch scratch;
    static const std::shared_ptr<IOsFacts> facts = CreateLinuxOsFacts(scratch.Path());
    const std::filesystem::path file = scratch.Write("module.ko", data, size);
    facts->ReadFileVersion(file.string());
    ReadElfSection(file, ".note.gnu.build-id");
    ReadSharedObjectFile(file);
    return 0;
}
