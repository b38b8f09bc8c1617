// The main window in this process on Qt's offscreen platform, and the
// korvala program itself started as a process.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QGroupBox>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <atomic>
#include <thread>
#include <cstdlib>
#include <QMap>
#include <QLabel>
#include <QProcess>
#include <QSlider>
#include <QStandardPaths>
#include <QTabWidget>
#include <QToolButton>

#include "app/commands.h"
#include "app/connectivity.h"
#include "app/main_frame.h"
#include "app/control_host.h"
#include "app/model_view.h"
#include "control/mouse_button_logic.h"
#include "control/nimbrel_ctl.h"
#include "app/mouse_status_dialog.h"
#include "../platform/scratch.h"
#include "tests/control/control_fixture.h"
#include "tests/app/no_launcher.h"
#include "tests/app/image_checks.h"
#include "tests/app/qt_test_application.h"

using namespace korvala::app;
using korvala::test::changedPixels;
using korvala::test::NoLauncher;
using korvala::test::processUntil;
using korvala::test::ScratchFolder;

namespace {

// Registers a QtTestApplication as a gtest global environment during static initialization, so
// gtest sets it up before the first test and tears it down after the last; the pointer is kept
// only to force that registration.
[[maybe_unused]] testing::Environment* const guiApplication =
    testing::AddGlobalTestEnvironment(new korvala::test::QtTestApplication("gui_tests"));

// Each test gets a fresh scratch folder, settings rooted in it, a NoLauncher and a default
// StartupState; tests change startup before constructing a frame or view, because those are built
// from it.
class MainFrameTest : public testing::Test {
protected:
    ScratchFolder scratch;
    // Members initialise in declaration order, so scratch must stay declared above settings, whose
    // two folders are taken from scratch.path().
    Settings settings{scratch.path() / "user", scratch.path() / "machine"};
    NoLauncher launcher;
    StartupState startup;
};

// Passes the explicit length rather than relying on a terminating null, so any string_view
// converts correctly; used to compare texts from the commands() table with action texts.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Only the prefix and the final period of the account text are checked, since the part between
// them depends on the account state.
TEST_F(MainFrameTest, StatusBarReadsReadyAndTheAccountPlaceholder) {
    CMainFrame frame(startup, settings, launcher);
    EXPECT_EQ(frame.statusText(), QStringLiteral("Ready"));
    EXPECT_TRUE(frame.accountText().startsWith(QStringLiteral("Account:")));
    EXPECT_TRUE(frame.accountText().endsWith(QStringLiteral(".")));
}

TEST_F(MainFrameTest, OfflineStatusBar) {
    // Set before the frame is constructed, since the frame reads startup when it is built.
    startup.offline = true;
    CMainFrame frame(startup, settings, launcher);
    EXPECT_EQ(frame.statusText(), QStringLiteral("Ready [Offline]"));
    EXPECT_EQ(frame.accountText(), QStringLiteral("Offline"));
}

TEST_F(MainFrameTest, HomeTabHoldsThePanelsInOrderWithTheirCommands) {
    CMainFrame frame(startup, settings, launcher);
    ASSERT_EQ(frame.ribbon()->count(), 1);
    EXPECT_EQ(frame.ribbon()->tabText(0), QStringLiteral("&Home"));
    // The titles are compared in the order findChildren yields the group boxes, so the expected
    // list also fixes the panel order.
    const QList<QGroupBox*> boxes = frame.ribbon()->widget(0)->findChildren<QGroupBox*>();
    QStringList titles;
    for (QGroupBox* box : boxes)
        titles << box->title();
    EXPECT_EQ(titles, (QStringList{"Korvala", "Display Type", "Projection", "Tools", "Performance",
                                   "Co-Viewing"}));

    // Collects the tool button texts of one panel by its index in boxes; index 4, the Performance
    // panel, is checked through its slider instead of button texts.
    auto buttonTexts = [&](int panel) {
        QStringList texts;
        for (QToolButton* b : boxes[panel]->findChildren<QToolButton*>())
            texts << b->text();
        return texts;
    };
    EXPECT_EQ(buttonTexts(0), QStringList{"Open Dashboard"});
    EXPECT_EQ(buttonTexts(1), (QStringList{"Shaded", "Shaded With Edges", "Hidden Lines Removed"}));
    EXPECT_EQ(buttonTexts(2), (QStringList{"Perspective Orbit Mode", "Orthogonal Orbit Mode",
                                           "Turntable Mode", "Fly Mode", "Walk Mode"}));
    EXPECT_EQ(buttonTexts(3),
              (QStringList{"Fit All", "Show Statistics", "Take Snapshot", "Save Snapshot As",
                           "Measure", "Section View", "Viewports", "Standard Views"}));
    EXPECT_EQ(buttonTexts(5), (QStringList{"Host Session", "Disconnect", "Add Markup"}));

    QSlider* slider = frame.performanceSlider();
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 100);
    EXPECT_EQ(slider->value(), 30);
    EXPECT_EQ(slider->width(), 200);
    // The slider must sit inside the fifth group box, the Performance panel, not merely exist
    // somewhere in the frame.
    EXPECT_TRUE(boxes[4]->isAncestorOf(slider));
}

