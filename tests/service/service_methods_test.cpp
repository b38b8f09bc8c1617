// Every InvokeService method against a real service process.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <set>
#include <thread>

#include "platform/guid.h"
#include "tests/service/service_fixture.h"

namespace korvala::test {
namespace {

using cloud::ServiceRecord;
using cloud::ServiceRecords;

// The single account used as owner for uploads and markups, and as author of most of them.
constexpr const char* kOwner = "owner@example.com";
// The fingerprint of the "stream" most tests upload.
const std::string kFingerprint = cloud::fingerprintOf("stream");

// A model stored through the upload path (no parser: stored as it is).
long long uploadModel(ServiceProcess& service, const std::string& content,
                      const std::string& fileName, const std::string& email = kOwner,
                      const std::string& fingerprint = "") {
    // The fingerprint header defaults to the fingerprint of content; passing one explicitly lets
    // tests upload different content under a chosen fingerprint.
    const Reply reply = service.post(
        "/KorvalaServices/UploadStep.aspx", gzipped(content),
        {{"Content-Encoding", "gzip"},
         {"X-ClaimEmail", cloud::encodeComponent(email)},
         {"X-FileName", cloud::encodeComponent(fileName)},
         {"X-Fingerprint", fingerprint.empty() ? cloud::fingerprintOf(content) : fingerprint}});
    // A refused upload is only recorded as a failure, and the caller gets 0 as the model ID, which
    // later ASSERT_GT checks catch.
    EXPECT_EQ(reply.status, 200) << reply.body;
    ServiceRecords records = cloud::parseAnswer(reply.body);
    if (records.empty())
        return 0;
    return cloud::recordInteger(records[0], "ModelID");
}

// Builds 16 values base + i/8; for base 1 they run 1, 1.125, … up to 2.875, so bases 1, 2 and 3
// give three matrices that cannot be mistaken for one another.
std::string matrixText(double base) {
    std::array<double, 16> m{};
    for (std::size_t i = 0; i < m.size(); ++i)
        m[i] = base + static_cast<double>(i) / 8.0;
    return cloud::formatMatrix(m);
}

// Fills every view field addAnnotation takes, with values the read-back test checks one by one;
// when sectionView is set, the section fields are inserted between SnapshotURL and RotateCenterX.
std::vector<std::pair<std::string, std::string>> markupFields(long long modelId,
                                                              const std::string& text,
                                                              bool sectionView) {
    std::vector<std::pair<std::string, std::string>> f = {
        {"ModelID", std::to_string(modelId)},
        {"Email", kOwner},
        {"Text", text},
        {"DisplayType", "2"},
        {"ProjectionMode", "4"},
        {"Scale", "1.75"},
        {"ModelViewMatrix", matrixText(1)},
        {"Component", "Bolt:1"},
        {"HiddenComponents", "Nut:1,Nut:2"},
        {"TransparentComponents", "Plate"},
        {"Type", "1"},
        {"LabelX", "51234"},
        {"LabelY", "70001"},
        {"WalkAngle", "0.25"},
        {"WalkMatrix", matrixText(2)},
        {"SnapshotURL", "http://127.0.0.1/s?id=1&x=2"}};
    if (sectionView) {
        f.insert(f.end(), {{"SectionPlaneID", "2"},
                           {"SectionPlaneOffset1", "0.5"},
                           {"SectionPlaneOffset2", "-1.5"},
                           {"SectionPlaneOffset3", "3"},
                           {"MeasurementToolOn", "0"}});
    }
    f.insert(f.end(), {{"RotateCenterX", "10.5"},
                       {"RotateCenterY", "-2"},
                       {"RotateCenterZ", "0.125"},
                       {"ViewMatrixBackup", matrixText(3)},
                       {"FixedAxisVectorX", "0"},
                       {"FixedAxisVectorY", "1"},
                       {"FixedAxisVectorZ", "0"},
                       {"FixedAxisAngle1", "0.5"},
                       {"FixedAxisAngle2", "1.5"}});
    return f;
}

// The section fields go to addAnnotationWithSectionView; the same field list, including section
// fields, can also be sent to plain addAnnotation, as one test below does.
long long addMarkup(ServiceProcess& service, long long modelId, const std::string& text,
                    bool sectionView = false) {
    ServiceRecords r =
        service.invoke(sectionView ? "addAnnotationWithSectionView" : "addAnnotation",
                       body(markupFields(modelId, text, sectionView)));
    EXPECT_EQ(r.size(), 1u);
    // The answer must be exactly one record; 0 stands for a missing ID.
    return r.empty() ? 0 : cloud::recordInteger(r[0], "AnnotationID");
}

// Lists the Type 1 markups of one model, which is the listing every markup test reads back.
ServiceRecords annotations(ServiceProcess& service, long long modelId) {
    return service.invoke("getAnnotations",
                          body({{"ModelID", std::to_string(modelId)}, {"Type", "1"}}));
}

class ServiceMethods : public ::testing::Test {
protected:
    ServiceProcess service{{"--session-server", "127.0.0.1:7777"}};
};

TEST_F(ServiceMethods, SettingsNameTheSessionServer) {
    ServiceRecords r = service.invoke("getSettings", "");
    ASSERT_EQ(r.size(), 1u);
    // The configured host:port comes back split into separate address and port fields.
    EXPECT_EQ(r[0]["ConnectionServerAddress"], "127.0.0.1");
    EXPECT_EQ(r[0]["ConnectionServerPort"], "7777");
}

TEST_F(ServiceMethods, VersionIsAnswered) {
    ServiceRecords r = service.invoke("getWinClientVersion", "");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0]["WinClientVersion"].empty());
}

