/*
 * Builds and runs the service's HTTP side. Impl owns the options, data layout, Store, Conversions,
 * ServiceContext and GuardedServer, built in that member order so each can use the ones before it;
 * routes registers the handlers. The pre-routing handler checks the host and origin of every
 * request. A POST handler then calls admitted, then caller or signedIn, and reads its body through
 * readBody, which inflates gzip, caps the size and the inflation ratio, and drains an over-limit
 * body. Sign-in goes through SignInThrottle, and forms carry HMAC tokens bound to a session or to
 * a form cookie. bind must come before run; stop ends the server and then the conversions.
 */
#include "tools/service/http_service.h"

#include <unistd.h>

#include <httplib.h>
#include <zlib.h>

#include <fstream>
#include <thread>
#include <unordered_map>

#include "cloud/protocol/content_fingerprint.h"
#include "cloud/protocol/service_protocol.h"
#include "platform/log.h"
#include "platform/number_text.h"
#include "tools/service/conversion.h"
#include "tools/service/pages.h"
#include "tools/service/service_methods.h"
#include "tools/service/store.h"

namespace korvala::service {

namespace fs = std::filesystem;

namespace {

// Limit for bodies read whole into memory, except screenshots and form posts, which have their own
// limits.
constexpr std::size_t kMaxRequestBody = std::size_t(1) << 20;  // service methods, downloads, forms
constexpr std::size_t kMaxScreenshot = std::size_t(8) << 20;

constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kHtmlType = "text/html; charset=utf-8";

// Statuses not listed give the generic "error".
const char* reason(int status) {
    switch (status) {
        case 400:
            return "bad request";
        case 401:
            return "not signed in";
        case 403:
            return "forbidden";
        case 404:
            return "not found";
        case 405:
            return "method not allowed";
        case 411:
            return "the request must announce its length";
        case 413:
            return "request body too large";
        case 415:
            return "unsupported content";
        case 421:
            return "this service does not answer to that host name";
        case 429:
            return "too many requests";
        case 500:
            return "internal error";
        default:
            return "error";
    }
}

// Error answers never hold "###", so a client finds no records in them.
void fail(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    // Every error answer is plain text starting "error: " and ending with a newline.
    res.set_content("error: " + message + "\n", kTextType);
}

enum class BodyRead { Complete, TooLarge, Inflates, Broken, Unsupported };

// Real models compress a few times to a few dozen times; a body that inflates
// far more is a bomb, refused before it fills the disk. Small bodies are exempt.
constexpr std::size_t kMaxInflation = 200;
// The inflation ratio is only checked once more than 1 MiB has been inflated.
constexpr std::size_t kInflationFloor = std::size_t(1) << 20;

// A body over its limit is still read (and dropped) for this much longer, so
// that the connection stays in step and the client gets its answer.
constexpr std::size_t kDrainAllowance = std::size_t(64) << 20;

// The server library would inflate gzip bodies itself but takes a gzip
// stream cut short for a whole one; the pre-routing handler moves the
// header here so that bodies are inflated below, where the end is checked.
constexpr const char* kBodyEncoding = "X-Korvala-Body-Encoding";

// Inflates a gzip stream chunk by chunk; ended() once its trailer (with the
// checksum) has been read.
class GzipInflater {
public:
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer. If inflateInit2
    // fails, every feed returns false.
    GzipInflater() { ok_ = inflateInit2(&z_, 15 + 16) == Z_OK; }
    ~GzipInflater() { inflateEnd(&z_); }
    GzipInflater(const GzipInflater&) = delete;
    GzipInflater& operator=(const GzipInflater&) = delete;

