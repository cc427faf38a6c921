#pragma once

// Where the last loadable segment of a whole 64-bit library ends in its file, from its own program
// headers: the length a copy must keep for the loader to map it.

#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

inline std::uint64_t LoadSegmentsEnd(const std::filesystem::path& library)
{
    std::ifstream in(library, std::ios::binary);
    Elf64_Ehdr header{};
    in.read(reinterpret_cast<char*>(&header), sizeof header);
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    in.seekg(static_cast<std::streamoff>(header.e_phoff));
    in.read(reinterpret_cast<char*>(segments.data()), static_cast<std::streamsize>(segments.size() * sizeof(Elf64_Phdr)));
    std::uint64_t nEnd = 0;
    for (const Elf64_Phdr& segment : segments) {
        if (segment.p_type == PT_LOAD)
            nEnd = std::max<std::uint64_t>(nEnd, segment.p_offset + segment.p_filesz);
    }
    return nEnd;
}
