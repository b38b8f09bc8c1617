#pragma once
// The viewer upper-cases its command-line arguments before it hands a file to
// the parser; on a case-sensitive file system that names no file. When the
// path as given does not exist, each missing component is matched against
// the folder's entries without regard to letter case.

#include <filesystem>
#include <string>

namespace korvala::parser {

// The path as given when it exists or when no single match is found; else the
// existing path whose components differ from it only in letter case.
std::filesystem::path resolveInputPath(const std::filesystem::path& given);

}  // namespace korvala::parser
