/*
 * Computes content fingerprints. FingerprintDigest feeds bytes through an OpenSSL SHA-256 context
 * held in its Impl, and finish prints the first 16 digest bytes with formatFingerprint;
 * fingerprintOf runs the same steps on one buffer. A failure in creating, initialising, updating
 * or finishing the context clears the shared ok flag for good, so finish then answers empty text.
 */
#include "cloud/protocol/content_fingerprint.h"

#include <openssl/evp.h>

#include "platform/number_text.h"

namespace korvala::cloud {

struct FingerprintDigest::Impl {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // ok is false when allocation or initialisation fails; update and finish then do nothing but
    // report failure.
    bool ok = context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
    ~Impl() { EVP_MD_CTX_free(context); }
};

FingerprintDigest::FingerprintDigest() : impl_(std::make_unique<Impl>()) {}

FingerprintDigest::~FingerprintDigest() = default;

bool FingerprintDigest::update(const char* data, std::size_t size) {
    // A zero size skips the OpenSSL call, so empty input with a null pointer leaves the digest
    // unchanged.
    if (impl_->ok && size > 0)
        impl_->ok = EVP_DigestUpdate(impl_->context, data, size) == 1;
    return impl_->ok;
}

std::string FingerprintDigest::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!impl_->ok || EVP_DigestFinal_ex(impl_->context, digest, &length) != 1 || length < 16) {
        impl_->ok = false;
        return {};
    }
    // Clearing ok after a successful finish makes later update calls return false and a second
    // finish answer empty text.
    impl_->ok = false;  // finished
    return formatFingerprint(digest);
}

std::string fingerprintOf(std::string_view bytes) {
    FingerprintDigest digest;
    digest.update(bytes.data(), bytes.size());
    return digest.finish();
}

std::string formatFingerprint(const std::uint8_t d[16]) {
    // The first three groups read their bytes big-endian: bytes 01 02 03 04 print as "01020304".
    const unsigned data1 =
        (unsigned(d[0]) << 24) | (unsigned(d[1]) << 16) | (unsigned(d[2]) << 8) | unsigned(d[3]);
    const unsigned data2 = (unsigned(d[4]) << 8) | d[5];
    const unsigned data3 = (unsigned(d[6]) << 8) | d[7];
    return platform::formatText("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", data1, data2,
                                data3, d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]);
}

}  // namespace korvala::cloud