TEST_F(MainFrameTest, CommandsCarryTheirTextsAndTooltips) {
    CMainFrame frame(startup, settings, launcher);
    // Every entry of the commands() table needs a matching action with the same text; the tooltip
    // is compared only when the table gives one, so empty table tooltips leave the action's
    // tooltip unchecked.
    for (const Command& c : commands()) {
        QAction* a = frame.action(c.id);
        ASSERT_NE(a, nullptr) << c.id;
        EXPECT_EQ(a->text(), q(c.text)) << c.id;
        if (!c.tooltip.empty()) {
            EXPECT_EQ(a->toolTip(), q(c.tooltip)) << c.id;
        }
    }
    EXPECT_EQ(frame.action(cmd::kMeasure)->toolTip(), QStringLiteral("Enables measurement tool"));
    EXPECT_EQ(frame.action(32819)->text(), QStringLiteral("Four Viewports"));
}

TEST_F(MainFrameTest, CommandsWithoutTheirBackendAreDisabled) {
    CMainFrame frame(startup, settings, launcher);
    // With no model loaded, these commands and the slider stay disabled, while the file, exit,
    // about and 215 commands are usable at once.
    for (int id : {cmd::kShaded, cmd::kFitAll, cmd::kMeasure, cmd::kHostSession, cmd::kAddMarkup,
                   32816, 32830, cmd::kDashboard, cmd::kPerformanceSlider})
        EXPECT_FALSE(frame.action(id)->isEnabled()) << id;
    EXPECT_FALSE(frame.performanceSlider()->isEnabled());
    for (int id : {cmd::kFileOpen, cmd::kExit, cmd::kAbout, 215})
        EXPECT_TRUE(frame.action(id)->isEnabled()) << id;
}

// The inner scope destroys the first frame before settings are read, so the stored value is
// checked only once that frame is gone; the second frame must then restore the same choice.
TEST_F(MainFrameTest, VisualStyleIsStoredAndRestored) {
    {
        CMainFrame frame(startup, settings, launcher);
        // Worked case: 215 starts checked, triggering 216 unchecks 215, 216 is stored, and a new
        // frame starts with 216 checked.
        EXPECT_TRUE(frame.action(215)->isChecked());
        frame.action(216)->trigger();
        EXPECT_TRUE(frame.action(216)->isChecked());
        EXPECT_FALSE(frame.action(215)->isChecked());
    }
    EXPECT_EQ(settings.intValue(keys::kApplicationLook), 216);
    CMainFrame again(startup, settings, launcher);
    EXPECT_TRUE(again.action(216)->isChecked());
}

TEST_F(MainFrameTest, NotificationsReachTheStatusPaneAndTheSlider) {
    CMainFrame frame(startup, settings, launcher);
    // The pane is found by its object name "statusPane", so renaming that object breaks this test.
    const int before = frame.findChild<QLabel*>(QStringLiteral("statusPane"))->minimumWidth();
    // A notification is built as code, text and three numbers; code 2 carries a status text that
    // the frame shows as is.
    frame.onNotification({2, "Loading model 42", 0, 0, 0});
    EXPECT_EQ(frame.statusText(), QStringLiteral("Loading model 42"));
    const int widened = frame.findChild<QLabel*>(QStringLiteral("statusPane"))->minimumWidth();
    // A long text must widen the pane by at least 300 pixels, and a shorter text afterwards must
    // not narrow it again.
    EXPECT_GE(widened, before + 300);
    frame.onNotification({2, "Done", 0, 0, 0});
    EXPECT_EQ(frame.findChild<QLabel*>(QStringLiteral("statusPane"))->minimumWidth(), widened);

    // The slider is moved away from its default first, so the later check proves that code 3 reset
    // it to 30 rather than leaving it alone.
    frame.performanceSlider()->setValue(80);
    frame.onNotification({3, "", 0, 0, 0});
    EXPECT_EQ(frame.performanceSlider()->value(), 30);

    // Code 5 enters markup mode with its own status text; code 16 leaves it and restores "Ready".
    frame.onNotification({5, "", 0, 0, 0});
    EXPECT_EQ(frame.statusText(), QStringLiteral("Creating new comment..."));
    EXPECT_TRUE(frame.frameState().markup);
    frame.onNotification({16, "", 0, 0, 0});
    EXPECT_EQ(frame.statusText(), QStringLiteral("Ready"));
    EXPECT_FALSE(frame.frameState().markup);
}

using MouseStatusTest = MainFrameTest;

TEST_F(MouseStatusTest, StartsTickedUnlessTurnedOff) {
    // Settings persist across iterations, so the case with nothing stored must come first; the
    // later cases store "1", then "0", before each dialog is built.
    for (const auto& [stored, ticked] :
         std::vector<std::pair<QString, bool>>{{{}, true}, {"1", true}, {"0", false}}) {
        if (!stored.isEmpty())
            settings.setValue(keys::kAllowMouseConnection, stored);
        // The third argument is the callback the next test counts; here it does nothing.
        MouseStatusDialog dialog(settings, nullptr, [] {});
        EXPECT_EQ(dialog.checkBox()->isChecked(), ticked) << stored.toStdString();
    }
}

TEST_F(MouseStatusTest, ClickingWarnsAndConfirmingStoresOneCharacter) {
    int notices = 0;
    // The callback counts how often the dialog warns, once per click on the box.
    MouseStatusDialog dialog(settings, nullptr, [&] { ++notices; });
    // The click unticks the box, which starts ticked when nothing is stored.
    dialog.checkBox()->click();
    EXPECT_EQ(notices, 1);
    // Cancelling keeps what was stored.
    dialog.reject();
    // Nothing is stored yet: only accepting the dialog writes the setting.
    EXPECT_FALSE(settings.value(keys::kAllowMouseConnection));
    dialog.accept();
    // Accepting after the single untick stores "0"; a second click re-ticks the box, and accepting
    // then stores "1", with a second warning.
    EXPECT_EQ(settings.value(keys::kAllowMouseConnection), QStringLiteral("0"));
    dialog.checkBox()->click();
    dialog.accept();
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(settings.value(keys::kAllowMouseConnection), QStringLiteral("1"));
}