    bool feed(const char* data, std::size_t length,
              const std::function<bool(const char*, std::size_t)>& out) {
        // Any bytes after the end of the stream fail, even though they decode to nothing.
        if (!ok_ || (ended_ && length > 0))
            return false;  // bytes after the end are an error too
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z_.avail_in = static_cast<uInt>(length);
        char buffer[65536];
        while (z_.avail_in > 0 && !ended_) {
            z_.next_out = reinterpret_cast<Bytef*>(buffer);
            z_.avail_out = sizeof buffer;
            const int rc = inflate(&z_, Z_NO_FLUSH);
            // Any other result, such as corrupt data, leaves the inflater unusable for the rest of
            // the body.
            if (rc != Z_OK && rc != Z_STREAM_END)
                return ok_ = false;
            const std::size_t produced = sizeof buffer - z_.avail_out;
            // A sink that refuses output stops inflation at once.
            if (produced > 0 && !out(buffer, produced))
                return false;
            if (rc == Z_STREAM_END)
                ended_ = true;
        }
        // True only when all input was used up. Input left after the trailer gives false.
        return z_.avail_in == 0;
    }
    bool ended() const { return ended_; }

private:
    z_stream z_{};
    bool ok_ = false;
    bool ended_ = false;
};

// Example: 1048576 pages of 4096 bytes give 524288 × 4096 bytes, that is 2 GiB. It gives 0,
// meaning no memory limit, when sysconf cannot tell.
std::size_t halfOfMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0
               ? static_cast<std::size_t>(pages) / 2 * static_cast<std::size_t>(size)
               : 0;
}

std::string inflatesMessage(const std::string& what) {
    return what + " inflates more than " + std::to_string(kMaxInflation) + " times its size";
}

// A missing, unparsable or non-positive Content-Length counts as 0.
std::size_t announcedLength(const httplib::Request& req) {
    if (!req.has_header("Content-Length"))
        return 0;
    const auto value = platform::parseInteger(req.get_header_value("Content-Length"));
    return value && *value > 0 ? static_cast<std::size_t>(*value) : 0;
}

// Reads the body, inflated when it came gzip-compressed, into sink: at most
// limit bytes once inflated.
BodyRead readBody(const httplib::Request& req, const httplib::ContentReader& reader,
                  std::size_t limit, const std::function<bool(const char*, std::size_t)>& sink) {
    // The encoding is read from kBodyEncoding, where the pre-routing handler has moved the
    // client's Content-Encoding.
    const std::string encoding = req.get_header_value(kBodyEncoding);
    const bool gzip = encoding == "gzip";
    const bool unsupported = !gzip && !encoding.empty() && encoding != "identity";

    std::size_t delivered = 0, received = 0;
    // A body announced larger than the limit is marked too large before any byte arrives. It is
    // then only drained, never handed to the sink.
    bool tooLarge = announcedLength(req) > limit;
    bool inflates = false;
    bool sinkFailed = false;
    GzipInflater inflater;
    // Counts bytes after inflation. Example: after 10000 compressed bytes have produced 2100000
    // bytes, 2100000 / 200 = 10500 > 10000, so the body is refused as inflating too much. Once too
    // large, the bytes are dropped but reported as accepted, so inflation ends quietly.
    const auto deliver = [&](const char* data, std::size_t length) {
        delivered += length;
        if (delivered > limit)
            tooLarge = true;
        else if (gzip && delivered > kInflationFloor && delivered / kMaxInflation > received)
            inflates = tooLarge = true;
        if (tooLarge)
            return true;
        if (!sink(data, length))
            sinkFailed = true;
        return !sinkFailed;
    };
    bool broken = unsupported;
    std::optional<std::size_t> droppingFrom;
    // The reader reports false when this callback stopped it early or the body could not be read
    // to its end.
    const bool complete = reader([&](const char* data, std::size_t length) {
        if (tooLarge || broken) {
            // Drop what is left, up to the allowance.
            if (!droppingFrom)
                droppingFrom = received;
            received += length;
            // Stops reading once more than kDrainAllowance bytes have been dropped, counted from
            // where dropping began. The connection then cannot carry another request.
            return received - *droppingFrom <= kDrainAllowance;
        }
        received += length;
        if (gzip) {
            // A failed feed is a broken body, unless the failure came from the size limit or from
            // the sink.
            if (!inflater.feed(data, length, deliver) && !tooLarge)
                broken = !sinkFailed;
        } else {
            deliver(data, length);
        }
        return !sinkFailed;
    });
    // Unsupported is checked first, and Inflates before TooLarge because an inflating body sets
    // both flags.
    if (unsupported)
        return BodyRead::Unsupported;
    if (inflates)
        return BodyRead::Inflates;
    if (tooLarge)
        return BodyRead::TooLarge;
    // A gzip body must also reach its trailer: a stream cut short is Broken even when every chunk
    // decoded.
    if (!complete || broken || sinkFailed || (gzip && !inflater.ended()))
        return BodyRead::Broken;
    return BodyRead::Complete;
}

bool announcesLength(const httplib::Request& req) {
    // Without a length or chunked encoding, the request is taken to have no body to read.
    return req.has_header("Content-Length") ||
           req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
}

// Reads and drops the body of a refused request, so that the connection can
// carry the next one.
void dropBody(const httplib::Request& req, const httplib::ContentReader& reader) {
    // A limit of 0 makes every byte too large, so the whole body, up to the allowance, is read and
    // dropped.
    if (announcesLength(req))
        readBody(req, reader, 0, [](const char*, std::size_t) { return true; });
}

// Reads a whole small body; false after answering the failure.
bool readSmallBody(const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& reader, std::size_t limit, std::string& body) {
    // A body whose length is not announced is refused with 411 before any reading.
    if (!announcesLength(req)) {
        fail(res, 411, reason(411));
        return false;
    }
    switch (readBody(req, reader, limit, [&](const char* data, std::size_t n) {
        body.append(data, n);
        return true;
    })) {
        case BodyRead::Complete:
            return true;
        case BodyRead::TooLarge:
            fail(res, 413, "request body larger than " + std::to_string(limit) + " bytes");
            return false;
        case BodyRead::Inflates:
            fail(res, 413, inflatesMessage("request body"));
            return false;
        case BodyRead::Broken:
            fail(res, 400, "request body truncated or not decodable");
            return false;
        case BodyRead::Unsupported:
            fail(res, 415, "request body in an unsupported encoding");
            return false;
    }
    // Reached only with a value outside the enumeration.
    return false;
}

// Form fields as a browser posts them ("+" is a blank there).
cloud::ServiceRecord formFields(std::string body) {
    // Each '+' becomes a blank before the fields are parsed.
    for (char& c : body) {
        if (c == '+')
            c = ' ';
    }
    return cloud::parseFields(body);
}

// Splits the header at ';' and skips blanks before each part; the first part named exactly name
// followed by '=' wins. In "a=1; name=v; name=w" the name "name" gives "v", and "names=x" does not
// match. A cookie written "name=" gives "".
std::string cookieValue(const httplib::Request& req, std::string_view name) {
    const std::string header = req.get_header_value("Cookie");
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.find(';', start);
        if (end == std::string::npos)
            end = header.size();
        std::string_view part(header.data() + start, end - start);
        while (!part.empty() && part.front() == ' ')
            part.remove_prefix(1);
        if (part.size() > name.size() && part.substr(0, name.size()) == name &&
            part[name.size()] == '=') {
            return std::string(part.substr(name.size() + 1));
        }
        start = end + 1;
    }
    return {};
}

