/*
 * Uploads a file through three calls that must come in order. startUpload computes the
 * fingerprint, gzips the file into a private temporary file and opens a streamed POST with the
 * compressed size. sendNextChunk reads up to chunkSize_ bytes at a time from that file into chunk_
 * and writes them to the request until remaining_ reaches 0, and finishUpload reads the ModelID
 * from the service's answer. abandonUpload, also run by a new startUpload and by the destructor,
 * drops the request and the temporary file. findModel and finishUpload share fingerprint_ and
 * record identifiers they obtain in cache_, saving its index after each insert.
 */
#include "cloud/sender.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "cloud/fingerprint.h"
#include "platform/guid.h"
#include "platform/http/http_upload.h"
#include "platform/paths.h"

namespace korvala::cloud {

namespace fs = std::filesystem;
namespace http = platform::http;

namespace {

// write may take fewer bytes than asked, so the loop advances past each partial write and retries
// calls interrupted by a signal.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Compresses file into the open descriptor fd as one gzip stream; answers
// the number of bytes read from file (0 also when it could not be read).
bool gzipInto(const fs::path& file, int fd, std::uint64_t& read) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    z_stream z{};
    // The fastest level: on exchange files it gives up a little size for a
    // compression several times quicker, which the upload would wait for.
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    std::vector<char> input(1 << 18), output(1 << 18);
    bool ok = true;
    read = 0;
    int flush = Z_NO_FLUSH;
    // Each pass reads up to 256 KiB. Reaching end of file switches the flush mode to Z_FINISH,
    // which ends the loop once that block is compressed.
    while (ok && flush != Z_FINISH) {
        in.read(input.data(), static_cast<std::streamsize>(input.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (in.bad()) {
            ok = false;
            break;
        }
        read += got;
        flush = in.eof() ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = reinterpret_cast<Bytef*>(input.data());
        z.avail_in = static_cast<uInt>(got);
        do {
            z.next_out = reinterpret_cast<Bytef*>(output.data());
            z.avail_out = static_cast<uInt>(output.size());
            const int rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
            if (!writeAll(fd, output.data(), output.size() - z.avail_out)) {
                ok = false;
                break;
            }
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return ok;
}

}  // namespace

Sender::Sender(ServiceConnection connection, fs::path cacheFolder)
    : connection_(connection), cache_(std::move(cacheFolder), connection.messages) {
    cache_.load();
}

Sender::~Sender() {
    abandonUpload();
}

std::size_t Sender::chunkSizeFor(std::uint64_t total) {
    // Examples: 1,000,000 bytes give 10,000-byte chunks. 200,000 bytes give 2,000, which is raised
    // to 4,096. 500,000,000 bytes give 5,000,000, which is cut to 1,048,576.
    std::uint64_t size = total / 100;
    if (size < 4097)
        size = 4096;
    if (size > 1048575)
        size = 1048576;
    return static_cast<std::size_t>(size);
}

std::string Sender::headerValue(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\r' || c == '\n')
            continue;
        // Line breaks are dropped rather than escaped so the value stays on one header line, and
        // '%' itself is escaped: "a%b" becomes "a%25b".
        if (c < 0x20 || c >= 0x7F || c == '%') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

long long Sender::findModel(const fs::path& file, const std::string& fingerprint,
                            const std::string& email) {
    std::string fp = strippedFingerprint(fingerprint);
    if (fp.empty()) {
        const auto computed = computeFingerprint(file);
        if (!computed)
            return 0;
        fp = *computed;
    }
    // Stored before the lookups, so fingerprint() reports the value used even when no model is
    // found.
    fingerprint_ = fp;
    if (const long long cached = cache_.lookup(fp))
        return cached;

    ServiceRecords found = service::ancestorOrOwnedModelExists(connection_, fp, email);
    if (found.empty())
        return 0;
    // With no ModelID, the record's Fingerprint, wrapped in braces, must parse as a Guid before
    // newModelFromAncestor is asked for a model.
    long long id = recordInteger(found[0], "ModelID");
    if (id == 0) {
        const std::string ancestor = "{" + recordValue(found[0], "Fingerprint") + "}";
        if (!platform::Guid::parse(ancestor))
            return 0;
        ServiceRecords made = service::newModelFromAncestor(connection_, fp, email);
        id = made.empty() ? 0 : recordInteger(made[0], "ModelID");
    }
    // Only positive identifiers are cached; zero and negative answers come back as 0.
    if (id > 0) {
        cache_.insert(fp, id);
        cache_.save();
    }
    return id > 0 ? id : 0;
}

std::uint64_t Sender::startUpload(const fs::path& file, const std::string& email,
                                  const std::string& fingerprint) {
    // Releases any earlier request and temporary file, so one Sender can start again after a
    // failed or finished upload.
    abandonUpload();
    email_ = email;
    fingerprint_ = strippedFingerprint(fingerprint);
    if (fingerprint_.empty()) {
        const auto computed = computeFingerprint(file);
        if (!computed)
            throw SenderError(kFileOpenErrorMessage);
        fingerprint_ = *computed;
    }

    fs::path folder = platform::temporaryFolder();
    if (folder.empty())
        throw SenderError(kFileOpenErrorMessage);
    std::string pattern = (folder / "korvala-upload-XXXXXX").string();
    // mkostemp replaces the XXXXXX in pattern with a unique name and opens the file. pattern then
    // holds the real path used for removal.
    temporaryFd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (temporaryFd_ < 0)
        throw SenderError(kFileOpenErrorMessage);
    temporary_ = pattern;
    std::uint64_t read = 0;
    const bool compressed = gzipInto(file, temporaryFd_, read);
    // Seeking to the end gives the compressed size. Seeking back to the start is needed because
    // sendNextChunk reads from the descriptor's current offset.
    const off_t size = ::lseek(temporaryFd_, 0, SEEK_END);
    // An empty source (read == 0) is refused even though gzip would still produce a non-empty
    // stream for it.
    if (!compressed || read == 0 || size <= 0 || ::lseek(temporaryFd_, 0, SEEK_SET) != 0) {
        removeTemporary();
        throw SenderError(kFileOpenErrorMessage);
    }
    total_ = remaining_ = static_cast<std::uint64_t>(size);
    chunkSize_ = chunkSizeFor(total_);
    chunk_.resize(chunkSize_);

    http::Request request;
    request.path = kUploadPath;
    request.connectTimeout = connection_.timeout;
    request.idleTimeout = connection_.timeout;
    http::addHeaderIfMissing(request.headers, "Content-Encoding: gzip");
    http::addHeaderIfMissing(request.headers, "Content-Type: text/plain; charset=utf-8");
    http::addHeaderIfMissing(request.headers, "X-ClaimEmail: " + headerValue(email));
    if (!connection_.credential.empty())
        request.headers.push_back(connection_.credential);
    http::addHeaderIfMissing(request.headers,
                             "X-FileName: " + headerValue(file.filename().string()));
    http::addHeaderIfMissing(request.headers, "X-Fingerprint: " + headerValue(fingerprint_));
    request_ = std::make_unique<http::StreamedPost>();
    // total_ is passed as the body length, so exactly that many bytes must follow through
    // sendNextChunk.
    if (!request_->begin(connection_.endpoint, request, total_)) {
        // The error text is copied before abandonUpload destroys the request it belongs to.
        const std::string error = request_->error();
        abandonUpload();
        throw SenderError(error);
    }
    return total_;
}

bool Sender::sendNextChunk() {
    if (!request_ || temporaryFd_ < 0 || remaining_ == 0)
        return false;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize_, remaining_));
    std::size_t got = 0;
    // read may return fewer bytes than asked. A zero read before want bytes arrive means the
    // temporary file ended early, and that counts as fatal.
    while (got < want) {
        const ssize_t n = ::read(temporaryFd_, chunk_.data() + got, want - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw SenderError(kFatalErrorMessage);
        got += static_cast<std::size_t>(n);
    }
    if (!request_->write(chunk_.data(), got)) {
        // The service may have refused the upload with a reason.
        const http::Response answer = request_->finish();
        // With the request dropped, a later sendNextChunk returns false and finishUpload throws
        // instead of reusing it.
        request_.reset();
        if (answer.status >= 400)
            throw SenderError(answer.body.substr(0, answer.body.find('\n')));
        throw SenderError(answer.error);
    }
    remaining_ -= got;
    return true;
}

long long Sender::finishUpload() {
    if (!request_)
        throw SenderError(kFatalErrorMessage);
    const http::Response answer = request_->finish();
    request_.reset();
    // The chunk buffer and temporary file are released before the answer is checked, so every path
    // out of here leaves them gone.
    chunk_ = {};
    removeTemporary();
    if (!answer.transferred)
        throw SenderError(answer.error);
    if (answer.status >= 400)
        throw SenderError(answer.body.substr(0, answer.body.find('\n')));
    std::string text;
    // Line breaks are removed, so a record split over lines still reads as one field list.
    for (char c : answer.body) {
        if (c != '\r' && c != '\n')
            text += c;
    }
    ServiceRecords records = parseAnswer(text);
    modelId_ = records.empty() ? 0 : recordInteger(records[0], "ModelID");
    if (modelId_ < 0)
        modelId_ = 0;
    if (modelId_ != 0 && !fingerprint_.empty()) {
        cache_.insert(fingerprint_, modelId_);
        cache_.save();
    }
    return modelId_;
}

void Sender::abandonUpload() {
    if (request_) {
        request_->abandon();
        request_.reset();
    }
    removeTemporary();
}

void Sender::removeTemporary() {
    if (temporaryFd_ >= 0) {
        ::close(temporaryFd_);
        temporaryFd_ = -1;
    }
    if (!temporary_.empty()) {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing, since this also runs from
        // the destructor.
        fs::remove(temporary_, ec);
        temporary_.clear();
    }
}

ProcessingStatus Sender::pollProcessing(const std::string& fingerprint, const std::string& email) {
    ProcessingStatus status;
    ServiceCallStatus call;
    ServiceRecords answer =
        service::modelExists2(connection_, strippedFingerprint(fingerprint), email, &call);
    status.callFailed = call.failed;
    if (answer.empty()) {
        status.answerError = true;
        return status;
    }
    ServiceRecord& r = answer[0];
    // A negative ModelID counts as 0, that is, not ready yet.
    status.modelId = std::max(0LL, recordInteger(r, "ModelID"));
    if (status.modelId != 0)
        return status;
    // Checked with count before recordValue, which would insert the missing keys with empty
    // values.
    if (!r.count("Info") || !r.count("Percentage")) {
        status.answerError = true;
        return status;
    }
    status.info = recordValue(r, "Info");
    // Out-of-range values are clamped: 150 reports 100 and -5 reports 0.
    status.percentage = static_cast<int>(std::clamp(recordInteger(r, "Percentage"), 0LL, 100LL));
    return status;
}

std::string Sender::getPreviewURL(long long modelId) {
    if (modelId == 1)
        return "QuickModel";  // the local parser's model has no service preview
    ServiceRecords answer = service::getModelScreenshotURL(connection_, modelId);
    return answer.empty() ? std::string() : recordValue(answer[0], "ScreenshotURL");
}

bool Sender::setPreviewURLs(long long modelId, const std::string& hiresUrl,
                            const std::string& loresUrl) {
    ServiceCallStatus status;
    // The answer's records are not used; success depends only on whether the call failed.
    service::setModelScreenshotURL2(connection_, modelId, hiresUrl, loresUrl, &status);
    return !status.failed;
}

}  // namespace korvala::cloud
