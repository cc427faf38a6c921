/*
 * Joins the data and device seed tables into one list, data first.
 */
#include "seeds/Seeds.h"

std::vector<SeedTarget> SeedTargets()
{
    std::vector<SeedTarget> targets = DataSeedTargets();
    for (SeedTarget& target : DeviceSeedTargets())
        targets.push_back(std::move(target));
    return targets;
}
