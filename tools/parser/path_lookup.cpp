/*
 * Finds the existing path whose components differ from the given path only in letter case. It
 * walks from the root and keeps each component that exists as written. It scans the folder only
 * for a component that does not exist.
 */
#include "tools/parser/path_lookup.h"

#include <algorithm>
#include <cctype>

namespace korvala::parser {

namespace {

// Lengths are compared first, so std::equal never reads past the end of b; each byte is compared
// after std::tolower.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace

std::filesystem::path resolveInputPath(const std::filesystem::path& given) {
    std::error_code ec;
    if (given.empty() || std::filesystem::exists(given, ec))
        return given;
    std::filesystem::path resolved = given.root_path();
    for (const auto& component : given.relative_path()) {
        std::filesystem::path exact = resolved / component;
        // Dot components are kept without a scan, because directory_iterator never lists them as
        // entries.
        if (std::filesystem::exists(exact, ec) || component == "." || component == "..") {
            resolved = exact;
            continue;
        }
        std::filesystem::path match;
        int matches = 0;
        // A relative path starts from an empty prefix, so its first scan reads the current folder.
        std::filesystem::path folder = resolved.empty() ? std::filesystem::path(".") : resolved;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (sameIgnoringCase(it->path().filename().string(), component.string())) {
                match = it->path().filename();
                ++matches;
            }
        }
        // None, or several differing only in case: the given path stands.
        if (matches != 1)
            return given;
        resolved /= match;
    }
    return resolved;
}

}  // namespace korvala::parser