// The program itself: each dialog and window it shows is reported and
// dismissed, the main window ends it.
// Opening the local model in the view, in this process: the control is
// configured as the frame's commands expect it. No model file is there, so
// the control stops at loading; its configuration is what counts here.
TEST_F(MainFrameTest, OpeningTheLocalModelConfiguresTheControl) {
    // The scope keeps KORVALA_DATA_HOME pointed into the scratch folder for this test only, so no
    // local model is found and loading stops early.
    korvala::test::ScopedEnv data{"KORVALA_DATA_HOME", (scratch.path() / "data").string()};
    startup.modelId = "1";
    startup.modelKnown = true;
    CMainFrame frame(startup, settings, launcher);
    CZENTAROView* view = frame.view();
    // No control exists until openModel; the assertion message covers openModel failing where no
    // OpenGL context is available.
    ASSERT_EQ(view->activeControl(), nullptr);
    ASSERT_TRUE(view->openModel()) << "no OpenGL context for the control";
    ASSERT_NE(view->activeControl(), nullptr);
    EXPECT_EQ(frame.windowTitle(), "Quick open model");
    EXPECT_EQ(view->sessionGuid(), kDefaultSessionGuid);

    // Collects each viewport's name and visible flag: four viewports exist, and only the first is
    // visible after opening.
    std::vector<std::pair<std::string, int>> viewports;
    for (const Nimbrel::CViewport* v : view->viewportList())
        viewports.emplace_back(v->name, v->visible);
    EXPECT_EQ(viewports, (std::vector<std::pair<std::string, int>>{
                             {"View1", 1}, {"View2", 0}, {"View3", 0}, {"View4", 0}}));
    EXPECT_EQ(view->activeControl()->currentViewport(), view->viewportList().front());
    std::string model;
    // The model id is read through an out parameter and must match startup.modelId.
    view->activeControl()->get_ModelID(&model);
    EXPECT_EQ(model, "1");

    // Both tables carry the view's bindings.
    for (const MouseBinding& b : mouseBindings()) {
        EXPECT_EQ(CZENTAROView::orbitLogic()[b.input], b.orbitAction) << b.input;
        EXPECT_EQ(CZENTAROView::turntableLogic()[b.input], b.turntableAction) << b.input;
    }

    // Projection mode 4 is the turntable; any other mode the orbit table.
    EXPECT_EQ(view->controlMouseLogic(), MouseLogic::Orbit);
    // The third number of notification 7 carries the projection mode: 4 selects the turntable
    // table and is recorded in the frame state, while 1 returns to the orbit table.
    view->onControlNotification({7, "", 4, 0, 0});
    EXPECT_EQ(view->controlMouseLogic(), MouseLogic::Turntable);
    EXPECT_EQ(frame.frameState().projectionMode, 4);
    view->onControlNotification({7, "", 1, 0, 0});
    EXPECT_EQ(view->controlMouseLogic(), MouseLogic::Orbit);
    // Status texts go to the frame's pane.
    view->onControlNotification({2, "Loading model", 0, 0, 0});
    EXPECT_EQ(frame.statusText(), "Loading model");

    // A second open replaces the control.
    const Nimbrel::CNimbrelCtl* first = view->activeControl();
    ASSERT_TRUE(view->openModel());
    EXPECT_NE(view->activeControl(), first);
    EXPECT_EQ(view->viewportList().size(), 4u);
}

// The view on its own, shown: the local model opens at its first paint, the
// control draws it, and a resize brings a frame of the new size.
TEST_F(MainFrameTest, ViewDrawsTheLocalModelAndFollowsResizes) {
    korvala::test::ScopedEnv data{"KORVALA_DATA_HOME", (scratch.path() / "data").string()};
    // Writes the box model under id "1", the id startup names below.
    Nimbrel::test::writeBoxModel("1");
    startup.modelId = "1";
    startup.modelKnown = true;
    // The view is shown on its own, without a frame; the model opens at its first paint, so the
    // test waits for a host and at least one presented frame.
    CZENTAROView view(startup, settings, launcher);
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(
        processUntil([&] { return view.controlHost() && view.controlHost()->presentedFrames(); }));
    // On failure the control's notification title is printed to say why it is not running.
    ASSERT_EQ(view.activeControl()->state(), Nimbrel::kStateRunning)
        << view.activeControl()->notificationTitle();
    // The box sits in the middle; the row's first pixel is background.
    auto modelInTheMiddle = [](const QImage& frame) {
        const int y = frame.height() / 2;
        const QRgb middle = frame.pixel(frame.width() / 2, y), side = frame.pixel(0, y);
        return std::abs(qRed(middle) - qRed(side)) + std::abs(qGreen(middle) - qGreen(side)) +
                   std::abs(qBlue(middle) - qBlue(side)) >
               30;
    };
    EXPECT_EQ(view.controlHost()->lastFrame().size(), QSize(400, 300));
    EXPECT_TRUE(modelInTheMiddle(view.controlHost()->lastFrame()));

    // The frame count is taken before the resize, and the size is checked too, so that an older
    // frame still of the previous size is not accepted.
    const int frames = view.controlHost()->presentedFrames();
    view.resize(640, 360);
    ASSERT_TRUE(processUntil([&] {
        return view.controlHost()->presentedFrames() > frames &&
               view.controlHost()->lastFrame().size() == QSize(640, 360);
    }));
    EXPECT_TRUE(modelInTheMiddle(view.controlHost()->lastFrame()));
    // The viewport went along with the window.
    const auto& rect = view.viewportList().front()->currentRect;
    EXPECT_EQ(rect.right - rect.left, 640);
    EXPECT_EQ(rect.bottom - rect.top, 360);

    // Opened again: the new control draws on its own context, the old one
    // having let go of its own.
    ASSERT_TRUE(view.openModel());
    // Waits for any frame presented after the second open before checking that the new control
    // runs and draws at the current size.
    ASSERT_TRUE(processUntil([&] { return view.controlHost()->presentedFrames() > 0; }));
    ASSERT_EQ(view.activeControl()->state(), Nimbrel::kStateRunning)
        << view.activeControl()->notificationTitle();
    EXPECT_EQ(view.controlHost()->lastFrame().size(), QSize(640, 360));
    EXPECT_TRUE(modelInTheMiddle(view.controlHost()->lastFrame()));
}

