/*
 * Reads an ELF file's headers and dynamic section without loading it, and tells whether the loader
 * could take it and which dependencies, soname and search paths it names. ReadSharedObjectFile
 * goes from the kind of file through header, target and segments, and returns at the first check
 * that fails; only a file that passes them has its dynamic entries read. Those entries give the
 * string table's address, which the loadable segments turn into a file offset, and names are then
 * looked up in that table. The target to compare with can come from ProgramElfTarget, which
 * describes the running program.
 */
#include "platform/linux/SharedObjectFile.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/linux/BoundedText.h"
#include "platform/linux/ElfReader.h"

namespace {

// These are compared with the tag of a dynamic entry, except kNoDefaultLibraries, which is a bit
// tested in the value of a kFlags1 entry.
constexpr std::uint64_t kNeeded = 1;
constexpr std::uint64_t kStringTable = 5;
constexpr std::uint64_t kStringTableSize = 10;
constexpr std::uint64_t kSoname = 14;
constexpr std::uint64_t kRPath = 15;
constexpr std::uint64_t kRunPath = 29;
constexpr std::uint64_t kAuxiliary = 0x7ffffffd;
constexpr std::uint64_t kFilter = 0x7fffffff;
constexpr std::uint64_t kFlags1 = 0x6ffffffb;
constexpr std::uint64_t kNoDefaultLibraries = 0x800;

// Bounds far beyond any real library, so that a crafted file costs little to read.
constexpr std::uint64_t kMaxDynamicEntries = 1u << 16;
// 16 MiB; a larger table is treated like one that does not lie in the file.
constexpr std::uint64_t kMaxStringTable = 16u << 20;
// Further names are dropped without a defect being noted.
constexpr std::size_t kMaxDependencies = 1024;

std::string CutShort(std::uint64_t nSize, const std::string& strWhere)
{
    return "cut short at " + std::to_string(nSize) + " bytes, " + strWhere;
}

// Why mapping the file would touch pages past its end; empty when its program header table and every
// loadable segment lie in the file.
std::string SegmentDefect(ClElfReader& reader, const std::vector<STElfSegment>& segments)
{
    std::uint64_t nEnd = 0;
    for (const STElfSegment& segment : segments) {
        // The saturated sum keeps a huge offset and size from wrapping round to a small end that
        // would pass. A segment at offset 4096 with 1280 bytes reaches 5376, so a file of 5000
        // bytes is cut short.
        if (segment.nType == ClElfReader::kLoadSegment)
            nEnd = std::max(nEnd, SaturatedAdd(segment.nOffset, segment.nFileSize));
    }
    if (nEnd <= reader.FileSize())
        return {};
    return CutShort(reader.FileSize(), "its loadable segments reach byte " + std::to_string(nEnd));
}

// The file bytes behind a run of addresses, when one loadable segment holds them in the file.
std::optional<std::uint64_t> FileOffsetOf(const std::vector<STElfSegment>& segments, std::uint64_t nAddress)
{
    for (const STElfSegment& segment : segments) {
        // The lower bound is tested first so that the subtraction cannot wrap. The limit is the
        // size in the file, not in memory, as a zero-filled tail has no file bytes. With a segment
        // at address 0x2000, offset 0x1000 and size 0x500, address 0x2100 gives 0x1100 and 0x2500
        // gives nothing.
        if (segment.nType == ClElfReader::kLoadSegment && nAddress >= segment.nAddress &&
            nAddress - segment.nAddress < segment.nFileSize)
            return segment.nOffset + (nAddress - segment.nAddress);
    }
    return std::nullopt;
}

struct STDynamicEntry
{
    std::uint64_t nTag = 0;
    std::uint64_t nValue = 0;
};

std::vector<STDynamicEntry> DynamicEntries(ClElfReader& reader, const std::vector<STElfSegment>& segments)
{
    const auto dynamic = std::find_if(segments.begin(), segments.end(), [](const STElfSegment& segment) {
        return segment.nType == ClElfReader::kDynamicSegment;
    });
    const std::uint64_t nEntry = reader.Is64() ? 16 : 8;
    // The size is compared with what is left after the offset, because adding the two could
    // overflow.
    if (dynamic == segments.end() || dynamic->nOffset > reader.FileSize() ||
        dynamic->nFileSize > reader.FileSize() - dynamic->nOffset)
        return {};
    // The division drops a partial entry at the end: 100 bytes hold six entries of 16.
    const std::uint64_t nCount = std::min(dynamic->nFileSize / nEntry, kMaxDynamicEntries);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(nCount * nEntry));
    if (!bytes.empty() && !reader.ReadAt(dynamic->nOffset, bytes.data(), bytes.size()))
        return {};
    const int nWord = static_cast<int>(nEntry / 2);
    std::vector<STDynamicEntry> entries;
    for (std::size_t nAt = 0; nAt < bytes.size(); nAt += nEntry) {
        const STDynamicEntry entry{reader.Get(&bytes[nAt], nWord), reader.Get(&bytes[nAt + nWord], nWord)};
        // A zero tag ends the list, whatever follows it in the section.
        if (entry.nTag == 0)
            break;
        entries.push_back(entry);
    }
    return entries;
}

