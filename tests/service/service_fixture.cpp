/*
 * Starts the korvala-service binary as a child process on a loopback port and gives tests HTTP
 * helpers to talk to it. The constructor launches the process on a data folder and reads the real
 * port from its first output line. Every request after that builds a fresh httplib client on
 * port_. post signs a request in by adding a bearer token, cached per lower-cased e-mail in
 * tokens_, after registering and signing the account in through the sign-in form the first time.
 * exchangeRaw and statusesOnOneConnection skip httplib and use a raw socket. The free functions
 * build form bodies, gzip data and pull form tokens and cookies out of replies.
 */
#include "tests/service/service_fixture.h"

#include <poll.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/socket.h"

namespace korvala::test {

namespace {

// A failed result, such as a refused connection or a timeout, gives status 0 with an empty body
// and empty headers, which callers read as "no answer".
Reply toReply(const httplib::Result& result) {
    Reply reply;
    if (!result)
        return reply;
    reply.status = result->status;
    reply.body = result->body;
    reply.headers = result->headers;
    return reply;
}

}  // namespace

std::string Reply::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

// An empty path makes the other constructor use a "data" folder inside this fixture's own scratch
// folder.
ServiceProcess::ServiceProcess(const std::vector<std::string>& extraArguments)
    : ServiceProcess(extraArguments, {}) {}

ServiceProcess::ServiceProcess(const std::vector<std::string>& extraArguments,
                               const std::filesystem::path& data)
    : data_(data.empty() ? scratch_.path() / "data" : data) {
    // Port 0 lets the system pick a free port, and the service reports the one it got on its first
    // output line.
    std::vector<std::string> args = {
        KORVALA_SERVICE_BINARY, "--data", dataFolder().string(), "--listen", "127.0.0.1:0",
        "--read-timeout",       "1000"};
    args.insert(args.end(), extraArguments.begin(), extraArguments.end());
    process_ = std::make_unique<ChildProcess>(args, true);
    const std::string& line = process_->firstLine();
    const std::string prefix = "listening on 127.0.0.1:";
    // rfind at position 0 tests whether the line starts with the prefix. The destructor does not
    // run when a constructor throws, so the child is stopped here before the throw.
    if (line.rfind(prefix, 0) != 0) {
        stop();
        throw std::runtime_error("korvala-service did not start: " + line);
    }
    port_ = std::stoi(line.substr(prefix.size()));
}

ServiceProcess::~ServiceProcess() {
    stop();
}

bool ServiceProcess::running() {
    return process_->running();
}

int ServiceProcess::stop() {
    return process_->stop();
}

void ServiceProcess::kill() {
    process_->kill();
}

Reply ServiceProcess::post(const std::string& path, const std::string& body,
                           const httplib::Headers& headers, const std::string& contentType) {
    // Requests that already carry credentials, or that go to the sign-in pages, are sent
    // unchanged. anonymous() works by adding an empty Authorization header, which lands here.
    // Because postSignInForm always passes a Cookie header, tokenFor never recurses back through
    // this path.
    if (headers.count("Authorization") || headers.count("Cookie") ||
        path.find("/Login.aspx") != std::string::npos ||
        path.find("/SignIn.aspx") != std::string::npos)
        return rawPost(path, body, headers, contentType);
    // current_ persists across calls, so a later request that names no account is signed in as the
    // last account named. When both Email and UserEmail are filled, UserEmail wins because it is
    // checked second.
    if (headers.count("X-ClaimEmail")) {
        current_ = cloud::decodeComponent(headers.find("X-ClaimEmail")->second);
    } else {
        cloud::ServiceRecord fields = cloud::parseFields(body);
        for (const char* key : {"Email", "UserEmail"}) {
            if (!fields[key].empty())
                current_ = fields[key];
        }
    }
    httplib::Headers signedIn = headers;
    // An empty token, meaning the sign-in was refused, sends the request unsigned rather than
    // failing.
    if (const std::string token = tokenFor(current_); !token.empty())
        signedIn.emplace("Authorization", "Bearer " + token);
    return rawPost(path, body, signedIn, contentType);
}

std::string ServiceProcess::tokenFor(const std::string& email) {
    std::string key = email;
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const auto it = tokens_.find(key); it != tokens_.end())
        return it->second;
    // Registered unless the account is there already; the sign-in says which.
    postSignInForm({{"Action", "Register"}, {"Email", email}, {"Password", passwordOf(email)}});
    const std::string token = signIn(email, passwordOf(email));
    // A refused sign-in (a connection cap, a throttle) is tried again next time.
    if (!token.empty())
        tokens_[key] = token;
    return token;
}

