#pragma once
// The content fingerprint of a file (see content_fingerprint.h). A reader
// thread reads the file and hands buffers through a bounded queue to the
// calling thread, which folds them into the digest.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/protocol/content_fingerprint.h"

namespace korvala::cloud {

// The fingerprint of path; nullopt when the file cannot be read whole.
std::optional<std::string> computeFingerprint(const std::filesystem::path& path);
// Removes "{" and "}".
std::string strippedFingerprint(std::string_view text);

}  // namespace korvala::cloud