// The first entry with the tag wins.
std::optional<std::uint64_t> ValueOf(const std::vector<STDynamicEntry>& entries, std::uint64_t nTag)
{
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&](const STDynamicEntry& entry) { return entry.nTag == nTag; });
    return found != entries.end() ? std::optional<std::uint64_t>(found->nValue) : std::nullopt;
}

// The string table the dynamic entries name, read whole; empty when it does not lie in the file.
std::vector<unsigned char> StringTable(ClElfReader& reader, const std::vector<STElfSegment>& segments,
                                       const std::vector<STDynamicEntry>& entries)
{
    const std::optional<std::uint64_t> address = ValueOf(entries, kStringTable);
    const std::optional<std::uint64_t> size = ValueOf(entries, kStringTableSize);
    const std::optional<std::uint64_t> offset = address ? FileOffsetOf(segments, *address) : std::nullopt;
    // The offset is checked before it is subtracted from the file size, which would wrap
    // otherwise.
    if (!offset || !size || *size > kMaxStringTable || *offset > reader.FileSize() ||
        *size > reader.FileSize() - *offset)
        return {};
    std::vector<unsigned char> table(static_cast<std::size_t>(*size));
    if (!table.empty() && !reader.ReadAt(*offset, table.data(), table.size()))
        return {};
    return table;
}

std::optional<EDependency> DependencyKind(std::uint64_t nTag)
{
    switch (nTag) {
        case kNeeded:
            return EDependency::eNeeded;
        case kFilter:
            return EDependency::eFilter;
        case kAuxiliary:
            return EDependency::eAuxiliary;
        default:
            return std::nullopt;
    }
}

void ReadDynamicInfo(ClElfReader& reader, const std::vector<STElfSegment>& segments, STSharedObjectFile& object)
{
    const std::vector<STDynamicEntry> entries = DynamicEntries(reader, segments);
    // The table is found before the loop because its own entries may stand after the first name
    // that needs it.
    const std::vector<unsigned char> strings = StringTable(reader, segments, entries);
    for (const STDynamicEntry& entry : entries) {
        if (const std::optional<EDependency> kind = DependencyKind(entry.nTag)) {
            std::optional<std::string> name = BoundedText(strings, entry.nValue);
            // Dependencies keep the order of their entries; one whose name cannot be had from the
            // table is skipped.
            if (name && object.vDependencies.size() < kMaxDependencies)
                object.vDependencies.push_back({std::move(*name), *kind});
        } else if (entry.nTag == kSoname && object.strSoname.empty()) {
            object.strSoname = BoundedText(strings, entry.nValue).value_or("");
        } else if (entry.nTag == kRunPath && !object.runPath) {
            // The first readable path is kept, even an empty one, since the optional then holds a
            // value.
            object.runPath = BoundedText(strings, entry.nValue);
        } else if (entry.nTag == kRPath && !object.rPath) {
            object.rPath = BoundedText(strings, entry.nValue);
        } else if (entry.nTag == kFlags1) {
            object.bNoDefaultFolders = (entry.nValue & kNoDefaultLibraries) != 0;
        }
    }
    // The loader ignores the older path when a run path is present. This waits until after the
    // loop, as the two can come in either order.
    if (object.runPath)
        object.rPath.reset();
}

} // namespace

