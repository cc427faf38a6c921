/*
 * Computes MD5 digests over data that may arrive in pieces. MD5Init has to come first, then any
 * number of MD5Update calls, then MD5Final. The context carries the chaining state, the message
 * length in bits and the bytes of a block not yet full; MD5Transform mixes each full 64-byte block
 * into the state. MD5Final pads through MD5Update, so the last block takes the same path as the
 * message.
 */
#include "foundation/MD5.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr std::array<std::uint32_t, 64> kSines = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Four rotation amounts per round, used in turn: step 17 is in round 1 and takes entry 1 * 4 + 1 =
// 5, a rotation by 9.
constexpr std::array<int, 16> kShifts = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

void EncodeLittleEndian(std::uint8_t* out, const std::uint32_t* words, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t b = 0; b < 4; ++b) {
            // Shifts fix the byte order whatever the machine's own: 0x67452301 is written as 01 23
            // 45 67.
            out[i * 4 + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
        }
    }
}

} // namespace

void MD5Init(StMD5Context& context)
{
    // A zero count also marks the block buffer as empty, so its bytes need no initial value.
    context.count[0] = 0;
    context.count[1] = 0;
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
}

void MD5Transform(std::uint32_t state[4], const std::uint8_t block[64])
{
    std::uint32_t x[16];
    for (std::size_t i = 0; i < 16; ++i) {
        x[i] = static_cast<std::uint32_t>(block[i * 4]) | static_cast<std::uint32_t>(block[i * 4 + 1]) << 8 |
               static_cast<std::uint32_t>(block[i * 4 + 2]) << 16 | static_cast<std::uint32_t>(block[i * 4 + 3]) << 24;
    }
    std::uint32_t a = state[0];
    std::uint32_t b = state[1];
    std::uint32_t c = state[2];
    std::uint32_t d = state[3];
    for (std::size_t step = 0; step < 64; ++step) {
        const std::size_t round = step / 16;
        std::uint32_t f = 0;
        std::size_t k = 0;
        // Each round has its own mixing function and word order. The multipliers 5, 3 and 7 are
        // odd, so k visits each of the 16 words once per round; steps 16, 17 and 18 read words 1,
        // 6 and 11.
        switch (round) {
            case 0:
                f = (b & c) | (~b & d);
                k = step;
                break;
            case 1:
                f = (b & d) | (c & ~d);
                k = (5 * step + 1) % 16;
                break;
            case 2:
                f = b ^ c ^ d;
                k = (3 * step + 5) % 16;
                break;
            default:
                f = c ^ (b | ~d);
                k = (7 * step) % 16;
                break;
        }
        // The sums are meant to wrap modulo 2^32. This value uses the old a and b, so it must be
        // computed before the four variables move along.
        const std::uint32_t rotated = std::rotl(a + f + x[k] + kSines[step], kShifts[round * 4 + step % 4]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5Update(StMD5Context& context, const void* data, std::size_t length)
{
    const auto* input = static_cast<const std::uint8_t*>(data);
    std::size_t index = (context.count[0] >> 3) & 0x3F;

    // Joined to 64 bits so that a carry out of the low word reaches the high one.
    const std::uint64_t bits = (static_cast<std::uint64_t>(context.count[1]) << 32 | context.count[0]) +
                               (static_cast<std::uint64_t>(length) << 3);
    context.count[0] = static_cast<std::uint32_t>(bits);
    context.count[1] = static_cast<std::uint32_t>(bits >> 32);

    const std::size_t partLength = 64 - index;
    std::size_t i = 0;
    // With 60 bytes waiting and 10 arriving, 4 complete the block and the other 6 start the next
    // one. Further whole blocks are read straight from the input.
    if (length >= partLength) {
        std::memcpy(&context.buffer[index], input, partLength);
        MD5Transform(context.state, context.buffer);
        for (i = partLength; i + 63 < length; i += 64) {
            MD5Transform(context.state, &input[i]);
        }
        index = 0;
    }
    if (length > i) {
        std::memcpy(&context.buffer[index], &input[i], length - i);
    }
}

void MD5Final(std::uint8_t digest[16], StMD5Context& context)
{
    std::uint8_t bits[8];
    // The length must be saved before padding, because MD5Update counts the padding as well.
    EncodeLittleEndian(bits, context.count, 2);

    static constexpr std::uint8_t kPadding[64] = {0x80};
    const std::size_t index = (context.count[0] >> 3) & 0x3F;
    // Pads to 56 bytes modulo 64, leaving 8 for the length. At least one byte is needed for the
    // 0x80 mark, so index 55 adds 1 and index 56 adds 64.
    const std::size_t padLength = index < 56 ? 56 - index : 120 - index;
    MD5Update(context, kPadding, padLength);
    MD5Update(context, bits, sizeof bits);

    EncodeLittleEndian(digest, context.state, 4);
    // The context held message bytes; do not leave them behind.
    volatile std::uint8_t* wipe = reinterpret_cast<volatile std::uint8_t*>(&context);
    for (std::size_t i = 0; i < sizeof context; ++i) {
        wipe[i] = 0;
    }
}
