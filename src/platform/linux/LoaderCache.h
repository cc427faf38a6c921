#pragma once

// The dynamic loader's cache of library names (ld.so.cache, written by ldconfig): which file a bare
// name stands for. Read as outside input: every count and offset is checked against the bytes held,
// and an entry that points outside them is skipped, as the loader skips it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/LoaderPlatform.h"

// One entry of the cache as written.
struct STCachedLibrary
{
    std::uint32_t nFlags = 0;
    // Capability marks; none in the first format.
    std::optional<std::uint64_t> hwcap;
    std::filesystem::path file;
};

class ClLoaderCache
{
public:
    ClLoaderCache() = default;
    // The cache in the file; empty when it cannot be read, is larger than 64 MiB or has neither format.
    static ClLoaderCache Read(const std::filesystem::path& file);
    static ClLoaderCache Parse(std::span<const unsigned char> bytes);

    // The entries cached under this name, in the cache's order (ldconfig keeps variants for other
    // processors and for the glibc-hwcaps subfolders).
    std::vector<STCachedLibrary> Entries(const std::string& strName) const;
    // The one file the loader takes for the name on this platform: the glibc-hwcaps entry it
    // prefers, else the first entry whose marks it accepts; none when no entry suits.
    std::optional<std::filesystem::path> Find(const std::string& strName, const STLoaderPlatform& platform) const;
    // How many entries the table holds, whatever they are for.
    std::size_t Size() const { return static_cast<std::size_t>(m_nCount); }

private:
    // The table of one format: nCount entries of nEntrySize bytes at nTable, their names at offsets
    // from nStrings; its bounds are checked once, each name's when it is read. The glibc-hwcaps
    // subfolder names follow from the extension at nExtension (0: none).
    ClLoaderCache(std::vector<unsigned char> bytes, std::uint64_t nTable, std::uint64_t nCount,
                  std::uint64_t nEntrySize, std::uint64_t nStrings);

    // The priority of the glibc-hwcaps subfolder at this index of the cache's list: its place in
    // the platform's preference counted from 1, or 0 when the processor does not support it.
    std::uint32_t HwcapsPriority(std::uint32_t nIndex, const STLoaderPlatform& platform) const;

    std::vector<unsigned char> m_Bytes;
    std::uint64_t m_nTable = 0;
    std::uint64_t m_nCount = 0;
    std::uint64_t m_nEntrySize = 0;
    std::uint64_t m_nStrings = 0;
    // String offsets of the glibc-hwcaps subfolder names (offsets from the start of the file).
    std::vector<std::uint32_t> m_vHwcapsNames;
};
