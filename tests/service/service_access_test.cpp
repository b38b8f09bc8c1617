// Who may call the service: every method, the model download, the uploads
// and the screenshot upload need a signed-in session (a Bearer token or the
// browser's cookie) and act as its account; a model is seen by its owner and
// the accounts it is shared with; a markup is changed or removed by its
// author or the model's owner. Refusals leave the database as it was.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "tests/service/service_fixture.h"

namespace korvala::test {
namespace {

// Three accounts: the owner of the fixture's model, one it gets shared with, and one it is never
// shared with.
constexpr const char* kOwner = "ann@example.com";
constexpr const char* kFriend = "ben@example.com";
constexpr const char* kStranger = "cat@example.com";

// The method name is the last path segment of the invoke endpoint.
std::string invokePath(const std::string& method) {
    return "/KorvalaServices/InvokeService.aspx/" + method;
}

// Every row of the tables a call could change, as text.
std::string databaseState(const std::filesystem::path& data) {
    // Opened read-only so taking the snapshot cannot itself change what it records.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((data / "korvala.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        // sqlite3_open_v2 can return a handle even on failure, so it is closed here too; two
        // unreadable databases compare equal as the same text.
        sqlite3_close(db);
        return "unreadable";
    }
    std::string out;
    for (const char* table : {"models", "annotations", "screenshots", "session_reports",
                              "installation_reports", "shares"}) {
        sqlite3_stmt* s = nullptr;
        // If a table is missing, prepare fails and leaves s null: the loop then writes only the
        // table name, and sqlite3_finalize on a null statement does nothing.
        sqlite3_prepare_v2(db, (std::string("SELECT * FROM ") + table).c_str(), -1, &s, nullptr);
        out += std::string(table) + ":\n";
        while (s && sqlite3_step(s) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                const auto* text = sqlite3_column_text(s, i);
                // Null columns are written as NULL; each value ends with | and each row with a
                // newline.
                out += text ? reinterpret_cast<const char*>(text) : "NULL";
                out += '|';
            }
            out += '\n';
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
}

// The texts of the markups in a getAnnotations answer.
std::vector<std::string> textsOf(const Reply& reply) {
    std::vector<std::string> texts;
    // operator[] adds an empty Text to a record lacking one, so such a markup shows up as an empty
    // string.
    for (cloud::ServiceRecord& r : cloud::parseAnswer(reply.body))
        texts.push_back(r["Text"]);
    return texts;
}

// name labels failures and selects calls to skip; headers hold only the call's own headers, never
// a credential, which the caller adds.
struct Call {
    std::string name;
    std::string path;
    std::string body;
    httplib::Headers headers;
};

class ServiceAccess : public ::testing::Test {
protected:
    // Each test starts with one owner model holding one owner markup; a failed ASSERT here stops
    // the test before its body runs.
    void SetUp() override {
        model = upload(kOwner, "the owner's model stream");
        ASSERT_GT(model, 0);
        markup = addMarkup(kOwner, "owner markup");
        ASSERT_GT(markup, 0);
    }

    // Uploads a gzipped stream under email with that account's bearer token.
    long long upload(const std::string& email, const std::string& content) {
        const Reply reply = service.post("/KorvalaServices/UploadStep.aspx", gzipped(content),
                                         {{"Content-Encoding", "gzip"},
                                          {"X-ClaimEmail", email},
                                          {"X-FileName", "part.kvs"},
                                          {"X-Fingerprint", cloud::fingerprintOf(content)},
                                          {"Authorization", "Bearer " + service.tokenFor(email)}});
        cloud::ServiceRecords r = cloud::parseAnswer(reply.body);
        // Returns the ModelID of the first record, or 0 when the status is not 200 or the answer
        // has no record.
        return reply.status == 200 && !r.empty() ? cloud::recordInteger(r[0], "ModelID") : 0;
    }
    // Adds to the fixture's model, so model must already be set; returns the AnnotationID or 0 on
    // failure.
    long long addMarkup(const std::string& email, const std::string& text) {
        const Reply reply = service.invokeRaw(
            "addAnnotation", body({{"ModelID", std::to_string(model)}, {"Text", text}}),
            ServiceProcess::bearer(service.tokenFor(email)));
        cloud::ServiceRecords r = cloud::parseAnswer(reply.body);
        return reply.status == 200 && !r.empty() ? cloud::recordInteger(r[0], "AnnotationID") : 0;
    }
    Reply share(const std::string& owner, long long id, const std::string& with) {
        return service.share(owner, id, with);
    }
    Reply as(const std::string& email, const Call& call) {
        // httplib::Headers is a multimap, so emplace adds the Authorization header next to the
        // call's headers rather than replacing one.
        httplib::Headers headers = call.headers;
        headers.emplace("Authorization", "Bearer " + service.tokenFor(email));
        return service.post(call.path, call.body, headers);
    }

