#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Seed
{
    std::string name;
    std::vector<std::uint8_t> bytes;
};

struct SeedTarget
{
    const char* name; // the target's name: fuzz_<name>.cpp
    std::function<std::vector<Seed>()> write;
};

// Every target's seed writer; a target without one starts from an empty corpus.
std::vector<SeedTarget> SeedTargets();

// The seeds of the readers in the foundation, calibration and SDK layers, and of the platform and
// USB layers.
std::vector<SeedTarget> DataSeedTargets();
std::vector<SeedTarget> DeviceSeedTargets();
