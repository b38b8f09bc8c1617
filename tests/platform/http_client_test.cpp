// HTTP requests against a real server on loopback.
#include <gtest/gtest.h>

#include "platform/http/http_client.h"
#include "tests/platform/loopback_http_server.h"
#include "tests/platform/scratch.h"

namespace korvala::platform::http {
namespace {

using test::HttpExchange;
using test::HttpReply;
using test::LoopbackHttpServer;

// Address of a test server on the IPv4 loopback.
Endpoint local(const LoopbackHttpServer& server) {
    return {"127.0.0.1", server.port()};
}

// Short connect and idle time-outs, so that a failing test ends within seconds instead of hanging.
Request shortRequest(std::string path, std::string body = {}) {
    Request r;
    r.path = std::move(path);
    r.body = std::move(body);
    r.connectTimeout = std::chrono::milliseconds(2000);
    r.idleTimeout = std::chrono::milliseconds(3000);
    return r;
}

// The server records each request it receives with header names lower-cased, which is why the
// check below looks up content-type.
TEST(HttpClient, PostSendsPathHeadersAndBodyAndReadsTheAnswer) {
    LoopbackHttpServer server([](const HttpExchange&, HttpReply& reply) {
        reply.headers = {"X-BlobSize: 12"};
        reply.body = "a=1&b=2###";
    });
    Request request = shortRequest("/KorvalaServices/InvokeService.aspx/getSettings", "k=v&x=y");
    request.headers = {"Content-Type: text/plain; charset=utf-8"};
    Response response = post(local(server), request);
    ASSERT_TRUE(response.transferred) << response.error;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "a=1&b=2###");
    // headerLineValue reads the value from the raw header block kept on the response.
    EXPECT_EQ(headerLineValue(response.rawHeaders, "X-BlobSize"), "12");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/KorvalaServices/InvokeService.aspx/getSettings");
    EXPECT_EQ(requests[0].body, "k=v&x=y");
    EXPECT_EQ(requests[0].headers["content-type"], "text/plain; charset=utf-8");
}

// A 404 still counts as transferred, because transferred only says that an answer came back; the
// caller decides what the status means.
TEST(HttpClient, StatusIsReportedWithoutJudgingIt) {
    LoopbackHttpServer server([](const HttpExchange&, HttpReply& reply) {
        reply.status = 404;
        reply.body = "not here";
    });
    Response response = post(local(server), shortRequest("/x"));
    EXPECT_TRUE(response.transferred);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "not here");
}

// The port is taken from a server that is destroyed at once, so nothing listens there when the
// client connects.
TEST(HttpClient, RefusedConnectionIsAFailureWithText) {
    int port;
    {
        LoopbackHttpServer server([](const HttpExchange&, HttpReply&) {});
        port = server.port();
    }
    Response response = post({"127.0.0.1", port}, shortRequest("/x"));
    EXPECT_FALSE(response.transferred);
    EXPECT_EQ(response.status, 0);
    EXPECT_FALSE(response.error.empty());
}

// The handler sleeps 2.5 s while the client waits at most 1 s for data, so the idle time-out fires
// before the reply.
TEST(HttpClient, SilentServerTimesOut) {
    LoopbackHttpServer server([](const HttpExchange&, HttpReply& reply) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        reply.body = "too late";
    });
    Request request = shortRequest("/slow");
    request.idleTimeout = std::chrono::milliseconds(1000);
    // Without the time-out the answer would arrive, late but whole.
    Response response = post(local(server), request);
    EXPECT_FALSE(response.transferred);
    EXPECT_NE(response.body, "too late");
    EXPECT_FALSE(response.error.empty());
}

// The existing lower-case content-type already matches, so only X-Other is added, at the end.
TEST(HttpClient, AddHeaderIfMissingComparesNamesWithoutCase) {
    std::vector<std::string> headers = {"content-type: text/plain"};
    addHeaderIfMissing(headers, "Content-Type: application/x-www-form-urlencoded");
    addHeaderIfMissing(headers, "X-Other: 1");
    EXPECT_EQ(headers, (std::vector<std::string>{"content-type: text/plain", "X-Other: 1"}));
}

// A download scenario: the reply the server sends, whether the completion check compares the bytes
// written with the full body size, and the expected outcome.
struct DownloadCase {
    const char* name;
    HttpReply reply;
    bool checkSize;  // complete() demands the announced size
    DownloadResult::Outcome outcome;
};

class Download : public ::testing::TestWithParam<DownloadCase> {};