const STElfTarget& ProgramElfTarget()
{
    static const STElfTarget kTarget = [] {
        const ClElfReader self("/proc/self/exe");
        // If the program's own file cannot be read as ELF, the build's pointer size and byte order
        // stand in. Machine 0 switches off the machine comparison in ReadSharedObjectFile.
        if (!self.IsElf())
            return STElfTarget{sizeof(void*) == 8, std::endian::native == std::endian::little, 0};
        return STElfTarget{self.Is64(), self.IsLittle(), self.Machine()};
    }();
    return kTarget;
}

STSharedObjectFile ReadSharedObjectFile(const std::filesystem::path& file, const STElfTarget& target)
{
    STSharedObjectFile object;
    ClElfReader reader(file);
    if (!reader.SpecialType().empty()) {
        object.eState = EObjectFile::eNotRegular;
        object.strDefect = "not a regular file but " + reader.SpecialType();
        return object;
    }
    // A file that cannot be opened the loader passes over; one that opened but cannot be read makes it fail.
    if (!reader.Opened() || reader.Error() != 0) {
        object.eState = reader.Opened() ? EObjectFile::eRefused : EObjectFile::eCannotOpen;
        // The error number is passed on only for a file that did not open.
        object.nOpenError = reader.Opened() ? 0 : reader.Error();
        return object;
    }
    const std::uint64_t nHeader = target.b64 ? 64 : 52;
    // Under four bytes there is no room for the magic, so even an empty file counts as cut short.
    // A 20-byte file with other content goes on to the next check and is refused.
    if (reader.FileSize() < nHeader && (reader.HasMagic() || reader.FileSize() < 4)) {
        object.eState = EObjectFile::eDamaged;
        object.strDefect = CutShort(reader.FileSize(), "inside its ELF header");
        return object;
    }
    if (!reader.HasMagic()) {
        object.eState = EObjectFile::eRefused;
        return object;
    }
    // Another class or machine the loader passes over; another byte order it rejects. A header it
    // cannot make sense of counts as passed over, so that whatever the search meets next is checked.
    if (!reader.IsElf() || reader.Is64() != target.b64 ||
        (target.nMachine != 0 && reader.Machine() != target.nMachine)) {
        object.eState = EObjectFile::eOtherTarget;
        return object;
    }
    if (reader.IsLittle() != target.bLittle) {
        object.eState = EObjectFile::eRefused;
        return object;
    }
    // Checked before the segments are read, so that a cut table is reported as damage with its
    // byte count and not as a plain refusal.
    if (reader.ProgramTableEnd() > reader.FileSize()) {
        object.eState = EObjectFile::eDamaged;
        object.strDefect =
            CutShort(reader.FileSize(), "its program headers reach byte " + std::to_string(reader.ProgramTableEnd()));
        return object;
    }
    const std::optional<std::vector<STElfSegment>> segments = reader.Segments();
    if (!segments) {
        // Entries of another size, or a read that failed: the loader stops there on its own.
        object.eState = EObjectFile::eRefused;
        return object;
    }
    object.strDefect = SegmentDefect(reader, *segments);
    if (!object.strDefect.empty()) {
        object.eState = EObjectFile::eDamaged;
        return object;
    }
    object.eState = EObjectFile::eLoadable;
    // This reports no failure: without a usable dynamic section the file stays loadable and simply
    // names no dependencies.
    ReadDynamicInfo(reader, *segments, object);
    return object;
}