// Goes through rawPost, so no bearer token is added. A non-200 status or an answer with no records
// gives an empty token.
std::string ServiceProcess::signIn(const std::string& email, const std::string& password) {
    const Reply reply =
        rawPost("/KorvalaServices/SignIn.aspx", body({{"Email", email}, {"Password", password}}),
                {}, "application/x-www-form-urlencoded");
    if (reply.status != 200)
        return {};
    cloud::ServiceRecords records = cloud::parseAnswer(reply.body);
    return records.empty() ? "" : cloud::recordValue(records[0], "Token");
}

// Without an owner password, tokenFor first makes sure the account exists with passwordOf(owner).
// The form sign-in then gives the KorvalaSession cookie. The dashboard page must be fetched before
// the Share post, because the post needs that page's form token.
Reply ServiceProcess::share(const std::string& owner, long long modelId, const std::string& with,
                            const std::string& ownerPassword) {
    if (ownerPassword.empty())
        tokenFor(owner);  // the account exists
    const Reply signedIn =
        postSignInForm({{"Email", owner},
                        {"Password", ownerPassword.empty() ? passwordOf(owner) : ownerPassword}});
    const std::string cookie = cookieSet(signedIn, "KorvalaSession");
    const Reply dashboard = get("/KorvalaServices/Dashboard.aspx", {{"Cookie", cookie}});
    return post("/KorvalaServices/Dashboard.aspx",
                body({{"Action", "Share"},
                      {"ModelID", std::to_string(modelId)},
                      {"Email", with},
                      {"FormToken", formTokenIn(dashboard.body)}}),
                {{"Cookie", cookie}}, "application/x-www-form-urlencoded");
}

// A new client per call means no connection is reused, so after a kill each request fails on its
// own and returns status 0.
Reply ServiceProcess::rawPost(const std::string& path, const std::string& body,
                              const httplib::Headers& headers, const std::string& contentType) {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(30));
    return toReply(client.Post(path.c_str(), headers, body, contentType.c_str()));
}

Reply ServiceProcess::get(const std::string& path, const httplib::Headers& headers) {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(30));
    return toReply(client.Get(path.c_str(), headers));
}

// Unsigned. Any method other than PUT, DELETE, PATCH or GET is sent as a POST, and for GET the
// body is dropped.
Reply ServiceProcess::send(const std::string& method, const std::string& path,
                           const std::string& body) {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(30));
    if (method == "PUT")
        return toReply(client.Put(path.c_str(), body, "text/plain"));
    if (method == "DELETE")
        return toReply(client.Delete(path.c_str(), body, "text/plain"));
    if (method == "PATCH")
        return toReply(client.Patch(path.c_str(), body, "text/plain"));
    if (method == "GET")
        return toReply(client.Get(path.c_str()));
    return toReply(client.Post(path.c_str(), body, "text/plain"));
}

// The sign-in page is fetched first to get both its form token and its KorvalaForm cookie. The
// token is appended after the caller's fields.
Reply ServiceProcess::postSignInForm(
    const std::vector<std::pair<std::string, std::string>>& fields) {
    const Reply page = get("/KorvalaServices/Login.aspx");
    std::vector<std::pair<std::string, std::string>> all = fields;
    all.emplace_back("FormToken", formTokenIn(page.body));
    return post("/KorvalaServices/Login.aspx", body(all),
                {{"Cookie", cookieSet(page, "KorvalaForm")}}, "application/x-www-form-urlencoded");
}

// Goes through post, so the request is signed in by the same account rules.
Reply ServiceProcess::invokeRaw(const std::string& method, const std::string& body,
                                const httplib::Headers& headers) {
    return post("/KorvalaServices/InvokeService.aspx/" + method, body, headers);
}