// The token of "Authorization: Bearer TOKEN"; "" when there is none.
std::string bearerToken(const httplib::Request& req) {
    const std::string header = req.get_header_value("Authorization");
    constexpr std::string_view scheme = "bearer ";
    // The scheme is matched without regard to case. "Bearer" alone, or followed only by one blank,
    // is too short and gives "".
    if (header.size() <= scheme.size() || lowered(header.substr(0, scheme.size())) != scheme)
        return {};
    std::string token = header.substr(scheme.size());
    while (!token.empty() && token.front() == ' ')
        token.erase(0, 1);
    return token;
}

// Creates the folders before the Store opens its database inside them, which member order depends
// on.
DataLayout preparedLayout(const fs::path& root) {
    DataLayout layout{root};
    layout.create();
    return layout;
}

// Wall-clock milliseconds, which the Store and the throttle compare with the times they keep.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The host of an authority ("Host" header, or an origin without its
// scheme), lower case: "[::1]:8080" gives "::1"; "" when malformed.
std::string hostOf(std::string_view authority) {
    // Example: "Example.COM:80" gives "example.com". A '[' without a matching ']' gives "".
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        return close == std::string_view::npos ? std::string()
                                               : lowered(authority.substr(1, close - 1));
    }
    return lowered(authority.substr(0, authority.find(':')));
}

// "https://viewer.example.com:8443/path" gives "https://viewer.example.com:8443".
std::string originOf(std::string_view url) {
    // Text without "://" gives "". The rest is cut at the first '/' after the scheme and lowered.
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    return lowered(url.substr(0, url.find('/', scheme + 3)));
}

bool isWildcard(const std::string& host) {
    return host.empty() || host == "0.0.0.0" || host == "::";
}

// Failed sign-ins per e-mail address, whether or not it has an account, so
// that the answers tell nobody which addresses do. In memory: a restart
// forgives, which an attacker cannot cause from outside.
class SignInThrottle {
public:
    // A count below 1 is raised to 1, so the first failure already locks the address.
    SignInThrottle(int attempts, std::chrono::milliseconds lock)
        : attempts_(std::max(attempts, 1)), lockMs_(lock.count()) {}

    // Milliseconds the address stays refused; 0 when it may try.
    long long lockedFor(const std::string& key, long long now) {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(key);
        // An address with no entry, or whose lock has passed, gives 0.
        return it == entries_.end() ? 0 : std::max(0LL, it->second.lockedUntil - now);
    }
    // Counts a failure; answers how long to hold its answer back, longer with
    // every failure in a row, until the address is locked.
    std::chrono::milliseconds failed(const std::string& key, long long now) {
        std::lock_guard lock(mutex_);
        // Above 100000 addresses, entries that are neither locked nor recent are dropped before a
        // new one is added.
        if (entries_.size() > kMaxEntries)
            forgetOld(now);
        Entry& e = entries_[key];
        // A failure more than the lock time after the previous one starts the count again.
        if (now - e.last > lockMs_)
            e.failures = 0;
        e.last = now;
        // Example with 5 attempts: failures 1 to 4 hold the answer back 0, 250, 500 and 750 ms.
        // The 5th locks the address for the lock time and adds no delay, and the count restarts
        // after the lock.
        if (++e.failures >= attempts_) {
            e.failures = 0;
            e.lockedUntil = now + lockMs_;
            return {};
        }
        return std::chrono::milliseconds(250 * (e.failures - 1));
    }
    void succeeded(const std::string& key) {
        std::lock_guard lock(mutex_);
        // A right password clears the address's history.
        entries_.erase(key);
    }

private:
    static constexpr std::size_t kMaxEntries = 100000;
    struct Entry {
        int failures = 0;
        long long last = 0;
        long long lockedUntil = 0;
    };
    void forgetOld(long long now) {
        // Keeps every entry that is still locked or that failed within the lock time.
        std::erase_if(entries_, [&](const auto& item) {
            return item.second.lockedUntil <= now && now - item.second.last > lockMs_;
        });
    }

    const int attempts_;
    const long long lockMs_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

constexpr std::string_view kFormCookie = "KorvalaForm";
constexpr const char* kFormExpired = "This form has expired. Please try again.";

bool validEmail(const std::string& email) {
    // Only checks for an '@', a length of at most 254 bytes, and no blanks or control bytes.
    if (email.empty() || email.size() > 254 || email.find('@') == std::string::npos)
        return false;
    for (char c : email) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

}  // namespace

// Member order matters: layout must exist before store opens its database, and store and
// conversions before context, which refers to both. The members with defaults below are built
// after server, with throttle taking its settings from options.
struct HttpService::Impl {
    ServiceOptions options;
    DataLayout layout;
    Store store;
    Conversions conversions;
    ServiceContext context;
    GuardedServer server;
    int port = -1;
    // Form tokens are keyed with this; a restart only makes open forms ask again.
    const std::string formSecret = randomHex(32);
    SignInThrottle throttle{options.signInAttempts, options.signInLock};
    // Unknown addresses take as long to refuse as wrong passwords.
    const std::string dummySalt = randomHex(16);
    // A hash of an unknown random password, compared against when the address has no account.
    const std::string dummyHash = passwordHash(randomHex(16), dummySalt);
    // Cookies get Secure only when the public URL is https.
    const bool secureCookies = originOf(options.publicUrl).rfind("https://", 0) == 0;
    std::vector<std::string> hosts;  // lower case

