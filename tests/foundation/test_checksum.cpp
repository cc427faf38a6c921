/*
 * Checks CRC and MD5 routines against fixed expected values, mostly through value-parameterized
 * tests. Each case struct pairs an input with its expected result, and its PrintTo supplies the
 * short form that gtest shows for a failing case. The CRC-16 and MD5 tests also feed one input in
 * pieces and expect the result of a single call, so state has to carry over between updates. MD5
 * contexts go through init, updates and final in that order.
 */
#include "foundation/CRC32.h"
#include "foundation/MD5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string kCheckDigits = "123456789";

struct Crc32Case
{
    std::string input;
    std::uint32_t crc;
};

// Gtest finds this overload by argument-dependent lookup, so it has to stay in the same namespace
// as the case type.
void PrintTo(const Crc32Case& c, std::ostream* os)
{
    *os << '"' << c.input.substr(0, 16) << '"';
}

class Crc32Value : public ::testing::TestWithParam<Crc32Case>
{};

TEST_P(Crc32Value, MatchesTheBzip2Catalogue)
{
    const ClCRC32 crc;
    EXPECT_EQ(crc.Compute(GetParam().input.data(), GetParam().input.size()), GetParam().crc);
}

// The most-significant-bit-first CRC-32 gives 0xFC891918 for the digits, while the reflected form
// used by zip gives 0xCBF43926, so this row tells the two apart.
INSTANTIATE_TEST_SUITE_P(Vectors, Crc32Value,
                         ::testing::Values(Crc32Case{"", 0x00000000u}, Crc32Case{kCheckDigits, 0xFC891918u},
                                           Crc32Case{"The quick brown fox jumps over the lazy dog", 0x459DEE61u}));

TEST(Crc32, IndependentInstancesAgree)
{
    const ClCRC32 first;
    const ClCRC32 second;
    EXPECT_EQ(first.Compute(kCheckDigits.data(), kCheckDigits.size()),
              second.Compute(kCheckDigits.data(), kCheckDigits.size()));
}

struct Crc16Case
{
    std::uint16_t start;
    std::string input;
    std::uint16_t crc;
};

void PrintTo(const Crc16Case& c, std::ostream* os)
{
    *os << c.start << " \"" << c.input << '"';
}

class Crc16Value : public ::testing::TestWithParam<Crc16Case>
{};

TEST_P(Crc16Value, ContinuesFromTheCallersStartValue)
{
    std::uint16_t crc = GetParam().start;
    // The update works in place on crc. With no input it leaves the start value as it was, as the
    // 0x1234 row shows.
    UpdateCrc16(crc, GetParam().input.data(), GetParam().input.size());
    EXPECT_EQ(crc, GetParam().crc);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Crc16Value,
                         ::testing::Values(Crc16Case{0xFFFF, kCheckDigits, 0x29B1}, // CCITT-FALSE
                                           Crc16Case{0x0000, kCheckDigits, 0x31C3}, // XMODEM
                                           Crc16Case{0xFFFF, "", 0xFFFF}, Crc16Case{0x1234, "", 0x1234}));

TEST(Crc16, PiecewiseUpdatesEqualOneUpdate)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < kCheckDigits.size(); i += 2) {
        // Nine digits make four pieces of two and a last one of min(2, 9 - 8) = 1, which keeps the
        // final read inside the string.
        UpdateCrc16(crc, kCheckDigits.data() + i, std::min<std::size_t>(2, kCheckDigits.size() - i));
    }
    EXPECT_EQ(crc, 0x29B1);
}

std::string Hex(const std::uint8_t (&digest)[16])
{
    std::string text;
    // Two hex digits and the terminator that snprintf writes.
    char pair[3];
    for (const std::uint8_t byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

std::string Md5Hex(const std::string& input, std::size_t pieceSize)
{
    StMD5Context context;
    MD5Init(context);
    // Empty input skips the loop, so final directly follows init. A pieceSize of 0 would never
    // advance i.
    for (std::size_t i = 0; i < input.size(); i += pieceSize) {
        MD5Update(context, input.data() + i, std::min(pieceSize, input.size() - i));
    }
    std::uint8_t digest[16];
    MD5Final(digest, context);
    return Hex(digest);
}

struct Md5Case
{
    std::string input;
    const char* digest;
};

void PrintTo(const Md5Case& c, std::ostream* os)
{
    *os << c.digest;
}

class Md5Digest : public ::testing::TestWithParam<Md5Case>
{};

// Whole input at once and in pieces that cross the 64-byte block boundaries unevenly.
TEST_P(Md5Digest, MatchesTheRfcSuiteWhateverThePieces)
{
    // 1 << 20 is 1048576, more than the longest input of 1000000 bytes, so that round is a single
    // update. With 63, the 80-byte input arrives as 63 + 17: one byte completes the first block
    // and 16 stay buffered.
    for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{1}, std::size_t{7}, std::size_t{63}}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(Md5Hex(GetParam().input, piece), GetParam().digest);
    }
}

INSTANTIATE_TEST_SUITE_P(Rfc1321, Md5Digest,
                         ::testing::Values(Md5Case{"", "d41d8cd98f00b204e9800998ecf8427e"},
                                           Md5Case{"abc", "900150983cd24fb0d6963f7d28e17f72"},
                                           Md5Case{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
                                           Md5Case{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
                                           Md5Case{"1234567890123456789012345678901234567890"
                                                   "1234567890123456789012345678901234567890",
                                                   "57edf4a22be3c955ac49da2e2107b67a"},
                                           Md5Case{std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"}));

TEST(Md5, FinalWipesTheContext)
{
    StMD5Context context;
    MD5Init(context);
    MD5Update(context, "secret", 6);
    std::uint8_t digest[16];
    MD5Final(digest, context);
    // The check reads the raw object, so padding bytes, if there are any, have to be zero as well.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&context);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof context, [](std::uint8_t b) { return b == 0; }));
}

} // namespace