// Pixels of rect that stand out from their row's background (the colour
// at the rect's left edge), and where their centre lies.
struct ModelPixels {
    long count = 0;
    // Mean position of the counted pixels; stays at 0,0 when none are counted.
    QPointF centre;
};
ModelPixels modelPixels(const QImage& image, const QRect& rect) {
    auto differs = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                   std::abs(qBlue(a) - qBlue(b)) >
               60;
    };
    ModelPixels out;
    double sx = 0, sy = 0;
    // Sums the coordinates of every counted pixel in doubles so their mean can be taken at the
    // end.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        // Each row's colour at rect.left() is its background, so that column never counts itself
        // and the vertical gradient is followed row by row.
        const QRgb background = image.pixel(rect.left(), y);
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (differs(image.pixel(x, y), background)) {
                ++out.count;
                sx += x;
                sy += y;
            }
        }
    }
    // Guards the division when no pixel differed.
    if (out.count)
        out.centre = QPointF(sx / double(out.count), sy / double(out.count));
    return out;
}

// The frame's view commands and the mouse reach the control drawing the
// local model: four viewports each show it, hidden lines draw it anew, and
// a drag turns it.
TEST_F(MainFrameTest, ViewCommandsAndTheMouseChangeTheDrawnModel) {
    korvala::test::ScopedEnv data{"KORVALA_DATA_HOME", (scratch.path() / "data").string()};
    // A blue box: lit, it stands out from every grey of the background
    // gradient, so its pixels tell where it is drawn.
    Nimbrel::test::writeBoxModel(
        "1", {0.05, 0.1, 0.3, 0.15, 0.3, 0.9, 0.2, 0.2, 0.2, 0.5, 1.0, 0, 0, 0, 0});
    startup.modelId = "1";
    startup.modelKnown = true;
    CMainFrame frame(startup, settings, launcher);
    // Before the frame is shown no control exists, so the display commands are still disabled.
    EXPECT_FALSE(frame.action(cmd::kHiddenLinesRemoved)->isEnabled());
    frame.show();
    CZENTAROView* view = frame.view();
    ASSERT_TRUE(processUntil(
        [&] { return view->controlHost() && view->controlHost()->presentedFrames(); }));
    ASSERT_EQ(view->activeControl()->state(), Nimbrel::kStateRunning)
        << view->activeControl()->notificationTitle();
    // The host pointer is kept for the lambdas below; the model is not reopened in this test, so
    // it stays the same host.
    CControlHost* host = view->controlHost();
    // The view and tool commands follow the control.
    for (int id : {cmd::kShaded, cmd::kHiddenLinesRemoved, cmd::kPerspectiveOrbit, cmd::kFitAll,
                   cmd::kOneViewport + 3, cmd::kTopView, cmd::kMeasure, cmd::kPerformanceSlider})
        EXPECT_TRUE(frame.action(id)->isEnabled()) << id;
    EXPECT_TRUE(frame.performanceSlider()->isEnabled());

    // Does something, waits for a frame after it (some are drawn at once)
    // and for the picture to settle.
    auto after = [&](const std::function<void()>& action) {
        const int frames = host->presentedFrames();
        action();
        EXPECT_TRUE(processUntil([&] { return host->presentedFrames() > frames; }));
        QImage last;
        processUntil([&] {
            const bool same =
                last == host->lastFrame() && !view->activeControl()->animationRunning();
            last = host->lastFrame();
            for (int i = 0; i < 5; ++i)
                QApplication::processEvents(QEventLoop::AllEvents, 10);
            return same;
        });
        // copy() takes a deep copy, so later frames from the host cannot change the returned
        // image.
        return host->lastFrame().copy();
    };

    const QImage shaded = after([&] { frame.action(cmd::kOneViewport + 3)->trigger(); });
    const int w = shaded.width(), h = shaded.height();
    // Above 200 pixels, each quarter keeps room after the 4-pixel insets and the one-eighth
    // tolerances checked below.
    ASSERT_GT(w, 200);
    ASSERT_GT(h, 200);
    // Top left, top right, bottom right, bottom left; with an odd size the right and bottom
    // quarters take the extra pixel, for example w=401 gives widths 200 and 201.
    const QRect quadrants[] = {QRect(0, 0, w / 2, h / 2), QRect(w / 2, 0, w - w / 2, h / 2),
                               QRect(w / 2, h / 2, w - w / 2, h - h / 2),
                               QRect(0, h / 2, w / 2, h - h / 2)};
    // Each viewport shows the whole model in the middle of its own quarter.
    for (const QRect& q : quadrants) {
        // The 4-pixel inset keeps the viewport borders out of the count.
        const QRect inner = q.adjusted(4, 4, -4, -4);
        const ModelPixels model = modelPixels(shaded, inner);
        // For an 800x600 frame each inner rect is 392x292: more than 2289 model pixels are needed,
        // and the centre must lie within 49 pixels horizontally and 36 vertically of the rect's
        // centre.
        EXPECT_GT(model.count, long(inner.width()) * inner.height() / 50) << q.x() << "," << q.y();
        EXPECT_LT(std::abs(model.centre.x() - inner.center().x()), inner.width() / 8)
            << q.x() << "," << q.y();
        EXPECT_LT(std::abs(model.centre.y() - inner.center().y()), inner.height() / 8)
            << q.x() << "," << q.y();
    }
    std::vector<std::pair<std::string, int>> viewports;
    for (const Nimbrel::CViewport* v : view->viewportList())
        viewports.emplace_back(v->name, v->visible);
    EXPECT_EQ(viewports, (std::vector<std::pair<std::string, int>>{
                             {"View1", 1}, {"View2", 1}, {"View3", 1}, {"View4", 1}}));

    // Hidden-line drawing must change more than 1% of the whole frame, summed over the quarters,
    // and switch the checked command and the control's display type to 2.
    const QImage hidden = after([&] { frame.action(cmd::kHiddenLinesRemoved)->trigger(); });
    long displayDiffers = 0;
    for (const QRect& q : quadrants)
        displayDiffers += changedPixels(shaded, hidden, q);
    EXPECT_GT(displayDiffers, long(w) * h / 100);
    EXPECT_TRUE(frame.action(cmd::kHiddenLinesRemoved)->isChecked());
    EXPECT_FALSE(frame.action(cmd::kShaded)->isChecked());
    // Starts at -1 so that an out parameter left unwritten fails the check.
    long type = -1;
    view->activeControl()->getDisplayType(&type);
    EXPECT_EQ(type, 2);

    // A drag with the left button in the first viewport turns the model there.
    const QImage before = after([&] { frame.action(cmd::kShaded)->trigger(); });
    const QPoint start = quadrants[0].center();
    // button is the button whose state changes with the event, held the buttons down after it;
    // each event carries both local and global positions and is delivered synchronously to the
    // host.
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, QPointF(at), QPointF(host->mapToGlobal(at)), button, held,
                          Qt::NoModifier);
        QApplication::sendEvent(host, &event);
    };
    const QImage turned = after([&] {
        // Press at the first quarter's centre, eight moves in steps of (8,3) ending at (64,24)
        // from the start, and release there.
        send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        for (int step = 1; step <= 8; ++step)
            send(QEvent::MouseMove, start + QPoint(step * 8, step * 3), Qt::NoButton,
                 Qt::LeftButton);
        send(QEvent::MouseButtonRelease, start + QPoint(64, 24), Qt::LeftButton, Qt::NoButton);
    });
    // More than 1% of the first quarter must change, and less than 1% of the opposite quarter, so
    // the drag reached only the viewport under the mouse.
    EXPECT_GT(changedPixels(before, turned, quadrants[0]),
              long(quadrants[0].width()) * quadrants[0].height() / 100);
    EXPECT_LT(changedPixels(before, turned, quadrants[2]),
              long(quadrants[2].width()) * quadrants[2].height() / 100);

    // The wheel zooms the viewport under the mouse.
    const double zoom = view->viewportList().front()->zoom;
    after([&] {
        // An angle delta of (0,120) is one wheel notch forward; the pixel delta stays empty, with
        // no buttons, modifiers or scroll phase.
        QWheelEvent wheel(QPointF(start), QPointF(host->mapToGlobal(start)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(host, &wheel);
    });
    EXPECT_GT(view->viewportList().front()->zoom, zoom);

    // A standard view turns the active viewport.
    const QImage top = after([&] { frame.action(cmd::kTopView)->trigger(); });
    EXPECT_GT(changedPixels(turned, top, quadrants[0]),
              long(quadrants[0].width()) * quadrants[0].height() / 100);

    // The turntable keeps perspective projection with its own mouse table;
    // the orbit modes go back to the orbit table.
    Nimbrel::CNimbrelCtl* control = view->activeControl();
    // Reads the control's projection mode through an out parameter, with -1 showing that nothing
    // was written.
    auto projection = [&] {
        long mode = -1;
        control->getProjectionMode(&mode);
        return mode;
    };
    // These triggers are checked right away, without after(): the turntable gives control mode 0
    // while the frame records 4, and the mouse table is compared by address against the static
    // tables.
    frame.action(cmd::kTurntable)->trigger();
    EXPECT_EQ(projection(), 0);
    EXPECT_EQ(frame.frameState().projectionMode, 4);
    EXPECT_TRUE(frame.action(cmd::kTurntable)->isChecked());
    EXPECT_EQ(&control->currentMouseButtonLogic(),
              static_cast<Nimbrel::MouseButtonLogic*>(&CZENTAROView::turntableLogic()));
    // Orthogonal orbit gives control mode 1 and returns the orbit table.
    frame.action(cmd::kOrthogonalOrbit)->trigger();
    EXPECT_EQ(projection(), 1);
    EXPECT_FALSE(frame.action(cmd::kTurntable)->isChecked());
    EXPECT_EQ(&control->currentMouseButtonLogic(),
              static_cast<Nimbrel::MouseButtonLogic*>(&CZENTAROView::orbitLogic()));

    // Back to one viewport: the first one over the whole area.
    after([&] { frame.action(cmd::kOneViewport)->trigger(); });
    EXPECT_EQ(view->viewportList()[1]->visible, 0);
    const auto& rect = view->viewportList().front()->currentRect;
    EXPECT_EQ(QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top),
              QRect(0, 0, w, h));
}