    // A parser memory limit of 0 in the options falls back to half of physical memory, or to no
    // limit when that cannot be found.
    explicit Impl(ServiceOptions o)
        : options(std::move(o)),
          layout(preparedLayout(options.data)),
          store(layout.database()),
          conversions(store, layout, options.parser,
                      ParserLimits{options.parserTimeout,
                                   options.parserMemory ? options.parserMemory : halfOfMemory()}),
          context{store, conversions, layout, {}},
          server(options.connections) {
        // Quotas are copied into the context that the service methods read.
        context.quota = {static_cast<long long>(options.accountQuota),
                         static_cast<long long>(options.accountQueue),
                         static_cast<long long>(options.storageQuota)};
        // The options are written to the Store's settings on every start; settings are left as
        // they are when the options are empty.
        if (!options.sessionServerHost.empty()) {
            store.setSetting("ConnectionServerAddress", options.sessionServerHost);
            store.setSetting("ConnectionServerPort", options.sessionServerPort);
        }
        if (!options.clientVersion.empty())
            store.setSetting("WinClientVersion", options.clientVersion);
        // Local names are always accepted, next to the bound host, the public URL's host and the
        // allowed hosts. refusal accepts any 127.x address on its own.
        hosts = {"localhost", "::1"};
        if (!isWildcard(options.host))
            hosts.push_back(lowered(options.host));
        if (const std::string origin = originOf(options.publicUrl); !origin.empty())
            hosts.push_back(hostOf(origin.substr(origin.find("://") + 3)));
        for (const std::string& host : options.allowedHosts)
            hosts.push_back(lowered(host));
        routes();
    }

    struct SignedIn {
        std::string email;
        std::string token;
    };
    // The session of a program's Bearer token or of the browser's cookie.
    std::optional<SignedIn> signedIn(const httplib::Request& req) {
        // A Bearer token takes precedence over the cookie. Tokens longer than 256 characters are
        // refused without a lookup. Only the SHA-256 of a token is looked up, with the idle and
        // lifetime limits passed in milliseconds.
        std::string token = bearerToken(req);
        if (token.empty())
            token = cookieValue(req, kSessionCookie);
        if (token.empty() || token.size() > 256)
            return std::nullopt;
        const auto email = store.useWebSession(
            sha256Hex(token), nowMs(),
            std::chrono::duration_cast<std::chrono::milliseconds>(options.sessionIdle).count(),
            std::chrono::duration_cast<std::chrono::milliseconds>(options.sessionLifetime).count());
        if (!email)
            return std::nullopt;
        return SignedIn{*email, token};
    }

    std::string cookie(std::string_view name, const std::string& value, const char* path,
                       const char* sameSite, long long maxAge) const {
        // Every cookie is HttpOnly and expires after maxAge seconds; a maxAge of 0 removes it.
        std::string text = std::string(name) + "=" + value + "; Path=" + path +
                           "; HttpOnly; SameSite=" + sameSite +
                           "; Max-Age=" + std::to_string(maxAge);
        if (secureCookies)
            text += "; Secure";
        return text;
    }
    std::string sessionCookie(const std::string& token, long long maxAge) const {
        return cookie(kSessionCookie, token, "/", "Lax", maxAge);
    }

