// The control's widget and the frame's co-viewing side in this process, on
// Qt's offscreen platform: keys and cursors reach the control, a new control
// joins co-viewing as the model view opens it, and the session dialogs
// follow the control's events and request the modes their buttons stand for.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "app/control_host.h"
#include "app/commands.h"
#include "app/control_input.h"
#include "app/main_frame.h"
#include "app/model_view.h"
#include "app/session_ui.h"
#include "control/navigation_state.h"
#include "control/nimbrel_ctl.h"
#include "coviewing/session_server_settings.h"
#include "tests/control/control_fixture.h"
#include "tests/coviewing/loopback.h"
#include "tests/platform/scratch.h"
#include "tests/app/no_launcher.h"
#include "tests/app/qt_test_application.h"

using namespace korvala::app;
using korvala::test::NoLauncher;
using korvala::test::processUntil;
using korvala::test::ScratchFolder;

namespace {

// gtest owns the environment and calls its SetUp before the first test, so every test in this
// program shares one offscreen QApplication. The variable exists only so the registration runs
// during static initialisation.
[[maybe_unused]] testing::Environment* const guiApplication =
    testing::AddGlobalTestEnvironment(new korvala::test::QtTestApplication("app_session_tests"));

// --- keys and cursors ------------------------------------------------------------

struct KeyCase {
    // A Qt key, paired with the code that virtualKeyOf must return for it.
    int qtKey;
    unsigned virtualKey;
};

TEST(ControlKeys, QtKeysBecomeTheControlsVirtualKeyCodes) {
    // Both Return and Enter expect 0x0D, and Key_VolumeUp expects 0, so keys outside the mapped
    // set must come out as zero.
    const KeyCase cases[] = {
        {Qt::Key_Shift, 0x10},  {Qt::Key_Control, 0x11}, {Qt::Key_Alt, 0x12},
        {Qt::Key_Escape, 0x1B}, {Qt::Key_Space, 0x20},   {Qt::Key_Left, 0x25},
        {Qt::Key_Down, 0x28},   {Qt::Key_Delete, 0x2E},  {Qt::Key_A, 0x41},
        {Qt::Key_Z, 0x5A},      {Qt::Key_0, 0x30},       {Qt::Key_9, 0x39},
        {Qt::Key_F1, 0x70},     {Qt::Key_F12, 0x7B},     {Qt::Key_Return, 0x0D},
        {Qt::Key_Enter, 0x0D},  {Qt::Key_Tab, 0x09},     {Qt::Key_VolumeUp, 0},
    };
    // On failure the Qt key is printed in hex so that it can be matched against the Qt::Key enum.
    for (const KeyCase& c : cases)
        EXPECT_EQ(virtualKeyOf(c.qtKey), c.virtualKey) << std::hex << c.qtKey;
}

// Sends the event synchronously, so the control's state can be checked on the next line without
// running the event loop.
void key(QWidget& target, QEvent::Type type, int qtKey, bool autoRepeat = false) {
    QKeyEvent event(type, qtKey, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(&target, &event);
}

// The control is built on the host widget, and keys sent to the widget must show up in the
// control's pressedKeys.
TEST(ControlKeys, TheWidgetKeepsTheControlsPressedKeys) {
    CControlHost host;
    Nimbrel::CNimbrelCtl control(host);
    key(host, QEvent::KeyPress, Qt::Key_Shift);
    key(host, QEvent::KeyPress, Qt::Key_A);
    // The expected value is the OR of both codes: 0x10 | 0x41 = 0x51.
    EXPECT_EQ(control.pressedKeys(), 0x10u | 0x41u);
    // A held key's repeats change nothing, its release does.
    key(host, QEvent::KeyRelease, Qt::Key_A, true);
    key(host, QEvent::KeyPress, Qt::Key_A, true);
    EXPECT_EQ(control.pressedKeys(), 0x10u | 0x41u);
    // A real release clears only Shift's bits, leaving 0x41.
    key(host, QEvent::KeyRelease, Qt::Key_Shift);
    EXPECT_EQ(control.pressedKeys(), 0x41u);
    // Keys released in another window never report here: losing the focus
    // forgets them.
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(&host, &out);
    EXPECT_EQ(control.pressedKeys(), 0u);
}

TEST(ControlCursors, ToolCursorsAreDistinctImagesOfTheirOwn) {
    std::set<QByteArray> seen;
    // Walks every id from kCursorRotate to kCursorTrack, so the test relies on the tool cursor ids
    // being contiguous.
    for (int id = Nimbrel::kCursorRotate; id <= Nimbrel::kCursorTrack; ++id) {
        SCOPED_TRACE(id);
        const QCursor cursor = controlCursor(id);
        ASSERT_EQ(cursor.shape(), Qt::BitmapCursor);
        const QImage image = cursor.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(32, 32));
        // The hot spot must lie inside the 32 by 32 image.
        EXPECT_TRUE(QRect(0, 0, 32, 32).contains(cursor.hotSpot()));
        // Black on a white outline over a transparent ground.
        int black = 0, white = 0, clear = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const QRgb p = image.pixel(x, y);
                clear += qAlpha(p) == 0;
                black += qAlpha(p) >= 200 && qGray(p) < 40;
                white += qAlpha(p) >= 200 && qGray(p) > 215;
            }
        EXPECT_GT(black, 10);
        EXPECT_GT(white, 10);
        // More than 300 of the 1024 pixels must be fully transparent, so the cursor cannot be an
        // opaque square.
        EXPECT_GT(clear, 300);
        // The raw ARGB32 bytes are the key, so two cursors with identical pixels make insert
        // return false.
        EXPECT_TRUE(seen.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()),
                                           image.sizeInBytes()))
                        .second)
            << "same image as another cursor";
    }
    // Ids outside the tool range: 32649 expects Qt's pointing hand, while the idle id and 399 fall
    // back to the arrow.
    EXPECT_EQ(controlCursor(32649).shape(), Qt::PointingHandCursor);
    EXPECT_EQ(controlCursor(Nimbrel::kCursorIdle).shape(), Qt::ArrowCursor);
    EXPECT_EQ(controlCursor(399).shape(), Qt::ArrowCursor);
}