TEST_F(ServiceMethods, ReportsAreStored) {
    const std::string guid = platform::Guid::generate().toString();
    // Each report call is checked only for status here; whether it was stored is then read
    // straight from the service's SQLite file.
    EXPECT_EQ(service.invokeRaw("startSession", "GUID=" + guid + "&UserCount=3").status, 200);
    EXPECT_EQ(service
                  .invokeRaw("reportInstallation", body({{"SoftwareID", "Korvala"},
                                                         {"OS", "Linux"},
                                                         {"PreviousVersion", ""},
                                                         {"CurrentVersion", "0.1.0"}}))
                  .status,
              200);

    sqlite3* db = nullptr;
    // The database is opened read-only so the check cannot change what the service has stored.
    ASSERT_EQ(sqlite3_open_v2((service.dataFolder() / "korvala.sqlite").c_str(), &db,
                              SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(
            db,
            "SELECT guid, user_count, (SELECT os FROM installation_reports) FROM session_reports",
            -1, &s, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), guid);
    EXPECT_EQ(sqlite3_column_int(s, 1), 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)), "Linux");
    // The statement is finalized before the connection is closed.
    sqlite3_finalize(s);
    sqlite3_close(db);
}

TEST_F(ServiceMethods, ModelGuidAndNameOfAnUpload) {
    const long long id = uploadModel(service, "stream", "Gear box.stp");
    ASSERT_GT(id, 0);
    ServiceRecords r = service.invoke("getModelGUID", "ModelID=" + std::to_string(id));
    ASSERT_EQ(r.size(), 1u);
    const std::string guid = r[0]["ModelGUID"];
    // 36 characters is the hyphenated GUID form; the braces check below rules out the braced form.
    EXPECT_EQ(guid.size(), 36u);
    EXPECT_TRUE(platform::Guid::parse(guid));
    EXPECT_EQ(guid.find('{'), std::string::npos);
    // The friendly name is the decoded X-FileName, space included.
    EXPECT_EQ(r[0]["FriendlyName"], "Gear box.stp");
}

