#pragma once
// Numbers written as text (frames, request bodies, matrices in markups,
// console lines) must read the same on every machine, whatever locale the
// process runs in. Everything here works in the "C" locale.

#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>

namespace korvala::platform {

// printf into a string, always with '.' as the decimal point.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatTextV(const char* format, va_list args);

// sscanf, always with '.' as the decimal point. Returns the number of
// conversions made, or -1 (EOF) when the input ended before the first one.
int scanText(const char* text, const char* format, ...) __attribute__((format(scanf, 2, 3)));

// Fixed notation with the given number of decimals, as "%.*f" writes it.
std::string formatFixed(double value, int decimals = 6);
// Shortest text that reads back as the same double.
std::string formatRoundTrip(double value);

// Whole-string parses: leading and trailing blanks are allowed, anything
// else makes the result empty. A leading '+' is accepted.
std::optional<double> parseDouble(std::string_view text);
std::optional<long long> parseInteger(std::string_view text);

}  // namespace korvala::platform
