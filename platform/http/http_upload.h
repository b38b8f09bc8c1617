#pragma once
// A POST whose body is written piece by piece by the caller, on the caller's
// thread: begin() announces the length and sends the headers, write() hands
// over the next piece and returns once the transport has taken it, finish()
// waits for the answer. Endpoint, proxy and time-out rules are those of
// post(). One object serves one request; it is not shared between threads.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/http/http_client.h"

namespace korvala::platform::http {

class StreamedPost {
public:
    StreamedPost();
    ~StreamedPost();  // abandons a request that was not finished
    StreamedPost(const StreamedPost&) = delete;
    StreamedPost& operator=(const StreamedPost&) = delete;

    // Connects and sends the request with its headers; request.body is not
    // used. False when the request could not be started (see error()).
    bool begin(const Endpoint& endpoint, const Request& request, std::uint64_t contentLength);
    // Sends size bytes. False when the transfer failed or the service
    // answered early (finish() then gives that answer); nothing more may be
    // written after a failure.
    bool write(const char* data, std::size_t size);
    // Waits for the answer once every announced byte was written.
    Response finish();
    // Drops the request without waiting for an answer.
    void abandon();

    std::uint64_t sent() const;
    const std::string& error() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvala::platform::http