class ModelViewTest : public testing::Test {
protected:
    ScratchFolder scratch;
    // Declared after scratch, so the scratch path already exists when the value is built. Members
    // are destroyed in reverse order, so settings goes before scratch.
    korvala::test::ScopedEnv data{"KORVALA_DATA_HOME", (scratch.path() / "data").string()};
    Settings settings{scratch.path() / "user", scratch.path() / "machine"};
    NoLauncher launcher;
    StartupState startup;

    void SetUp() override {
        // Writes the box model under the same id that SetUp then puts into startup, with
        // modelKnown set, so that views open it.
        Nimbrel::test::writeBoxModel("1");
        startup.modelId = "1";
        startup.modelKnown = true;
    }
};

// A drag shows the tool's cursor while it lasts; offline, the first
// viewport has no co-viewing connection.
TEST_F(ModelViewTest, ADragShowsTheRotateCursorAndOfflineThereIsNoConnection) {
    startup.offline = true;
    CZENTAROView view(startup, settings, launcher);
    view.resize(400, 300);
    view.show();
    // Waits up to the default 30 s until the host widget exists and has shown at least one frame,
    // which means the control has started.
    ASSERT_TRUE(
        processUntil([&] { return view.controlHost() && view.controlHost()->presentedFrames(); }));
    ASSERT_EQ(view.activeControl()->state(), Nimbrel::kStateRunning)
        << view.activeControl()->notificationTitle();
    for (Nimbrel::CViewport* v : view.viewportList())
        EXPECT_NE(v->coViewing, nullptr) << v->name;
    ASSERT_NE(firstCoViewing(view.viewportList()), nullptr);
    // Offline, the first viewport's mode is 3. The second test expects the same value when the
    // server's port has no listener.
    EXPECT_EQ(firstCoViewing(view.viewportList())->connectionMode(), 3);

    CControlHost* host = view.controlHost();
    // Builds each mouse event with both the local position and the matching global position taken
    // from mapToGlobal.
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, QPointF(at), QPointF(host->mapToGlobal(at)), button, held,
                          Qt::NoModifier);
        QApplication::sendEvent(host, &event);
    };
    send(QEvent::MouseButtonPress, QPoint(200, 150), Qt::LeftButton, Qt::LeftButton);
    // While the left button is held, the cursor is the bitmap of the rotate tool, compared pixel
    // by pixel. The release at 567 must restore the arrow.
    ASSERT_EQ(host->cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(host->cursor().pixmap().toImage(),
              controlCursor(Nimbrel::kCursorRotate).pixmap().toImage());
    send(QEvent::MouseMove, QPoint(220, 160), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPoint(220, 160), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(host->cursor().shape(), Qt::ArrowCursor);
}

// Online with a session server: the window idles in the model's session; with the server gone it
// stays without a connection and the model still opens.
TEST_F(ModelViewTest, OnlineTheFirstViewportIdlesInTheSessionUnlessTheServerIsGone) {
    korvala::test::SessionServerProcess server;
    // The session server address lives in a process-wide instance, so the test clears it at 601 to
    // keep later tests off a stopped server.
    Nimbrel::SessionServerSettings::instance().set("127.0.0.1", server.port());
    startup.offline = false;
    {
        // The inner scope destroys this view before the second view is made against the dead port.
        CZENTAROView view(startup, settings, launcher);
        ASSERT_TRUE(view.openModel());
        Nimbrel::CoViewingViewport* first = firstCoViewing(view.viewportList());
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->connectionMode(), 4);
        // With the server reachable, the first viewport idles (mode 4) in the default session
        // named by kDefaultSessionGuid.
        EXPECT_EQ(first->sessionIdentifier().toBracedString(), kDefaultSessionGuid);
        // Every viewport takes part in the one session of the window.
        ASSERT_EQ(view.viewportList().size(), 4u);
        for (Nimbrel::CViewport* v : view.viewportList()) {
            // Every viewport's coViewing must point at the same object as the first, not merely be
            // in the same mode.
            EXPECT_EQ(v->coViewing.get(), first) << v->name;
            EXPECT_EQ(v->coViewing->connectionMode(), 4) << v->name;
        }
    }
    std::uint16_t port = 0;
    {
        // The scope closes the listener before its port is handed to the settings.
        korvala::test::Listener gone;  // nobody listens there once it is closed
        port = gone.port();
    }
    Nimbrel::SessionServerSettings::instance().set("127.0.0.1", port);
    CZENTAROView view(startup, settings, launcher);
    ASSERT_TRUE(view.openModel());
    ASSERT_NE(firstCoViewing(view.viewportList()), nullptr);
    EXPECT_EQ(firstCoViewing(view.viewportList())->connectionMode(), 3);
    Nimbrel::SessionServerSettings::instance().set("", 0);
}

