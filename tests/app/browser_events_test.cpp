// The dashboard browser's events carried out: a real timer, settings in a
// scratch folder, the new process recorded instead of started.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "app/browser_events.h"
#include "../platform/scratch.h"

using namespace korvala::app;

namespace {

// Stands in for the process launcher: startDetached only records the program and its arguments and
// reports success, so no process is started and the test can inspect what would have run.
class Recorder : public ProcessLauncher {
public:
    // Each detached start in call order, as program and argument list.
    std::vector<std::pair<QString, QStringList>> started;
    bool startDetached(const QString& program, const QStringList& args) override {
        started.emplace_back(program, args);
        return true;
    }
    // Nothing in these tests waits on a process, so run ignores its arguments and gives no exit
    // code.
    std::optional<int> run(const QString&, const QStringList&) override { return std::nullopt; }
};

class BrowserEventsTest : public testing::Test {
protected:
    korvala::test::ScratchFolder scratch;
    // The user and machine settings live in two scratch sub-folders, so every test starts empty
    // and a second Settings on the same folders can read back what was written.
    Settings settings{scratch.path() / "user", scratch.path() / "machine"};
    Recorder launcher;
    // Each counter is bumped by one hook, in the order hide, focus, delete cookies, so a test can
    // count how often BrowserEvents called each.
    int hidden = 0, focused = 0, cookiesDeleted = 0;
    // The last argument reappears in the started arguments as "-W4711", and the program path is
    // the one expected as the started program.
    BrowserEvents events{"https://cloud.example",
                         settings,
                         launcher,
                         BrowserEvents::Hooks{[this] { ++hidden; }, [this] { ++focused; },
                                              [this] { ++cookiesDeleted; }},
                         QStringLiteral("/opt/korvala/bin/korvala"),
                         4711};

    // Runs the event loop until something was started or two seconds passed.
    void pumpUntilStarted() {
        // Bounds the wait so a pick that never fires fails the size check below instead of
        // hanging.
        QElapsedTimer clock;
        clock.start();
        while (launcher.started.empty() && clock.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
};

constexpr auto kPick = "https://cloud.example/KorvalaServices/CommentsOfModel.aspx?id=42";

TEST_F(BrowserEventsTest, DashboardPickStartsANewProcessForTheModelAfterTheTimer) {
    // The return value is the cancel decision: a dashboard pick stops the browser from leaving its
    // page.
    EXPECT_TRUE(events.beforeNavigate(QString::fromLatin1(kPick)));
    // Nothing starts before the timer runs out; this window is left as it is.
    EXPECT_TRUE(launcher.started.empty());
    EXPECT_TRUE(events.pickPending());
    EXPECT_EQ(hidden, 0);
    pumpUntilStarted();
    ASSERT_EQ(launcher.started.size(), 1u);
    EXPECT_EQ(launcher.started[0].first, QStringLiteral("/opt/korvala/bin/korvala"));
    EXPECT_EQ(launcher.started[0].second, (QStringList{"-D", "-W4711", "korvala://42"}));
    EXPECT_FALSE(events.pickPending());
}

TEST_F(BrowserEventsTest, PostBackBeforeTheTimerStartsNothing) {
    events.beforeNavigate(QString::fromLatin1(kPick));
    // A post-back is let through (false), calls the focus hook once and drops the waiting pick.
    EXPECT_FALSE(
        events.beforeNavigate(QStringLiteral("javascript:__doPostBack('GridView1','Page$2')")));
    EXPECT_EQ(focused, 1);
    EXPECT_FALSE(events.pickPending());
    QElapsedTimer clock;
    clock.start();
    // Waits one and a half pick delays (750 ms with the 500 ms delay), long enough that a timer
    // still running would have fired.
    while (clock.elapsed() < BrowserNavigation::kPickDelayMs * 3 / 2)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_TRUE(launcher.started.empty());
}

TEST_F(BrowserEventsTest, SignOutDeletesCookiesAndProceeds) {
    EXPECT_FALSE(
        events.beforeNavigate(QStringLiteral("javascript:__doPostBack('LinkButton1','')")));
    EXPECT_EQ(cookiesDeleted, 1);
}

TEST_F(BrowserEventsTest, IdentityProviderIsRemembered) {
    const QString address =
        QStringLiteral("https://sts.example/adfs/PassiveSTS.aspx?wa=wsignin1.0");
    EXPECT_FALSE(events.beforeNavigate(address));
    // Reading back through a fresh Settings on the same folders shows the provider address was
    // written out, not just held in memory.
    Settings again(scratch.path() / "user", scratch.path() / "machine");
    EXPECT_EQ(again.value(keys::kIdentityProvider), address);
}

TEST_F(BrowserEventsTest, BlankPageHidesTheBrowser) {
    // The blank page is not cancelled; it only calls the hide hook.
    EXPECT_FALSE(events.beforeNavigate(QStringLiteral("about:blank")));
    EXPECT_EQ(hidden, 1);
}

}  // namespace
