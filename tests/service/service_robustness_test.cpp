// Malformed requests, shutdown, and the pages of the embedded browser.

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/socket.h"
#include "tests/service/service_fixture.h"

namespace korvala::test {
namespace {

using cloud::ServiceRecords;

// The account that signs in, uploads and annotates in the fixture. Upload cases claim it through
// X-ClaimEmail so that they fail only for the fault they name.
constexpr const char* kOwner = "owner@example.com";
constexpr const char* kStream = "model stream bytes";
// Computed with the same helper the service checks uploads against, so uploads of kStream carry a
// matching X-Fingerprint and modelExists2 can find the model by it.
const std::string kFingerprint = cloud::fingerprintOf(kStream);
// Route prefix for service methods. The method name is appended directly, as in kInvoke +
// "getSettings".
constexpr const char* kInvoke = "/KorvalaServices/InvokeService.aspx/";

// Takes the three-digit status of a raw answer. For "HTTP/1.1 404 Not Found" the prefix sits at
// offset 0 and substr(9, 3) is "404". An answer that does not begin with that exact prefix gives
// 0, which no case expects. This includes an empty answer from a connection closed without a
// reply.
int statusOf(const std::string& rawAnswer) {
    if (rawAnswer.rfind("HTTP/1.1 ", 0) != 0)
        return 0;
    return std::stoi(rawAnswer.substr(9, 3));
}

// The owner's session, which the raw requests carry.
std::string authorization;

// Builds a complete request with Connection: close, so the service ends the connection after one
// answer. Each header line passed in must already end in CRLF, and the blank line before the body
// is added here. authorization is empty until a MalformedRequests SetUp fills it, and it keeps
// whatever value was last assigned.
std::string rawPost(const std::string& path, const std::string& headers, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
           authorization + headers + "\r\n" + body;
}

// Each test starts with one stored model and one annotation on it. That lets
// expectStoredDataIntact show that refused requests altered neither.
class MalformedRequests : public ::testing::Test {
protected:
    // An upload limit of 1048576 bytes (1 MiB). The oversized cases are sized against it: 2 << 20
    // raw bytes, 3 << 20 inflated bytes and (1 << 20) + 10 bytes all exceed it.
    ServiceProcess service{{"--max-upload", "1048576"}};
    long long model = 0;
    long long markup = 0;
    // Held as a std::string so the downloaded body can be compared with exactly the bytes that
    // were uploaded.
    std::string stream = kStream;

    // Signs in, uploads the stream gzipped under the owner, then adds one annotation. Each step
    // asserts exactly one answer record before reading its ID, so a failed step ends SetUp and
    // gtest skips the test body.
    void SetUp() override {
        // Ends in CRLF because rawPost and the keep-alive builder concatenate it directly in front
        // of the test's own header lines.
        authorization = "Authorization: Bearer " + service.tokenFor(kOwner) + "\r\n";
        const Reply up = service.post("/KorvalaServices/UploadStep.aspx", gzipped(stream),
                                      {{"Content-Encoding", "gzip"},
                                       {"X-ClaimEmail", kOwner},
                                       {"X-FileName", "a.kvs"},
                                       {"X-Fingerprint", kFingerprint}});
        ServiceRecords r = cloud::parseAnswer(up.body);
        ASSERT_EQ(r.size(), 1u);
        model = cloud::recordInteger(r[0], "ModelID");
        ServiceRecords m = service.invoke(
            "addAnnotation",
            body({{"ModelID", std::to_string(model)}, {"Email", kOwner}, {"Text", "keep me"}}));
        ASSERT_EQ(m.size(), 1u);
        markup = cloud::recordInteger(m[0], "AnnotationID");
    }