// What the control's host delivers, and on which thread.
class RecordingClient : public Nimbrel::ISiteClient {
public:
    struct Delivery {
        unsigned message;
        std::thread::id thread;
        bool hadData;
    };
    std::vector<Delivery> messages;
    std::vector<unsigned> ticks;
    int paints = 0;
    void onTimer(unsigned id) override { ticks.push_back(id); }
    void onPostedMessage(unsigned message, std::unique_ptr<Nimbrel::PostedData> data) override {
        // Records whether data came with the message; the data itself is dropped when this call
        // returns.
        messages.push_back({message, std::this_thread::get_id(), data != nullptr});
    }
    void onPaint() override { ++paints; }
};

// Counts its copies alive: posted data must be freed exactly once.
struct CountedData : Nimbrel::PostedData {
    static inline std::atomic<int> alive{0};
    CountedData() { ++alive; }
    ~CountedData() override { --alive; }
};

// Fifty messages are posted from a worker thread and joined before the events are pumped, so the
// check covers order, delivery on the test thread and freeing of each object's data.
TEST(ControlHostTest, MessagesPostedFromAnyThreadArriveOnTheUserInterfaceThread) {
    CControlHost host;
    RecordingClient client;
    host.attach(&client);
    std::thread worker([&] {
        for (unsigned m = 1; m <= 50; ++m)
            EXPECT_TRUE(host.postMessage(m, std::make_unique<CountedData>()));
    });
    worker.join();
    // Delivery happens only while events are processed on this thread, hence the wait for all 50.
    ASSERT_TRUE(processUntil([&] { return client.messages.size() == 50; }));
    for (unsigned i = 0; i < 50; ++i) {
        EXPECT_EQ(client.messages[i].message, i + 1);  // in the order posted
        EXPECT_EQ(client.messages[i].thread, std::this_thread::get_id());
        EXPECT_TRUE(client.messages[i].hadData);
    }
    EXPECT_EQ(CountedData::alive, 0);

    // With the control gone, posted data is still freed.
    host.attach(nullptr);
    EXPECT_TRUE(host.postMessage(7, std::make_unique<CountedData>()));
    ASSERT_TRUE(processUntil([&] { return CountedData::alive == 0; }));
    EXPECT_EQ(client.messages.size(), 50u);
}

