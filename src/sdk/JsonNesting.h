#pragma once

// A bound on how deeply a JSON text read from an SDK may nest. The parsers, the copies into
// documents and the writers recurse once per level, so an answer nested deeply enough overflows
// the stack; nothing the SDKs describe nests anywhere near the bound.

#include <cstddef>
#include <string_view>

inline constexpr std::size_t kMaxJsonDepth = 256;

// True when arrays and objects nest deeper than kMaxJsonDepth anywhere in the text (brackets
// inside strings do not count). Looks at the brackets only: the text need not be valid JSON.
bool JsonNestsTooDeep(std::string_view text);