TEST_F(ServiceMethods, MarkupReadsBackWithEveryViewField) {
    const long long model = uploadModel(service, "stream", "a.kvs");
    const long long id = addMarkup(service, model, "Check this bolt\n");
    ASSERT_GT(id, 0);
    ServiceRecords r = annotations(service, model);
    ASSERT_EQ(r.size(), 1u);
    ServiceRecord& m = r[0];
    EXPECT_EQ(m["SubAnnotation"], "0");
    EXPECT_EQ(m["AnnotationID"], std::to_string(id));
    // For a markup that is not a reply, RealID and AnnotationID are both its own ID.
    EXPECT_EQ(m["RealID"], std::to_string(id));
    EXPECT_EQ(m["Author"], kOwner);
    EXPECT_EQ(m["Text"], "Check this bolt\n");
    EXPECT_EQ(m["DisplayType"], "2");
    EXPECT_EQ(m["ProjectionMode"], "4");
    EXPECT_EQ(m["Scale"], "1.75");
    // Matrices are compared after parsing, so differences in how the numbers are printed do not
    // matter.
    EXPECT_EQ(cloud::parseMatrix(m["ModelViewMatrix"]), cloud::parseMatrix(matrixText(1)));
    EXPECT_EQ(cloud::parseMatrix(m["WalkMatrix"]), cloud::parseMatrix(matrixText(2)));
    EXPECT_EQ(cloud::parseMatrix(m["ViewMatrixBackup"]), cloud::parseMatrix(matrixText(3)));
    EXPECT_EQ(m["Component"], "Bolt:1");
    EXPECT_EQ(m["HiddenComponents"], "Nut:1,Nut:2");
    EXPECT_EQ(m["TransparentComponents"], "Plate");
    EXPECT_EQ(m["Status"], "0");
    EXPECT_EQ(m["LabelX"], "51234");
    EXPECT_EQ(m["LabelY"], "70001");
    EXPECT_EQ(m["WalkAngle"], "0.25");
    EXPECT_EQ(m["SnapshotURL"], "http://127.0.0.1/s?id=1&x=2");
    EXPECT_EQ(m["RotateCenterX"], "10.5");
    EXPECT_EQ(m["RotateCenterY"], "-2");
    EXPECT_EQ(m["RotateCenterZ"], "0.125");
    EXPECT_EQ(m["FixedAxisVectorY"], "1");
    EXPECT_EQ(m["FixedAxisAngle1"], "0.5");
    EXPECT_EQ(m["FixedAxisAngle2"], "1.5");
    EXPECT_FALSE(m["CreationDate"].empty());
    EXPECT_FALSE(m["ModificationDate"].empty());
    // Written without the section view: no section state comes back.
    EXPECT_EQ(m["SectionToolOn"], "False");
    EXPECT_EQ(m["MeasurementToolOn"], "False");
    EXPECT_EQ(m["PlaneID"], "");
}

TEST_F(ServiceMethods, SectionViewMarkupKeepsItsSectionAndThePlainOneIgnoresStrayFields) {
    const long long model = uploadModel(service, "stream", "a.kvs");
    addMarkup(service, model, "with section", true);
    // Section fields sent to addAnnotation are not part of that method.
    auto stray = markupFields(model, "without section", true);
    // The section fields are in the body, but the markup stored by addAnnotation must not pick
    // them up.
    ASSERT_EQ(service.invokeRaw("addAnnotation", body(stray)).status, 200);

    ServiceRecords r = annotations(service, model);
    ASSERT_EQ(r.size(), 2u);
    // r[0] is the section-view markup because it was written first; its SectionPlane* inputs come
    // back as PlaneID and PlaneOffset1..3.
    EXPECT_EQ(r[0]["SectionToolOn"], "True");
    EXPECT_EQ(r[0]["PlaneID"], "2");
    EXPECT_EQ(r[0]["PlaneOffset1"], "0.5");
    EXPECT_EQ(r[0]["PlaneOffset2"], "-1.5");
    EXPECT_EQ(r[0]["PlaneOffset3"], "3");
    EXPECT_EQ(r[0]["MeasurementToolOn"], "False");
    EXPECT_EQ(r[1]["SectionToolOn"], "False");
    EXPECT_EQ(r[1]["PlaneID"], "");
    EXPECT_EQ(r[1]["PlaneOffset1"], "");
}