// Timer 3 at 5 milliseconds must tick at least three times, every tick carrying id 3, and must
// stop once killed.
TEST(ControlHostTest, TimersTickUntilKilledAndPaintsAreCoalesced) {
    CControlHost host;
    RecordingClient client;
    host.attach(&client);
    ASSERT_TRUE(host.setTimer(3, 5));
    ASSERT_TRUE(processUntil([&] { return client.ticks.size() >= 3; }));
    EXPECT_EQ(std::count(client.ticks.begin(), client.ticks.end(), 3u), long(client.ticks.size()));
    host.killTimer(3);
    const std::size_t ticks = client.ticks.size();
    // The wait only lets 60 milliseconds pass with events running, so its result is not checked.
    QElapsedTimer quiet;
    quiet.start();
    processUntil([&] { return quiet.elapsed() >= 60; });
    EXPECT_EQ(client.ticks.size(), ticks);

    // Invalidations pile up into one paint of the control.
    const int paints = client.paints;
    host.invalidate();
    host.invalidate();
    host.invalidate();
    ASSERT_TRUE(processUntil([&] { return client.paints > paints; }));
    QApplication::processEvents();
    EXPECT_EQ(client.paints, paints + 1);
}

// The control's message boxes: the buttons its flags ask for and the answer
// of the one pressed.
TEST(ControlHostTest, MessageBoxesOfferTheAskedButtonsAndAnswerThePressedOne) {
    // Each case gives the flags passed to messageBox, the buttons the box must offer, the button
    // to press and the answer expected back.
    struct Case {
        unsigned flags;
        QMessageBox::StandardButtons offered;
        QMessageBox::StandardButton press;
        int answer;
    };
    const Case cases[] = {
        {0x00, QMessageBox::Ok, QMessageBox::Ok, kIdOk},
        {0x01, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel, kIdCancel},
        {0x13, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No, kIdNo},
        {0x24, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, kIdYes},
        {0x35, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry, kIdRetry},
    };
    CControlHost host;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // Declared inside the loop, so a box that never appears leaves it empty for that case.
        QMessageBox::StandardButtons seen;
        // A zero timeout fires once the modal box's own event loop runs; it records the offered
        // buttons and clicks the chosen one.
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    seen = box->standardButtons();
                    box->button(c.press)->click();
                }
        });
        // messageBox blocks until the click above answers it.
        EXPECT_EQ(host.messageBox("Text", "Korvala", c.flags), c.answer);
        EXPECT_EQ(seen, c.offered);
    }
}

