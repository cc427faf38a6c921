/*
 * Answers two questions about an ELF file given by path, each through a reader that lives for one
 * call; a section above 16 MiB yields nothing.
 */
#include "platform/ElfSections.h"

#include "platform/linux/ElfReader.h"

namespace {

constexpr std::uint64_t kMaxSectionSize = 16u << 20;

} // namespace

bool IsElfFile(const std::filesystem::path& path)
{
    return ClElfReader(path).IsElf();
}

std::optional<std::vector<unsigned char>> ReadElfSection(const std::filesystem::path& path,
                                                         const std::string& strSection)
{
    return ClElfReader(path).Section(strSection, kMaxSectionSize);
}
