// The dashboard browser with the real Qt WebEngine against the real service
// process on loopback: signing in, the account read from the page, a model
// picked on the dashboard, signing out.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkCookie>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <unistd.h>

#include "app/browser_events.h"
#include "app/commands.h"
#include "app/main_frame.h"
#include "app/model_view.h"
#include "app/simple_browser.h"
#include "control/nimbrel_ctl.h"
#include "tests/platform/scratch.h"
#include "tests/service/service_fixture.h"
#include "tests/app/qt_test_application.h"

using namespace korvala::app;

namespace {

[[maybe_unused]] testing::Environment* const browserApplication =
    testing::AddGlobalTestEnvironment(new korvala::test::QtTestApplication(
        "browser_tests", korvala::test::QtTestApplication::Web::Engine));

// Records process starts instead of making them.
class RecordingLauncher : public ProcessLauncher {
public:
    struct Start {
        QString program;
        QStringList args;
    };
    std::vector<Start> starts;
    bool startDetached(const QString& program, const QStringList& args) override {
        starts.push_back({program, args});
        return true;
    }
    std::optional<int> run(const QString&, const QStringList&) override { return std::nullopt; }
};

bool waitFor(const std::function<bool()>& done, int timeoutMs = 60000) {
    return korvala::test::processUntil(done, timeoutMs);
}

class BrowserTest : public testing::Test {
protected:
    BrowserTest() {
        state.host = "127.0.0.1";
        state.port = service.port();
        // The tutorial was seen: the first page is the dashboard.
        settings.setValue(keys::kWelcomeTutorialShown, QStringLiteral("Yes"));
        view.browserProfile = profile.get();
        view.accountFound = [this](const QString& pane, const QString& email, bool) {
            accountPane = pane;
            accountEmail = email;
        };
        view.resize(900, 700);
        view.show();
    }
    ~BrowserTest() override {
        // The page goes before its profile.
        delete view.browser();
    }

    QString address() const {
        return view.browser() ? view.browser()->url().toString() : QString();
    }
    void runScript(const QString& script) { view.browser()->page()->runJavaScript(script); }
    void signIn(const QString& email) {
        view.navigateBrowser();
        // Not signed in: the dashboard sends the browser to the sign-in page.
        ASSERT_TRUE(waitFor([&] {
            return address().contains("/KorvalaServices/Login.aspx") &&
                   !view.browser()->page()->isLoading();
        })) << address().toStdString();
        runScript(QStringLiteral("document.getElementsByName('Email')[0].value = '%1';"
                                 "document.getElementsByName('Password')[0].value = "
                                 "'correct horse';"
                                 "document.querySelector('button[value=Register]').click();")
                      .arg(email));
        ASSERT_TRUE(waitFor([&] { return !accountEmail.isEmpty(); }));
    }

