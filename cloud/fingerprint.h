#pragma once
// The content fingerprint of a file: SHA-256 of its bytes cut to 128 bits,
// written "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X". A reader
// thread reads the file and hands buffers through a bounded queue to the
// calling thread, which folds them into the digest.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvala::cloud {

// The fingerprint of path; nullopt when the file cannot be read whole.
std::optional<std::string> computeFingerprint(const std::filesystem::path& path);
// The fingerprint of bytes in memory (the same text as for a file holding them).
std::string fingerprintOf(std::string_view bytes);
// The text form of the first 16 bytes of a digest.
std::string formatFingerprint(const std::uint8_t digest[16]);
// Removes "{" and "}".
std::string strippedFingerprint(std::string_view text);

}  // namespace korvala::cloud
