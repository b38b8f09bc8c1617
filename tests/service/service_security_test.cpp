// What the service must not take on a client's word, and what it keeps from
// other users of the machine.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/service_fixture.h"

namespace korvala::test {
namespace {

using cloud::ServiceRecords;

// The fingerprint is passed separately from the content, so a test can claim one that does not
// match. The email is percent-encoded with encodeComponent before it goes into X-ClaimEmail.
Reply uploadAs(ServiceProcess& service, const std::string& email, const std::string& content,
               const std::string& fingerprint) {
    return service.post("/KorvalaServices/UploadStep.aspx", gzipped(content),
                        {{"Content-Encoding", "gzip"},
                         {"X-ClaimEmail", cloud::encodeComponent(email)},
                         {"X-FileName", "part.kvs"},
                         {"X-Fingerprint", fingerprint}});
}

// Counts regular files at any depth, not directories. The folder must exist, since
// recursive_directory_iterator throws on a missing path.
std::size_t filesUnder(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

// An upload whose bytes do not match the fingerprint it claims must be refused and leave nothing
// stored. A later lookup under that fingerprint must find nothing until the genuine bytes arrive.
TEST(ServiceFingerprint, AnUploadUnderAnotherFilesFingerprintIsRefusedAndPoisonsNothing) {
    ServiceProcess service;
    const std::string genuine = "the bracket everybody opens";
    const std::string poison = "somebody else's bytes";
    const std::string genuineFingerprint = cloud::fingerprintOf(genuine);

    const Reply refused = uploadAs(service, "mallory@example.com", poison, genuineFingerprint);
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("does not match its X-Fingerprint"), std::string::npos)
        << refused.body;
    EXPECT_TRUE(cloud::parseAnswer(refused.body).empty());
    // Neither folder may hold a file, so the refused bytes were kept neither as an upload in
    // progress nor as a model.
    EXPECT_EQ(
        filesUnder(service.dataFolder() / "uploads") + filesUnder(service.dataFolder() / "models"),
        0u);

    // The second account asking for the genuine file is offered nothing...
    const std::string victim = "victim@example.com";
    const std::string lookup = body({{"Fingerprint", genuineFingerprint}, {"Email", victim}});
    const std::string copyAsk = body(
        {{"Fingerprint", genuineFingerprint}, {"UserEmail", victim}, {"AllowPublicAccess", "0"}});
    // An empty Fingerprint field in the answer means no model is offered under that fingerprint.
    EXPECT_EQ(service.invoke("ancestorOrOwnedModelExists", lookup).at(0)["Fingerprint"], "");
    EXPECT_EQ(service.invokeRaw("newModelFromAncestor", copyAsk).status, 404);

    // ...until someone uploads the genuine bytes, whose copy it then gets.
    ASSERT_EQ(uploadAs(service, "honest@example.com", genuine, genuineFingerprint).status, 200);
    // Now that the genuine bytes are stored, a copy can be made for the second account, and its
    // stream must be those bytes.
    ServiceRecords copy = service.invoke("newModelFromAncestor", copyAsk);
    const std::string copyId = copy.at(0)["ModelID"];
    const Reply stream = service.post("/KorvalaServices/GetModel.aspx", "ModelID=" + copyId);
    EXPECT_EQ(stream.status, 200);
    EXPECT_EQ(stream.body, genuine);

    // The claim may come braced and in lower case: it names the same bytes.
    std::string lower = genuineFingerprint;
    // Lowercases the whole fingerprint. Wrapped in braces, it must still be accepted as naming the
    // same bytes.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(uploadAs(service, "honest@example.com", genuine, "{" + lower + "}").status, 200);
}

// Masks to the permission bits, including setuid, setgid and sticky (07777). A failed stat records
// a test failure and returns 0 from the zero-initialised struct.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A new data folder must be created private to the service's user. Permissions loosened on disk
// must be tightened again the next time a service opens the folder.
TEST(ServiceDataFolder, IsReadableByTheServicesUserOnly) {
    ScratchFolder scratch;
    // The "fresh" level does not exist yet, so the service must create the whole path itself.
    const auto data = scratch.path() / "fresh" / "data";
    {
        ServiceProcess service({}, data);
        ASSERT_EQ(uploadAs(service, "a@example.com", "s", cloud::fingerprintOf("s")).status, 200);
        EXPECT_EQ(modeOf(data), 0700u);
        for (const char* folder : {"uploads", "models", "screenshots"})
            EXPECT_EQ(modeOf(data / folder), 0700u) << folder;
        EXPECT_EQ(modeOf(data / "korvala.sqlite"), 0600u);
        // Every regular file at the top level must have no group or other bits, which & 0077
        // tests. This covers files other than the database too.
        for (const auto& entry : std::filesystem::directory_iterator(data)) {
            if (entry.is_regular_file()) {
                EXPECT_EQ(modeOf(entry.path()) & 0077, 0u) << entry.path();
            }
        }
    }
    // A database left readable by an earlier version is tightened when opened.
    std::filesystem::permissions(data / "korvala.sqlite", std::filesystem::perms(0644));
    std::filesystem::permissions(data / "models", std::filesystem::perms(0755));
    ServiceProcess again({}, data);
    EXPECT_EQ(modeOf(data / "korvala.sqlite"), 0600u);
    EXPECT_EQ(modeOf(data / "models"), 0700u);
}

constexpr const char* kFormType = "application/x-www-form-urlencoded";
constexpr const char* kPassword = "correct horse";

// The texts of one column of every row a query gives, straight from the database.
std::vector<std::string> column(const std::filesystem::path& data, const std::string& sql) {
    // Opens read-write so tests can also run DROP, CREATE and INSERT through this helper. Every
    // row's first column is returned as text, with NULL as "".
    sqlite3* db = nullptr;
    std::vector<std::string> out;
    if (sqlite3_open_v2((data / "korvala.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        ADD_FAILURE() << "cannot open the database";
        // The handle is closed even when opening fails.
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt* s = nullptr;
    // A failed prepare leaves s null, so the loop is skipped and an empty vector is returned.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
        ADD_FAILURE() << sqlite3_errmsg(db) << ": " << sql;
    // A statement with no result rows, such as DROP or INSERT, runs on the first step and adds
    // nothing.
    while (s && sqlite3_step(s) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        out.push_back(text ? text : "");
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

// A browser on the sign-in page: one form cookie and its token for every post.
struct SignInPage {
    ServiceProcess& service;
    std::string formCookie;
    std::string formToken;

    // Loads the sign-in page once. Every later post reuses that page's form cookie and token, as
    // one open page would.
    explicit SignInPage(ServiceProcess& s) : service(s) {
        const Reply page = service.get("/KorvalaServices/Login.aspx");
        formCookie = cookieSet(page, "KorvalaForm");
        formToken = formTokenIn(page.body);
        EXPECT_FALSE(formCookie.empty());
        EXPECT_FALSE(formToken.empty());
    }
    // Copies the caller's extra headers and adds the form cookie. Cross-site cases pass Host or
    // Origin this way.
    Reply post(const std::string& action, const std::string& email,
               const std::string& password = kPassword, const httplib::Headers& extra = {}) {
        httplib::Headers headers = extra;
        headers.emplace("Cookie", formCookie);
        return service.post("/KorvalaServices/Login.aspx",
                            body({{"Action", action},
                                  {"Email", email},
                                  {"Password", password},
                                  {"FormToken", formToken}}),
                            headers, kFormType);
    }
};

// "KorvalaSession=..." of a successful sign-in.
std::string sessionOf(const Reply& reply) {
    return cookieSet(reply, "KorvalaSession");
}

int dashboardStatus(ServiceProcess& service, const std::string& session) {
    return service.get("/KorvalaServices/Dashboard.aspx", {{"Cookie", session}}).status;
}

// Run once on plain loopback and once with an https public URL. The session cookie must carry its
// guard attributes, with Secure only in the https case, and the table must store only a hash of
// the token.
TEST(ServiceSessions, OnlyAHashOfTheTokenIsStoredAndTheCookieIsGuarded) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool secure;
    };
    const Case cases[] = {
        {"plain loopback", {}, false},
        {"behind an https address", {"--public-url", "https://viewer.example.com"}, true},
    };
    for (const Case& c : cases) {
        ServiceProcess service(c.options);
        SignInPage page(service);
        const Reply in = page.post("Register", "ada@example.com");
        ASSERT_EQ(in.status, 200) << c.name << ": " << in.body;
        std::string setCookie;
        // A sign-in can set more than one cookie, such as the form cookie and the session cookie,
        // so the one starting with KorvalaSession= is picked.
        for (auto [it, end] = in.headers.equal_range("Set-Cookie"); it != end; ++it) {
            if (it->second.rfind("KorvalaSession=", 0) == 0)
                setCookie = it->second;
        }
        EXPECT_NE(setCookie.find("; HttpOnly"), std::string::npos) << setCookie;
        EXPECT_NE(setCookie.find("; SameSite=Lax"), std::string::npos) << setCookie;
        // 604800 seconds is seven days.
        EXPECT_NE(setCookie.find("; Max-Age=604800"), std::string::npos) << setCookie;
        EXPECT_EQ(setCookie.find("; Secure") != std::string::npos, c.secure) << setCookie;

        // Strips the "KorvalaSession=" prefix to leave the token itself.
        const std::string token = sessionOf(in).substr(std::string("KorvalaSession=").size());
        ASSERT_GE(token.size(), 32u) << c.name;
        const auto stored = column(service.dataFolder(), "SELECT token_hash FROM web_sessions");
        ASSERT_EQ(stored.size(), 1u) << c.name;
        // The stored hash must not contain the token's text anywhere.
        EXPECT_EQ(stored[0].find(token), std::string::npos) << c.name;
        EXPECT_EQ(dashboardStatus(service, sessionOf(in)), 200) << c.name;
    }
}

TEST(ServiceSessions, EndWhenIdleOrOldAndWhenSignedOut) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::chrono::milliseconds> usedAfter;  // waits between uses that still work
        std::chrono::milliseconds lastWait;                // before the use that is refused
    };
    // In "idle" (idle 2 s), uses come after 1.2 s and again after 1.2 s, each within 2 s of the
    // last, then a 2.5 s gap ends the session. In "lifetime" (lifetime 3 s), uses come at 1.1 s
    // and 2.2 s, then the one at 3.7 s is past the 3 s lifetime.
    const Case cases[] = {
        {"idle", {"--session-idle", "2", "--session-lifetime", "100"}, {1200ms, 1200ms}, 2500ms},
        // Kept busy, the session still ends at its lifetime.
        {"lifetime",
         {"--session-idle", "100", "--session-lifetime", "3"},
         {1100ms, 1100ms},
         1500ms},
    };
    for (const Case& c : cases) {
        ServiceProcess service(c.options);
        const std::string session =
            sessionOf(SignInPage(service).post("Register", "a@example.com"));
        ASSERT_FALSE(session.empty()) << c.name;
        for (const auto wait : c.usedAfter) {
            std::this_thread::sleep_for(wait);
            EXPECT_EQ(dashboardStatus(service, session), 200) << c.name;
        }
        std::this_thread::sleep_for(c.lastWait);
        EXPECT_EQ(dashboardStatus(service, session), 302) << c.name;
        // An ended session must also be gone from the table, not merely refused.
        EXPECT_TRUE(column(service.dataFolder(), "SELECT token_hash FROM web_sessions").empty())
            << c.name;
    }

    ServiceProcess service;
    const Reply in = SignInPage(service).post("Register", "b@example.com");
    const std::string session = sessionOf(in);
    const auto signOut = [&](const std::string& formToken) {
        return service.post("/KorvalaServices/Login.aspx",
                            body({{"Action", "SignOut"}, {"FormToken", formToken}}),
                            {{"Cookie", session}}, kFormType);
    };
    // Another site cannot sign the user out: the form's token is needed.
    EXPECT_EQ(signOut("").status, 403);
    EXPECT_EQ(dashboardStatus(service, session), 200);
    const Reply out = signOut(formTokenIn(in.body));
    EXPECT_EQ(out.status, 200);
    // Sign-out sets a different session cookie, replacing the one the browser holds.
    EXPECT_NE(cookieSet(out, "KorvalaSession"), session);
    EXPECT_EQ(dashboardStatus(service, session), 302);
    EXPECT_TRUE(column(service.dataFolder(), "SELECT token_hash FROM web_sessions").empty());
}

// A database whose sessions table keeps tokens in clear text must still open. The clear session
// must no longer work, the token column must be gone, and new sign-ins must store hashes.
TEST(ServiceSessions, ADatabaseWithClearTokensOpensAndDropsThem) {
    ScratchFolder scratch;
    const auto data = scratch.path() / "data";
    {
        ServiceProcess first({}, data);
        ASSERT_EQ(SignInPage(first).post("Register", "old@example.com").status, 200);
    }
    // The sessions table as the earlier version had it, with a session in it.
    column(data, "DROP TABLE web_sessions");
    column(data,
           "CREATE TABLE web_sessions(token TEXT PRIMARY KEY, account_id "
           "INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, created TEXT NOT NULL)");
    column(data,
           "INSERT INTO web_sessions(token, account_id, created) SELECT 'cleartoken', id, "
           "'2026-01-01 00:00:00' FROM accounts");
    ASSERT_EQ(column(data, "SELECT token FROM web_sessions").size(), 1u);

    ServiceProcess service({}, data);
    // The clear token stored in the old table must not be accepted as a session.
    EXPECT_EQ(dashboardStatus(service, "KorvalaSession=cleartoken"), 302);
    const Reply in = SignInPage(service).post("SignIn", "old@example.com");
    EXPECT_EQ(in.status, 200) << in.body;
    EXPECT_EQ(dashboardStatus(service, sessionOf(in)), 200);
    const auto columns = column(data, "SELECT name FROM pragma_table_info('web_sessions')");
    EXPECT_EQ(std::count(columns.begin(), columns.end(), "token"), 0);
    EXPECT_EQ(column(data, "SELECT token_hash FROM web_sessions").size(), 1u);
}

TEST(ServiceSignIn, AnUnknownAddressIsAnsweredAsAWrongPasswordAndAsSlowly) {
    ServiceProcess service;
    SignInPage page(service);
    for (const char* known : {"known1@example.com", "known2@example.com"})
        ASSERT_EQ(page.post("Register", known).status, 200);

    // Returns how long the failed sign-in took, and hands the reply back through the reference.
    const auto timed = [&](const std::string& email, Reply& reply) {
        const auto start = std::chrono::steady_clock::now();
        reply = page.post("SignIn", email, "wrong password");
        return std::chrono::steady_clock::now() - start;
    };
    // The least of two tries each, on addresses not yet slowed down.
    Reply known, unknown;
    // The shorter of two tries for each kind damps scheduling noise. Different addresses are used
    // so neither is slowed by failure counting.
    const auto knownTime =
        std::min(timed("known1@example.com", known), timed("known2@example.com", known));
    const auto unknownTime =
        std::min(timed("nobody1@example.com", unknown), timed("nobody2@example.com", unknown));
    EXPECT_EQ(unknown.status, known.status);
    EXPECT_EQ(unknown.status, 401);
    EXPECT_EQ(unknown.body, known.body);
    // Neither reply sets a session cookie, so both sides compare equal.
    EXPECT_EQ(cookieSet(unknown, "KorvalaSession"), cookieSet(known, "KorvalaSession"));
    // The password hash takes tens of milliseconds; skipping it would take one.
    EXPECT_GT(unknownTime * 4, knownTime)
        << std::chrono::duration_cast<std::chrono::microseconds>(unknownTime).count() << " µs vs "
        << std::chrono::duration_cast<std::chrono::microseconds>(knownTime).count() << " µs";
}

// Five failures lock an address for 3 s. A registered address and an unknown one must lock in the
// same way, and the lock must end on its own.
TEST(ServiceSignIn, RepeatedFailuresLockTheAddressForAWhile) {
    ServiceProcess service({"--signin-attempts", "5", "--signin-lock", "3"});
    SignInPage page(service);
    ASSERT_EQ(page.post("Register", "victim@example.com").status, 200);

    // A known and an unknown address are locked alike.
    for (const char* email : {"victim@example.com", "ghost@example.com"}) {
        std::vector<int> statuses;
        for (int i = 0; i < 30; ++i)
            statuses.push_back(page.post("SignIn", email, "guess " + std::to_string(i)).status);
        // The first five attempts give 401, and the remaining 25 give 429.
        std::vector<int> expected(30, 429);
        std::fill_n(expected.begin(), 5, 401);
        EXPECT_EQ(statuses, expected) << email;
    }
    // While locked, even the correct password (kPassword) is refused, with no cookie and a
    // Retry-After header.
    const Reply locked = page.post("SignIn", "victim@example.com");
    EXPECT_EQ(locked.status, 429);
    EXPECT_TRUE(cookieSet(locked, "KorvalaSession").empty());
    EXPECT_FALSE(locked.header("Retry-After").empty());
    // Another account is not affected.
    ASSERT_EQ(page.post("Register", "bystander@example.com").status, 200);

    // 3200 ms outlasts the 3-second lock set by --signin-lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    const Reply later = page.post("SignIn", "victim@example.com");
    EXPECT_EQ(later.status, 200) << later.body;
    EXPECT_FALSE(cookieSet(later, "KorvalaSession").empty());
}

// Four forged combinations of form cookie and token must each give 403 and create no account. The
// page's own pair must then succeed.
TEST(ServiceForms, APostWithoutTheFormsTokenChangesNothing) {
    ServiceProcess service;
    SignInPage page(service);
    // A second page has its own cookie and token, so its token can be paired with the first page's
    // cookie.
    SignInPage other(service);
    struct Case {
        const char* name;
        std::string cookie;
        std::string token;
    };
    const Case cases[] = {
        {"no token, no cookie", "", ""},
        {"cookie without its token", page.formCookie, ""},
        {"token of another form cookie", page.formCookie, other.formToken},
        {"token without its cookie", "", page.formToken},
    };
    for (const Case& c : cases) {
        httplib::Headers headers;
        if (!c.cookie.empty())
            headers.emplace("Cookie", c.cookie);
        const Reply r = service.post("/KorvalaServices/Login.aspx",
                                     body({{"Action", "Register"},
                                           {"Email", "forged@example.com"},
                                           {"Password", kPassword},
                                           {"FormToken", c.token}}),
                                     headers, kFormType);
        EXPECT_EQ(r.status, 403) << c.name;
        EXPECT_TRUE(cookieSet(r, "KorvalaSession").empty()) << c.name;
    }
    // Not one of the forged posts created an account.
    EXPECT_TRUE(column(service.dataFolder(), "SELECT email FROM accounts").empty());
    // The page's own form works.
    EXPECT_EQ(page.post("Register", "forged@example.com").status, 200);
}

// Every page, including the root, must forbid being framed, both through Content-Security-Policy
// and through X-Frame-Options.
TEST(ServiceForms, PagesAreNotShownInsideOtherSites) {
    ServiceProcess service;
    const std::string session = sessionOf(SignInPage(service).post("Register", "a@example.com"));
    for (const char* path :
         {"/KorvalaServices/Login.aspx", "/KorvalaServices/Dashboard.aspx", "/"}) {
        const Reply page = service.get(path, {{"Cookie", session}});
        EXPECT_EQ(page.status, 200) << path;
        EXPECT_EQ(page.header("Content-Security-Policy"), "frame-ancestors 'none'") << path;
        EXPECT_EQ(page.header("X-Frame-Options"), "DENY") << path;
    }
}

TEST(ServiceCrossSite, ForeignOriginsAndHostNamesAreRefused) {
    // Adds a host name the service accepts besides its loopback names. The match is tested below
    // in mixed case.
    ServiceProcess service({"--allow-host", "viewer.example.com"});
    const std::string model = cloud::recordValue(
        cloud::parseAnswer(uploadAs(service, "a@example.com", "s", cloud::fingerprintOf("s")).body)
            .at(0),
        "ModelID");
    // The Origin a page served by this service itself would send.
    const std::string own = "127.0.0.1:" + std::to_string(service.port());
    const std::string markup =
        body({{"ModelID", model}, {"Email", "a@example.com"}, {"Text", "from a page"}});
    struct Case {
        const char* name;
        httplib::Headers headers;
        int status;
    };
    const Case cases[] = {
        {"a program (no Origin)", {}, 200},
        {"the service's own page", {{"Origin", "http://" + own}}, 200},
        {"another site", {{"Origin", "http://evil.example"}}, 403},
        {"another port of this machine", {{"Origin", "http://127.0.0.1:1"}}, 403},
        {"an opaque origin", {{"Origin", "null"}}, 403},
        {"another host name", {{"Host", "evil.example:" + std::to_string(service.port())}}, 421},
        {"a rebound name with its own origin",
         {{"Host", "evil.example"}, {"Origin", "http://evil.example"}},
         421},
        {"a loopback name", {{"Host", "localhost:" + std::to_string(service.port())}}, 200},
        {"a name allowed by option", {{"Host", "Viewer.Example.com"}}, 200},
    };
    // Counts the cases expected to succeed. Each one adds one annotation and one uploaded model.
    std::size_t stored = 0;
    for (const Case& c : cases) {
        const Reply r = service.post("/KorvalaServices/InvokeService.aspx/addAnnotation", markup,
                                     c.headers, kFormType);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        stored += c.status == 200 ? 1 : 0;
        const Reply up = service.post(
            "/KorvalaServices/UploadStep.aspx", gzipped("t"),
            [&] {
                httplib::Headers h = c.headers;
                h.emplace("Content-Encoding", "gzip");
                h.emplace("X-ClaimEmail", "a@example.com");
                h.emplace("X-FileName", "t.kvs");
                h.emplace("X-Fingerprint", cloud::fingerprintOf("t"));
                return h;
            }(),
            "application/octet-stream");
        EXPECT_EQ(up.status, c.status) << c.name << " (upload): " << up.body;
        // A sign-in from another site sets no cookie.
        SignInPage page(service);
        const Reply in = page.post(
            "Register",
            std::string("u") + std::to_string(stored) + std::to_string(&c - cases) + "@example.com",
            kPassword, c.headers);
        EXPECT_EQ(in.status, c.status) << c.name << " (sign-in)";
        EXPECT_EQ(cookieSet(in, "KorvalaSession").empty(), c.status != 200) << c.name;
    }
    // Exactly the accepted cases stored annotations.
    EXPECT_EQ(service.invoke("getAnnotations", "ModelID=" + model).size(), stored);
    // One model from the upload before the loop, plus one for each accepted upload in the loop.
    EXPECT_EQ(column(service.dataFolder(), "SELECT id FROM models").size(), 1 + stored);
    // Pages of a host name that is not the service's are not served either.
    EXPECT_EQ(service.get("/KorvalaServices/Login.aspx", {{"Host", "evil.example"}}).status, 421);
}

}  // namespace
}  // namespace korvala::test