// Two windows on one model against a real session server: the frames'
// commands follow each one's part in the session, the guest's invitation
// names the host, and the guest is told at once when the host ends it.
TEST_F(ModelViewTest, TwoWindowsHostJoinAndEndASessionWithTheCommandsThatCanAct) {
    korvala::test::SessionServerProcess server;
    Nimbrel::SessionServerSettings::instance().set("127.0.0.1", server.port());
    startup.offline = false;
    // Both frames live in this one process and share startup and settings, so two windows act as
    // host and guest through the real server.
    CMainFrame hostFrame(startup, settings, launcher);
    CMainFrame guestFrame(startup, settings, launcher);
    ASSERT_TRUE(hostFrame.view()->openModel());
    ASSERT_TRUE(guestFrame.view()->openModel());
    const auto mode = [](CMainFrame& f) { return f.session()->firstViewportMode(); };
    const auto enabled = [](CMainFrame& f, int id) { return f.action(id)->isEnabled(); };
    auto* host = firstCoViewing(hostFrame.view()->viewportList());
    auto* guest = firstCoViewing(guestFrame.view()->viewportList());
    ASSERT_TRUE(host && guest);
    // This user name must come back in the guest's invitation text checked at 640.
    host->setUserName("hanna@korvala.example");
    // No service here to report the session to (its failure would ask the user).
    host->setSessionReporter(nullptr);
    ASSERT_EQ(mode(hostFrame), Nimbrel::kModeIdle);
    EXPECT_TRUE(enabled(hostFrame, cmd::kHostSession));
    EXPECT_FALSE(enabled(hostFrame, cmd::kDisconnect)) << "no session to leave";

    // Host Session: the dialog names the session to share while the guest
    // is invited and joins; Start Session starts it.
    JoinSessionDialogWidget* join = guestFrame.session()->joinDialog();
    bool started = false;
    // The zero timer fires only once hostSession() below is running its event loop, so this lambda
    // drives the host dialog from inside that call.
    QTimer::singleShot(0, [&] {
        HostSessionDialogWidget* dialog = hostFrame.session()->hostDialog();
        if (!dialog) {
            ADD_FAILURE() << "no host dialog";
            return;
        }
        EXPECT_TRUE(dialog->sessionLabel()->isVisible());
        EXPECT_EQ(dialog->sessionLabel()->text(), "Session: " + hostFrame.view()->titleText());
        if (processUntil([&] { return join->isVisible(); })) {
            EXPECT_EQ(join->promptLabel()->text(),
                      "Do you want to join session hosted by hanna@korvala.example?");
            join->firstButton()->click();
            started = processUntil([&] { return dialog->startButton()->isEnabled(); });
        }
        (started ? dialog->startButton() : dialog->cancelButton())->click();
    });
    hostFrame.session()->hostSession();
    ASSERT_TRUE(started) << "the guest's acceptance did not reach the host dialog";
    EXPECT_EQ(mode(hostFrame), Nimbrel::kModeHost);
    // The guest's mode change arrives through the server asynchronously, so it is polled rather
    // than checked at once.
    ASSERT_TRUE(processUntil([&] { return mode(guestFrame) == Nimbrel::kModeGuest; }));
    ASSERT_TRUE(processUntil([&] { return !enabled(guestFrame, cmd::kHostSession); }))
        << "a guest cannot host";
    EXPECT_TRUE(enabled(guestFrame, cmd::kDisconnect));
    EXPECT_TRUE(enabled(hostFrame, cmd::kDisconnect));
    EXPECT_TRUE(enabled(hostFrame, cmd::kHostSession)) << "it ends the session";
    // The host must show a message built from the guest's identity, as "[identity] logged in as
    // guest".
    const std::string arrived = "[" + guest->identity() + "] logged in as guest";
    EXPECT_TRUE(processUntil([&] {
        const auto shown = host->messages();
        return std::find(shown.begin(), shown.end(), arrived) != shown.end();
    }));

    // The host ends the session: the guest is told and may host itself.
    hostFrame.session()->requestMode(Nimbrel::kModeIdle, {});
    ASSERT_TRUE(processUntil([&] { return join->isVisible(); }));
    EXPECT_EQ(join->windowTitle(), "Session terminated");
    EXPECT_EQ(join->promptLabel()->text(), "Terminated by the host.");
    EXPECT_EQ(mode(guestFrame), Nimbrel::kModeIdle);
    EXPECT_TRUE(processUntil([&] {
        return enabled(guestFrame, cmd::kHostSession) && !enabled(guestFrame, cmd::kDisconnect);
    }));
    Nimbrel::SessionServerSettings::instance().set("", 0);
}