    // Every kind of call, on the owner's model and markup.
    std::vector<Call> everyCall() const {
        // The calls name the fixture's model and markup, so everyCall is only meaningful after
        // SetUp.
        const std::string id = std::to_string(model);
        const std::string m = std::to_string(markup);
        const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "picture";
        // Content other than the fixture's, so the UploadStep call carries a different fingerprint
        // from the fixture's model.
        const std::string other = "another file";
        const auto method = [](const std::string& name, const std::string& fields) {
            return Call{name, invokePath(name), fields, {}};
        };
        // Nineteen calls; removeAnnotation is the ninth, at index 8, which the order built in
        // EachAccountsOwnCallsWork depends on.
        return {
            method("getSettings", ""),
            method("startSession", "GUID=" + guidOf() + "&UserCount=2"),
            method("getModelGUID", "ModelID=" + id),
            method("addAnnotation", "ModelID=" + id + "&Text=x"),
            method("addAnnotationWithSectionView", "ModelID=" + id + "&Text=x"),
            method("addAnnotationsAnnotation", "AnnotationID=" + m + "&Text=x"),
            method("getAnnotations", "ModelID=" + id),
            method("setAnnotationStatus", "ModelID=" + id + "&AnnotationID=" + m + "&Status=2"),
            method("removeAnnotation", "AnnotationID=" + m),
            method("getModelScreenshotURL", "ModelID=" + id),
            method("setModelScreenshotURL2",
                   "ModelID=" + id + "&HiresURL=http://evil.example/x.jpg&LoresURL="),
            method("modelExists2", "Fingerprint=" + fingerprint + "&Email=" + kOwner),
            method("ancestorOrOwnedModelExists", "Fingerprint=" + fingerprint + "&Email=" + kOwner),
            method("newModelFromAncestor", "Fingerprint=" + fingerprint + "&UserEmail=" + kOwner),
            method("getWinClientVersion", ""),
            method("reportInstallation", "SoftwareID=Korvala&OS=Linux"),
            Call{"GetModel", "/KorvalaServices/GetModel.aspx", "ModelID=" + id, {}},
            Call{"UploadStep",
                 "/KorvalaServices/UploadStep.aspx",
                 gzipped(other),
                 {{"Content-Encoding", "gzip"},
                  {"X-ClaimEmail", kOwner},
                  {"X-FileName", "other.kvs"},
                  {"X-Fingerprint", cloud::fingerprintOf(other)}}},
            Call{"UploadScreenshot", "/KorvalaServices/UploadScreenshot.aspx", jpeg, {}},
        };
    }
    std::string guidOf() const { return "0F8FAD5B-D9CB-469F-A165-70867728950E"; }