    // Checks the fixture's data in four ways: the process still runs, the annotation is listed
    // with its text and ID, the model downloads byte for byte, and a fingerprint lookup still
    // returns the same model ID.
    void expectStoredDataIntact() {
        // A fatal failure here returns only from this helper. The calling test goes on to its
        // later checks.
        ASSERT_TRUE(service.running());
        ServiceRecords r = service.invoke("getAnnotations", "ModelID=" + std::to_string(model));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0]["Text"], "keep me");
        EXPECT_EQ(r[0]["AnnotationID"], std::to_string(markup));
        const Reply got =
            service.post("/KorvalaServices/GetModel.aspx", "ModelID=" + std::to_string(model));
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body, stream);
        ServiceRecords exists = service.invoke(
            "modelExists2", body({{"Fingerprint", kFingerprint}, {"Email", kOwner}}));
        EXPECT_EQ(exists[0]["ModelID"], std::to_string(model));
    }
};

// Sends each malformed request raw on its own connection. Each answer must carry the expected
// status, contain a fragment of the error text, and have a body that parses to no records.
// Afterwards the fixture's data must be intact and the uploads folder empty.
TEST_F(MalformedRequests, AnsweredWithClearErrorsAndNothingStoredIsLost) {
    const std::string m = std::to_string(model);
    const std::string upload = "/KorvalaServices/UploadStep.aspx";
    // Header lines that make an upload otherwise well formed, so each upload case is refused only
    // for its body. The claim names the signed-in owner.
    const std::string uploadHeaders =
        std::string("Content-Encoding: gzip\r\nX-ClaimEmail: ") + kOwner +
        "\r\nX-FileName: b.kvs\r\nX-Fingerprint: " + kFingerprint + "\r\n";
    const std::string good = gzipped("another stream");
    // Zero bytes compress to a tiny gzip body well under the 1 MiB limit. Only a check on the
    // inflated size can refuse this upload.
    const std::string bomb = gzipped(std::string(3 << 20, '\0'));  // 3 MiB once inflated
    // An empty text matches every answer, because find of an empty string returns 0. The cases
    // with "" therefore check the status and the record-free body only.
    struct Case {
        const char* name;
        std::string request;  // raw HTTP
        int status;
        const char* text;  // part of the error text
    };
    // A Content-Length that matches the body exactly, so framing is correct unless a case breaks
    // it on purpose.
    auto lengthHeader = [](const std::string& body) {
        return "Content-Length: " + std::to_string(body.size()) + "\r\n";
    };
    // The cases cover routing (unknown method or path, wrong verb), field validation, body
    // framing, gzip decoding, upload headers and a request line that is not HTTP. One case
    // announces 99999999999 bytes but sends three, and it must still get 413. "truncated body"
    // announces 100 bytes and sends the 9 of "ModelID=1". "gzip service request cut short" keeps
    // only the first 12 bytes of a gzip stream.
    const std::vector<Case> cases = {
        {"unknown method", rawPost(std::string(kInvoke) + "dropTables", lengthHeader(""), ""), 404,
         "unknown method"},
        {"method name with separators",
         rawPost(std::string(kInvoke) + "a%26b%23%23%23", lengthHeader(""), ""), 404,
         "unknown method"},
        {"missing field",
         rawPost(std::string(kInvoke) + "getAnnotations", lengthHeader("Type=1"), "Type=1"), 400,
         "missing field ModelID"},
        {"not a number",
         rawPost(std::string(kInvoke) + "getAnnotations", lengthHeader("ModelID=1;DROP"),
                 "ModelID=1;DROP"),
         400, "ModelID is not an integer"},
        {"unknown model",
         rawPost(std::string(kInvoke) + "getModelGUID", lengthHeader("ModelID=999"), "ModelID=999"),
         404, "unknown model 999"},
        {"bad matrix",
         rawPost(std::string(kInvoke) + "addAnnotation",
                 lengthHeader("ModelID=" + m + "&ModelViewMatrix=1,2"),
                 "ModelID=" + m + "&ModelViewMatrix=1,2"),
         400, "ModelViewMatrix does not hold 16 numbers"},
        {"status out of range",
         rawPost(std::string(kInvoke) + "setAnnotationStatus",
                 lengthHeader("ModelID=" + m + "&AnnotationID=1&Status=7"),
                 "ModelID=" + m + "&AnnotationID=1&Status=7"),
         400, "Status must be"},
        {"bad fingerprint",
         rawPost(std::string(kInvoke) + "modelExists2", lengthHeader("Fingerprint=x"),
                 "Fingerprint=x"),
         400, "Fingerprint is not"},
        {"GET on a POST path",
         "GET " + std::string(kInvoke) +
             "getSettings HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
         405, "use POST"},
        {"PUT",
         "PUT " + std::string(kInvoke) +
             "getSettings HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
             lengthHeader("x") + "\r\nx",
         405, "method not allowed"},
        {"DELETE",
         "DELETE /KorvalaServices/GetModel.aspx HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
         "close\r\n\r\n",
         405, "method not allowed"},
        {"unknown path", rawPost("/KorvalaServices/Nothing.aspx", lengthHeader("abc"), "abc"), 404,
         "not found"},
        {"oversized body",
         rawPost(std::string(kInvoke) + "getSettings", lengthHeader(std::string(2 << 20, 'x')),
                 std::string(2 << 20, 'x')),
         413, "larger than"},
        {"announced length over every limit",
         rawPost(std::string(kInvoke) + "getSettings", "Content-Length: 99999999999\r\n", "abc"),
         413, ""},
        {"truncated body",
         rawPost(std::string(kInvoke) + "getSettings", "Content-Length: 100\r\n", "ModelID=1"), 400,
         "truncated"},
        {"no length", rawPost(std::string(kInvoke) + "getSettings", "", ""), 411, "length"},
        {"broken gzip",
         rawPost(upload, uploadHeaders + lengthHeader("not gzip at all"), "not gzip at all"), 400,
         "not valid gzip"},
        {"truncated gzip",
         rawPost(upload, uploadHeaders + lengthHeader(good.substr(0, good.size() / 2)),
                 good.substr(0, good.size() / 2)),
         400, "truncated"},
        {"inflates past the upload limit",
         rawPost(upload, uploadHeaders + lengthHeader(bomb), bomb), 413, "upload larger than"},
        {"gzip with bytes after its end",
         rawPost(upload, uploadHeaders + lengthHeader(good + "junk"), good + "junk"), 400,
         "not valid gzip"},
        {"gzip service request cut short",
         rawPost(std::string(kInvoke) + "getModelGUID",
                 "Content-Encoding: gzip\r\n" + lengthHeader(gzipped("ModelID=1").substr(0, 12)),
                 gzipped("ModelID=1").substr(0, 12)),
         400, "truncated"},
        {"other compression",
         rawPost(upload,
                 "Content-Encoding: br\r\nX-FileName: b\r\nX-Fingerprint: " +
                     std::string(kFingerprint) + "\r\n" + lengthHeader(good),
                 good),
         415, ""},
        {"upload without fingerprint",
         rawPost(upload, "Content-Encoding: gzip\r\nX-FileName: b\r\n" + lengthHeader(good), good),
         400, "missing header X-Fingerprint"},
        {"upload claimed for another account",
         rawPost(upload,
                 "Content-Encoding: gzip\r\nX-ClaimEmail: other@example.com\r\nX-FileName: "
                 "b\r\nX-Fingerprint: " +
                     std::string(kFingerprint) + "\r\n" + lengthHeader(good),
                 good),
         403, "X-ClaimEmail names another account"},
        {"empty upload", rawPost(upload, uploadHeaders + lengthHeader(gzipped("")), gzipped("")),
         400, "empty"},
        {"download of an unknown model",
         rawPost("/KorvalaServices/GetModel.aspx", lengthHeader("ModelID=77"), "ModelID=77"), 404,
         "unknown model"},
        {"download without a model",
         rawPost("/KorvalaServices/GetModel.aspx", lengthHeader("x"), "x"), 400,
         "missing field ModelID"},
        {"garbage request line", "\x16\x03\x01 hello\r\n\r\n", 400, ""},
    };
    // exchangeRaw sends the raw bytes and returns whatever came back. A failure prints the case
    // name and the first 300 bytes of the answer.
    for (const Case& c : cases) {
        const std::string answer = service.exchangeRaw(c.request);
        EXPECT_EQ(statusOf(answer), c.status) << c.name << "\n" << answer.substr(0, 300);
        EXPECT_NE(answer.find(c.text), std::string::npos) << c.name << "\n"
                                                          << answer.substr(0, 300);
        // An error is never mistaken for an answer record.
        const std::size_t headerEnd = answer.find("\r\n\r\n");
        // An answer with no blank line after its headers yields an empty body, and that too parses
        // to no records. Only a body actually holding records fails here.
        EXPECT_TRUE(
            cloud::parseAnswer(headerEnd == std::string::npos ? "" : answer.substr(headerEnd + 4))
                .empty())
            << c.name;
    }
    // Runs after every case has been sent, so damage done by any one of them shows up here.
    expectStoredDataIntact();
    // Refused uploads leave no files behind.
    EXPECT_TRUE(std::filesystem::is_empty(service.dataFolder() / "uploads"));
}