// The target lies under folders that do not exist yet, and it must still be created. The accept
// callback refuses any status but 200, and the chunk size passed is 100 bytes.
TEST_P(Download, LeavesAFileOnlyWhenTheBodyIsWhole) {
    const auto& c = GetParam();
    LoopbackHttpServer server([&](const HttpExchange&, HttpReply& reply) { reply = c.reply; });
    test::ScratchFolder scratch;
    auto target = scratch.path() / "cache" / "Models" / "42";
    std::vector<std::uint64_t> progress;
    DownloadCallbacks callbacks;
    callbacks.accept = [](long status, const std::string&) { return status == 200; };
    callbacks.progress = [&](std::uint64_t written) { progress.push_back(written); };
    if (c.checkSize)
        callbacks.complete = [&](std::uint64_t written) { return written == c.reply.body.size(); };
    DownloadResult result =
        downloadToFile(local(server), shortRequest("/get"), target, 100, callbacks);
    EXPECT_EQ(result.outcome, c.outcome) << result.error;
    if (c.outcome == DownloadResult::Outcome::Stored) {
        EXPECT_EQ(test::readFile(target), c.reply.body);
        // One report per 100-byte chunk, the last one for the rest.
        EXPECT_EQ(progress.size(), (c.reply.body.size() + 99) / 100);
        if (!progress.empty()) {
            EXPECT_EQ(progress.back(), c.reply.body.size());
        }
        // Every report but the last is a full multiple of 100. For 1050 bytes that is
        // (1050+99)/100 = 11 reports: 100 through 1000, then 1050. An empty body gives no reports.
        for (std::size_t i = 0; i + 1 < progress.size(); ++i)
            EXPECT_EQ(progress[i], 100 * (i + 1));
    } else {
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    // No temporary file is left behind either way.
    std::size_t files = 0;
    // The folder may not exist when nothing was written. Otherwise every entry in it is counted,
    // and only the stored file may be there.
    if (std::filesystem::exists(target.parent_path()))
        for ([[maybe_unused]] const auto& e :
             std::filesystem::directory_iterator(target.parent_path()))
            ++files;
    EXPECT_EQ(files, c.outcome == DownloadResult::Outcome::Stored ? 1u : 0u);
}

// Builds a reply whose body is the alphabet repeated to bodySize bytes. cut stops the body after
// that many bytes, and length decides whether Content-Length is sent.
HttpReply reply(int status, std::size_t bodySize, std::optional<std::size_t> cut = {},
                bool length = true) {
    HttpReply r;
    r.status = status;
    r.body.resize(bodySize);
    for (std::size_t i = 0; i < bodySize; ++i)
        r.body[i] = static_cast<char>('a' + i % 26);
    r.cutAfter = cut;
    r.sendContentLength = length;
    return r;
}

// NotFound is Refused because accept rejects status 404. CutShort fails because only 1234 of the
// 5000 bytes announced by Content-Length arrive.
INSTANTIATE_TEST_SUITE_P(
    HttpClient, Download,
    ::testing::Values(
        DownloadCase{"Whole", reply(200, 1050), false, DownloadResult::Outcome::Stored},
        DownloadCase{"EmptyBody", reply(200, 0), false, DownloadResult::Outcome::Stored},
        DownloadCase{"NotFound", reply(404, 30), false, DownloadResult::Outcome::Refused},
        DownloadCase{"CutShort", reply(200, 5000, 1234), false, DownloadResult::Outcome::Failed},
        // Without a length the cut is only seen against the announced size.
        DownloadCase{"CutWithoutLength", reply(200, 5000, 1234, false), true,
                     DownloadResult::Outcome::Failed}),
    [](const auto& info) { return std::string(info.param.name); });

// The system proxy comes from the environment. The "proxy" here is the test's
// own server: it answers itself and forwards nothing.
TEST(HttpClient, ProxyFromTheEnvironmentCarriesRequestsToOtherHosts) {
    // The request line the proxy records holds the full URL with host and port, the form a request
    // takes when it is sent through a proxy.
    LoopbackHttpServer proxy(
        [](const HttpExchange&, HttpReply& reply) { reply.body = "via proxy"; });
    test::ScopedEnv httpProxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
    // An empty no_proxy excludes no host, so the proxy must be used for the remote name.
    test::ScopedEnv noProxy("no_proxy", "");
    Response response = post({"models.korvala.invalid", 8080},
                             shortRequest("/KorvalaServices/GetModel.aspx", "ModelID=1"));
    ASSERT_TRUE(response.transferred) << response.error;
    EXPECT_EQ(response.body, "via proxy");
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "http://models.korvala.invalid:8080/KorvalaServices/GetModel.aspx");
    EXPECT_EQ(requests[0].body, "ModelID=1");
}

// no_proxy lists only an unrelated host, so going straight to loopback must come from the client's
// own rule rather than from that list.
TEST(HttpClient, LoopbackIsReachedDirectlyEvenWithAProxySet) {
    LoopbackHttpServer proxy([](const HttpExchange&, HttpReply& reply) { reply.body = "proxy"; });
    LoopbackHttpServer service(
        [](const HttpExchange&, HttpReply& reply) { reply.body = "service"; });
    test::ScopedEnv httpProxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
    test::ScopedEnv noProxy("no_proxy", "example.org");
    Response response = post(local(service), shortRequest("/x"));
    EXPECT_EQ(response.body, "service");
    EXPECT_TRUE(proxy.requests().empty());
}

// Spaces after the colon are dropped, and the second X-BlobSize line is ignored. A missing name
// gives an empty string.
TEST(HttpClient, HeaderLineValueTakesTheFirstMatchingLine) {
    std::string headers = "HTTP/1.1 200 OK\r\nX-BlobSize:   1048576\r\nX-BlobSize: 7\r\n\r\n";
    EXPECT_EQ(headerLineValue(headers, "X-BlobSize"), "1048576");
    EXPECT_EQ(headerLineValue(headers, "Missing"), "");
}

}  // namespace
}  // namespace korvala::platform::http
