// What the dashboard browser's addresses mean: one row per address.

#include <gtest/gtest.h>

#include "app/browser_navigation.h"

using namespace korvala::app;

namespace {

// The service origin every navigation is judged against; only the comments page on this scheme and
// host counts as a pick.
constexpr const char* kOrigin = "https://cloud.example";

// One expected decision per address; each bool matches a NavigationDecision field checked in
// Decides.
struct NavCase {
    const char* name;
    std::string address;
    bool stopTimer;
    bool deleteCookies;
    bool storesProvider;
    bool cancel;
    std::string picked;  // non-empty: the pick timer starts with this model
    bool hide;
};

class BeforeNavigateTable : public testing::TestWithParam<NavCase> {};

TEST_P(BeforeNavigateTable, Decides) {
    const NavCase& c = GetParam();
    // A fresh BrowserNavigation per row, so no pick carries over; the second argument lists
    // sign-in addresses, and the ProviderSignIn row shows that landing on one hides the browser.
    BrowserNavigation nav(kOrigin, {"https://login.provider.example/signin"});
    const NavigationDecision d = nav.beforeNavigate(c.address);
    EXPECT_EQ(d.stopPickTimer, c.stopTimer);
    EXPECT_EQ(d.deleteCookies, c.deleteCookies);
    // A provider address is stored exactly as navigated to, query included.
    EXPECT_EQ(d.identityProvider.has_value(), c.storesProvider);
    if (c.storesProvider) {
        EXPECT_EQ(*d.identityProvider, c.address);
    }
    EXPECT_EQ(d.cancel, c.cancel);
    // The timer starts exactly when a model id was picked, and pickedModel holds that id, empty
    // otherwise.
    EXPECT_EQ(d.startPickTimer, !c.picked.empty());
    EXPECT_EQ(nav.pickedModel(), c.picked);
    EXPECT_EQ(d.hideBrowser, c.hide);
}

// The pick rows show that the service's comments page is cancelled even when no usable id is found
// (no id, or "42%20-Q%20x" which is not decimal), that host, scheme and the "ID" key match in any
// case, and that the id is found among other query keys; the same page on another host, over plain
// http, or named inside another address's query is neither cancelled nor picked.
INSTANTIATE_TEST_SUITE_P(
    Browser, BeforeNavigateTable,
    testing::Values(
        NavCase{"Dashboard", "https://cloud.example/KorvalaServices/Dashboard.aspx", false, false,
                false, false, "", false},
        NavCase{"PostBack", "javascript:__doPostBack('GridView1','Page$2')", true, false, false,
                false, "", false},
        NavCase{"SignOut", "javascript:__doPostBack('LinkButton1','')", true, true, false, false,
                "", false},
        NavCase{"OpenIdProvider", "https://id.example/auth?openid.ax.required=email&x=1", false,
                false, true, false, "", false},
        NavCase{"PassiveSts", "https://sts.example/adfs/PassiveSTS.aspx?wa=wsignin1.0", false,
                false, true, false, "", false},
        NavCase{"PickedModel", "https://cloud.example/KorvalaServices/CommentsOfModel.aspx?id=42",
                false, false, false, true, "42", false},
        NavCase{
            "PickedModelAmongOthers",
            "https://cloud.example/KorvalaServices/CommentsOfModel.aspx?guid=9&modelid=3&id=42&x=1",
            false, false, false, true, "42", false},
        NavCase{"PickedModelUpperCaseHost",
                "HTTPS://CLOUD.EXAMPLE/KorvalaServices/CommentsOfModel.aspx?ID=7", false, false,
                false, true, "7", false},
        NavCase{"PickedModelNotDecimal",
                "https://cloud.example/KorvalaServices/CommentsOfModel.aspx?id=42%20-Q%20x", false,
                false, false, true, "", false},
        NavCase{"PickedModelWithoutId",
                "https://cloud.example/KorvalaServices/CommentsOfModel.aspx", false, false, false,
                true, "", false},
        NavCase{"CommentsPageOfAnotherHost",
                "https://evil.example/KorvalaServices/CommentsOfModel.aspx?id=42", false, false,
                false, false, "", false},
        NavCase{"CommentsPageMentionedInQuery",
                "https://evil.example/r?u=https://cloud.example/KorvalaServices/"
                "CommentsOfModel.aspx?id=42",
                false, false, false, false, "", false},
        NavCase{"CommentsPageOverPlainHttp",
                "http://cloud.example/KorvalaServices/CommentsOfModel.aspx?id=42", false, false,
                false, false, "", false},
        NavCase{"AboutBlank", "about:blank", false, false, false, false, "", true},
        NavCase{"ProviderSignIn", "https://login.provider.example/signin", false, false, false,
                false, "", true}),
    [](const testing::TestParamInfo<NavCase>& info) { return info.param.name; });

TEST(BrowserNavigation, PickOpensTheModelInANewProcessOnceTheTimerFires) {
    // A single-argument constructor with no sign-in addresses.
    BrowserNavigation nav(kOrigin);
    nav.beforeNavigate("https://cloud.example/KorvalaServices/CommentsOfModel.aspx?id=42");
    EXPECT_TRUE(nav.pickTimerRunning());
    EXPECT_EQ(BrowserNavigation::kPickDelayMs, 500);
    EXPECT_EQ(nav.pickTimerFired(4711), (std::vector<std::string>{"-D", "-W4711", "korvala://42"}));
    // The timer fires once.
    EXPECT_FALSE(nav.pickTimerRunning());
    // A second firing with nothing pending gives an empty list, which callers can treat as nothing
    // to start.
    EXPECT_TRUE(nav.pickTimerFired(4711).empty());
}

TEST(BrowserNavigation, ALaterPickReplacesTheWaitingOne) {
    BrowserNavigation nav(kOrigin);
    nav.beforeNavigate("https://cloud.example/KorvalaServices/CommentsOfModel.aspx?id=42");
    // Only one pick waits at a time; the later id 43 overwrites 42.
    nav.beforeNavigate("https://cloud.example/KorvalaServices/CommentsOfModel.aspx?id=43");
    EXPECT_EQ(nav.pickTimerFired(1), (std::vector<std::string>{"-D", "-W1", "korvala://43"}));
}

TEST(BrowserNavigation, APostBackBeforeTheTimerDropsThePick) {
    BrowserNavigation nav(kOrigin);
    nav.beforeNavigate("https://cloud.example/KorvalaServices/CommentsOfModel.aspx?id=42");
    // Any post-back before the timer fires cancels it and forgets the id.
    nav.beforeNavigate("javascript:__doPostBack('GridView1','Sort$Name')");
    EXPECT_FALSE(nav.pickTimerRunning());
    EXPECT_TRUE(nav.pickTimerFired(1).empty());
}

TEST(BrowserNavigation, ServiceOriginFollowsThePort) {
    EXPECT_EQ(serviceOrigin("cloud.example", 443), "https://cloud.example");
    EXPECT_EQ(serviceOrigin("127.0.0.1", 8080), "http://127.0.0.1:8080");
    BrowserNavigation local(serviceOrigin("127.0.0.1", 8080));
    // Picks on a local origin must carry the same port and plain http to be recognised.
    EXPECT_TRUE(
        local.beforeNavigate("http://127.0.0.1:8080/KorvalaServices/CommentsOfModel.aspx?id=5")
            .startPickTimer);
}

// Only the service's own session cookie carries the sign-in to the calls.
TEST(BrowserNavigation, OnlyTheServicesOwnSessionCookieIsTheSignIn) {
    struct Case {
        const char* name;
        const char* cookie;
        const char* domain;
        const char* path;
        bool session;
    };
    // Only the KorvalaSession cookie for exactly the service host, in any letter case, with path
    // "/" counts; a parent domain, a sub-domain, a narrower path or another cookie name does not.
    const Case cases[] = {
        {"the service's", "KorvalaSession", "cloud.example", "/", true},
        {"host name in another case", "KorvalaSession", "Cloud.Example", "/", true},
        {"another site's cookie of that name", "KorvalaSession", "evil.example", "/", false},
        {"a parent domain's", "KorvalaSession", ".example", "/", false},
        {"a sub-domain's", "KorvalaSession", "x.cloud.example", "/", false},
        {"for part of the paths", "KorvalaSession", "cloud.example", "/KorvalaServices/", false},
        {"the sign-in form's cookie", "KorvalaForm", "cloud.example", "/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isServiceSessionCookie(c.cookie, c.domain, c.path, "cloud.example"), c.session)
            << c.name;
}

struct PageCase {
    const char* name;
    std::string address;
    std::optional<std::string> email;
    // The three PageState values are given positionally in the rows below.
    PageState state;
    bool blank, open, hide, upload;
};

class PageCompleteTable : public testing::TestWithParam<PageCase> {};

TEST_P(PageCompleteTable, Acts) {
    const PageCase& c = GetParam();
    // pageComplete is static: the actions depend only on the finished page's address, the account
    // address found on it and the state passed in.
    const PageCompleteActions a = BrowserNavigation::pageComplete(c.address, c.email, c.state);
    EXPECT_EQ(a.navigateToBlank, c.blank);
    EXPECT_EQ(a.openModel, c.open);
    EXPECT_EQ(a.hideBrowser, c.hide);
    EXPECT_EQ(a.uploadPendingFile, c.upload);
    EXPECT_EQ(a.accountEmail, c.email);
    // The pane text is "Account: " followed by the address, and empty when no address was found.
    EXPECT_EQ(a.accountPaneText, c.email ? "Account: " + *c.email : "");
}

constexpr const char* kLogin = "https://cloud.example/KorvalaServices/Login.aspx";
constexpr const char* kDash = "https://cloud.example/KorvalaServices/Dashboard.aspx";

// In these rows the sign-in page with the first state value set navigates to blank and opens the
// model, and also hides the browser when the second is set; on the dashboard, a pending file is
// uploaded, with the browser hidden, only with an address found, the third value set and the first
// not set.
INSTANTIATE_TEST_SUITE_P(
    Browser, PageCompleteTable,
    testing::Values(
        PageCase{"LoginWithoutPendingModelOpensNothing",
                 kLogin,
                 std::nullopt,
                 {},
                 false,
                 false,
                 false,
                 false},
        PageCase{"LoginWithKnownModel",
                 kLogin,
                 std::nullopt,
                 {true, true, false},
                 true,
                 true,
                 true,
                 false},
        PageCase{"LoginWithModelNotYetKnown",
                 kLogin,
                 std::nullopt,
                 {true, false, false},
                 true,
                 true,
                 false,
                 false},
        PageCase{"DashboardWithPendingModel",
                 kDash,
                 std::nullopt,
                 {true, true, false},
                 false,
                 false,
                 false,
                 false},
        PageCase{
            "EmailShown", kDash, std::string("ann@example.org"), {}, false, false, false, false},
        PageCase{"EmailUploadsPendingFile",
                 kDash,
                 std::string("ann@example.org"),
                 {false, false, true},
                 false,
                 false,
                 true,
                 true},
        PageCase{"EmailWithFileWhoseModelIsKnown",
                 kDash,
                 std::string("ann@example.org"),
                 {true, true, true},
                 false,
                 false,
                 false,
                 false},
        PageCase{"LoginWithEmailAndKnownModel",
                 kLogin,
                 std::string("ann@example.org"),
                 {true, true, true},
                 true,
                 true,
                 true,
                 false}),
    [](const testing::TestParamInfo<PageCase>& info) { return info.param.name; });

// The 510 "a" bytes fill 0 to 509 and "é" takes bytes 510 and 511; a 511-byte cut would split "é",
// so the cut falls back to byte 510 and only the "a" bytes remain.
TEST(BrowserNavigation, AccountAddressIsCutAt511BytesOnACharacterBoundary) {
    std::string email(510, 'a');
    email += "\xC3\xA9";  // "é" straddles the limit
    email += "@example.org";
    const auto a = BrowserNavigation::pageComplete(kDash, email, {});
    ASSERT_TRUE(a.accountEmail);
    EXPECT_EQ(*a.accountEmail, std::string(510, 'a'));
}

struct StartCase {
    const char* name;
    bool tutorialShown, offline, modelPending;
    int port;
    std::string address;
    bool marks;
};

class StartPageTable : public testing::TestWithParam<StartCase> {};

TEST_P(StartPageTable, Chooses) {
    const StartCase& c = GetParam();
    // The host is fixed; the scheme, port and path come from the other inputs.
    const StartPage page =
        startPage("cloud.example", c.port, c.tutorialShown, c.offline, c.modelPending);
    EXPECT_EQ(page.address, c.address);
    EXPECT_EQ(page.marksTutorialShown, c.marks);
}

// In these rows, any start where the tutorial was not shown and the service is online uses plain
// http and marks the tutorial shown, even at port 443 and even when a pending model sends it to
// the sign-in page instead of the tutorial; offline skips the tutorial without marking it.
INSTANTIATE_TEST_SUITE_P(
    Browser, StartPageTable,
    testing::Values(StartCase{"FirstRunTutorial", false, false, false, 443,
                              "http://cloud.example/WelcomeTutorial.aspx", true},
                    StartCase{"Dashboard", true, false, false, 443,
                              "https://cloud.example/KorvalaServices/Dashboard.aspx", false},
                    StartCase{"OfflineDashboard", false, true, false, 443,
                              "https://cloud.example/KorvalaServices/Dashboard.aspx", false},
                    StartCase{"PendingModelSignIn", true, false, true, 443,
                              "https://cloud.example/KorvalaServices/Login.aspx", false},
                    StartCase{"PendingModelFirstRun", false, false, true, 443,
                              "http://cloud.example/KorvalaServices/Login.aspx", true},
                    StartCase{"LocalService", true, false, false, 8080,
                              "http://cloud.example:8080/KorvalaServices/Dashboard.aspx", false}),
    [](const testing::TestParamInfo<StartCase>& info) { return info.param.name; });

}  // namespace
