#include "app/command_line.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace korvala::app {

namespace {

char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

std::string upperCase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), upper);
    return out;
}

// Every double quote is dropped, wherever it stands, not only at the ends.
std::string withoutQuotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '"')
            out.push_back(c);
    }
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return upper(x) == upper(y); });
}

// Digits only, and the value must fit; nullopt otherwise.
std::optional<std::int64_t> decimalValue(std::string_view text, std::int64_t limit) {
    if (!isDecimalIdentifier(text))
        return std::nullopt;
    // Checking the limit after each digit keeps value at most limit before the next multiply, so
    // the int64 cannot overflow. For example, "2147483648" passes the limit on its last digit and
    // yields nullopt.
    std::int64_t value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = upper(c);
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The local path of a file:// address ("file:///a%20b.stp"), decoded;
// nullopt for another host, a bad escape or an embedded NUL.
std::optional<std::string> localPathOfFileUri(std::string_view text) {
    constexpr std::string_view kLocalHost = "localhost";
    std::string_view rest = text.substr(7);  // after "file://"
    if (rest.substr(0, kLocalHost.size()) == kLocalHost)
        rest.remove_prefix(kLocalHost.size());
    if (rest.empty() || rest.front() != '/')
        return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path.push_back(rest[i]);
            continue;
        }
        // An escape needs two hex digits after the percent sign, so "%2" at the end or "%zz"
        // rejects the whole address.
        if (i + 2 >= rest.size() || hexDigit(rest[i + 1]) < 0 || hexDigit(rest[i + 2]) < 0)
            return std::nullopt;
        const char c = static_cast<char>(hexDigit(rest[i + 1]) * 16 + hexDigit(rest[i + 2]));
        if (c == '\0')
            return std::nullopt;
        path.push_back(c);
        i += 2;
    }
    return path;
}

}  // namespace

bool isDecimalIdentifier(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    for (const std::string& arg : args) {
        const std::string text = withoutQuotes(arg);
        // Quotes are removed first, so "\"-q\"" is a switch too; a later repeat of the same key
        // overwrites the earlier value.
        if (text.size() >= 2 && text[0] == '-') {
            const char key = upper(text[1]);
            const std::string value = upperCase(std::string_view(text).substr(2));
            result.flags[key] = value;
            // For example, "-w1234" keys 'W' with "1234" and sets parent to 1234, while "-Wabc"
            // keeps the flag but leaves parent at 0.
            if (key == kSwitchParent)
                result.parent =
                    decimalValue(value, std::numeric_limits<std::int32_t>::max()).value_or(0);
            continue;
        }
        // A lone dash is neither a switch nor a plain argument, so it takes no position number.
        if (text == "-")
            continue;
        result.plain.push_back(arg);
        // Positions past 9 have no one-character key of their own.
        if (result.plain.size() <= 9)
            result.flags[static_cast<char>('0' + result.plain.size())] = text;
    }
    return result;
}

std::optional<KorvalaUri> parseKorvalaUri(std::string_view text) {
    const std::size_t sep = text.find("://");
    if (sep == std::string_view::npos || !equalsIgnoringCase(text.substr(0, sep), "KORVALA"))
        return std::nullopt;
    std::string_view id = text.substr(sep + 3);
    // Browsers hand scheme links on with a trailing slash.
    if (!id.empty() && id.back() == '/')
        id.remove_suffix(1);
    KorvalaUri uri;
    const auto value = decimalValue(id, std::numeric_limits<std::int32_t>::max());
    if (value && *value > 0)
        uri.modelId = std::to_string(*value);
    return uri;
}

std::string makeKorvalaUri(std::string_view modelId) {
    return "korvala://" + std::string(modelId);
}

bool isStepOrIgesFile(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    // For example, "dir.step/readme" has no dot in its file name and is false, while ".stp" on its
    // own is true.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string ext = upperCase(name.substr(dot));
    return ext == ".IGES" || ext == ".IGS" || ext == ".STEP" || ext == ".STP";
}

bool isOptionsArgument(std::string_view arg) {
    return arg == "Options" || arg == "options" || arg == "OPTIONS";
}

FirstArgument classifyFirstArgument(const CommandLine& commandLine) {
    FirstArgument result;
    const std::string* first = commandLine.firstPlain();
    if (!first)
        return result;
    // Any "://" sends the argument down this branch, so it is never treated as a plain path or as
    // Options.
    if (first->find("://") != std::string::npos) {
        if (auto uri = parseKorvalaUri(*first)) {
            result.kind =
                uri->modelId.empty() ? FirstArgumentKind::BadModelUri : FirstArgumentKind::ModelUri;
            result.modelId = uri->modelId;
            return result;
        }
        // File managers hand a file on as a file:// address.
        if (equalsIgnoringCase(std::string_view(*first).substr(0, 7), "file://")) {
            if (auto path = localPathOfFileUri(*first); path && isStepOrIgesFile(*path)) {
                result.kind = FirstArgumentKind::CadFile;
                result.path = *path;
                return result;
            }
        }
        result.kind = FirstArgumentKind::Other;
        return result;
    }
    if (isStepOrIgesFile(*first)) {
        result.kind = FirstArgumentKind::CadFile;
        result.path = *first;
        return result;
    }
    result.kind = isOptionsArgument(*first) ? FirstArgumentKind::Options : FirstArgumentKind::Other;
    return result;
}

std::vector<std::string> relaunchArguments(std::int64_t parent, std::string_view modelId) {
    if (!isDecimalIdentifier(modelId))
        return {};
    return {"-D", "-W" + std::to_string(parent), makeKorvalaUri(modelId)};
}

std::vector<std::string> parserArguments(const std::string& input, const std::string& output) {
    return {"-C", input, output};
}

}  // namespace korvala::app
