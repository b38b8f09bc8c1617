#pragma once
// Sender: finds a CAD file's model on the service by its fingerprint, or
// uploads the file (gzip-compressed, chunk by chunk so that a dialog can
// show progress and cancel) and follows its conversion. It also keeps the
// local model cache's index and the model's preview pictures. One Sender
// serves one operation on the user-interface thread; it owns its temporary
// file and request and releases both when destroyed.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "cloud/model_cache.h"
#include "cloud/service_client.h"

namespace korvala::platform::http {
class StreamedPost;
}

namespace korvala::cloud {

inline constexpr const char* kUploadPath = "/KorvalaServices/UploadStep.aspx";

// A failure the user is shown as its text.
class SenderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ProcessingStatus {
    long long modelId = 0;  // non-zero once the model is ready
    std::string info;
    int percentage = 0;
    bool answerError = false;  // no answer, or a record without Info or Percentage
    bool callFailed = false;   // the request failed; its message was shown already
};

class Sender {
public:
    // The cache index is read from cacheFolder (normally
    // ModelCache::defaultFolder()) on construction.
    Sender(ServiceConnection connection,
           std::filesystem::path cacheFolder = ModelCache::defaultFolder());
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // The model the service (or the local cache) holds for this file and
    // account, 0 when there is none. fingerprint may be empty: it is then
    // computed from the file.
    long long findModel(const std::filesystem::path& file, const std::string& fingerprint,
                        const std::string& email);

    // Compresses the file and starts its upload; answers the compressed size.
    // Throws SenderError ("File open error" when the file cannot be read or is
    // empty). fingerprint may be empty, as for findModel.
    std::uint64_t startUpload(const std::filesystem::path& file, const std::string& email,
                              const std::string& fingerprint = {});
    // Sends the next chunk; false once the file is at its end. Throws
    // SenderError when the transfer fails.
    bool sendNextChunk();
    std::uint64_t remaining() const { return remaining_; }
    std::uint64_t total() const { return total_; }
    std::size_t chunkSize() const { return chunkSize_; }
    // Ends the upload and answers the model's identifier (0 when the service
    // gave none); the fingerprint's entry goes into the cache. Throws
    // SenderError when the transfer failed.
    long long finishUpload();
    // Drops an unfinished upload.
    void abandonUpload();

    ProcessingStatus pollProcessing(const std::string& fingerprint, const std::string& email);

    std::string getPreviewURL(long long modelId);
    bool setPreviewURLs(long long modelId, const std::string& hiresUrl,
                        const std::string& loresUrl);

    const std::string& fingerprint() const { return fingerprint_; }
    ModelCache& cache() { return cache_; }

    // total / 100, at least 4096 and at most 1048576 bytes.
    static std::size_t chunkSizeFor(std::uint64_t total);
    // A header value with line breaks removed; control characters, "%" and
    // bytes outside ASCII percent-encoded.
    static std::string headerValue(const std::string& text);

private:
    void removeTemporary();

    ServiceConnection connection_;
    ModelCache cache_;
    std::unique_ptr<platform::http::StreamedPost> request_;
    std::filesystem::path temporary_;
    int temporaryFd_ = -1;
    std::uint64_t total_ = 0;
    std::uint64_t remaining_ = 0;
    std::size_t chunkSize_ = 0;
    std::string chunk_;
    std::string email_;
    std::string fingerprint_;
    long long modelId_ = 0;
};

}  // namespace korvala::cloud
