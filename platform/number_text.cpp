/*
 * Formats and parses numbers independently of the process locale. The printf- and scanf-style
 * calls switch the calling thread to a shared C locale for their duration, while the fixed,
 * round-trip and parse functions use to_chars and from_chars, which do not consult the locale.
 */
#include "platform/number_text.h"

#include <locale.h>

#include <charconv>
#include <cstdio>
#include <vector>

namespace korvala::platform {

namespace {

locale_t cLocale() {
    // Created once and kept for the whole process.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// Switches the calling thread to the C locale for its lifetime.
class CLocaleScope {
public:
    CLocaleScope() : previous_(uselocale(cLocale())) {}
    ~CLocaleScope() { uselocale(previous_); }

private:
    locale_t previous_;
};

std::string_view trimBlanks(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

template <class T>
std::optional<T> parseWhole(std::string_view text) {
    text = trimBlanks(text);
    // from_chars rejects a leading '+', so one is stripped here; a sign after it is refused, so
    // "+-5" and "++5" give no value while " +42 " gives 42.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+'))
            return std::nullopt;
    }
    if (text.empty())
        return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

std::string formatTextV(const char* format, va_list args) {
    CLocaleScope scope;
    va_list copy;
    // vsnprintf consumes the list, so the first attempt uses a copy and args stays fresh for the
    // second.
    va_copy(copy, args);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return {};
    if (static_cast<std::size_t>(n) < sizeof small)
        return std::string(small, n);
    // Output of 256 characters or more is formatted again into a string sized from the first
    // count: n = 300 allocates 301 for the terminator, then shrinks to 300.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string formatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = formatTextV(format, args);
    va_end(args);
    return out;
}

int scanText(const char* text, const char* format, ...) {
    CLocaleScope scope;
    va_list args;
    va_start(args, format);
    int n = std::vsscanf(text, format, args);
    va_end(args);
    return n;
}

std::string formatFixed(double value, int decimals) {
    char buf[400];
    auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // A to_chars error falls back to printf in the C locale.
    if (ec != std::errc())
        return formatText("%.*f", decimals, value);
    return std::string(buf, end);
}

std::string formatRoundTrip(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

std::optional<double> parseDouble(std::string_view text) {
    return parseWhole<double>(text);
}

std::optional<long long> parseInteger(std::string_view text) {
    return parseWhole<long long>(text);
}

}  // namespace korvala::platform
