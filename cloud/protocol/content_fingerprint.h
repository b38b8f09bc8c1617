#pragma once
// The content fingerprint of a file's bytes: SHA-256 cut to 128 bits, written
// "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X". The viewer computes it
// before an upload and the service again from the bytes it receives, so both
// use this one digest.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace korvala::cloud {

class FingerprintDigest {
public:
    FingerprintDigest();
    ~FingerprintDigest();
    FingerprintDigest(const FingerprintDigest&) = delete;
    FingerprintDigest& operator=(const FingerprintDigest&) = delete;

    // False once the digest has failed; it then stays failed.
    bool update(const char* data, std::size_t size);
    // The fingerprint of everything fed; empty when the digest failed. Ends the digest.
    std::string finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The fingerprint of bytes in memory (the same text as for a file holding them).
std::string fingerprintOf(std::string_view bytes);
// The text form of the first 16 bytes of a digest.
std::string formatFingerprint(const std::uint8_t digest[16]);

}  // namespace korvala::cloud
