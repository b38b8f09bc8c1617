/*
 * Sends POST requests through libcurl and hands back the answer in memory, to callbacks or in a
 * file. postStreamed is the one transfer path. It sets up an easy handle per call, and curl feeds
 * header lines to onHeaderLine and body bytes to onBody through a stack-held Transfer record. The
 * headers reach StreamCallbacks::onHeaders once, just before the first body byte or after a
 * bodyless answer completes, and either callback can stop the transfer. post collects the body
 * into a string, while downloadToFile buffers it into chunks written to a temporary file that is
 * renamed onto the target only after every check passes.
 */
#include "platform/http/http_client.h"
#include "platform/http/proxy_environment.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

namespace korvala::platform::http {

namespace {

// curl_global_init runs once per process, whatever number of threads call in.
void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Compares the parts before the first ':' without regard to letter case. A string with no ':' is
// compared whole. For example, "content-type: x" matches "Content-Type: y".
bool sameHeaderName(std::string_view a, std::string_view b) {
    auto name = [](std::string_view h) { return h.substr(0, h.find(':')); };
    auto x = name(a), y = name(b);
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](char c, char d) {
               return std::tolower(static_cast<unsigned char>(c)) ==
                      std::tolower(static_cast<unsigned char>(d));
           });
}

struct Transfer {
    StreamCallbacks* callbacks = nullptr;
    CURL* curl = nullptr;
    std::string headers;
    bool headersDelivered = false;
    bool stoppedByCallback = false;

    // Runs the headers callback at most once per transfer, whether onBody or the end of
    // postStreamed gets there first. A false return sets stoppedByCallback, which postStreamed
    // turns into "stopped by the receiver".
    bool deliverHeaders() {
        if (headersDelivered)
            return true;
        headersDelivered = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (callbacks->onHeaders && !callbacks->onHeaders(status, headers)) {
            stoppedByCallback = true;
            return false;
        }
        return true;
    }
};

// Returning n tells curl the line was taken. The text is kept as it arrives, line breaks included.
std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    // Interim answers (100 Continue, a proxy's tunnel answer) are replaced by the final one.
    if (line.rfind("HTTP/", 0) == 0)
        t->headers.clear();
    t->headers.append(line);
    return n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    // Returning 0, less than n, makes curl abort the transfer with an error. This is how a
    // callback's false stops it.
    if (!t->deliverHeaders())
        return 0;
    if (n > 0 && t->callbacks->onData && !t->callbacks->onData(data, n)) {
        t->stoppedByCallback = true;
        return 0;
    }
    return n;
}

}  // namespace

std::string noProxyList() {
    std::string list;
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const char* v = std::getenv(name); v && *v) {
            list = v;
            break;
        }
    }
    if (list == "*")
        return list;
    if (!list.empty())
        list += ',';
    return list + "127.0.0.1,localhost,::1";
}

void addHeaderIfMissing(std::vector<std::string>& headers, std::string_view header) {
    for (const auto& h : headers) {
        if (sameHeaderName(h, header))
            return;
    }
    headers.emplace_back(header);
}

Response postStreamed(const Endpoint& endpoint, const Request& request,
                      StreamCallbacks& callbacks) {
    initialiseCurl();
    Response response;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        response.error = "the HTTP library could not start a request";
        return response;
    }
    std::string host = endpoint.host;
    // A host containing ':' is taken as an IPv6 address and bracketed so the port can follow, so
    // "::1" becomes "[::1]".
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    std::string url = std::string(endpoint.secure() ? "https://" : "http://") + host + ":" +
                      std::to_string(endpoint.port) + request.path;

    curl_slist* headerList = nullptr;
    for (const auto& h : request.headers)
        headerList = curl_slist_append(headerList, h.c_str());
    // No "Expect: 100-continue" round trip for larger bodies.
    headerList = curl_slist_append(headerList, "Expect:");
    // The list must outlive curl_easy_perform, which reads it through CURLOPT_HTTPHEADER. The
    // owner frees it when the function returns.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headersOwner(headerList,
                                                                             &curl_slist_free_all);

    Transfer transfer;
    transfer.callbacks = &callbacks;
    transfer.curl = curl.get();
    std::string noProxy = noProxyList();
    // The idle timeout is rounded up to whole seconds, with a minimum of 1: 20000 ms gives 20,
    // 1500 ms gives 2 and 0 gives 1. With the 1-byte-per-second speed limit below, curl aborts
    // once the rate stays under that limit for this many seconds.
    long idleSeconds =
        std::max<long>(1, static_cast<long>((request.idleTimeout.count() + 999) / 1000));

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // CURLOPT_POSTFIELDS does not copy the body, so request.body must stay unchanged until
    // curl_easy_perform returns, which happens within this call.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connectTimeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    // NOSIGNAL keeps curl from using signals for timeouts, which matters when several threads make
    // requests at once.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeaderLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Korvala");

    CURLcode rc = curl_easy_perform(c);
    // The status is read even on failure and stays 0 when no answer came.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    response.rawHeaders = transfer.headers;
    if (rc == CURLE_OK) {
        // An answer without a body has not been through onBody yet.
        response.transferred = transfer.deliverHeaders();
    } else {
        response.error =
            transfer.stoppedByCallback ? "stopped by the receiver" : curl_easy_strerror(rc);
    }
    // A stop by either callback makes the answer count as not transferred, whatever curl returned.
    if (transfer.stoppedByCallback)
        response.transferred = false;
    return response;
}