    // The forms of a signed-in page carry a token bound to its session; the
    // sign-in form one bound to a random cookie of its own (a page of another
    // site can neither read nor set either).
    std::string sessionFormToken(const std::string& sessionToken) const {
        // Bound to the session's hash, so signing out or a new session makes the page's forms
        // stale.
        return hmacHex(formSecret, "session:" + sha256Hex(sessionToken));
    }
    std::string signInFormToken(const std::string& formCookie) const {
        return hmacHex(formSecret, "sign-in:" + formCookie);
    }
    static std::string formCookieOf(const httplib::Request& req) {
        const std::string value = cookieValue(req, kFormCookie);
        // Only a cookie of exactly 64 hex digits counts; anything else is treated as no cookie,
        // and signInPage sets a new one.
        const bool valid =
            value.size() == 64 && std::all_of(value.begin(), value.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c));
            });
        return valid ? value : std::string();
    }
    // The sign-in page, with a form cookie set when the browser has none.
    void signInPage(const httplib::Request& req, httplib::Response& res, int status,
                    std::string_view message) {
        // The form cookie is limited to the service's paths and sent with Strict, so only the
        // service's own pages post it.
        std::string formCookie = formCookieOf(req);
        if (formCookie.empty()) {
            formCookie = randomHex(32);
            res.set_header(
                "Set-Cookie",
                cookie(kFormCookie, formCookie, "/KorvalaServices/", "Strict",
                       std::chrono::duration_cast<std::chrono::seconds>(options.sessionLifetime)
                           .count()));
        }
        res.status = status;
        // A window opening a model by its link shows this page and learns
        // its account from it.
        const auto user = status == 200 && message.empty() ? signedIn(req) : std::nullopt;
        res.set_content(loginPage(message, signInFormToken(formCookie), user ? user->email : ""),
                        kHtmlType);
    }

    // Requests for a host name the service does not have (another site's
    // address resolved to this machine) and state-changing requests sent by a
    // page of another site are refused: the status and message, or nullopt.
    std::optional<std::pair<int, std::string>> refusal(const httplib::Request& req) const {
        const std::string authority = req.get_header_value("Host");
        const std::string host = hostOf(authority);
        const bool known = host.rfind("127.", 0) == 0 ||
                           std::find(hosts.begin(), hosts.end(), host) != hosts.end();
        if (!known)
            return std::pair{421, std::string(reason(421))};
        // Reading requests, and requests without an Origin header, pass the origin check.
        if (req.method == "GET" || req.method == "HEAD" || !req.has_header("Origin"))
            return std::nullopt;
        const std::string origin = lowered(req.get_header_value("Origin"));
        const std::size_t scheme = origin.find("://");
        const bool same =
            (scheme != std::string::npos && origin.substr(scheme + 3) == lowered(authority) &&
             (origin.rfind("http://", 0) == 0 || origin.rfind("https://", 0) == 0)) ||
            (!options.publicUrl.empty() && origin == originOf(options.publicUrl));
        if (!same)
            return std::pair{403, std::string("request from another site")};
        return std::nullopt;
    }

    template <class Body>
    void guarded(httplib::Response& res, Body&& body) {
        // A ServiceError becomes its own status and message. Any other exception is logged and
        // answered with a bare 500, so its text is not sent to the client.
        try {
            body();
        } catch (const ServiceError& e) {
            fail(res, e.status(), e.what());
        } catch (const std::exception& e) {
            platform::trace(std::string("korvala-service: ") + e.what());
            fail(res, 500, reason(500));
        }
    }

    // The account of a service call; nullopt after answering 401 (the body
    // is dropped then).
    std::optional<std::string> caller(const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
        // On success the body is left unread for the handler. On failure it is drained first, so
        // the connection can carry the next request.
        if (auto user = signedIn(req))
            return user->email;
        dropBody(req, reader);
        res.set_header("WWW-Authenticate", "Bearer");
        fail(res, 401, reason(401));
        return std::nullopt;
    }

    enum class PasswordCheck { Right, Wrong, Locked };
    // Checks a sign-in with the throttle: the same work and answer whether
    // or not the address has an account. lockedMs tells how long a Locked
    // address stays refused.
    PasswordCheck checkPassword(const std::string& email, const std::string& password,
                                std::optional<AccountRow>& account, long long& lockedMs) {
        // The throttle key is the lowered address, so different spellings of one address share one
        // count. The account lookup gets the address as typed.
        const std::string key = lowered(email);
        if ((lockedMs = throttle.lockedFor(key, nowMs())) > 0)
            return PasswordCheck::Locked;
        account = store.account(email);
        // Without an account the same hash is worked out, so that the time
        // taken tells nothing either.
        const bool right = sameText(passwordHash(password, account ? account->salt : dummySalt),
                                    account ? account->hash : dummyHash) &&
                           account;
        if (!right) {
            // The delay holds this worker thread, so the answer arrives late whether or not the
            // address has an account.
            std::this_thread::sleep_for(throttle.failed(key, nowMs()));
            return PasswordCheck::Wrong;
        }
        throttle.succeeded(key);
        return PasswordCheck::Right;
    }
    // A new session of the account; answers its token.
    std::string newSession(const AccountRow& account) {
        // The Store keeps only the SHA-256 of the token; the token itself is given to the client
        // once.
        const std::string token = randomHex(32);
        store.addWebSession(sha256Hex(token), account.id, nowMs());
        return token;
    }

    // Reads a form's small body and hands its fields to handle, guarded.
    template <class Handle>
    void formRequest(const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader, Handle&& handle) {
        std::string body;
        // Form posts are limited to 64 KiB.
        if (!readSmallBody(req, res, reader, 64 * 1024, body))
            return;
        guarded(res, [&] {
            cloud::ServiceRecord form = formFields(body);
            handle(form);
        });
    }

    // False after answering a refused request (see refusal), whose body is dropped.
    bool admitted(const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& reader) {
        // Refused requests get their body drained before the answer.
        const auto refused = refusal(req);
        if (!refused)
            return true;
        dropBody(req, reader);
        fail(res, refused->first, refused->second);
        return false;
    }

    void routes();
    void upload(const std::string& account, const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& reader);
    void login(const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader& reader);
    void tokenSignIn(const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader);
    void share(const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader& reader);
};