// The frame's radio and toggle commands follow what the control reports;
// the end of co-viewing brings the modes the session left.
TEST_F(ModelViewTest, ReportedStatesCheckTheFramesCommands) {
    CMainFrame frame(startup, settings, launcher);
    CZENTAROView* view = frame.view();
    // Code 21 checks Measure and 20 checks Section View. Codes 22 and 19 then leave both
    // unchecked.
    view->onControlNotification({21, "", 0, 0, 0});
    EXPECT_TRUE(frame.action(cmd::kMeasure)->isChecked());
    view->onControlNotification({20, "", 0, 0, 0});
    EXPECT_TRUE(frame.action(cmd::kSectionView)->isChecked());
    view->onControlNotification({22, "", 0, 0, 0});
    view->onControlNotification({19, "", 0, 0, 0});
    EXPECT_FALSE(frame.action(cmd::kMeasure)->isChecked());
    EXPECT_FALSE(frame.action(cmd::kSectionView)->isChecked());

    // Left locally (reason "1"): no dialog, the modes carried are taken.
    view->onControlNotification({14, "1", 1, 3, 2});
    // The fourth and fifth fields of the notification, 3 and 2, become the frame's projection mode
    // and display type.
    EXPECT_EQ(frame.frameState().projectionMode, 3);
    EXPECT_EQ(frame.frameState().displayType, 2);
    EXPECT_TRUE(frame.action(cmd::kWalk)->isChecked());
    EXPECT_TRUE(frame.action(cmd::kHiddenLinesRemoved)->isChecked());
    EXPECT_FALSE(frame.session()->joinDialog()->isVisible());
}

