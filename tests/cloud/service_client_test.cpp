// The service client: the request convention against the reference
// service, answer parsing over HTTP, and the failure messages.

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

#include "cloud/markup_record.h"
#include "cloud/service_client.h"
#include "model/halvorn_stream_bridge.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/platform/loopback_http_server.h"
#include "tests/platform/scratch.h"

namespace korvala::test {
namespace {

using namespace cloud;

// Account that owns the model stored in the round trip.
constexpr const char* kOwner = "owner@example.com";
// The fingerprint of the model the round trip stores.
const std::string kFingerprint = fingerprintOf("stream bytes");
// Arbitrary bytes uploaded as a screenshot and expected back unchanged.
constexpr const char* kJpeg = "\xFF\xD8\xFF\xE0 not really a picture";

// Calls each service method against one reference service; no call may raise a message.
TEST(ServiceClient, EveryMethodRoundTrips) {
    // The session server option must come back split into ConnectionServerAddress and
    // ConnectionServerPort.
    ServiceProcess service({"--session-server", "127.0.0.1:4711"});
    CollectedMessages messages;
    const ServiceConnection c = connectionTo(service, &messages);

    ServiceRecords settings = service::getSettings(c);
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(recordValue(settings[0], "ConnectionServerAddress"), "127.0.0.1");
    EXPECT_EQ(recordValue(settings[0], "ConnectionServerPort"), "4711");

    EXPECT_EQ(service::startSession(c, "D7DA7300-1F88-4D7F-93F3-32202E291E62", 3).size(), 1u);
    EXPECT_FALSE(service::getWinClientVersion(c).at(0)["WinClientVersion"].empty());
    EXPECT_EQ(service::reportInstallation(c, "Korvala", "Linux", "0.0.9", "0.1.0").size(), 1u);

    const long long model = storeModel(service, "stream bytes");
    ServiceRecords guid = service::getModelGUID(c, model);
    ASSERT_EQ(guid.size(), 1u);
    EXPECT_EQ(recordValue(guid[0], "FriendlyName"), "model.kvs");
    // 36 characters, the length of a GUID written with hyphens.
    EXPECT_EQ(recordValue(guid[0], "ModelGUID").size(), 36u);

    MarkupView view;
    view.modelId = model;
    view.email = kOwner;
    view.text = "first\n";
    // markupMethod picks the method name from the view and markupBody encodes its fields; the
    // answer carries the new AnnotationID.
    ServiceRecords added = service::invokeMethod(c, markupMethod(view), markupBody(view));
    const long long markup = recordInteger(added.at(0), "AnnotationID");
    ASSERT_GT(markup, 0);
    ServiceRecords reply =
        service::invokeMethod(c, "addAnnotationsAnnotation", replyBody(markup, kOwner, "answer\n"));
    // A reply gets an identifier after its parent's.
    EXPECT_GT(recordInteger(reply.at(0), "AnnotationID"), markup);
    EXPECT_EQ(service::setAnnotationStatus(c, model, markup, kStatusWorking, kOwner).size(), 1u);
    // The listing holds the markup and its reply; after the markup is removed none remain, reply
    // included.
    ServiceRecords listed = service::getAnnotations(c, model, 1);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(readMarkupRecord(listed[0]).status, kStatusWorking);
    EXPECT_EQ(readMarkupRecord(listed[1]).text, "answer\n");
    EXPECT_EQ(service::removeAnnotation(c, markup).size(), 1u);
    EXPECT_TRUE(service::getAnnotations(c, model, 1).empty());

    const std::string picture(kJpeg);
    ServiceRecords blob = service::uploadScreenshot(c, picture.data(), picture.size());
    const std::string blobUrl = recordValue(blob.at(0), "BlobURL");
    // The blob URL lies under the service's base URL, so the rest of it fetches the stored bytes.
    ASSERT_EQ(blobUrl.rfind(service.baseUrl(), 0), 0u) << blobUrl;
    EXPECT_EQ(service.get(blobUrl.substr(service.baseUrl().size())).body, picture);

    // The model has no screenshot URL until setModelScreenshotURL2 sets one.
    EXPECT_EQ(recordValue(service::getModelScreenshotURL(c, model).at(0), "ScreenshotURL"), "");
    service::setModelScreenshotURL2(c, model, blobUrl, blobUrl);
    EXPECT_EQ(recordValue(service::getModelScreenshotURL(c, model).at(0), "ScreenshotURL"),
              blobUrl);

    ServiceRecords exists = service::modelExists2(c, kFingerprint, kOwner);
    EXPECT_EQ(recordInteger(exists.at(0), "ModelID"), model);
    ServiceRecords owned = service::ancestorOrOwnedModelExists(c, kFingerprint, kOwner);
    EXPECT_EQ(recordInteger(owned.at(0), "ModelID"), model);
    // Another account's calls, on its own session.
    const ServiceConnection other = connectionTo(service, &messages, "other@example.com");
    ServiceRecords ancestor =
        service::ancestorOrOwnedModelExists(other, kFingerprint, "other@example.com");
    // For an account that owns nothing, the answer has ModelID 0 but names the fingerprint as an
    // ancestor; newModelFromAncestor then makes that account's own copy, which modelExists2 finds.
    EXPECT_EQ(recordInteger(ancestor.at(0), "ModelID"), 0);
    EXPECT_EQ(recordValue(ancestor[0], "Fingerprint"), kFingerprint);
    ServiceRecords copy = service::newModelFromAncestor(other, kFingerprint, "other@example.com");
    const long long copyId = recordInteger(copy.at(0), "ModelID");
    EXPECT_GT(copyId, model);
    EXPECT_EQ(recordInteger(service::modelExists2(other, kFingerprint, "other@example.com").at(0),
                            "ModelID"),
              copyId);

    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front();
}

// Answers served as they are, to see how the client reads them.
TEST(ServiceClient, AnswersAreParsedIntoRecords) {
    struct Case {
        const char* name;
        std::string answer;
        std::vector<ServiceRecord> records;
    };
    // Records end at "###" and text after the last one is dropped; a field without = has an empty
    // value; a value splits at its first = and is percent-decoded; line breaks between records are
    // skipped; empty fields are ignored and a repeated name keeps its last value.
    const Case cases[] = {
        {"a record not followed by ###",
         "ModelID=5&Info=ok###ModelID=6",
         {{{"ModelID", "5"}, {"Info", "ok"}}}},
        {"no ### at all", "ModelID=5&Info=ok", {}},
        {"field without =", "Flag&ModelID=5###", {{{"Flag", ""}, {"ModelID", "5"}}}},
        {"field ending in =", "Info=###", {{{"Info", ""}}}},
        {"value holding = after encoding",
         "URL=" + encodeComponent("http://h/p?a=1&b=2") + "###",
         {{{"URL", "http://h/p?a=1&b=2"}}}},
        {"value holding a raw =", "URL=http://h/p?a=1###", {{{"URL", "http://h/p?a=1"}}}},
        {"records over several lines",
         "A=1&\r\nB=2###\nC=3###\n",
         {{{"A", "1"}, {"B", "2"}}, {{"C", "3"}}}},
        {"empty fields skipped, later field wins", "&&A=1&&A=2&###", {{{"A", "2"}}}},
    };
    for (const Case& c : cases) {
        LoopbackHttpServer server(
            [&](const HttpExchange&, HttpReply& reply) { reply.body = c.answer; });
        CollectedMessages messages;
        ServiceCallStatus status;
        const ServiceRecords records =
            service::invokeMethod(connectionTo(server.port(), &messages), "x", "", &status);
        EXPECT_EQ(records, c.records) << c.name;
        EXPECT_FALSE(status.failed) << c.name;
        EXPECT_TRUE(messages.texts.empty()) << c.name;
    }
}

TEST(ServiceClient, RequestCarriesTheBodyAndContentType) {
    LoopbackHttpServer server([](const HttpExchange&, HttpReply& reply) { reply.body = "A=1###"; });
    service::modelExists2(connectionTo(server.port(), nullptr), "{AB}", "a&b=c@example.com");
    ASSERT_EQ(server.requests().size(), 1u);
    HttpExchange seen = server.requests()[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/KorvalaServices/InvokeService.aspx/modelExists2");
    EXPECT_EQ(seen.headers["content-type"], "text/plain; charset=utf-8");
    // Braces, &, = and @ are percent-encoded, so parseFields recovers the email unchanged.
    EXPECT_EQ(seen.body, "Fingerprint=%7BAB%7D&Email=a%26b%3Dc%40example.com");
    ServiceRecord fields = parseFields(seen.body);
    EXPECT_EQ(fields["Email"], "a&b=c@example.com");
}

// http_proxy points at the loopback server and both spellings of no_proxy are cleared, so the
// request for service.example goes to the proxy.
TEST(ServiceClient, RequestsGoThroughTheProxyOfTheEnvironment) {
    LoopbackHttpServer proxy(
        [](const HttpExchange&, HttpReply& reply) { reply.body = "Via=proxy###"; });
    ScopedEnv http("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
    ScopedEnv none("no_proxy", "");
    ScopedEnv noneUpper("NO_PROXY", "");
    ServiceConnection c;
    c.endpoint = {"service.example", 8080};
    ServiceRecords records = service::getSettings(c);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["Via"], "proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);
    // Through a proxy the request line carries the full URL rather than only the path.
    EXPECT_EQ(proxy.requests()[0].path,
              "http://service.example:8080/KorvalaServices/InvokeService.aspx/getSettings");
}

// A refused connection gives empty records, a failed status holding the error and one message
// built by connectionFailedMessage with its fixed opening and advice.
TEST(ServiceClient, ConnectionFailureShowsTheInternetMessage) {
    CollectedMessages messages;
    ServiceCallStatus status;
    const ServiceRecords records =
        service::getSettings(connectionTo(closedPort(), &messages), &status);
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(status.failed);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.captions[0], "Korvala");
    EXPECT_EQ(messages.texts[0], connectionFailedMessage(status.error));
    EXPECT_EQ(messages.texts[0].rfind(
                  "Internet connection failed while connecting Halvorn Cloud Service: ", 0),
              0u);
    EXPECT_NE(messages.texts[0].find(
                  "\nPlease check your internet connection, close the model file and try again."),
              std::string::npos);
    EXPECT_FALSE(status.error.empty());
}

TEST(ServiceClient, TheProcessConnectionUsesTheDownloadsEndpoint) {
    // The global endpoint is restored before the checks, so later tests see it unchanged; the
    // connection is not secure and its timeout is 20000.
    const auto saved = model::serviceEndpoint();
    model::setServiceEndpoint({"service.example", 8443});
    const ServiceConnection c = processConnection(nullptr);
    model::setServiceEndpoint(saved);
    EXPECT_EQ(c.endpoint.host, "service.example");
    EXPECT_EQ(c.endpoint.port, 8443);
    EXPECT_FALSE(c.endpoint.secure());
    EXPECT_EQ(c.timeout.count(), 20000);
}

TEST(ServiceClient, LongErrorTextsAreCutTo511Characters) {
    // 2000 x's are cut to 511, and the advice follows directly after them.
    const std::string text = connectionFailedMessage(std::string(2000, 'x'));
    EXPECT_EQ(text.find(std::string(512, 'x')), std::string::npos);
    std::string cut(511, 'x');
    cut += "\nPlease";
    EXPECT_NE(text.find(cut), std::string::npos);
}

// A 404 keeps the service's error body in status.error, but the user sees the generic
// unknown-error message.
TEST(ServiceClient, ServiceErrorStatusShowsTheUnknownErrorMessage) {
    ServiceProcess service;
    CollectedMessages messages;
    ServiceCallStatus status;
    const ServiceRecords records =
        service::getModelGUID(connectionTo(service, &messages), 999, &status);
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(status.failed);
    EXPECT_EQ(status.httpStatus, 404);
    EXPECT_EQ(status.error, "error: unknown model 999");
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0],
              "Unknown error occurred while connecting Halvorn Cloud Service\nPlease check your "
              "internet connection, close the model file and try again.");
}

// The German locale writes decimals with a comma; the body must still use a point and no grouping,
// as in 1234567 and 1.5.
TEST(ServiceClient, NumbersAreWrittenTheSameInAnyLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    const std::string saved = old ? old : "C";
    // setlocale returns null when the locale is absent and changes nothing, so the test can skip
    // here.
    if (!std::setlocale(LC_ALL, "de_DE.utf8"))
        GTEST_SKIP() << "no German locale on this machine";
    std::locale::global(std::locale("de_DE.utf8"));
    MarkupView view;
    view.modelId = 1234567;
    view.scale = 1.5;
    view.walkAngle = 0.25f;
    view.modelViewMatrix[12] = 1234.5f;
    view.rotateCenter[0] = -0.125;
    const std::string body = markupBody(view);
    MarkupRecord back;
    {
        ServiceRecord fields = parseFields(body);
        EXPECT_EQ(fields["ModelID"], "1234567");
        EXPECT_EQ(fields["Scale"], "1.5");
        EXPECT_EQ(fields["WalkAngle"], "0.25");
        EXPECT_EQ(fields["RotateCenterX"], "-0.125");
        back.modelViewMatrix = parseMatrix16(fields["ModelViewMatrix"]);
    }
    // Both locales are restored before the last check, which compares numbers rather than text.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(back.modelViewMatrix, view.modelViewMatrix);
}

}  // namespace
}  // namespace korvala::test