    ServiceProcess service;
    long long model = 0;
    long long markup = 0;
    // Fingerprint of the fixture's model content, used by the fingerprint lookups in everyCall.
    const std::string fingerprint = cloud::fingerprintOf("the owner's model stream");
};

TEST_F(ServiceAccess, EveryCallWithoutAValidSessionIsRefusedAndChangesNothing) {
    // Taken before the sign-out below, so equality at the end also needs signing in and out to
    // change none of the six tables databaseState reads.
    const std::string before = databaseState(service.dataFolder());
    // Signed out: the token's session is ended on the service.
    const std::string ended = service.tokenFor("leaver@example.com");
    ASSERT_EQ(
        service
            .post("/KorvalaServices/SignIn.aspx", "Action=SignOut", ServiceProcess::bearer(ended))
            .status,
        200);
    // Four credentials times nineteen calls make 76 requests, each of which must be refused with
    // 401.
    const std::vector<std::pair<std::string, httplib::Headers>> callers = {
        {"nobody", ServiceProcess::anonymous()},
        {"an unknown token", ServiceProcess::bearer(std::string(64, 'a'))},
        {"an unknown cookie", {{"Cookie", "KorvalaSession=" + std::string(64, 'b')}}},
        {"a signed-out token", ServiceProcess::bearer(ended)},
    };
    for (const auto& [who, credential] : callers) {
        for (const Call& call : everyCall()) {
            httplib::Headers headers = call.headers;
            // The credential is added to the call's own headers, which hold no credential of their
            // own.
            headers.insert(credential.begin(), credential.end());
            const Reply reply = service.post(call.path, call.body, headers);
            EXPECT_EQ(reply.status, 401) << call.name << " by " << who << ": " << reply.body;
        }
    }
    EXPECT_EQ(databaseState(service.dataFolder()), before);
}

TEST_F(ServiceAccess, AnotherAccountIsRefusedTheOwnersModelAndMarkups) {
    const std::string before = databaseState(service.dataFolder());
    // Calls that need no model or name nobody are the stranger's own.
    const std::set<std::string> ownCalls = {"getSettings",         "startSession",
                                            "getWinClientVersion", "reportInstallation",
                                            "UploadScreenshot",    "ancestorOrOwnedModelExists"};
    for (const Call& call : everyCall()) {
        if (ownCalls.count(call.name))
            continue;
        const Reply reply = as(kStranger, call);
        EXPECT_EQ(reply.status, 403) << call.name << ": " << reply.body;
    }
    EXPECT_EQ(databaseState(service.dataFolder()), before);
}

TEST_F(ServiceAccess, EachAccountsOwnCallsWork) {
    // The owner's calls, in an order where each leaves something for the next.
    std::vector<Call> calls = everyCall();
    // Rotating by 9 puts getModelScreenshotURL first and removeAnnotation last, so
    // setAnnotationStatus and the other calls on the markup run before it is removed.
    std::rotate(calls.begin(), calls.begin() + 9, calls.end());  // removeAnnotation last
    for (const Call& call : calls) {
        const Reply reply = as(kOwner, call);
        EXPECT_EQ(reply.status, 200) << call.name << ": " << reply.body;
    }
    // Left out, the Email field is the session's account.
    const Reply reply =
        as(kStranger, Call{"", invokePath("modelExists2"), "Fingerprint=" + fingerprint, {}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    // The stranger's own model; getModelGUID on it must report part.kvs, the X-FileName upload
    // sent, as FriendlyName.
    const long long own = upload(kStranger, "the stranger's stream");
    ASSERT_GT(own, 0);
    cloud::ServiceRecords guid =
        service.invoke("getModelGUID", "ModelID=" + std::to_string(own) + "&Email=" + kStranger);
    ASSERT_EQ(guid.size(), 1u);
    EXPECT_EQ(guid[0]["FriendlyName"], "part.kvs");
}

TEST_F(ServiceAccess, ASharedModelIsSeenByItsAccountAndNotByOthers) {
    const std::string id = std::to_string(model);
    const Call read{"getAnnotations", invokePath("getAnnotations"), "ModelID=" + id, {}};
    const Call download{"GetModel", "/KorvalaServices/GetModel.aspx", "ModelID=" + id, {}};
    // Before sharing, the friend is refused like any other account.
    EXPECT_EQ(as(kFriend, read).status, 403);

    const Reply shared = share(kOwner, model, kFriend);
    ASSERT_EQ(shared.status, 200) << shared.body;
    const Reply friendsRead = as(kFriend, read);
    ASSERT_EQ(friendsRead.status, 200);
    // Only the owner's markup from SetUp exists at this point.
    EXPECT_EQ(textsOf(friendsRead), std::vector<std::string>{"owner markup"});
    const Reply friendsDownload = as(kFriend, download);
    EXPECT_EQ(friendsDownload.status, 200);
    // The download yields the stream as uploaded, not its gzipped form.
    EXPECT_EQ(friendsDownload.body, "the owner's model stream");
    EXPECT_EQ(as(kStranger, read).status, 403);
    EXPECT_EQ(as(kStranger, download).status, 403);

    // The friend's dashboard lists it; the stranger's does not.
    for (const auto& [email, listed] : {std::pair{kFriend, true}, std::pair{kStranger, false}}) {
        // Signs in through the form for the session cookie the dashboard needs; a listing is
        // detected by the model's link in the page.
        const Reply signedIn = service.postSignInForm(
            {{"Email", email}, {"Password", ServiceProcess::passwordOf(email)}});
        const Reply page = service.get("/KorvalaServices/Dashboard.aspx",
                                       {{"Cookie", cookieSet(signedIn, "KorvalaSession")}});
        EXPECT_EQ(page.body.find("CommentsOfModel.aspx?id=" + id) != std::string::npos, listed)
            << email;
    }

    // A markup of the friend's own: the friend and the owner may change it,
    // but the friend not the owner's.
    const long long friends = addMarkup(kFriend, "friend markup");
    // The status and remove calls below need a real markup of the friend's.
    ASSERT_GT(friends, 0);
    const auto status = [&](long long markupId, int value) {
        return Call{"setAnnotationStatus",
                    invokePath("setAnnotationStatus"),
                    "ModelID=" + id + "&AnnotationID=" + std::to_string(markupId) +
                        "&Status=" + std::to_string(value),
                    {}};
    };
    const auto remove = [&](long long markupId) {
        return Call{"removeAnnotation",
                    invokePath("removeAnnotation"),
                    "AnnotationID=" + std::to_string(markupId),
                    {}};
    };
    // Only the two refusals are checked against this snapshot; the allowed calls after them change
    // the database.
    const std::string before = databaseState(service.dataFolder());
    EXPECT_EQ(as(kFriend, status(markup, 1)).status, 403);
    EXPECT_EQ(as(kFriend, remove(markup)).status, 403);
    EXPECT_EQ(databaseState(service.dataFolder()), before);
    EXPECT_EQ(as(kFriend, status(friends, 1)).status, 200);
    EXPECT_EQ(as(kOwner, status(friends, 2)).status, 200);
    EXPECT_EQ(as(kOwner, remove(friends)).status, 200);
    // After the friend's markup is removed, only the owner's remains.
    EXPECT_EQ(textsOf(as(kOwner, read)), std::vector<std::string>{"owner markup"});
}

TEST_F(ServiceAccess, TheShareFormNeedsItsTokenAndTheOwnerAndTellsNothingOfAccounts) {
    const std::string before = databaseState(service.dataFolder());
    // Without the form's token, and by another account than the owner.
    const Reply signedIn = service.postSignInForm(
        {{"Email", kOwner}, {"Password", ServiceProcess::passwordOf(kOwner)}});
    // Sent with the owner's own session cookie but without the form's token, so the 403 can only
    // come from the missing token.
    const Reply forged = service.post(
        "/KorvalaServices/Dashboard.aspx",
        body({{"Action", "Share"}, {"ModelID", std::to_string(model)}, {"Email", kStranger}}),
        {{"Cookie", cookieSet(signedIn, "KorvalaSession")}}, "application/x-www-form-urlencoded");
    EXPECT_EQ(forged.status, 403);
    service.tokenFor(kStranger);
    EXPECT_EQ(share(kStranger, model, kStranger).status, 403);
    EXPECT_EQ(databaseState(service.dataFolder()), before);

    // The answer for an address with an account and for one without differ
    // only by the address.
    const Reply known = share(kOwner, model, kStranger);
    const Reply unknown = share(kOwner, model, "nobody@example.com");
    ASSERT_EQ(known.status, 200);
    EXPECT_EQ(unknown.status, known.status);
    // Takes the body from the message class to the next </p> and replaces the address with
    // ADDRESS; if the message class or the address is missing, substr or replace throws
    // std::out_of_range and the test fails.
    const auto message = [](const Reply& r, const std::string& email) {
        std::string text = r.body.substr(r.body.find("class=\"message\""));
        text = text.substr(0, text.find("</p>"));
        return text.replace(text.find(email), email.size(), "ADDRESS");
    };
    EXPECT_EQ(message(known, kStranger), message(unknown, "nobody@example.com"));
}

TEST(ServiceSessions, BearerAndCookieBothCarryTheSessionUntilItExpires) {
    // A two-second idle limit, short enough for the test to wait it out.
    ServiceProcess service({"--session-idle", "2"});
    const Reply signedIn = service.postSignInForm(
        {{"Action", "Register"}, {"Email", kOwner}, {"Password", "long enough"}});
    const std::string cookie = cookieSet(signedIn, "KorvalaSession");
    ASSERT_FALSE(cookie.empty());
    // Email and password posted without Action or credentials answer with a record holding a
    // Token, unlike the form sign-in, which sets a cookie.
    const Reply tokenAnswer = service.post("/KorvalaServices/SignIn.aspx",
                                           body({{"Email", kOwner}, {"Password", "long enough"}}),
                                           {}, "application/x-www-form-urlencoded");
    cloud::ServiceRecords records = cloud::parseAnswer(tokenAnswer.body);
    ASSERT_EQ(records.size(), 1u) << tokenAnswer.body;
    const std::string token = records[0]["Token"];
    const std::string path = invokePath("modelExists2");
    const std::string call = "Fingerprint=" + cloud::fingerprintOf("x") + "&Email=" + kOwner;
    // Both credentials work before the wait.
    EXPECT_EQ(service.post(path, call, {{"Cookie", cookie}}).status, 200);
    EXPECT_EQ(service.post(path, call, ServiceProcess::bearer(token)).status, 200);
    // Both sessions idle past the service's two seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(service.post(path, call, {{"Cookie", cookie}}).status, 401);
    EXPECT_EQ(service.post(path, call, ServiceProcess::bearer(token)).status, 401);
}

TEST_F(ServiceAccess, TheTokenSignInAnswersAlikeForUnknownAddressesAndIsThrottled) {
    // A separate service that locks an address after three failed sign-ins; tokenFor creates the
    // owner's account on it.
    ServiceProcess strict({"--signin-attempts", "3"});
    strict.tokenFor(kOwner);
    const auto signIn = [&](const std::string& email, const std::string& password) {
        return strict.post("/KorvalaServices/SignIn.aspx",
                           body({{"Email", email}, {"Password", password}}), {},
                           "application/x-www-form-urlencoded");
    };
    const Reply wrong = signIn(kOwner, "not the password");
    // An unknown address must get the same status and body as a wrong password, so the answer
    // reveals nothing of which addresses have accounts.
    const Reply unknown = signIn("nobody@example.com", "not the password");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(unknown.status, wrong.status);
    EXPECT_EQ(unknown.body, wrong.body);
    // The refusal contains no ### separator, so it parses as no records.
    EXPECT_EQ(wrong.body.find("###"), std::string::npos);
    // The third failure in a row locks the address, even for the right password.
    EXPECT_EQ(signIn(kOwner, "still not it").status, 401);
    EXPECT_EQ(signIn(kOwner, "nor this").status, 401);
    // kOwner's failures so far: wrong, still not it, nor this. The third still gets 401, then even
    // the right password gets 429; this holds only if the unknown address's failure did not count
    // toward kOwner's three.
    EXPECT_EQ(signIn(kOwner, ServiceProcess::passwordOf(kOwner)).status, 429);
}

// A database of a version without shares is brought up to date in place:
// its models stay, and sharing works on them.
TEST(ServiceSharesUpgrade, ADatabaseWithoutSharesGainsThemInPlace) {
    ServiceProcess first;
    const std::string content = "an older model";
    const Reply up = first.post("/KorvalaServices/UploadStep.aspx", gzipped(content),
                                {{"Content-Encoding", "gzip"},
                                 {"X-ClaimEmail", kOwner},
                                 {"X-FileName", "old.kvs"},
                                 {"X-Fingerprint", cloud::fingerprintOf(content)}});
    cloud::ServiceRecords r = cloud::parseAnswer(up.body);
    ASSERT_EQ(r.size(), 1u) << up.body;
    const long long model = cloud::recordInteger(r[0], "ModelID");
    first.tokenFor(kFriend);
    // The first process has stopped, with exit status 0, before the database file is changed
    // directly.
    ASSERT_EQ(first.stop(), 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((first.dataFolder() / "korvala.sqlite").c_str(), &db), SQLITE_OK);
    // Dropping the shares table leaves a database in the form without shares.
    const int dropped = sqlite3_exec(db, "DROP TABLE shares", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(dropped, SQLITE_OK);

    // Runs on the same data folder, so it opens the edited database.
    ServiceProcess second({}, first.dataFolder());
    // Sharing must succeed on the old model, and the friend's download shows that the model and
    // its content survived.
    ASSERT_EQ(second.share(kOwner, model, kFriend).status, 200);
    const Reply download =
        second.post("/KorvalaServices/GetModel.aspx", "ModelID=" + std::to_string(model),
                    ServiceProcess::bearer(second.tokenFor(kFriend)));
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body, content);
}

}  // namespace
}  // namespace korvala::test