TEST_F(ServiceMethods, MarkupTextWithSeparatorsAndNonAsciiSurvivesUnchanged) {
    const long long model = uploadModel(service, "stream", "a.kvs");
    const std::string text =
        "a&b=c #1 ### 100% done\r\nsee http://x/y?p=1&q=2%20\nZürich – Ω ✓ "
        "日本\n%41+%zz\t\"quoted\"\n";
    const long long id = addMarkup(service, model, text);
    ASSERT_GT(id, 0);
    // The model is shared with the guest before the guest's reply is written.
    ASSERT_EQ(service.share(kOwner, model, "guest@example.com").status, 200);
    ServiceRecords replyAnswer =
        service.invoke("addAnnotationsAnnotation", body({{"AnnotationID", std::to_string(id)},
                                                         {"Email", "guest@example.com"},
                                                         {"Text", text},
                                                         {"Type", "1"}}));
    ASSERT_EQ(replyAnswer.size(), 1u);

    ServiceRecords r = annotations(service, model);
    ASSERT_EQ(r.size(), 2u);
    // Both the markup and the reply to it must read back with the same text.
    EXPECT_EQ(r[0]["Text"], text);
    EXPECT_EQ(r[1]["Text"], text);
}

TEST_F(ServiceMethods, RepliesFollowTheirMarkup) {
    const long long model = uploadModel(service, "stream", "a.kvs");
    const long long first = addMarkup(service, model, "first");
    const long long second = addMarkup(service, model, "second");
    ASSERT_EQ(service.share(kOwner, model, "guest@example.com").status, 200);
    auto reply = [&](long long markup, const std::string& text) {
        ServiceRecords r = service.invoke("addAnnotationsAnnotation",
                                          body({{"AnnotationID", std::to_string(markup)},
                                                {"Email", "guest@example.com"},
                                                {"Text", text},
                                                {"Type", "1"}}));
        // A missing answer gives 0, which the ASSERT_GT checks below reject.
        return r.empty() ? 0 : cloud::recordInteger(r[0], "AnnotationID");
    };
    // Written out of order: the answer still lists each markup before its replies.
    const long long toSecond = reply(second, "re second");
    const long long toFirst = reply(first, "re first");
    ASSERT_GT(toSecond, 0);
    ASSERT_GT(toFirst, 0);

    ServiceRecords r = annotations(service, model);
    ASSERT_EQ(r.size(), 4u);
    std::vector<std::tuple<std::string, std::string, std::string, std::string>> seen;
    for (auto& rec : r)
        seen.emplace_back(rec["SubAnnotation"], rec["AnnotationID"], rec["RealID"], rec["Text"]);
    using T = std::tuple<std::string, std::string, std::string, std::string>;
    // Each reply is listed right after its markup with SubAnnotation 1, with the parent's ID as
    // AnnotationID and its own ID as RealID, even though the reply to second was written first.
    EXPECT_EQ(seen, (std::vector<T>{
                        T{"0", std::to_string(first), std::to_string(first), "first"},
                        T{"1", std::to_string(first), std::to_string(toFirst), "re first"},
                        T{"0", std::to_string(second), std::to_string(second), "second"},
                        T{"1", std::to_string(second), std::to_string(toSecond), "re second"},
                    }));
    // r[1] is the reply to first, written by the guest.
    EXPECT_EQ(r[1]["Author"], "guest@example.com");

    // A reply to an unknown markup is refused and nothing is added.
    EXPECT_EQ(service
                  .invokeRaw("addAnnotationsAnnotation",
                             body({{"AnnotationID", "999"}, {"Email", kOwner}, {"Text", "x"}}))
                  .status,
              404);
    // The refused reply left the count at the four records listed above.
    EXPECT_EQ(annotations(service, model).size(), 4u);
}

TEST_F(ServiceMethods, MarkupsAreKeptPerModel) {
    const long long a = uploadModel(service, "a", "a.kvs");
    // Content "a" and "b" give two different fingerprints, so these are two separate models.
    const long long b = uploadModel(service, "b", "b.kvs", kOwner);
    addMarkup(service, a, "on a");
    EXPECT_EQ(annotations(service, a).size(), 1u);
    EXPECT_TRUE(annotations(service, b).empty());
}

