// Co-viewing between two programs, each signed in as its own account on the
// service on loopback and each on an X server of its own, against one
// session server: the host offers the model's session, the guest is invited
// by the host's account name and joins, the host's window names the guest's
// account at once, the guest's view follows the host's turn, the guest
// leaves and the host sees it at once, and when the host ends a session
// the guest is told. At every step each window enables only the co-viewing
// commands that can act.

#include <gtest/gtest.h>

#include <QRect>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/journey/journey.h"
#include "tests/journey/journey_test.h"
#include "tests/journey/picture.h"
#include "tests/journey/service_journey.h"

namespace korvala::test {
namespace {

constexpr const char* kHostEmail = "hanna@korvala.example";
constexpr const char* kGuestEmail = "gustav@korvala.example";
constexpr const char* kPassword = "shared-views-1";

constexpr int kIdle = 4, kHost = 2, kGuest = 1;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The co-viewing mode and which of Host Session and Disconnect are enabled:
// only the commands that can act.
::testing::AssertionResult sessionCommands(Journey& j, int mode, bool host, bool disconnect) {
    const bool reached = j.waitFor([&](const Probe& p) {
        const ProbeEntry* h = p.button(QStringLiteral("Host Session"));
        const ProbeEntry* d = p.button(QStringLiteral("Disconnect"));
        return p.coviewing == mode && h && d && h->enabled == host && d->enabled == disconnect;
    });
    if (reached)
        return ::testing::AssertionSuccess();
    const Probe& p = j.probe();
    const ProbeEntry* h = p.button(QStringLiteral("Host Session"));
    const ProbeEntry* d = p.button(QStringLiteral("Disconnect"));
    return ::testing::AssertionFailure()
           << "mode " << p.coviewing << " (expected " << mode << "), Host Session "
           << (h ? (h->enabled ? "enabled" : "disabled") : "missing") << " (expected "
           << (host ? "enabled" : "disabled") << "), Disconnect "
           << (d ? (d->enabled ? "enabled" : "disabled") : "missing") << " (expected "
           << (disconnect ? "enabled" : "disabled") << ")";
}

bool hasCoViewer(const Probe& p, const QString& label) {
    for (const auto& [mode, text] : p.coviewers)
        if (text == label)
            return true;
    return false;
}

// The message panel's corner of the view, where lines of text come and go.
QRect panelArea(const QImage& view) {
    return QRect(view.width() - 516, view.height() - 154, 516, 154);
}

using CoViewingJourney = JourneyTest;

TEST_F(CoViewingJourney, TwoAccountsHostJoinFollowLeaveAndEndASession) {
    ServiceWorld world;
    ASSERT_TRUE(world.running());
    ASSERT_TRUE(world.addAccount(kHostEmail, kPassword));
    ASSERT_TRUE(world.addAccount(kGuestEmail, kPassword));
    const std::filesystem::path sample = journeyModel("sample");
    ASSERT_FALSE(sample.empty());

    // The host uploads the sample; the guest opens the host's model by its link.
    Journey host("CoViewing/host");
    ASSERT_TRUE(openSignedIn(host, world, sample.string(), kHostEmail, kPassword));
    const QString modelId = host.probe().modelId;
    ASSERT_FALSE(modelId.isEmpty()) << "the host's window names no model";
    Journey guest("CoViewing/guest");
    ASSERT_TRUE(openSharedModel(guest, world, modelId, kHostEmail, kGuestEmail, kPassword));
    // The model by its name and its identifier, as the window's title names it.
    const QString title = QStringLiteral("%1 [%2]").arg(q(sample.filename().string()), modelId);

    // Both idle in the model's session: nothing to leave, a session to host.
    ASSERT_TRUE(sessionCommands(host, kIdle, true, false));
    ASSERT_TRUE(sessionCommands(guest, kIdle, true, false));
    ASSERT_TRUE(host.clickButton("Fit All")) << host.why().toStdString();
    ASSERT_TRUE(guest.clickButton("Fit All")) << guest.why().toStdString();
    const QImage hostBefore = host.screenshot("before");
    const QImage guestBefore = guest.screenshot("before");

    ASSERT_TRUE(startSession(host, guest, kHostEmail, title));
    const QString guestArrived = QStringLiteral("[%1] logged in as guest").arg(kGuestEmail);
    const QString hostArrived = QStringLiteral("[%1] logged in as host").arg(kHostEmail);
    // Each window names the other's account at once, and lists it.
    EXPECT_TRUE(shows(host, guestArrived));
    EXPECT_TRUE(shows(guest, hostArrived));
    EXPECT_TRUE(host.waitFor([](const Probe& p) { return hasCoViewer(p, kGuestEmail); }))
        << "the host's co-viewers list lacks the guest";
    EXPECT_TRUE(guest.waitFor([](const Probe& p) { return hasCoViewer(p, kHostEmail); }))
        << "the guest's co-viewers list lacks the host";
    // A host may end its session or leave it; a guest may only leave.
    EXPECT_TRUE(sessionCommands(host, kHost, true, true));
    EXPECT_TRUE(sessionCommands(guest, kGuest, false, true));
    const QImage hostJoined = host.screenshot("joined");
    EXPECT_GT(changedPixels(hostBefore, hostJoined, panelArea(hostJoined)), 200)
        << "the host's view shows no message where its panel is";

    // The host turns the model: the guest's view follows.
    const ModelPixels fitted = mainPart(hostJoined);
    ASSERT_GT(fitted.count(), 2000);
    host.drag(fitted.bounds.center(), fitted.bounds.center() + QPoint(110, 50));
    const QImage hostTurned = host.screenshot("turned");
    // Frames travel through the session server: wait until the guest's
    // picture is at rest on the host's.
    QImage guestTurned;
    const ModelPixels turned = mainPart(hostTurned);
    const auto near = [](const QRect& a, const QRect& b) {
        return std::abs(a.left() - b.left()) <= 4 && std::abs(a.right() - b.right()) <= 4 &&
               std::abs(a.top() - b.top()) <= 4 && std::abs(a.bottom() - b.bottom()) <= 4;
    };
    for (int attempt = 0; attempt < 20; ++attempt) {
        guestTurned = guest.screenshot("followed");
        if (near(mainPart(guestTurned).bounds, turned.bounds))
            break;
    }
    const ModelPixels followed = mainPart(guestTurned);
    ASSERT_GT(changedPixels(hostBefore, hostTurned, fitted.bounds), fitted.count() / 5)
        << "the drag did not turn the host's model";
    EXPECT_GT(changedPixels(guestBefore, guestTurned, fitted.bounds), fitted.count() / 5)
        << "the guest's view stayed where it was";
    EXPECT_TRUE(near(followed.bounds, turned.bounds))
        << "the guest's model covers " << followed.bounds.x() << "," << followed.bounds.y() << " "
        << followed.bounds.width() << "x" << followed.bounds.height() << ", the host's "
        << turned.bounds.x() << "," << turned.bounds.y() << " " << turned.bounds.width() << "x"
        << turned.bounds.height();
    EXPECT_LT(changedPixels(hostTurned, guestTurned, turned.bounds), turned.count() / 10)
        << "the guest's picture of the model is not the host's";

    // The guest leaves: the host sees it at once and keeps its session.
    ASSERT_TRUE(guest.clickButton("Disconnect")) << guest.why().toStdString();
    EXPECT_TRUE(shows(host, QStringLiteral("[%1] logged out").arg(kGuestEmail)));
    EXPECT_TRUE(host.waitFor([](const Probe& p) { return !hasCoViewer(p, kGuestEmail); }))
        << "the guest stays in the host's co-viewers list";
    EXPECT_TRUE(sessionCommands(guest, kIdle, true, false));
    EXPECT_TRUE(sessionCommands(host, kHost, true, true));
    host.screenshot("left");

    // The host ends its empty session, hosts again and the guest joins again.
    ASSERT_TRUE(endSession(host));
    EXPECT_TRUE(sessionCommands(host, kIdle, true, false));
    EXPECT_TRUE(sessionCommands(guest, kIdle, true, false));
    ASSERT_TRUE(startSession(host, guest, kHostEmail, title, "again"));
    EXPECT_TRUE(sessionCommands(host, kHost, true, true));
    EXPECT_TRUE(sessionCommands(guest, kGuest, false, true));

    // The host ends this one: the guest is told at once, and both are idle.
    ASSERT_TRUE(endSession(host));
    EXPECT_TRUE(dialogWith(guest, QStringLiteral("Session terminated"),
                           QStringLiteral("Terminated by the host.")));
    guest.screenshotWindow("terminated");
    EXPECT_TRUE(sessionCommands(guest, kIdle, true, false));
    EXPECT_TRUE(sessionCommands(host, kIdle, true, false));
}

}  // namespace
}  // namespace korvala::test
