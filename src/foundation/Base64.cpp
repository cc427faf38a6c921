/*
 * Turns Base64 text into bytes with one of three alphabets. Each alphabet is expanded at compile
 * time into a 256-entry table, so decoding a character is a single lookup; Base64Decode then packs
 * four 6-bit values into three bytes.
 */
#include "foundation/Base64.h"

#include "foundation/Exception.h"

#include <array>
#include <string_view>

namespace {

using DecodeTable = std::array<std::uint8_t, 256>;

constexpr std::array<std::string_view, 3> kAlphabets = {
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
};
constexpr char kPadding = '=';

constexpr DecodeTable MakeDecodeTable(std::string_view alphabet)
{
    DecodeTable table{};
    // Marks characters outside the alphabet; 0 would not do, as it is the value of the first
    // letter.
    table.fill(255);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr std::array<DecodeTable, 3> kDecodeTables = {
    MakeDecodeTable(kAlphabets[0]),
    MakeDecodeTable(kAlphabets[1]),
    MakeDecodeTable(kAlphabets[2]),
};

} // namespace

void Base64Decode(const char* text, std::size_t length, std::vector<std::uint8_t>& output, int alphabet)
{
    if (text == nullptr) {
        throw ClExZelmorix(QRK_ERROR_BAD_POINTER);
    }
    if (alphabet < 0 || alphabet >= static_cast<int>(kDecodeTables.size())) {
        throw ClExZelmorix(QRK_ERROR_INVALID_PARAMETER);
    }
    output.clear();
    // Only trailing padding is dropped; text of nothing but '=' gives an empty output.
    while (length > 0 && text[length - 1] == kPadding) {
        --length;
    }
    if (length == 0) {
        return;
    }
    // One leftover character carries 6 bits, too few for a byte.
    if (length % 4 == 1) {
        throw ClExZelmorix(QRK_ERROR_CORRUPT_DATA);
    }

    const DecodeTable& table = kDecodeTables[static_cast<std::size_t>(alphabet)];
    const auto value = [&](std::size_t i) -> unsigned { return table[static_cast<unsigned char>(text[i])]; };
    // "TWFu" has the values 19, 22, 5 and 46: first gives 76 | 1 = 77, second 96 | 1 = 97 and
    // third 64 | 46 = 110, so "Man". The casts drop the bits shifted above 8.
    const auto first = [](unsigned a, unsigned b) { return static_cast<std::uint8_t>((a << 2) | ((b >> 4) & 3)); };
    const auto second = [](unsigned b, unsigned c) { return static_cast<std::uint8_t>((b << 4) | ((c >> 2) & 15)); };
    const auto third = [](unsigned c, unsigned d) { return static_cast<std::uint8_t>((c << 6) | d); };

    // The 2 covers the largest remainder: 7 characters give 3 + 2 = 5 bytes.
    output.reserve(length / 4 * 3 + 2);
    std::size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        output.push_back(first(value(i), value(i + 1)));
        output.push_back(second(value(i + 1), value(i + 2)));
        output.push_back(third(value(i + 2), value(i + 3)));
    }
    const std::size_t rest = length - i;
    // Two leftover characters give one byte and three give two; their unused low bits are dropped.
    if (rest >= 2) {
        output.push_back(first(value(i), value(i + 1)));
    }
    if (rest == 3) {
        output.push_back(second(value(i + 1), value(i + 2)));
    }
}