TEST_F(ServiceMethods, StatusChangesAndRemovalTakeTheReplies) {
    const long long model = uploadModel(service, "stream", "a.kvs");
    const long long id = addMarkup(service, model, "m");
    service.invoke("addAnnotationsAnnotation",
                   body({{"AnnotationID", std::to_string(id)}, {"Email", kOwner}, {"Text", "r"}}));
    // The sequence covers moving back to 0 and setting 2 a second time; the listing's first record
    // is the markup itself, since it comes before its reply.
    for (int status : {1, 2, 0, 2}) {
        service.invoke("setAnnotationStatus", body({{"ModelID", std::to_string(model)},
                                                    {"AnnotationID", std::to_string(id)},
                                                    {"Status", std::to_string(status)},
                                                    {"Email", kOwner}}));
        EXPECT_EQ(annotations(service, model)[0]["Status"], std::to_string(status));
    }
    // The markup must belong to the model named.
    EXPECT_EQ(service
                  .invokeRaw("setAnnotationStatus", body({{"ModelID", std::to_string(model + 100)},
                                                          {"AnnotationID", std::to_string(id)},
                                                          {"Status", "1"},
                                                          {"Email", kOwner}}))
                  .status,
              404);
    EXPECT_EQ(annotations(service, model)[0]["Status"], "2");

    // Removing the markup leaves the listing empty, so its reply goes with it; removing it again
    // answers 404.
    service.invoke("removeAnnotation", "AnnotationID=" + std::to_string(id));
    EXPECT_TRUE(annotations(service, model).empty());
    EXPECT_EQ(service.invokeRaw("removeAnnotation", "AnnotationID=" + std::to_string(id)).status,
              404);
}

TEST_F(ServiceMethods, ScreenshotUrlsOfAModel) {
    const long long model = uploadModel(service, "stream", "a.kvs");
    ServiceRecords before =
        service.invoke("getModelScreenshotURL", "ModelID=" + std::to_string(model));
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0]["ScreenshotURL"], "");
    // The same address is sent as both the high- and low-resolution URL, and getModelScreenshotURL
    // must return it.
    const std::string url = service.baseUrl() + "/KorvalaServices/Screenshot.aspx?id=abc&size=2";
    service.invoke(
        "setModelScreenshotURL2",
        body({{"ModelID", std::to_string(model)}, {"HiresURL", url}, {"LoresURL", url}}));
    ServiceRecords after =
        service.invoke("getModelScreenshotURL", "ModelID=" + std::to_string(model));
    EXPECT_EQ(after[0]["ScreenshotURL"], url);
    // Only web addresses: these end up in pages.
    EXPECT_EQ(service
                  .invokeRaw("setModelScreenshotURL2", body({{"ModelID", std::to_string(model)},
                                                             {"HiresURL", "javascript:alert(1)"},
                                                             {"LoresURL", ""}}))
                  .status,
              400);
    EXPECT_EQ(service.invoke("getModelScreenshotURL",
                             "ModelID=" + std::to_string(model))[0]["ScreenshotURL"],
              url);
}

