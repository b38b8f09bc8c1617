// The POST whose body is written piece by piece.

#include <gtest/gtest.h>

#include "platform/http/http_upload.h"
#include "tests/platform/loopback_http_server.h"

namespace korvala::test {
namespace {

using namespace korvala::platform::http;

// 300000 bytes are sent in 70000-byte pieces: four full pieces, then one of 20000. After each
// write, sent() is the running total of 70000, 140000, 210000, 280000 and finally 300000.
TEST(StreamedPost, PiecesArriveAsOneBodyOfTheAnnouncedLength) {
    LoopbackHttpServer server([](const HttpExchange& request, HttpReply& reply) {
        reply.body = "got " + std::to_string(request.body.size());
    });
    std::string body;
    for (int i = 0; i < 300000; ++i)
        body += static_cast<char>('a' + i % 26);
    Request request;
    request.path = "/upload";
    request.headers = {"X-Name: value"};
    StreamedPost post;
    // begin announces the total length before any body is written, and the server receives it as
    // content-length.
    ASSERT_TRUE(post.begin({"127.0.0.1", server.port()}, request, body.size())) << post.error();
    for (std::size_t at = 0; at < body.size(); at += 70000) {
        const std::size_t n = std::min<std::size_t>(70000, body.size() - at);
        ASSERT_TRUE(post.write(body.data() + at, n)) << post.error();
        EXPECT_EQ(post.sent(), at + n);
    }
    const Response response = post.finish();
    EXPECT_TRUE(response.transferred) << response.error;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "got 300000");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].headers.at("content-length"), "300000");
    EXPECT_EQ(requests[0].headers.at("x-name"), "value");
    // EXPECT_TRUE on == keeps a mismatch report short instead of printing both 300000-byte bodies.
    EXPECT_TRUE(requests[0].body == body);
}

// Announcing 4 bytes and then writing 5 fails. After that failure, even a write that would fit is
// rejected, and finish reports no transfer.
TEST(StreamedPost, MoreBytesThanAnnouncedAreRefused) {
    LoopbackHttpServer server([](const HttpExchange&, HttpReply& reply) { reply.body = "ok"; });
    Request request;
    request.path = "/upload";
    StreamedPost post;
    ASSERT_TRUE(post.begin({"127.0.0.1", server.port()}, request, 4));
    EXPECT_FALSE(post.write("12345", 5));
    EXPECT_FALSE(post.write("1234", 4));  // nothing more after a failure
    EXPECT_FALSE(post.finish().transferred);
}

// Only 5 of the 10 announced bytes are written, so finish reports a failure with error text.
TEST(StreamedPost, FinishingShortOfTheAnnouncedLengthFails) {
    LoopbackHttpServer server([](const HttpExchange&, HttpReply& reply) { reply.body = "ok"; });
    Request request;
    request.path = "/upload";
    StreamedPost post;
    ASSERT_TRUE(post.begin({"127.0.0.1", server.port()}, request, 10));
    ASSERT_TRUE(post.write("12345", 5));
    const Response response = post.finish();
    EXPECT_FALSE(response.transferred);
    EXPECT_FALSE(response.error.empty());
}

// A refused connection shows at begin with error text, and later writes on the same post fail as
// well.
TEST(StreamedPost, ARefusedConnectionFailsAtBegin) {
    int port;
    {
        LoopbackHttpServer server([](const HttpExchange&, HttpReply&) {});
        port = server.port();
    }
    Request request;
    request.path = "/upload";
    StreamedPost post;
    EXPECT_FALSE(post.begin({"127.0.0.1", port}, request, 10));
    EXPECT_FALSE(post.error().empty());
    EXPECT_FALSE(post.write("1", 1));
}

}  // namespace
}  // namespace korvala::test
