/*
 * Writes each calibration fixture from the support header as a binary file into the folder given
 * as the single argument, replacing files of the same name, and stops at the first one that fails;
 * the folder must already exist, since nothing here creates it.
 */
#include "support/CalibrationRecordWriter.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    for (const StCalibrationFixture& fixture : CalibrationFixtures()) {
        const std::filesystem::path path = folder / fixture.fileName;
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(fixture.bytes.data()),
                   static_cast<std::streamsize>(fixture.bytes.size()));
        if (!file) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s: %zu bytes\n", path.c_str(), fixture.bytes.size());
    }
    return 0;
}