// A refused request must not leave its body to be read as the next request.
TEST_F(MalformedRequests, ARefusedBodyLeavesTheConnectionUsable) {
    // Like rawPost, but without Connection: close so the connection stays open for a following
    // request. The Content-Length is computed from the body, so framing is always correct.
    const auto keepAlive = [](const std::string& path, const std::string& headers,
                              const std::string& body) {
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorization + headers +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // Answered 200 only if the service consumed exactly the refused request's body before parsing
    // the next request line.
    const std::string next = keepAlive(std::string(kInvoke) + "getSettings", "", "");
    // Each refused request carries a body that would be misread if left unconsumed. They are: 10
    // bytes past the fixture's 1048576-byte limit, an unsupported encoding, a body that itself
    // looks like a request line, an upload lacking file name, claim and fingerprint, and an upload
    // whose body is not gzip.
    const std::string refused[] = {
        keepAlive(std::string(kInvoke) + "getSettings", "", std::string((1 << 20) + 10, 'x')),
        keepAlive(std::string(kInvoke) + "getSettings", "Content-Encoding: br\r\n", "ModelID=1"),
        keepAlive("/KorvalaServices/Nothing.aspx", "", "GET / HTTP/1.1\r\n\r\n"),
        keepAlive("/KorvalaServices/UploadStep.aspx", "Content-Encoding: gzip\r\n",
                  gzipped("stream")),
        keepAlive("/KorvalaServices/UploadStep.aspx",
                  std::string("Content-Encoding: gzip\r\nX-Fingerprint: ") + kFingerprint + "\r\n",
                  "not gzip"),
    };
    for (const std::string& request : refused) {
        // Both requests go out on one connection. Two statuses are required, so the service must
        // answer the second request rather than close after the refusal.
        const std::vector<int> statuses = service.statusesOnOneConnection({request, next});
        ASSERT_EQ(statuses.size(), 2u);
        EXPECT_GE(statuses[0], 400) << request.substr(0, 80);
        EXPECT_EQ(statuses[1], 200) << request.substr(0, 80);
    }
    expectStoredDataIntact();
}

// Three uploads each announce 5000000 bytes but send only the first 500 bytes of a gzip stream,
// then the connection ends. The service is left holding partial uploads, and afterwards the stored
// data must be unchanged.
TEST_F(MalformedRequests, AConnectionDroppedMidBodyChangesNothing) {
    for (int i = 0; i < 3; ++i) {
        service.exchangeRaw(rawPost("/KorvalaServices/UploadStep.aspx",
                                    std::string("Content-Encoding: gzip\r\nX-FileName: b\r\n"
                                                "X-Fingerprint: ") +
                                        kFingerprint + "\r\nContent-Length: 5000000\r\n",
                                    gzipped(std::string(100000, 'x')).substr(0, 500)),
                            50);
    }
    expectStoredDataIntact();
}

// Everything a connection receives until the service closes it or timeoutMs
// passes; "" when nothing came.
std::string readUntilClosed(platform::Socket& socket, int timeoutMs, bool* closed = nullptr) {
    // Collects every byte received until the peer closes, the read fails, or the deadline passes,
    // whichever comes first.
    std::string got;
    if (closed)
        *closed = false;
    // The deadline is taken on the steady clock, so changes to the wall clock neither shorten nor
    // lengthen the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        // Polls in 50 ms slices so the deadline is rechecked even when nothing arrives. A poll
        // error or timeout simply loops again.
        pollfd p{socket.fd(), POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buffer[4096];
        // A result of 0 or less, whether an orderly close or a failed read, is reported as closed
        // and ends the loop.
        const long n = socket.receive(buffer, sizeof buffer);
        if (n <= 0) {
            if (closed)
                *closed = true;
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// Answered within a few seconds, as a user would wait.
bool settingsAnswered(ServiceProcess& service) {
    // A new client on each call, so every check opens its own connection and needs a free worker
    // and a free per-client slot.
    httplib::Client client("127.0.0.1", service.port());
    // Three-second connect and read limits bound how long a stalled service can hold the test. A
    // timed-out call gives an empty result and so false.
    client.set_connection_timeout(std::chrono::seconds(3));
    client.set_read_timeout(std::chrono::seconds(3));
    const auto result =
        client.Post(std::string(kInvoke) + "getSettings",
                    httplib::Headers{{"Authorization", "Bearer " + service.tokenFor(kOwner)}}, "",
                    "text/plain; charset=utf-8");
    return result && result->status == 200;
}

// Slow peers send a request line, then one header line a second, and never finish their headers. A
// normal client must still be served, and each slow peer must get 408 or 400 and be closed.
TEST(ServiceConnections, PeersThatDripTheirHeadersAreCutOffWhileOthersAreServed) {
    // The 1500 ms header deadline is shorter than the 3000 ms read timeout, so only a deadline on
    // the headers as a whole can cut off peers that keep the per-read timeout satisfied. The
    // per-client cap of 1000 keeps 24 connections from one address from being refused for their
    // number.
    ServiceProcess service(
        {"--read-timeout", "3000", "--header-deadline", "1500", "--max-per-client", "1000"});
    service.tokenFor(kOwner);  // signed in before the slow peers come
    // More slow peers than a small pool has workers, each sending a header
    // line a second: always inside the read time-out.
    constexpr int kSlow = 24;
    std::vector<platform::Socket> slow;
    for (int i = 0; i < kSlow; ++i) {
        slow.push_back(platform::connectTcp("127.0.0.1", service.port(), 2000));
        ASSERT_TRUE(slow.back().valid());
        ASSERT_TRUE(
            slow.back().sendAll("POST /KorvalaServices/InvokeService.aspx/getSettings "
                                "HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    }
    // Cleared after the checks so the thread stops early instead of dripping for the full eight
    // seconds. It is read only once a second, between lines.
    std::atomic<bool> dripping = true;
    std::thread drip([&] {
        for (int line = 0; line < 8 && dripping; ++line) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            for (auto& s : slow)
                s.sendAll("X-Slow-" + std::to_string(line) + ": 1\r\n");
        }
    });
    // Gives the slow connections time to reach the service before the well-behaved requests are
    // sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // While they drip, a well-behaved client is answered.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(settingsAnswered(service)) << "request " << i;
    // Each slow one is answered 408 or 400 and closed long before its headers end.
    for (auto& s : slow) {
        // Each socket gets up to 4000 ms, counted from when the loop reaches it. With a 1500 ms
        // header deadline, most answers have already arrived by then.
        const std::string answer = readUntilClosed(s, 4000);
        // Either status passes. A connection closed without any answer gives status 0 and fails.
        EXPECT_TRUE(statusOf(answer) == 400 || statusOf(answer) == 408) << answer;
    }
    dripping = false;
    drip.join();
}

// About 200 KiB of padding headers must be refused with 400, and the service must still answer a
// normal request afterwards.
TEST(ServiceConnections, HeadersPastTheirCapAreRefusedBeforeRouting) {
    ServiceProcess service;
    std::string headers;
    // Stops once the header text reaches 200 * 1024 = 204800 bytes. Each line is "X-Pad-", the
    // index, ": ", 60 'p's and CRLF, roughly 71 to 74 bytes, so a little over 2800 lines.
    for (int i = 0; headers.size() < 200 * 1024; ++i)
        headers += "X-Pad-" + std::to_string(i) + ": " + std::string(60, 'p') + "\r\n";
    const std::string answer = service.exchangeRaw(
        rawPost(std::string(kInvoke) + "getSettings", headers + "Content-Length: 0\r\n", ""));
    EXPECT_EQ(statusOf(answer), 400) << answer.substr(0, 200);
    EXPECT_TRUE(settingsAnswered(service));
}

TEST(ServiceConnections, OneAddressHoldsOnlySoManyConnections) {
    // A cap of three open connections per client address.
    ServiceProcess service({"--max-per-client", "3"});
    // Signed in first: the sign-in itself needs a connection.
    ASSERT_FALSE(service.tokenFor(kOwner).empty());
    // Three connections that send nothing fill the cap.
    std::vector<platform::Socket> idle;
    for (int i = 0; i < 3; ++i)
        idle.push_back(platform::connectTcp("127.0.0.1", service.port(), 2000));
    // Gives the service time to accept all three before the fourth connection arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The fourth connection from the same address must be answered 429.
    EXPECT_EQ(statusOf(service.exchangeRaw(
                  rawPost(std::string(kInvoke) + "getSettings", "Content-Length: 0\r\n", ""))),
              429);
    // A connection given back makes room.
    idle.pop_back();
    // Retries up to 50 times with 50 ms pauses, in case the service counts the freed slot only
    // after it notices the close.
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        served = settingsAnswered(service);
        if (!served)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(served);
}

// True when the service closes socket within timeoutMs, whatever it says first.
bool closedWithin(platform::Socket& socket, int timeoutMs) {
    // Whatever bytes arrive are discarded. Only whether the peer closed within timeoutMs matters.
    bool closed = false;
    readUntilClosed(socket, timeoutMs, &closed);
    return closed;
}

// Eight kinds of misbehaving peer, four connections each, stay connected while a normal client is
// served. Every one of them must then see its connection closed by the service within 15 seconds.
TEST(ServiceConnections, PeersThatSendGarbageHalfARequestOrNothingAreLetGoWhileOthersAreServed) {
    // A request line only. The cases below add headers or a body that never complete.
    const std::string request = "POST /KorvalaServices/InvokeService.aspx/getSettings HTTP/1.1\r\n";
    // Fills 4096 bytes with (i * 31 + 7) truncated to char, so the bytes start 7, 38, 69 and
    // repeat a fixed pattern that is not HTTP.
    std::string binary(4096, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>(i * 31 + 7);
    // The length 11 is passed because the literal holds a zero byte, which would otherwise end the
    // string early. Thirty-two zero bytes follow.
    const std::string tlsHello =
        std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(32, '\0');
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"nothing at all", ""},
        {"binary garbage", binary},
        {"a TLS hello on the plain port", tlsHello},
        {"half a request line", "POST /KorvalaServices/Invo"},
        {"headers that never end", request + "Host: 127.0.0.1\r\n"},
        {"a body shorter than its length",
         request + "Host: 127.0.0.1\r\nContent-Length: 100000\r\n\r\nabc"},
        {"a chunked body that never ends",
         request + "Host: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"},
        {"a line of nonsense", std::string("\x01\x02 nonsense\r\n\r\n", 15)},
    };
    // 8 cases times 4 connections gives 32 peers. The per-client cap of 100 below leaves room for
    // them and for the checks.
    constexpr int kEach = 4;
    ServiceProcess service({"--header-deadline", "1500", "--max-per-client", "100"});
    std::vector<std::pair<const char*, platform::Socket>> peers;
    for (const Case& c : cases) {
        for (int i = 0; i < kEach; ++i) {
            peers.emplace_back(c.name, platform::connectTcp("127.0.0.1", service.port(), 2000));
            ASSERT_TRUE(peers.back().second.valid()) << c.name;
            // "nothing at all" only connects, because sendAll is skipped for an empty string.
            if (!c.bytes.empty()) {
                ASSERT_TRUE(peers.back().second.sendAll(c.bytes)) << c.name;
            }
        }
    }
    // While they hang about, a well-behaved client is answered.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(settingsAnswered(service)) << "request " << i;
    // Each is let go: answered or not, its connection is closed well before a minute.
    for (auto& [name, socket] : peers)
        EXPECT_TRUE(closedWithin(socket, 15000)) << name << " kept its connection";
    // Checked after every peer is closed, to show that the service neither stalled nor exited
    // while handling them.
    EXPECT_TRUE(settingsAnswered(service));
    EXPECT_TRUE(service.running());
}

// A request is served first, so the service is fully started, before stop() must report 0.
TEST(ServiceShutdown, EndsCleanlyOnSigterm) {
    ServiceProcess service;
    EXPECT_EQ(service.invokeRaw("getSettings", "").status, 200);
    EXPECT_EQ(service.stop(), 0);
}

// Keeps only the name=value part of the Set-Cookie header, dropping the attributes after the first
// ';'. A header without ';' is kept whole.
std::string cookieOf(const Reply& reply) {
    const std::string setCookie = reply.header("Set-Cookie");
    return setCookie.substr(0, setCookie.find(';'));
}

// Walks through the pages in a browser's order: sign-in form, registration, failed and repeated
// attempts, sign-in, dashboard, comments page and sign-out. The pages must escape the account
// name, file names and annotation texts, and must show only the account's own models.
TEST(ServicePages, SignInShowsTheAccountAndTheDashboardListsItsModels) {
    ServiceProcess service;
    // The apostrophe checks HTML escaping (&#39;) on the pages. The plus sign must survive the
    // encodeComponent round trip in X-ClaimEmail.
    const std::string email = "o'brien+cad@example.com";
    const Reply form = service.get("/KorvalaServices/Login.aspx");
    EXPECT_EQ(form.status, 200);
    EXPECT_NE(form.body.find("name=\"Email\""), std::string::npos);
    EXPECT_NE(form.body.find("name=\"Password\""), std::string::npos);
    // EmailField appears only on pages shown for a signed-in account, so its absence shows that no
    // session exists.
    EXPECT_EQ(form.body.find("EmailField"), std::string::npos) << "nobody is signed in";

    const auto signInForm = [&](const std::string& action, const std::string& password) {
        return service.postSignInForm(
            {{"Email", email}, {"Password", password}, {"Action", action}});
    };
    // The fixture's own password, so that its calls sign in as the account too.
    const std::string password = ServiceProcess::passwordOf(email);
    const Reply registered = signInForm("Register", password);
    ASSERT_EQ(registered.status, 200) << registered.body;
    EXPECT_NE(registered.body.find(
                  "id=\"EmailField\" name=\"EmailField\">o&#39;brien+cad@example.com</span>"),
              std::string::npos)
        << registered.body;

    // A wrong password gives 401, and registering the same address again gives 409.
    EXPECT_EQ(signInForm("SignIn", password + "x").status, 401);
    EXPECT_EQ(signInForm("Register", password).status, 409);
    const Reply signedIn = signInForm("SignIn", password);
    ASSERT_EQ(signedIn.status, 200);
    // The session cookie is reduced to name=value, the form a browser sends back in a Cookie
    // header.
    const std::string cookie = cookieOf(signedIn);
    ASSERT_FALSE(cookie.empty());
    // The cookie must not be readable from page scripts.
    EXPECT_NE(signedIn.header("Set-Cookie").find("HttpOnly"), std::string::npos);
    // A window opening a model by its link shows the sign-in page, which
    // names the browser's account as every signed-in page does.
    const Reply again = service.get("/KorvalaServices/Login.aspx", {{"Cookie", cookie}});
    EXPECT_EQ(again.status, 200);
    EXPECT_NE(
        again.body.find("id=\"EmailField\" name=\"EmailField\">o&#39;brien+cad@example.com</span>"),
        std::string::npos)
        << again.body;

    // Models of this account, and one of somebody else's.
    const Reply mine =
        service.post("/KorvalaServices/UploadStep.aspx", gzipped("s"),
                     {{"Content-Encoding", "gzip"},
                      {"X-ClaimEmail", cloud::encodeComponent(email)},
                      {"X-FileName", cloud::encodeComponent("<img src=x onerror=alert(1)>.stp")},
                      {"X-Fingerprint", cloud::fingerprintOf("s")}});
    // at(0) throws if the upload answer holds no record, which ends the test rather than reading a
    // missing ID.
    const long long id = cloud::recordInteger(cloud::parseAnswer(mine.body).at(0), "ModelID");
    // A model owned by another account. It must not be listed on this dashboard, and its comments
    // page must give 403.
    const Reply theirs = service.post("/KorvalaServices/UploadStep.aspx", gzipped("s"),
                                      {{"Content-Encoding", "gzip"},
                                       {"X-ClaimEmail", "else@example.com"},
                                       {"X-FileName", "Secret.stp"},
                                       {"X-Fingerprint", cloud::fingerprintOf("s")}});
    const long long other = cloud::recordInteger(cloud::parseAnswer(theirs.body).at(0), "ModelID");

    const Reply dashboard = service.get("/KorvalaServices/Dashboard.aspx", {{"Cookie", cookie}});
    ASSERT_EQ(dashboard.status, 200);
    EXPECT_NE(dashboard.body.find("EmailField"), std::string::npos);
    EXPECT_NE(dashboard.body.find(
                  "href=\"/KorvalaServices/CommentsOfModel.aspx?id=" + std::to_string(id) + "\""),
              std::string::npos);
    // The file name containing markup must appear escaped as text. The raw tag must appear nowhere
    // on the page.
    EXPECT_NE(dashboard.body.find("&lt;img src=x onerror=alert(1)&gt;.stp"), std::string::npos);
    EXPECT_EQ(dashboard.body.find("<img src=x"), std::string::npos);
    EXPECT_EQ(dashboard.body.find("Secret.stp"), std::string::npos);
    // The sign-out link posts the page back through __doPostBack with LinkButton1, the same target
    // the sign-out post below sends.
    EXPECT_NE(dashboard.body.find("javascript:__doPostBack('LinkButton1','')"), std::string::npos);

    // An annotation text containing a script tag, which the comments page must show escaped.
    service.invoke(
        "addAnnotation",
        body({{"ModelID", std::to_string(id)}, {"Email", email}, {"Text", "<script>x</script>"}}));
    const Reply comments = service.get(
        "/KorvalaServices/CommentsOfModel.aspx?id=" + std::to_string(id), {{"Cookie", cookie}});
    EXPECT_EQ(comments.status, 200);
    EXPECT_NE(comments.body.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(service
                  .get("/KorvalaServices/CommentsOfModel.aspx?id=" + std::to_string(other),
                       {{"Cookie", cookie}})
                  .status,
              403);
    // Without a cookie the comments page answers 401, while the dashboard redirects instead.
    EXPECT_EQ(service.get("/KorvalaServices/CommentsOfModel.aspx?id=" + std::to_string(id)).status,
              401);

    // Without a session the dashboard sends the browser to sign in.
    const Reply anonymous = service.get("/KorvalaServices/Dashboard.aspx");
    EXPECT_EQ(anonymous.status, 302);
    EXPECT_EQ(anonymous.header("Location"), "/KorvalaServices/Login.aspx");

    // The sign-out post carries the session cookie and the form token taken from the dashboard
    // page. Afterwards the same cookie no longer opens the dashboard.
    const Reply out = service.post("/KorvalaServices/Login.aspx",
                                   body({{"__EVENTTARGET", "LinkButton1"},
                                         {"Action", "SignOut"},
                                         {"FormToken", formTokenIn(dashboard.body)}}),
                                   {{"Cookie", cookie}}, "application/x-www-form-urlencoded");
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(service.get("/KorvalaServices/Dashboard.aspx", {{"Cookie", cookie}}).status, 302);
}

TEST(ServicePages, WelcomeTutorialIsServed) {
    ServiceProcess service;
    // The tutorial must be reachable both at the root and under the service prefix.
    for (const char* path : {"/WelcomeTutorial.aspx", "/KorvalaServices/WelcomeTutorial.aspx"}) {
        const Reply page = service.get(path);
        EXPECT_EQ(page.status, 200) << path;
        EXPECT_NE(page.body.find("Welcome to Korvala"), std::string::npos) << path;
    }
}

}  // namespace
}  // namespace korvala::test
