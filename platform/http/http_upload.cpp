/*
 * Sends an HTTP POST whose body arrives in pieces, driving libcurl's multi interface on the
 * caller's thread. Impl owns the curl handles and the shared transfer state. Its read callback
 * copies from a borrowed pointer that write() sets, and pauses the transfer whenever that pointer
 * is used up before the announced length is reached. drive() pumps curl until a caller-given
 * condition holds, the transfer ends, or no byte moves for too long. The calls go begin(), then
 * write() until the announced length is reached, then finish(); abandon() or destruction drops the
 * handles.
 */
#include "platform/http/http_upload.h"
#include "platform/http/proxy_environment.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

namespace korvala::platform::http {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

struct StreamedPost::Impl {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::string url;
    std::string noProxy;

    // Borrowed from the current write() call and cleared before it returns, so curl never reads
    // the caller's memory after write() ends.
    const char* pending = nullptr;
    std::size_t pendingSize = 0;
    // Announced body length; onRead reports the end of the body by returning 0 only once sentBytes
    // reaches it, and pauses otherwise.
    std::uint64_t total = 0;
    std::uint64_t sentBytes = 0;
    std::uint64_t receivedBytes = 0;
    // Set by onRead when it pauses; curl stays paused until curl_easy_pause with CURLPAUSE_CONT,
    // which write() and finish() issue after clearing this flag.
    bool paused = false;
    bool done = false;
    bool failed = false;
    CURLcode result = CURLE_OK;
    std::chrono::milliseconds connectTimeout{20000};
    std::chrono::milliseconds idleTimeout{20000};

    std::string rawHeaders;
    std::string body;
    std::string error;

    ~Impl() { release(); }

    // Detaches the easy handle before cleaning up either handle, and nulls every pointer so that a
    // second call, such as finish() followed by the destructor, does nothing.
    void release() {
        if (multi && easy)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        if (headerList)
            curl_slist_free_all(headerList);
        easy = nullptr;
        multi = nullptr;
        headerList = nullptr;
    }

    // Copies at most size*count bytes of the pending piece: with 1 MiB of room and 300 bytes
    // pending it returns 300.
    static std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
        auto* s = static_cast<Impl*>(user);
        if (s->pendingSize == 0) {
            if (s->sentBytes >= s->total)
                return 0;
            s->paused = true;
            return CURL_READFUNC_PAUSE;
        }
        const std::size_t take = std::min(size * count, s->pendingSize);
        std::memcpy(buffer, s->pending, take);
        s->pending += take;
        s->pendingSize -= take;
        s->sentBytes += take;
        return take;
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto* s = static_cast<Impl*>(user);
        const std::size_t n = size * count;
        std::string_view line(data, n);
        // A new status line starts a new response, so only the last block of headers is kept when
        // an interim response comes before the final one.
        if (line.rfind("HTTP/", 0) == 0)
            s->rawHeaders.clear();
        s->rawHeaders.append(line);
        return n;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto* s = static_cast<Impl*>(user);
        const std::size_t n = size * count;
        s->body.append(data, n);
        s->receivedBytes += n;
        return n;
    }

    void collect() {
        int left = 0;
        // Drains every queued message; only completion of this request's easy handle sets done,
        // and an error text already set is kept.
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg == CURLMSG_DONE && m->easy_handle == easy) {
                done = true;
                result = m->data.result;
                if (result != CURLE_OK && error.empty())
                    error = curl_easy_strerror(result);
            }
        }
    }

    // Runs the transfer until ready() holds or it ends; false when nothing
    // moved for longer than allowed.
    bool drive(const std::function<bool()>& ready, std::chrono::milliseconds allowed) {
        // The limit counts time since the last change in either byte counter, not since the call
        // began: with allowed at 20000 ms, a transfer that keeps moving may run longer, while one
        // stalled for over 20 s fails.
        auto lastMove = Clock::now();
        std::uint64_t lastSent = sentBytes, lastReceived = receivedBytes;
        while (!done && !ready()) {
            int running = 0;
            const CURLMcode mc = curl_multi_perform(multi, &running);
            if (mc != CURLM_OK) {
                error = curl_multi_strerror(mc);
                failed = true;
                return false;
            }
            collect();
            // Checked before polling, so a condition met by this perform step does not wait up to
            // 50 ms.
            if (done || ready())
                break;
            curl_multi_poll(multi, nullptr, 0, 50, nullptr);
            if (sentBytes != lastSent || receivedBytes != lastReceived) {
                lastSent = sentBytes;
                lastReceived = receivedBytes;
                lastMove = Clock::now();
            } else if (Clock::now() - lastMove > allowed) {
                error = "the transfer timed out";
                failed = true;
                return false;
            }
        }
        return true;
    }
};

StreamedPost::StreamedPost() : impl_(std::make_unique<Impl>()) {}
StreamedPost::~StreamedPost() = default;

