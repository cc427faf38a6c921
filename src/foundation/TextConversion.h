#pragma once

// UTF-8 <-> UTF-16 conversion at the boundary to devices and SDKs that speak UTF-16. Never
// throws for bad input: ill-formed sequences become U+FFFD, a null text gives an empty string.

#include <string>
#include <string_view>

std::u16string Utf8ToWide(std::string_view text);
std::u16string Utf8ToWide(const char* szText);
std::string WideToUtf8(std::u16string_view text);
std::string WideToUtf8(const char16_t* wszText);

// Decodes one scalar value at text[nPos] (nPos below the size) and advances nPos past it. An
// ill-formed sequence gives U+FFFD and is passed over by its longest valid prefix (at least one byte).
char32_t DecodeUtf8(std::string_view text, std::size_t& nPos);
void AppendUtf8(std::string& out, char32_t value);
