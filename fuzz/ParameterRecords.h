#pragma once

#include "foundation/ParameterContainer.h"

#include <cstdint>
#include <vector>

class ClImage;

// The description records of the parameter target, one of each value type, declared in the same
// order by the target and by the seed writer that writes them.
struct FuzzParameterRecords
{
    FuzzParameterRecords()
        : records{list.DeclareTyped(&byte, "Level", "", 0, 0, 0),
                  list.DeclareTyped(&shortValue, "Short", "", 0, 1, 0),
                  list.DeclareInteger(&integer, "FilterWidth", "In: FilterWidth", 0, 1, -1),
                  list.DeclareDouble(&real, "Gain", "", 1, -1, 1),
                  list.DeclareTyped(&single, "Single", "", 0, 5, 0),
                  list.DeclareObject(&image, "InImage", "", 0, 1, 3)}
    {}
    FuzzParameterRecords(const FuzzParameterRecords&) = delete;
    FuzzParameterRecords& operator=(const FuzzParameterRecords&) = delete;

    std::uint8_t byte = 200;
    std::int16_t shortValue = -2;
    int integer = 258;
    double real = -0.125;
    float single = 1.5f;
    ClImage* image = nullptr;
    ClParameterList list;
    std::vector<ClParameterList::Record*> records;
};