// --- session dialogs ---------------------------------------------------------------

NotificationEvent event(int code, const std::string& text = {}, double x = 0, double y = 0,
                        double z = 0) {
    // Text defaults to empty and the three numbers to zero, for codes that carry no data.
    return NotificationEvent{code, text, x, y, z};
}

// Records each mode a dialog requests, in order. The lambda captures this, so Requests must
// outlive any dialog holding it, which is why each test declares it first.
struct Requests {
    std::vector<int> modes;
    Nimbrel::ModeRequest request() {
        return [this](int mode) { modes.push_back(mode); };
    }
};

// The doubles are truncated to long for a, b and c. render() runs after the record takes the
// notification, so the widgets checked next show the new state.
void notifyJoin(JoinSessionDialogWidget& dialog, const NotificationEvent& e) {
    Nimbrel::ControlNotification n;
    n.code = e.code;
    n.text = e.text;
    n.a = long(e.x);
    n.b = long(e.y);
    n.c = long(e.z);
    dialog.record().onNotification(n);
    dialog.render();
}

TEST(JoinSessionDialogWidget, InvitationJoinsAndClosesWhenTheSessionStarts) {
    Requests requests;
    int oneViewport = 0;
    // Code 9 opens an invitation naming its text. Join requests 6, calls beforeJoin once, and
    // keeps the dialog open as a waiting notice until code 10 closes it.
    JoinSessionDialogWidget dialog(requests.request(), {}, nullptr);
    dialog.beforeJoin = [&] { ++oneViewport; };
    EXPECT_FALSE(dialog.isVisible());

    notifyJoin(dialog, event(9, "anna at Oslo, Norway"));
    ASSERT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.windowTitle(), "Invite to a Co-Viewing Session");
    EXPECT_EQ(dialog.promptLabel()->text(),
              "Do you want to join session hosted by anna at Oslo, Norway?");
    EXPECT_EQ(dialog.firstButton()->text(), "Join");
    EXPECT_EQ(dialog.secondButton()->text(), "Dismiss");

    dialog.firstButton()->click();
    EXPECT_EQ(requests.modes, std::vector<int>{6});
    EXPECT_EQ(oneViewport, 1);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.firstButton()->isVisible());
    EXPECT_FALSE(dialog.secondButton()->isVisible());
    EXPECT_EQ(dialog.promptLabel()->text(), "Waiting session to be started...");

    notifyJoin(dialog, event(10));
    EXPECT_FALSE(dialog.isVisible());
}