bool StreamedPost::begin(const Endpoint& endpoint, const Request& request,
                         std::uint64_t contentLength) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // A fresh Impl drops any handles and state left by an earlier request on this object.
    impl_ = std::make_unique<Impl>();
    auto& s = *impl_;
    s.total = contentLength;
    s.connectTimeout = request.connectTimeout;
    s.idleTimeout = request.idleTimeout;
    s.multi = curl_multi_init();
    s.easy = curl_easy_init();
    if (!s.multi || !s.easy) {
        s.error = "the HTTP library could not start a request";
        s.failed = true;
        return false;
    }
    std::string host = endpoint.host;
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    s.url = std::string(endpoint.secure() ? "https://" : "http://") + host + ":" +
            std::to_string(endpoint.port) + request.path;
    s.noProxy = noProxyList();
    for (const auto& h : request.headers)
        s.headerList = curl_slist_append(s.headerList, h.c_str());
    // An empty Expect header keeps curl from sending Expect: 100-continue and waiting for the
    // service before the body.
    s.headerList = curl_slist_append(s.headerList, "Expect:");

    CURL* c = s.easy;
    curl_easy_setopt(c, CURLOPT_URL, s.url.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(contentLength));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &Impl::onRead);
    curl_easy_setopt(c, CURLOPT_READDATA, &s);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, s.headerList);
    curl_easy_setopt(c, CURLOPT_NOPROXY, s.noProxy.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connectTimeout.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Korvala");
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 1L << 20);
    curl_multi_add_handle(s.multi, c);

    // Connected and the headers out once the body is asked for.
    if (!s.drive([&] { return s.paused; }, s.connectTimeout + s.idleTimeout))
        return false;
    // The service may have answered, or the transfer may have failed, before the body was asked
    // for.
    if (s.done && s.result != CURLE_OK) {
        s.failed = true;
        return false;
    }
    // A transfer that has already finished counts as success only when no body was due: with
    // contentLength 0, onRead ends the body at once and the whole exchange completes inside
    // begin().
    return !s.done || contentLength == 0;
}

bool StreamedPost::write(const char* data, std::size_t size) {
    auto& s = *impl_;
    if (!s.easy || s.failed || s.done)
        return false;
    // Compared against the remaining room so that the sum cannot overflow: total 100, sentBytes 90
    // and size 20 fail, since 20 exceeds 10.
    if (size > s.total - s.sentBytes) {
        s.error = "more bytes written than announced";
        s.failed = true;
        return false;
    }
    s.pending = data;
    s.pendingSize = size;
    if (s.paused) {
        s.paused = false;
        curl_easy_pause(s.easy, CURLPAUSE_CONT);
    }
    // Returns once curl has copied the whole piece into its own buffer, which may be before those
    // bytes reach the network.
    const bool moved = s.drive([&] { return s.pendingSize == 0; }, s.idleTimeout);
    s.pending = nullptr;
    // The transfer can end before taking everything, for example when the service answers early;
    // that counts as a failure here, and finish() reports the answer.
    const bool taken = s.pendingSize == 0;
    s.pendingSize = 0;
    if (!moved || !taken) {
        s.failed = true;
        if (s.error.empty())
            s.error = "the service ended the upload early";
        return false;
    }
    return true;
}

Response StreamedPost::finish() {
    auto& s = *impl_;
    Response response;
    if (s.easy && !s.failed && s.sentBytes < s.total) {
        // The service would wait for the rest; there is no answer to wait for.
        s.failed = true;
        s.error = "the upload ended short of its announced length";
    }
    if (s.easy && !s.failed) {
        if (s.paused) {
            s.paused = false;
            curl_easy_pause(s.easy, CURLPAUSE_CONT);
        }
        // The condition never holds, so this runs until the transfer ends or stalls past
        // idleTimeout; a stall leaves done false and the response untransferred.
        s.drive([] { return false; }, s.idleTimeout);
    }
    // The status is read whenever a handle exists, so an early answer to a failed upload still
    // carries its code.
    if (s.easy)
        curl_easy_getinfo(s.easy, CURLINFO_RESPONSE_CODE, &response.status);
    response.rawHeaders = s.rawHeaders;
    response.body = s.body;
    response.transferred = s.done && s.result == CURLE_OK && s.sentBytes == s.total;
    if (!response.transferred)
        response.error = s.error.empty() ? "the upload was not completed" : s.error;
    s.release();
    return response;
}

void StreamedPost::abandon() {
    // The Impl stays, so sent() and error() remain readable afterwards.
    impl_->release();
}

std::uint64_t StreamedPost::sent() const {
    return impl_->sentBytes;
}

const std::string& StreamedPost::error() const {
    return impl_->error;
}

}  // namespace korvala::platform::http
