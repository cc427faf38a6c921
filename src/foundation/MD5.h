#pragma once

#include <cstddef>
#include <cstdint>

// MD5 as RFC 1321 defines it.
struct StMD5Context
{
    std::uint32_t state[4];
    std::uint32_t count[2]; // number of bits, low word first
    std::uint8_t buffer[64];
};

void MD5Init(StMD5Context& context);
void MD5Update(StMD5Context& context, const void* data, std::size_t length);
// Writes the 16-byte digest and wipes the context.
void MD5Final(std::uint8_t digest[16], StMD5Context& context);
void MD5Transform(std::uint32_t state[4], const std::uint8_t block[64]);
