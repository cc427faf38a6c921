#pragma once

// The dynamic loader's cache of library names (ld.so.cache, written by ldconfig): which file a bare
// name stands for. Read as outside input: every count and offset is checked against the bytes held,
// and an entry that points outside them is skipped, as the loader skips it.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

class ClLoaderCache
{
public:
    ClLoaderCache() = default;
    // The cache in the file; empty when it cannot be read, is larger than 64 MiB or has neither format.
    static ClLoaderCache Read(const std::filesystem::path& file);
    static ClLoaderCache Parse(std::span<const unsigned char> bytes);

    // The files of the libraries cached under this name, in the cache's order (more than one where
    // ldconfig kept variants for other processors; the loader takes one of them).
    std::vector<std::filesystem::path> Find(const std::string& strName) const;
    // How many entries the table holds, whatever they are for.
    std::size_t Size() const { return static_cast<std::size_t>(m_nCount); }

private:
    // The table of one format: nCount entries of nEntrySize bytes at nTable, their names at offsets
    // from nStrings; its bounds are checked once, each name's when it is read.
    ClLoaderCache(std::vector<unsigned char> bytes, std::uint64_t nTable, std::uint64_t nCount,
                  std::uint64_t nEntrySize, std::uint64_t nStrings);

    std::vector<unsigned char> m_Bytes;
    std::uint64_t m_nTable = 0;
    std::uint64_t m_nCount = 0;
    std::uint64_t m_nEntrySize = 0;
    std::uint64_t m_nStrings = 0;
};