TEST(JoinSessionDialogWidget, HandOverRequestIsDeniedAndTheEndOfASessionClosesItself) {
    Requests requests;
    JoinSessionDialogWidget dialog(requests.request(), {}, nullptr);
    notifyJoin(dialog, event(11, "bob"));
    ASSERT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.windowTitle(), "New Host Asking Permission");
    EXPECT_EQ(dialog.promptLabel()->text(),
              "Do you allow \"bob\" become a new host to this session?");
    EXPECT_EQ(dialog.firstButton()->text(), "Accept");
    // Denying the request asks for mode 2 and closes the dialog.
    dialog.secondButton()->click();
    EXPECT_EQ(requests.modes, std::vector<int>{2});
    EXPECT_FALSE(dialog.isVisible());

    // The host ended the session: an OK-only notice that goes by itself.
    notifyJoin(dialog, event(14, "0", 1, 0, 1));
    ASSERT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.windowTitle(), "Session terminated");
    EXPECT_EQ(dialog.promptLabel()->text(), "Terminated by the host.");
    EXPECT_TRUE(dialog.firstButton()->isVisible());
    EXPECT_FALSE(dialog.secondButton()->isVisible());
    EXPECT_TRUE(processUntil([&] { return !dialog.isVisible(); }, 5000));
    EXPECT_EQ(requests.modes, std::vector<int>{2});
}

// The host dialog runs modally: a guest candidate enables "Start Session",
// which starts hosting; a running host elsewhere leaves only Cancel.
TEST(HostSessionDialogWidget, AGuestCandidateEnablesStartWhichRequestsHost) {
    Requests requests;
    // Running the dialog requests 5 at once. Code 8 with a = 6 lists the client and enables Start,
    // which requests 2.
    HostSessionDialogWidget dialog(requests.request(), 4, nullptr);
    bool checked = false;
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(dialog.windowTitle(), "Hosting Co-Viewing Session");
        EXPECT_EQ(requests.modes, std::vector<int>{5});
        EXPECT_FALSE(dialog.startButton()->isEnabled());
        EXPECT_EQ(dialog.statusLabel()->text(), "Establishing connection, please wait...");
        Nimbrel::ControlNotification n;
        n.code = 8;
        n.a = 6;
        n.text = "carl";
        dialog.record().onNotification(n);
        dialog.render();
        EXPECT_TRUE(dialog.startButton()->isEnabled());
        ASSERT_EQ(dialog.clientList()->count(), 1);
        EXPECT_EQ(dialog.clientList()->item(0)->text(), "carl");
        checked = true;
        dialog.startButton()->click();
    });
    // run() blocks in the dialog's own loop until a button closes it, so the checks happen inside
    // the single-shot lambda.
    EXPECT_EQ(dialog.run(), QDialog::Accepted);
    EXPECT_TRUE(checked);
    EXPECT_EQ(requests.modes, (std::vector<int>{5, 2}));
}

TEST(HostSessionDialogWidget, ARunningHostLeavesOnlyCancelWhichReturnsToIdle) {
    Requests requests;
    HostSessionDialogWidget dialog(requests.request(), 4, nullptr);
    QTimer::singleShot(0, [&] {
        Nimbrel::ControlNotification n;
        n.code = 8;
        // With a = 2 the status text refuses to join. Cancel then requests 4, the same value given
        // as the constructor's second argument.
        n.a = 2;
        n.text = "dora";
        dialog.record().onNotification(n);
        dialog.render();
        EXPECT_EQ(dialog.statusLabel()->text(),
                  "You can not join to ongoing co-viewing session. You must be present when "
                  "session is about to start.");
        EXPECT_EQ(dialog.cancelButton()->text(), "Cancel");
        EXPECT_FALSE(dialog.startButton()->isEnabled());
        dialog.cancelButton()->click();
    });
    EXPECT_EQ(dialog.run(), QDialog::Rejected);
    EXPECT_EQ(requests.modes, (std::vector<int>{5, 4}));
}

}  // namespace
