// Writes the starting corpus of every fuzz target from the project's own writers and builders:
//   zx-fuzz-seeds <folder> [target...]   gives <folder>/<target>/<seed> for every (named) target
// Inputs that frame several pieces use FuzzOutput, the counterpart of the targets' FuzzInput.
#include "seeds/Seeds.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [target...]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    std::size_t count = 0;
    const std::set<std::string> named(argv + 2, argv + argc);
    for (const SeedTarget& target : SeedTargets()) {
        if (!named.empty() && named.count(target.name) == 0)
            continue;
        const std::filesystem::path folder = root / target.name;
        std::filesystem::create_directories(folder);
        for (const Seed& seed : target.write()) {
            std::ofstream(folder / seed.name, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(seed.bytes.data()),
                       static_cast<std::streamsize>(seed.bytes.size()));
            ++count;
        }
    }
    std::printf("zx-fuzz-seeds: %zu seeds below %s\n", count, root.c_str());
    return 0;
}