TEST(ControlHostTest, PopupMenuAnswersTheChosenCommand) {
    CControlHost host;
    host.resize(200, 200);
    // Item 10 "First", then an item with id 0 and no text shown as a separator, then "More" whose
    // submenu holds item 11 "Second", shown checked.
    const std::vector<Nimbrel::MenuItem> menu = {
        {10, "First", false, {}},
        {0, "", false, {}},
        {0, "More", false, {{11, "Second", true, {}}}},
    };
    QStringList shown;
    QTimer chooser;
    // Polls every 10 milliseconds for the visible three-action popup, stops itself, records the
    // texts, triggers the checked "Second" in the submenu and closes the popup.
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* popup = qobject_cast<QMenu*>(w);
            if (!popup || !popup->isVisible() || popup->actions().size() != 3)
                continue;
            chooser.stop();
            for (QAction* a : popup->actions())
                shown << (a->isSeparator() ? QStringLiteral("-") : a->text());
            for (QAction* a : popup->actions().back()->menu()->actions())
                if (a->text() == QStringLiteral("Second") && a->isChecked())
                    a->trigger();
            popup->close();
        }
    });
    chooser.start(10);
    // trackPopupMenu returns the id of the item triggered in the submenu.
    EXPECT_EQ(host.trackPopupMenu(menu, 5, 5), 11);
    EXPECT_EQ(shown, (QStringList{"First", "-", "More"}));
}

// Runs the built program as a separate process with its paths pointed into the scratch folder and
// reads back the lines it reports.
class ProgramTest : public testing::Test {
protected:
    ScratchFolder scratch;

    // platform "xcb" runs the program on an X server of its own through xvfb-run.
    QStringList runProgram(const QStringList& args, const QString& userConf = {},
                           const QString& platform = QStringLiteral("offscreen"),
                           int exitCode = 0) {
        // The program's report file, named by KORVALA_SMOKE_REPORT; its lines are returned with
        // empty ones dropped.
        const QString report = QString::fromStdString((scratch.path() / "report").string());
        const QString config = QString::fromStdString((scratch.path() / "config").string());
        // A user configuration, when given, is written under the directory XDG_CONFIG_HOME is set
        // to below.
        if (!userConf.isEmpty()) {
            std::filesystem::create_directories(scratch.path() / "config" / "Halvorn");
            std::ofstream(scratch.path() / "config" / "Halvorn" / "Korvala.conf")
                << userConf.toStdString();
        }
        // Starts from this process's environment; extraEnv is applied last, so its entries
        // override any variable set above.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", platform);
        env.insert("XDG_CONFIG_HOME", config);
        env.insert("KORVALA_MACHINE_CONFIG_DIR",
                   QString::fromStdString((scratch.path() / "machine").string()));
        env.insert("KORVALA_DATA_HOME", QString::fromStdString((scratch.path() / "data").string()));
        env.insert("KORVALA_SMOKE_REPORT", report);
        env.insert("KORVALA_OFFLINE", offline ? "1" : "0");
        for (auto it = extraEnv.cbegin(); it != extraEnv.cend(); ++it)
            env.insert(it.key(), it.value());
        QProcess process;
        process.setProcessEnvironment(env);
        // xvfb-run -a picks a free server number, then starts the program on that X server.
        if (platform == QStringLiteral("xcb"))
            process.start(QStringLiteral("xvfb-run"),
                          QStringList{"-a", QStringLiteral(KORVALA_PROGRAM)} + args);
        else
            process.start(QStringLiteral(KORVALA_PROGRAM), args);
        // Waits up to 60 seconds; a wrong exit code prints the program's standard error.
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), exitCode) << process.readAllStandardError().toStdString();
        // The report is read even when the checks above failed, so the returned lines still show
        // how far the program got.
        return QString::fromStdString(korvala::test::readFile(scratch.path() / "report"))
            .split('\n', Qt::SkipEmptyParts);
    }
    // The expected ready line depends on the offline flag passed to the program.
    QString ready() const { return offline ? "window: Ready [Offline]" : "window: Ready"; }

    // The program reads this machine's state unless told otherwise.
    bool offline = machineIsOffline();
    QMap<QString, QString> extraEnv;
    // The screenshot shows a model on the control's background.
    void expectModelDrawn(const QString& shot);
};

TEST_F(ProgramTest, StartsAndShowsReady) {
    // One report line: the main window reached ready.
    EXPECT_EQ(runProgram({"-D"}), QStringList{ready()});
}

TEST_F(ProgramTest, StartsOnAnXServer) {
    // Skipped where xvfb-run is not found on the path.
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (package xvfb)";
    EXPECT_EQ(runProgram({"-D"}, {}, QStringLiteral("xcb")), QStringList{ready()});
}

TEST_F(ProgramTest, OptionsShowsTheAboutBoxAndOpensNoWindow) {
    // Only the about line is reported: no window line follows.
    EXPECT_EQ(runProgram({"-D", "Options"}), QStringList{"about: No other version is installed."});
}

// No settings: the parser built beside the program converts, and its reason
// follows the message, after the file's name.
TEST_F(ProgramTest, OfflineMissingStepFileEndsWithItsMessageNamingFileAndCause) {
    offline = true;
    // Expects exit code 1; the report writes newlines within a message as a backslash and n, which
    // the doubled backslashes in this string match.
    EXPECT_EQ(runProgram({"-D", "model.stp"}, {}, QStringLiteral("offscreen"), 1),
              QStringList{"message: Fatal model parsing error, cannot open file.\\n\\n"
                          "model.stp\\nNo such file."});
}

TEST_F(ProgramTest, BadUriShowsItsMessageThenTheWindow) {
    // The user configuration supplies DontAskInstallation=1; the report must show the URI message
    // first, then the ready window.
    EXPECT_EQ(runProgram({"korvala://abc"}, "[Korvala]\nDontAskInstallation=1\n"),
              (QStringList{"message: Bad format in Korvala URI, cannot parse model ID.", ready()}));
}

