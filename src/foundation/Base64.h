#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Alphabets: 0 standard ("+/"), 1 URL-safe ("-_"), 2 the xxencode order; '=' pads in all three.
// Characters outside the alphabet are not rejected; they decode as the value 255.
// Throws ClExZelmorix -701 for a null text, -39 for a single dangling character and -44 for an
// unknown alphabet.
void Base64Decode(const char* text, std::size_t length, std::vector<std::uint8_t>& output, int alphabet);
