#pragma once
// HTTP requests to the cloud service: a POST with headers and body whose
// answer is collected in memory or streamed to a callback or a file.
// Port 443 means HTTPS with the peer's certificate verified; any other port
// plain HTTP. The system proxy is taken from the environment (http_proxy,
// https_proxy, no_proxy); loopback addresses are always reached directly.
// Calls are synchronous on the calling thread; several threads may make
// requests at the same time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvala::platform::http {

struct Endpoint {
    std::string host;
    int port = 443;

    bool secure() const { return port == 443; }
};

struct Request {
    std::string path;                  // "/KorvalaServices/GetModel.aspx"
    std::vector<std::string> headers;  // "Name: value", without line breaks
    std::string body;
    std::chrono::milliseconds connectTimeout{20000};
    // The transfer fails when no byte moves for this long.
    std::chrono::milliseconds idleTimeout{20000};
};

struct Response {
    bool transferred = false;  // the whole answer arrived
    long status = 0;           // 0 when no answer came
    std::string rawHeaders;    // the final answer's header lines, "\r\n" separated
    std::string body;          // post() only
    std::string error;         // the transport's text when !transferred
};

// Adds header unless a header of the same name is already in headers.
void addHeaderIfMissing(std::vector<std::string>& headers, std::string_view header);

Response post(const Endpoint& endpoint, const Request& request);

struct StreamCallbacks {
    // Called once the headers are complete, before any body byte; false stops
    // the transfer (the answer then counts as not transferred).
    std::function<bool(long status, const std::string& rawHeaders)> onHeaders;
    // Body bytes as they come; false stops the transfer.
    std::function<bool(const char* data, std::size_t size)> onData;
};

// As post(), with the body handed to callbacks instead of collected.
Response postStreamed(const Endpoint& endpoint, const Request& request, StreamCallbacks& callbacks);

struct DownloadCallbacks {
    // Decides from the status and headers whether the body is wanted at all.
    std::function<bool(long status, const std::string& rawHeaders)> accept;
    // After each chunk written; bytes written so far.
    std::function<void(std::uint64_t written)> progress;
    // Whether a body of this many bytes is whole; null accepts any size.
    std::function<bool(std::uint64_t written)> complete;
};

struct DownloadResult {
    enum class Outcome {
        Stored,   // the body is in place at the target path
        Refused,  // accept() declined; nothing was written
        Failed,   // transport error, short body or file error; nothing is left behind
    };
    Outcome outcome = Outcome::Failed;
    long status = 0;
    std::uint64_t bytes = 0;
    std::string error;
};

// Streams the body into a temporary file beside target, chunkSize bytes per
// write, and moves it into place only when the transfer is complete, so an
// interrupted download never leaves a partial file under target's name.
// Creates target's folder when missing.
DownloadResult downloadToFile(const Endpoint& endpoint, const Request& request,
                              const std::filesystem::path& target, std::size_t chunkSize,
                              DownloadCallbacks callbacks);

// The value of the first header line containing name (after its ':'), with
// leading blanks removed; empty when there is none.
std::string headerLineValue(const std::string& rawHeaders, std::string_view name);

}  // namespace korvala::platform::http