// The whole chain on a real model: the sample part written as STEP, turned
// into the local model by the real parser, opened by the view and drawn by
// the control on OpenGL. The view is grabbed at its first frame.
TEST_F(ProgramTest, LocalModelIsDrawnAndTheWindowIsReady) {
    // The sample part is written as STEP first, and the machine configuration names the parser,
    // before the program is started.
    const auto step = scratch.path() / "sample.step";
    QProcess mkmodel;
    mkmodel.start(QStringLiteral(KORVALA_MKMODEL),
                  {QStringLiteral("--sample"), QString::fromStdString(step.string())});
    ASSERT_TRUE(mkmodel.waitForFinished(60000));
    ASSERT_EQ(mkmodel.exitCode(), 0) << mkmodel.readAllStandardError().toStdString();
    std::filesystem::create_directories(scratch.path() / "machine");
    std::ofstream(scratch.path() / "machine" / "Korvala.conf")
        << "[Parser]\nPath=" << KORVALA_PARSER << "\n";
    const QString shot = QString::fromStdString((scratch.path() / "shot.png").string());
    // Passed through extraEnv, so each platform's run writes its screenshot to the same path.
    extraEnv.insert("KORVALA_SMOKE_SCREENSHOT", shot);
    // Online, with the local parser asked for: no sign-in stands before a
    // model converted on this machine.
    offline = false;
    // Offscreen, and on an X server where the display reports 24-bit colour.
    QStringList platforms{QStringLiteral("offscreen")};
    if (!QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        platforms << QStringLiteral("xcb");
    for (const QString& platform : platforms) {
        SCOPED_TRACE(platform.toStdString());
        // The old screenshot and report are removed, so a file left by the previous platform's run
        // cannot pass this one.
        std::filesystem::remove(shot.toStdString());
        std::filesystem::remove(scratch.path() / "report");
        ASSERT_EQ(runProgram({"-D", "-Q", QString::fromStdString(step.string())}, {}, platform),
                  QStringList{"window: Ready"});
        expectModelDrawn(shot);
    }
}

void ProgramTest::expectModelDrawn(const QString& shot) {
    // The screenshot must load and exceed 100 pixels in each direction before pixels are sampled.
    QImage image(shot);
    ASSERT_FALSE(image.isNull());
    ASSERT_GT(image.width(), 100);
    ASSERT_GT(image.height(), 100);
    // The background is a vertical gradient: a row's pixel just inside the
    // viewport's one-pixel border is its background colour. The model is
    // what differs from it.
    auto differs = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                   std::abs(qBlue(a) - qBlue(b)) >
               60;
    };
    long model = 0;
    for (int y = 0; y < image.height(); ++y) {
        // Sampled at x=3, just inside the viewport's border, once per row.
        const QRgb background = image.pixel(3, y);
        for (int x = 0; x < image.width(); ++x)
            model += differs(image.pixel(x, y), background);
    }
    const long area = long(image.width()) * image.height();
    // More than 2% of all pixels must differ from their row's background.
    EXPECT_GT(model, area / 50) << "model pixels: " << model << " of " << area;
    // A frame was drawn at all: the gradient runs from top to bottom.
    EXPECT_TRUE(differs(image.pixel(3, 3), image.pixel(3, image.height() - 4)));
}

// No OpenGL at all (no EGL vendor library found): the view tells the user
// in place of "Loading...".
TEST_F(ProgramTest, WithoutOpenGlTheViewShowsTheRendererNotice) {
    // Set up as for the drawn model, but __EGL_VENDOR_LIBRARY_FILENAMES names a JSON file never
    // written, so the EGL loader finds no vendor library.
    const auto step = scratch.path() / "sample.step";
    QProcess mkmodel;
    mkmodel.start(QStringLiteral(KORVALA_MKMODEL),
                  {QStringLiteral("--sample"), QString::fromStdString(step.string())});
    ASSERT_TRUE(mkmodel.waitForFinished(60000));
    std::filesystem::create_directories(scratch.path() / "machine");
    std::ofstream(scratch.path() / "machine" / "Korvala.conf")
        << "[Parser]\nPath=" << KORVALA_PARSER << "\n";
    const QString shot = QString::fromStdString((scratch.path() / "shot.png").string());
    extraEnv.insert("KORVALA_SMOKE_SCREENSHOT", shot);
    extraEnv.insert("__EGL_VENDOR_LIBRARY_FILENAMES",
                    QString::fromStdString((scratch.path() / "no-vendor.json").string()));
    offline = false;
    ASSERT_EQ(runProgram({"-D", "-Q", QString::fromStdString(step.string())}),
              QStringList{"window: Ready"});

    QImage image(shot);
    ASSERT_FALSE(image.isNull());
    // The notice's grey text: lines at the top, nothing in the middle where
    // "Loading..." would stand.
    auto greyIn = [&](int top, int bottom) {
        long n = 0;
        for (int y = std::max(0, top); y < std::min(bottom, image.height()); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                n +=
                    std::abs(qRed(p) - 100) + std::abs(qGreen(p) - 100) + std::abs(qBlue(p) - 100) <
                    30;
            }
        return n;
    };
    // At least 500 grey pixels in the top 200 rows, and none in the band around the middle.
    EXPECT_GT(greyIn(0, 200), 500);
    EXPECT_EQ(greyIn(image.height() / 2 - 80, image.height() / 2 + 10), 0);
}

}  // namespace