TEST_F(ServiceMethods, OwnedAncestorAndUnknownFingerprints) {
    // The upload uses kFingerprint explicitly, so every lookup below refers to this model.
    const long long owned = uploadModel(service, "stream", "a.kvs", kOwner, kFingerprint);
    auto lookup = [&](const std::string& fingerprint, const std::string& email) {
        ServiceRecords r = service.invoke("ancestorOrOwnedModelExists",
                                          body({{"Fingerprint", fingerprint}, {"Email", email}}));
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? ServiceRecord{} : r[0];
    };
    // Owner: the model itself, also with braces and lower case.
    std::string lower = kFingerprint;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The owner's lookup also matches when the fingerprint is lower case and wrapped in braces.
    ServiceRecord mine = lookup("{" + lower + "}", kOwner);
    EXPECT_EQ(mine["ModelID"], std::to_string(owned));
    // Someone else with the same file: an ancestor to copy from.
    ServiceRecord other = lookup(kFingerprint, "other@example.com");
    // For another user, ModelID 0 together with the fingerprint echoed back means a model exists
    // to copy from.
    EXPECT_EQ(other["ModelID"], "0");
    EXPECT_EQ(other["Fingerprint"], kFingerprint);
    // Nobody has it.
    ServiceRecord none = lookup("99999999-8888-4777-8666-555555555555", kOwner);
    EXPECT_EQ(none["ModelID"], "0");
    // With no such model anywhere, ModelID is 0 and Fingerprint is empty; the empty fingerprint is
    // what tells this case apart from the ancestor case.
    EXPECT_EQ(none["Fingerprint"], "");

    ServiceRecords copy =
        service.invoke("newModelFromAncestor", body({{"Fingerprint", kFingerprint},
                                                     {"UserEmail", "other@example.com"},
                                                     {"AllowPublicAccess", "0"}}));
    ASSERT_EQ(copy.size(), 1u);
    const long long copied = cloud::recordInteger(copy[0], "ModelID");
    // The copy is a new model with a larger ID, and afterwards the other user's lookup finds the
    // copy itself.
    EXPECT_GT(copied, owned);
    EXPECT_EQ(lookup(kFingerprint, "other@example.com")["ModelID"], std::to_string(copied));
    // Asking again gives the same copy.
    EXPECT_EQ(
        service.invoke("newModelFromAncestor", body({{"Fingerprint", kFingerprint},
                                                     {"UserEmail", "other@example.com"},
                                                     {"AllowPublicAccess", "0"}}))[0]["ModelID"],
        std::to_string(copied));
    const Reply stream =
        service.post("/KorvalaServices/GetModel.aspx", "ModelID=" + std::to_string(copied), {},
                     "application/x-www-form-urlencoded");
    EXPECT_EQ(stream.status, 200);
    // The copy serves the ancestor's stored bytes unchanged, since this service runs without a
    // parser.
    EXPECT_EQ(stream.body, "stream");
    // Copying from a fingerprint nobody has is answered 404.
    EXPECT_EQ(service
                  .invokeRaw("newModelFromAncestor",
                             body({{"Fingerprint", "99999999-8888-4777-8666-555555555555"},
                                   {"UserEmail", kOwner},
                                   {"AllowPublicAccess", "0"}}))
                  .status,
              404);
}

TEST_F(ServiceMethods, ModelExistsReportsTheUploadedModel) {
    ServiceRecords none =
        service.invoke("modelExists2", body({{"Fingerprint", kFingerprint}, {"Email", kOwner}}));
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0]["ModelID"], "0");
    // Even when no model matches, the record carries Info and Percentage keys alongside ModelID 0.
    EXPECT_EQ(none[0].count("Info"), 1u);
    EXPECT_EQ(none[0].count("Percentage"), 1u);

    const long long id = uploadModel(service, "stream", "a.kvs");
    ServiceRecords r =
        service.invoke("modelExists2", body({{"Fingerprint", kFingerprint}, {"Email", kOwner}}));
    EXPECT_EQ(r[0]["ModelID"], std::to_string(id));
    EXPECT_EQ(r[0]["Percentage"], "100");
}

// Co-viewing participants write markups on the same model at the same time.
TEST_F(ServiceMethods, ConcurrentMarkupsAllGetTheirOwnIdentifier) {
    const long long model = uploadModel(service, "stream", "a.kvs");
    // 4 threads × 20 markups give 80 writes racing on one model.
    constexpr int kThreads = 4, kEach = 20;
    std::vector<std::vector<long long>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only to its own ids[t], so no lock is needed; t is captured by value
        // so every thread keeps its own index.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const Reply r = service.invokeRaw(
                    "addAnnotation", body({{"ModelID", std::to_string(model)},
                                           {"Email", kOwner},
                                           {"Text", std::to_string(t) + "/" + std::to_string(i)}}));
                // The status is not checked; a refused or unparsable answer is recorded as ID 0.
                ServiceRecords records = cloud::parseAnswer(r.body);
                ids[t].push_back(
                    records.empty() ? 0 : cloud::recordInteger(records[0], "AnnotationID"));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<long long> distinct;
    for (const auto& list : ids)
        distinct.insert(list.begin(), list.end());
    // 80 distinct IDs with no 0 among them means no write failed and no ID was handed out twice,
    // and the final listing must hold all 80.
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(distinct.count(0), 0u);
    EXPECT_EQ(annotations(service, model).size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace korvala::test