    korvala::test::ServiceProcess service;
    korvala::test::ScratchFolder scratch;
    korvala::test::ScopedEnv data{"KORVALA_DATA_HOME", (scratch.path() / "data").string()};
    Settings settings{scratch.path() / "user", scratch.path() / "machine"};
    RecordingLauncher launcher;
    StartupState state;
    std::unique_ptr<QWebEngineProfile> profile = std::make_unique<QWebEngineProfile>();
    CZENTAROView view{state, settings, launcher};
    QString accountPane, accountEmail;
};

TEST_F(BrowserTest, SignInReadsTheAccountAndADashboardPickStartsAProcessLater) {
    ASSERT_NO_FATAL_FAILURE(signIn(QStringLiteral("ada@example.com")));
    EXPECT_EQ(accountEmail, QStringLiteral("ada@example.com"));
    EXPECT_EQ(accountPane, QStringLiteral("Account: ada@example.com"));
    EXPECT_EQ(view.accountEmail(), "ada@example.com");
    const QString before = address();

    // A model link on the dashboard: the navigation is cancelled and the
    // model opens in a process of its own once the pick timer ran out.
    runScript(QStringLiteral("location.href = '/KorvalaServices/CommentsOfModel.aspx?id=42';"));
    ASSERT_TRUE(waitFor([&] { return view.browserEvents()->pickPending(); }));
    EXPECT_TRUE(launcher.starts.empty()) << "started before the pick timer ran out";
    ASSERT_TRUE(waitFor([&] { return !launcher.starts.empty(); }));
    ASSERT_EQ(launcher.starts.size(), 1u);
    EXPECT_EQ(launcher.starts[0].program, QCoreApplication::applicationFilePath());
    EXPECT_EQ(launcher.starts[0].args,
              (QStringList{"-D", QStringLiteral("-W%1").arg(getpid()), "korvala://42"}));
    EXPECT_FALSE(view.browserEvents()->pickPending());
    // The current window keeps its page.
    EXPECT_EQ(address(), before);
    EXPECT_TRUE(view.browser()->isVisible());
    EXPECT_EQ(view.activeControl(), nullptr);
}

TEST_F(BrowserTest, SignOutLinkEmptiesTheCookieStore) {
    std::multiset<QByteArray> cookies;
    // Ends the connections before the set goes: the store still reports
    // removals when the fixture closes the profile.
    QObject scope;
    QObject::connect(profile->cookieStore(), &QWebEngineCookieStore::cookieAdded, &scope,
                     [&](const QNetworkCookie& c) { cookies.insert(c.name()); });
    QObject::connect(profile->cookieStore(), &QWebEngineCookieStore::cookieRemoved, &scope,
                     [&](const QNetworkCookie& c) {
                         if (auto it = cookies.find(c.name()); it != cookies.end())
                             cookies.erase(it);
                     });
    ASSERT_NO_FATAL_FAILURE(signIn(QStringLiteral("bob@example.com")));
    ASSERT_TRUE(waitFor([&] { return cookies.count("KorvalaSession") > 0; }));
    // A cookie the service knows nothing of: only the browser can drop it.
    QNetworkCookie other("Preference", "dark");
    other.setDomain("127.0.0.1");
    other.setPath("/elsewhere");
    other.setExpirationDate(QDateTime::currentDateTime().addDays(30));
    profile->cookieStore()->setCookie(other, QUrl(QString::fromStdString(service.baseUrl())));
    ASSERT_TRUE(waitFor([&] { return cookies.count("Preference") > 0; }));

    runScript(QStringLiteral("document.getElementById('LinkButton1').click();"));
    // The sign-in page shown afterwards may set its own form cookie again;
    // nothing of the account and nothing else is left.
    auto emptied = [&] {
        return std::all_of(cookies.begin(), cookies.end(),
                           [](const QByteArray& name) { return name == "KorvalaForm"; });
    };
    ASSERT_TRUE(waitFor(emptied)) << cookies.size() << " cookies left";
}

// The first page: the tutorial once, online; offline straight to the
// dashboard without marking the tutorial seen.
TEST_F(BrowserTest, FirstPageIsTheTutorialOnceOnlineAndTheDashboardOffline) {
    struct Case {
        bool offline;
        const char* path;
        const char* shownAfter;
    };
    for (const Case c : {Case{true, "/KorvalaServices/Dashboard.aspx", ""},
                         Case{false, "/WelcomeTutorial.aspx", "Yes"}}) {
        SCOPED_TRACE(c.path);
        settings.setValue(keys::kWelcomeTutorialShown, QString());
        state.offline = c.offline;
        view.navigateBrowser();
        ASSERT_TRUE(waitFor([&] { return address().contains(QLatin1String(c.path)); }))
            << address().toStdString();
        EXPECT_TRUE(view.browser()->isVisible());
        EXPECT_EQ(settings.value(keys::kWelcomeTutorialShown).value_or(QString()),
                  QLatin1String(c.shownAfter));
    }
}

// Signing in through an external identity provider: its address is kept.
TEST_F(BrowserTest, IdentityProviderAddressIsStored) {
    ASSERT_NO_FATAL_FAILURE(signIn(QStringLiteral("cy@example.com")));
    const QString provider = QString::fromStdString(service.baseUrl()) +
                             "/PassiveSTS.aspx?wa=wsignin1.0&wtrealm=korvala";
    runScript(QStringLiteral("location.href = '%1';").arg(provider));
    ASSERT_TRUE(waitFor([&] { return settings.value(keys::kIdentityProvider).has_value(); }));
    EXPECT_EQ(*settings.value(keys::kIdentityProvider), provider);
}

// A model link opened this process: the browser starts on the sign-in page,
// and once that page is there the view opens the model and the browser goes.
TEST_F(BrowserTest, SignInPageWithAPendingModelOpensIt) {
    state.modelId = "42";
    state.modelKnown = true;
    view.navigateBrowser();
    ASSERT_TRUE(waitFor([&] { return view.activeControl() != nullptr; }));
    std::string model;
    view.activeControl()->get_ModelID(&model);
    EXPECT_EQ(model, "42");
    EXPECT_FALSE(view.browser()->isVisible());
    ASSERT_TRUE(waitFor([&] { return address() == QStringLiteral("about:blank"); }))
        << address().toStdString();
}

// The frame's dashboard command follows the browser: "Reload" while it is
// shown, "Open" (in a new process) once a model covers it.
TEST(FrameDashboardTest, CommandFollowsTheBrowser) {
    korvala::test::ServiceProcess service;
    korvala::test::ScratchFolder scratch;
    korvala::test::ScopedEnv data{"KORVALA_DATA_HOME", (scratch.path() / "data").string()};
    Settings settings{scratch.path() / "user", scratch.path() / "machine"};
    RecordingLauncher launcher;
    StartupState state;
    state.host = "127.0.0.1";
    state.port = service.port();
    QWebEngineProfile profile;
    auto frame = std::make_unique<CMainFrame>(state, settings, launcher);
    frame->view()->browserProfile = &profile;
    QAction* dashboard = frame->action(cmd::kDashboard);
    EXPECT_FALSE(dashboard->isEnabled());

    frame->show();
    ASSERT_TRUE(waitFor([&] { return frame->view()->browser() != nullptr; }));
    EXPECT_TRUE(dashboard->isEnabled());
    EXPECT_EQ(dashboard->text(), QStringLiteral("Reload Dashboard"));
    EXPECT_EQ(dashboard->toolTip(), QStringLiteral("Reload the model list view."));

    state.modelId = "1";
    state.modelKnown = true;
    ASSERT_TRUE(frame->view()->openModel());
    EXPECT_EQ(dashboard->text(), QStringLiteral("Open Dashboard"));
    dashboard->trigger();
    ASSERT_EQ(launcher.starts.size(), 1u);
    EXPECT_EQ(launcher.starts[0].args, QStringList{"-D"});
    delete frame->view()->browser();
}

}  // namespace