void HttpService::Impl::routes() {
    // The library's own cap is the larger of the upload limit and the screenshot limit; each route
    // then applies its own limit through readBody.
    server.set_payload_max_length(std::max(options.maxUpload, kMaxScreenshot));
    // Up to 1000 requests per connection; GuardedServer ends a connection sooner when a request
    // breaks a limit.
    server.set_keep_alive_max_count(1000);
    server.set_read_timeout(options.readTimeout);
    server.set_write_timeout(std::chrono::seconds(10));

    // Checks run in a fixed order: host and origin, then sign-in, then reading the body.
    // matches[1] is the method name after the last '/'.
    server.Post(R"(/KorvalaServices/InvokeService\.aspx/([^/]*))",
                [this](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
                    if (!admitted(req, res, reader))
                        return;
                    const auto account = caller(req, res, reader);
                    if (!account)
                        return;
                    std::string body;
                    if (!readSmallBody(req, res, reader, kMaxRequestBody, body))
                        return;
                    guarded(res, [&] {
                        res.set_content(invokeMethod(context, *account, req.matches[1].str(), body),
                                        kTextType);
                    });
                });

    server.Post(R"(/KorvalaServices/GetModel\.aspx)", [this](const httplib::Request& req,
                                                             httplib::Response& res,
                                                             const httplib::ContentReader& reader) {
        if (!admitted(req, res, reader))
            return;
        const auto account = caller(req, res, reader);
        if (!account)
            return;
        std::string body;
        if (!readSmallBody(req, res, reader, kMaxRequestBody, body))
            return;
        guarded(res, [&] {
            // modelStreamFile decides from the account and the body which stream may be read, and
            // its checks come before any file is opened.
            const fs::path path = modelStreamFile(context, *account, body);
            // Held by a shared_ptr so the stream outlives this handler while the provider is still
            // sending.
            auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
            std::error_code ec;
            const auto size = fs::file_size(path, ec);
            if (!*file || ec)
                throw ServiceError(404, "the model's stream is missing");
            res.set_header("X-BlobSize", std::to_string(size));
            res.set_content_provider(
                size, "application/octet-stream",
                [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    char buffer[65536];
                    file->seekg(static_cast<std::streamoff>(offset));
                    file->read(buffer,
                               static_cast<std::streamsize>(std::min(length, sizeof buffer)));
                    const auto n = file->gcount();
                    if (n <= 0)
                        return false;
                    return sink.write(buffer, static_cast<std::size_t>(n));
                });
        });
    });

    server.Post(R"(/KorvalaServices/UploadStep\.aspx)",
                [this](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
                    if (!admitted(req, res, reader))
                        return;
                    if (const auto account = caller(req, res, reader))
                        upload(*account, req, res, reader);
                });

    server.Post(R"(/KorvalaServices/UploadScreenshot\.aspx)",
                [this](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
                    // Screenshots may be up to 8 MiB, read whole into memory.
                    if (!admitted(req, res, reader) || !caller(req, res, reader))
                        return;
                    std::string body;
                    if (!readSmallBody(req, res, reader, kMaxScreenshot, body))
                        return;
                    guarded(res,
                            [&] { res.set_content(acceptScreenshot(context, body), kTextType); });
                });

    server.Get(R"(/KorvalaServices/Screenshot\.aspx)",
               [this](const httplib::Request& req, httplib::Response& res) {
                   guarded(res, [&] {
                       // The id is passed as text to screenshotFile, which picks the path or
                       // throws a ServiceError.
                       const fs::path path = screenshotFile(context, req.get_param_value("id"));
                       std::ifstream in(path, std::ios::binary);
                       if (!in)
                           throw ServiceError(404, "the screenshot's file is missing");
                       std::string data((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
                       res.set_content(data, "image/jpeg");
                   });
               });

    server.Get(R"(/KorvalaServices/Login\.aspx)",
               [this](const httplib::Request& req, httplib::Response& res) {
                   // A GET only shows the page, with a form cookie set when needed.
                   guarded(res, [&] { signInPage(req, res, 200, ""); });
               });
    server.Post(R"(/KorvalaServices/Login\.aspx)",
                [this](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
                    if (admitted(req, res, reader))
                        login(req, res, reader);
                });

    server.Post(R"(/KorvalaServices/SignIn\.aspx)",
                [this](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
                    if (admitted(req, res, reader))
                        tokenSignIn(req, res, reader);
                });

    server.Get(R"(/KorvalaServices/Dashboard\.aspx)",
               [this](const httplib::Request& req, httplib::Response& res) {
                   guarded(res, [&] {
                       const auto user = signedIn(req);
                       if (!user) {
                           // Without a session, the browser is sent to the sign-in page.
                           res.set_redirect("/KorvalaServices/Login.aspx");
                           return;
                       }
                       res.set_content(dashboardPage(user->email, store.modelsOwnedBy(user->email),
                                                     store.modelsSharedWith(user->email),
                                                     sessionFormToken(user->token)),
                                       kHtmlType);
                   });
               });
    server.Post(R"(/KorvalaServices/Dashboard\.aspx)",
                [this](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
                    if (admitted(req, res, reader))
                        share(req, res, reader);
                });

    server.Get(R"(/KorvalaServices/CommentsOfModel\.aspx)", [this](const httplib::Request& req,
                                                                   httplib::Response& res) {
        guarded(res, [&] {
            // An id that is missing or does not parse is treated as an unknown model and gets 404.
            const auto id = platform::parseInteger(req.get_param_value("id"));
            const auto model = id ? store.model(*id) : std::nullopt;
            if (!model)
                throw ServiceError(404, "unknown model");
            const auto user = signedIn(req);
            // 401 when nobody is signed in, 403 when the account may not see the model.
            if (!user || !canSee(store, *model, user->email)) {
                res.status = user ? 403 : 401;
                res.set_content(messagePage("Not available",
                                            "Sign in with an account this model is shared with."),
                                kHtmlType);
                return;
            }
            res.set_content(commentsPage(*model, store.annotationsOf(model->id, std::nullopt)),
                            kHtmlType);
        });
    });

    // The same welcome page is served on each of these three paths.
    for (const char* path :
         {"/WelcomeTutorial.aspx", "/KorvalaServices/WelcomeTutorial.aspx", "/"}) {
        server.Get(path, [](const httplib::Request&, httplib::Response& res) {
            res.set_content(welcomePage(), kHtmlType);
        });
    }

    // Paths that only take POST.
    server.Get(
        R"(/KorvalaServices/(InvokeService\.aspx/.*|GetModel\.aspx|UploadStep\.aspx|UploadScreenshot\.aspx|SignIn\.aspx))",
        [](const httplib::Request&, httplib::Response& res) {
            // Answers a GET on a POST-only path with 405 and the allowed method.
            res.set_header("Allow", "POST");
            fail(res, 405, "use POST");
        });
    // Anything else: its body is dropped unread.
    const auto refuse = [](int status) {
        // Refused requests are drained first, so the connection can go on with the next one.
        return [status](const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader) {
            dropBody(req, reader);
            fail(res, status, reason(status));
        };
    };
    const auto unknown = refuse(404);
    const auto notAllowed = refuse(405);
    // Catch-all patterns, registered after the specific routes so those are tried first.
    server.Post(".*", unknown);
    server.Put(".*", notAllowed);
    server.Patch(".*", notAllowed);
    server.Delete(".*", notAllowed);

    server.set_pre_routing_handler(
        [this](const httplib::Request& constReq, httplib::Response& res) {
            // A refused request is answered here, but a POST with a body in its
            // handler, which drops the body first (see admitted).
            if (constReq.method != "POST" || !announcesLength(constReq)) {
                if (const auto refused = refusal(constReq)) {
                    fail(res, refused->first, refused->second);
                    return httplib::Server::HandlerResponse::Handled;
                }
            }
            // The request object is the server's own, not a constant; see kBodyEncoding.
            auto& req = const_cast<httplib::Request&>(constReq);
            // A client-sent header of this name is removed first, so only a moved Content-Encoding
            // can set it. The library therefore never inflates the body itself.
            req.headers.erase(kBodyEncoding);
            const auto encoding = req.headers.find("Content-Encoding");
            if (encoding != req.headers.end()) {
                req.headers.emplace(kBodyEncoding, encoding->second);
                req.headers.erase(encoding);
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
    server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        // No page of the service is shown inside another site's.
        if (res.get_header_value("Content-Type").rfind("text/html", 0) == 0) {
            res.set_header("Content-Security-Policy", "frame-ancestors 'none'");
            res.set_header("X-Frame-Options", "DENY");
        }
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // Fills in a text answer only when the handler left the body empty.
        if (res.body.empty())
            fail(res, res.status, reason(res.status));
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                    std::exception_ptr) { fail(res, 500, reason(500)); });
}

// Runs in this order: a length must be announced, the body may only be gzip or unencoded, and the
// claim and account room are checked before any byte is read. The body is then streamed into a
// temporary file under uploads while its fingerprint is computed. acceptUpload takes the file from
// there, and any copy still left is removed.
void HttpService::Impl::upload(const std::string& account, const httplib::Request& req,
                               httplib::Response& res, const httplib::ContentReader& reader) {
    if (!announcesLength(req)) {
        fail(res, 411, reason(411));
        return;
    }
    const std::string encoding = req.get_header_value(kBodyEncoding);
    // A refused upload is drained before the answer, so the connection can go on.
    if (!encoding.empty() && encoding != "gzip") {
        dropBody(req, reader);
        fail(res, 415, "the upload must be gzip-compressed");
        return;
    }
    UploadClaim claim;
    try {
        claim = checkUploadHeaders(account, req.get_header_value("X-ClaimEmail"),
                                   req.get_header_value("X-FileName"),
                                   req.get_header_value("X-Fingerprint"));
        checkUploadRoom(context, claim.email);
    } catch (const ServiceError& e) {
        dropBody(req, reader);
        fail(res, e.status(), e.what());
        return;
    }
    // A random name keeps uploads that arrive at the same time from writing to the same file.
    const fs::path received = layout.uploads() / ("receiving-" + randomHex(8));
    std::ofstream out(received, std::ios::binary);
    if (!out) {
        dropBody(req, reader);
        fail(res, 500, "cannot store the upload");
        return;
    }
    // The fingerprint names the content for every later user of it, so it is
    // taken from the bytes themselves, never from the client's word alone.
    cloud::FingerprintDigest digest;
    const BodyRead read =
        readBody(req, reader, options.maxUpload, [&](const char* data, std::size_t n) {
            out.write(data, static_cast<std::streamsize>(n));
            // A failed write or digest update stops the read, which then counts as Broken and is
            // answered 400.
            return static_cast<bool>(out) && digest.update(data, n);
        });
    out.close();
    std::error_code ec;
    // Any incomplete read or failed write removes the partial file.
    if (read != BodyRead::Complete || !out) {
        fs::remove(received, ec);
        if (read == BodyRead::TooLarge) {
            fail(res, 413, "upload larger than " + std::to_string(options.maxUpload) + " bytes");
        } else if (read == BodyRead::Inflates) {
            fail(res, 413, inflatesMessage("upload"));
        } else {
            fail(res, 400, "upload truncated or not valid gzip");
        }
        return;
    }
    const std::string fingerprint = digest.finish();
    guarded(res, [&] {
        res.set_content(acceptUpload(context, claim, fingerprint, received), kTextType);
    });
    fs::remove(received, ec);  // left only when the upload was refused
}

void HttpService::Impl::login(const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
    // Sign-out and sign-in need form tokens of different kinds: the session's token, or the form
    // cookie's.
    formRequest(req, res, reader, [&](cloud::ServiceRecord& form) {
        const std::string action = form["Action"];
        const std::string formToken = form[std::string(kFormTokenField)];
        if (action == "SignOut") {
            const std::string token = cookieValue(req, kSessionCookie);
            // A session cookie without a valid form token is refused. Without a session cookie,
            // sign-out just clears the cookie.
            if (!token.empty()) {
                if (!sameText(formToken, sessionFormToken(token))) {
                    signInPage(req, res, 403, kFormExpired);
                    return;
                }
                store.removeWebSession(sha256Hex(token));
            }
            res.set_header("Set-Cookie", sessionCookie("", 0));
            signInPage(req, res, 200, "You are signed out.");
            return;
        }
        const std::string formCookie = formCookieOf(req);
        // Signing in or registering needs the form cookie and the token derived from it.
        if (formCookie.empty() || !sameText(formToken, signInFormToken(formCookie))) {
            signInPage(req, res, 403, kFormExpired);
            return;
        }
        const std::string email = form["Email"];
        const std::string password = form["Password"];
        if (!validEmail(email) || password.empty() || password.size() > 1024) {
            signInPage(req, res, 400, "Enter your e-mail address and password.");
            return;
        }
        // Checked before registering too, so a locked address can neither register nor sign in.
        if (const long long locked = throttle.lockedFor(lowered(email), nowMs())) {
            res.set_header("Retry-After", std::to_string((locked + 999) / 1000));
            signInPage(req, res, 429, "Too many failed sign-ins. Try again later.");
            return;
        }
        // Registering adds the account and then goes on to sign in with the same password. An
        // address already registered gets 409.
        if (action == "Register") {
            if (password.size() < 8) {
                signInPage(req, res, 400, "Choose a password of at least 8 characters.");
                return;
            }
            const std::string salt = randomHex(16);
            if (!store.addAccount(email, salt, passwordHash(password, salt))) {
                signInPage(req, res, 409, "That e-mail address already has an account.");
                return;
            }
        }
        std::optional<AccountRow> account;
        long long locked = 0;
        switch (checkPassword(email, password, account, locked)) {
            case PasswordCheck::Locked:
                res.set_header("Retry-After", std::to_string((locked + 999) / 1000));
                signInPage(req, res, 429, "Too many failed sign-ins. Try again later.");
                return;
            case PasswordCheck::Wrong:
                signInPage(req, res, 401, "Wrong e-mail address or password.");
                return;
            case PasswordCheck::Right:
                break;
        }
        // checkPassword returned Right, so account holds the row.
        const std::string token = newSession(*account);
        res.set_header(
            "Set-Cookie",
            sessionCookie(
                token,
                std::chrono::duration_cast<std::chrono::seconds>(options.sessionLifetime).count()));
        res.set_content(signedInPage(account->email, sessionFormToken(token)), kHtmlType);
    });
}

// Programs without a browser sign in here for a token they send as
// "Authorization: Bearer TOKEN"; "Action=SignOut" with that header ends it.
void HttpService::Impl::tokenSignIn(const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
    formRequest(req, res, reader, [&](cloud::ServiceRecord& form) {
        // Always answers OK, whether or not the token named a session.
        if (form["Action"] == "SignOut") {
            const std::string token = bearerToken(req);
            if (!token.empty())
                store.removeWebSession(sha256Hex(token));
            res.set_content(cloud::AnswerWriter().field("Result", "OK").endRecord().take(),
                            kTextType);
            return;
        }
        const std::string email = form["Email"];
        const std::string password = form["Password"];
        // Errors thrown here become plain-text answers through guarded.
        if (!validEmail(email) || password.empty() || password.size() > 1024)
            throw ServiceError(400, "Email and Password are required");
        std::optional<AccountRow> account;
        long long locked = 0;
        switch (checkPassword(email, password, account, locked)) {
            case PasswordCheck::Locked:
                res.set_header("Retry-After", std::to_string((locked + 999) / 1000));
                throw ServiceError(429, "too many failed sign-ins; try again later");
            case PasswordCheck::Wrong:
                throw ServiceError(401, "wrong e-mail address or password");
            case PasswordCheck::Right:
                break;
        }
        res.set_content(cloud::AnswerWriter()
                            .field("Token", newSession(*account))
                            .field("Email", account->email)
                            .endRecord()
                            .take(),
                        kTextType);
    });
}

// The dashboard's Share form: the owner names another account by its
// e-mail address. The answer is the same whether or not the address has an
// account, so the form tells nobody which addresses do.
void HttpService::Impl::share(const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
    const auto user = signedIn(req);
    // Without a session, the body is drained and the browser is sent to sign in.
    if (!user) {
        dropBody(req, reader);
        res.set_redirect("/KorvalaServices/Login.aspx");
        return;
    }
    formRequest(req, res, reader, [&](cloud::ServiceRecord& form) {
        const auto page = [&](int status, std::string_view message) {
            res.status = status;
            res.set_content(dashboardPage(user->email, store.modelsOwnedBy(user->email),
                                          store.modelsSharedWith(user->email),
                                          sessionFormToken(user->token), message),
                            kHtmlType);
        };
        // A token from another session or from before a restart gets the expired-form message.
        if (!sameText(form[std::string(kFormTokenField)], sessionFormToken(user->token))) {
            page(403, kFormExpired);
            return;
        }
        const auto id = platform::parseInteger(form["ModelID"]);
        const auto model = id ? store.model(*id) : std::nullopt;
        // An unknown model and another owner's model get the same 403.
        if (form["Action"] != "Share" || !model || !sameAccount(model->owner, user->email)) {
            page(403, "Only the owner of a model can share it.");
            return;
        }
        const std::string email = form["Email"];
        if (!validEmail(email) || email.size() > 254) {
            page(400, "Enter the e-mail address of the account to share with.");
            return;
        }
        // Sharing with oneself records nothing but gives the same answer.
        if (!sameAccount(email, user->email))
            store.addShare(model->id, email);
        page(200, "Model \"" + model->name + "\" is shared with " + email +
                      ". If the address has no account yet, it sees the model once it has one.");
    });
}

HttpService::HttpService(ServiceOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpService::~HttpService() {
    stop();
}

// Port 0 lets the system choose a free port. Returns the bound port, or -1 when binding fails.
int HttpService::bind() {
    auto& i = *impl_;
    if (i.options.port == 0) {
        i.port = i.server.bind_to_any_port(i.options.host);
    } else {
        i.port = i.server.bind_to_port(i.options.host, i.options.port) ? i.options.port : -1;
    }
    if (i.port > 0)
        i.server.widenBacklog();
    if (i.port > 0)
        i.context.baseUrl = "http://" + i.options.host + ":" + std::to_string(i.port);
    return i.port;
}

bool HttpService::run() {
    // Conversions start before serving, and listen_after_bind blocks until the server stops.
    impl_->conversions.start();
    return impl_->server.listen_after_bind();
}

void HttpService::stop() {
    // The server stops first so no new jobs arrive. Conversions then ends the parser and joins its
    // worker.
    impl_->server.stop();
    impl_->conversions.stop();
}

}  // namespace korvala::service