Response post(const Endpoint& endpoint, const Request& request) {
    std::string body;
    StreamCallbacks callbacks;
    // body is captured by reference and moved into the response only after the transfer. On
    // failure it holds whatever had arrived.
    callbacks.onData = [&body](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
    };
    Response response = postStreamed(endpoint, request, callbacks);
    response.body = std::move(body);
    return response;
}

DownloadResult downloadToFile(const Endpoint& endpoint, const Request& request,
                              const std::filesystem::path& target, std::size_t chunkSize,
                              DownloadCallbacks callbacks) {
    DownloadResult result;
    // A chunkSize of 0 is replaced by 10240 bytes.
    if (chunkSize == 0)
        chunkSize = 10240;
    std::string tempName;
    int fd = -1;
    bool refused = false;
    bool fileError = false;
    std::vector<char> chunk;
    chunk.reserve(chunkSize);

    auto writeAll = [&](const char* data, std::size_t size) {
        while (size > 0) {
            ssize_t n = ::write(fd, data, size);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                result.error = std::string("cannot write the download: ") + std::strerror(errno);
                fileError = true;
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    };
    // Writes and empties the buffered chunk, then adds its size to result.bytes and reports
    // progress. An empty chunk does nothing, so the final flush is harmless when the body ends on
    // a chunk boundary.
    auto flushChunk = [&] {
        if (chunk.empty())
            return true;
        if (!writeAll(chunk.data(), chunk.size()))
            return false;
        result.bytes += chunk.size();
        chunk.clear();
        if (callbacks.progress)
            callbacks.progress(result.bytes);
        return true;
    };

    StreamCallbacks stream;
    // Runs once, before any body byte, so a refusal stops the transfer before any file exists.
    // Otherwise the folder is created, with errors ignored so that mkostemp fails instead, and a
    // temporary file named "." plus target's name plus ".part-XXXXXX" is opened beside target with
    // close-on-exec.
    stream.onHeaders = [&](long status, const std::string& headers) {
        result.status = status;
        if (callbacks.accept && !callbacks.accept(status, headers)) {
            refused = true;
            return false;
        }
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        std::string pattern =
            (target.parent_path() / ("." + target.filename().string() + ".part-XXXXXX")).string();
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            result.error = "cannot create " + pattern + ": " + std::strerror(errno);
            fileError = true;
            return false;
        }
        tempName = pattern;
        return true;
    };
    // Copies data into the chunk buffer and writes it out each time it fills. For example, with
    // chunkSize 10240, 25000 bytes in one call give two full writes and leave 4520 bytes buffered
    // for the next call or the final flush.
    stream.onData = [&](const char* data, std::size_t size) {
        while (size > 0) {
            std::size_t take = std::min(size, chunkSize - chunk.size());
            chunk.insert(chunk.end(), data, data + take);
            data += take;
            size -= take;
            if (chunk.size() == chunkSize && !flushChunk())
                return false;
        }
        return true;
    };

    Response response = postStreamed(endpoint, request, stream);
    result.status = response.status;
    // The file is kept only if the whole answer arrived, the temporary file was opened and the
    // remainder was flushed. An empty body still opens the file, because postStreamed delivers the
    // headers after a bodyless answer.
    bool ok = response.transferred && fd >= 0 && flushChunk();
    if (ok && callbacks.complete && !callbacks.complete(result.bytes)) {
        ok = false;
        result.error = "the download is incomplete (" + std::to_string(result.bytes) + " bytes)";
    }
    // A close failure changes the outcome only if everything before it succeeded, so an earlier
    // error text is kept.
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
        result.error = std::string("cannot close the download: ") + std::strerror(errno);
    }
    if (ok) {
        std::error_code ec;
        std::filesystem::rename(tempName, target, ec);
        if (ec) {
            ok = false;
            result.error = "cannot move the download into place: " + ec.message();
        }
    }
    if (ok) {
        result.outcome = DownloadResult::Outcome::Stored;
        return result;
    }
    // Every path that does not store the file removes the temporary file, if one was created.
    if (!tempName.empty())
        ::unlink(tempName.c_str());
    if (refused) {
        result.outcome = DownloadResult::Outcome::Refused;
        return result;
    }
    result.outcome = DownloadResult::Outcome::Failed;
    if (result.error.empty())
        result.error = response.error.empty() ? "the download failed" : response.error;
    (void)fileError;
    return result;
}

// Matches name as a case-sensitive substring anywhere in a line. The first matching line decides,
// and if it has no ':' the result is empty without looking further. For example, "Content-Length:
// 42\r" searched for "Content-Length" gives "42".
std::string headerLineValue(const std::string& rawHeaders, std::string_view name) {
    std::size_t start = 0;
    while (start < rawHeaders.size()) {
        std::size_t end = rawHeaders.find('\n', start);
        if (end == std::string::npos)
            end = rawHeaders.size();
        std::string_view line(rawHeaders.data() + start, end - start);
        if (line.find(name) != std::string_view::npos) {
            std::size_t colon = line.find(':');
            if (colon == std::string_view::npos)
                return {};
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
                value.remove_suffix(1);
            return std::string(value);
        }
        start = end + 1;
    }
    return {};
}

}  // namespace korvala::platform::http