// A status of 0 (no answer) also throws, with an empty body in the message.
cloud::ServiceRecords ServiceProcess::invoke(const std::string& method, const std::string& body) {
    const Reply reply = invokeRaw(method, body);
    if (reply.status != 200) {
        throw std::runtime_error(method + " answered " + std::to_string(reply.status) + ": " +
                                 reply.body);
    }
    return cloud::parseAnswer(reply.body);
}

// Returns whatever arrived before the service closed the connection, a read failed or the deadline
// passed. Returns empty when the connect or the send fails.
std::string ServiceProcess::exchangeRaw(const std::string& bytes, int timeoutMs) {
    platform::Socket socket =
        platform::connectTcp("127.0.0.1", static_cast<std::uint16_t>(port_), 5000);
    if (!socket.valid() || !socket.sendAll(bytes))
        return {};
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // Polling in 50 ms slices lets the loop re-check the deadline even when nothing arrives.
        pollfd p{socket.fd(), POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(socket.fd(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
}

std::vector<int> ServiceProcess::statusesOnOneConnection(const std::vector<std::string>& requests) {
    std::vector<int> statuses;
    platform::Socket socket =
        platform::connectTcp("127.0.0.1", static_cast<std::uint16_t>(port_), 5000);
    // pending outlives each request, so any bytes of the next response read along with the current
    // one are kept for it.
    std::string pending;
    for (const std::string& request : requests) {
        // Once the socket is invalid or a send fails, this request and every later one is recorded
        // as 0.
        if (!socket.valid() || !socket.sendAll(request)) {
            statuses.push_back(0);
            continue;
        }
        // One response: its headers, then Content-Length bytes.
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::size_t headerEnd = pending.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                // Only a "Content-Length: " with exactly this spelling before the blank line
                // counts; otherwise the body is taken as empty. 16 is the length of that text.
                const std::size_t at = pending.find("Content-Length: ");
                const std::size_t length = at < headerEnd ? std::stoul(pending.substr(at + 16)) : 0;
                // For example, headerEnd 60 and length 12 need 76 bytes buffered before the
                // response is complete.
                if (pending.size() >= headerEnd + 4 + length) {
                    // Characters 9 to 11 of "HTTP/1.1 200 OK" are "200".
                    status = std::stoi(pending.substr(9, 3));
                    pending.erase(0, headerEnd + 4 + length);
                    break;
                }
            }
            pollfd p{socket.fd(), POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(socket.fd(), buffer, sizeof buffer);
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(n));
        }
        // Stays 0 when the deadline passes or the connection closes before a whole response
        // arrives.
        statuses.push_back(status);
    }
    return statuses;
}

std::string body(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::ostringstream out;
    bool first = true;
    for (const auto& [key, value] : fields) {
        // The last argument is false only for the first field, so no separator goes before it.
        cloud::addField(out, key, value, !first);
        first = false;
    }
    return out.str();
}

std::string gzipped(const std::string& data) {
    z_stream z{};
    // 15 + 16 window bits makes zlib write a gzip wrapper instead of a zlib one.
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound plus 64 spare bytes for the gzip header and trailer lets one Z_FINISH call
    // finish the whole stream.
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // Any result other than Z_STREAM_END means the stream did not finish in the buffer.
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

std::string formTokenIn(const std::string& page) {
    const std::string marker = "name=\"FormToken\" value=\"";
    const std::size_t start = page.find(marker);
    if (start == std::string::npos)
        return {};
    const std::size_t from = start + marker.size();
    // With no closing quote, find gives npos and substr clamps, so the rest of the page is
    // returned.
    return page.substr(from, page.find('"', from) - from);
}

std::string cookieSet(const Reply& reply, const std::string& name) {
    const auto [begin, end] = reply.headers.equal_range("Set-Cookie");
    for (auto it = begin; it != end; ++it) {
        // Matching "name=" at the start skips cookies whose names only begin with the same
        // letters. For example, "KorvalaSession=abc; Path=/" gives "KorvalaSession=abc".
        if (it->second.rfind(name + "=", 0) == 0)
            return it->second.substr(0, it->second.find(';'));
    }
    return {};
}

}  // namespace korvala::test
