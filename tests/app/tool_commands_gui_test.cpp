// The Tools panel's commands on the control of a shown local model.

#include <gtest/gtest.h>

#include <filesystem>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QSlider>

#include "app/commands.h"
#include "app/control_host.h"
#include "app/main_frame.h"
#include "app/model_view.h"
#include "control/inspection_tools.h"
#include "control/measurement_tool.h"
#include "control/nimbrel_ctl.h"
#include "control/section_tool.h"
#include "control/viewport.h"
#include "engine/engine_document.h"
#include "tests/control/control_fixture.h"
#include "tests/platform/scratch.h"

using namespace korvala::app;

namespace {

// Every detached start fails and every blocking run yields no exit code, so no test here can start
// a real process.
class NoProcesses : public ProcessLauncher {
public:
    bool startDetached(const QString&, const QStringList&) override { return false; }
    std::optional<int> run(const QString&, const QStringList&) override { return std::nullopt; }
};

// Pumps Qt events in 10 ms slices until the condition holds or 30 000 ms pass. The final check is
// returned, so a condition that turns true at the deadline still counts.
bool within30s(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

class ToolCommandsTest : public testing::Test {
protected:
    void SetUp() override {
        // A box model is written as model "1" and marked known, so the frame opens it directly on
        // creation.
        Nimbrel::test::writeBoxModel("1");
        startup.modelId = "1";
        startup.modelKnown = true;
        frame = std::make_unique<CMainFrame>(startup, settings, launcher);
        frame->resize(800, 600);
        frame->show();
        // Waits until the view has a control host that has shown at least one frame, so every test
        // starts with a running control.
        ASSERT_TRUE(within30s([&] {
            return frame->view()->controlHost() &&
                   frame->view()->controlHost()->presentedFrames() > 0;
        }));
        control = frame->view()->activeControl();
        ASSERT_EQ(control->state(), Nimbrel::kStateRunning);
    }
    // Counts only the viewports whose visible flag is set.
    int shownViewports() const {
        int shown = 0;
        for (const Nimbrel::CViewport* v : frame->view()->viewportList())
            shown += v->visible ? 1 : 0;
        return shown;
    }
    // Triggers the command and answers whether it is checked afterwards.
    bool trigger(int id) {
        QAction* a = frame->action(id);
        // A non-fatal check, so the action is still triggered and the test goes on even if it is
        // disabled.
        EXPECT_TRUE(a->isEnabled()) << id;
        a->trigger();
        return a->isChecked();
    }

    // scratch is declared before the members that use its path. frame is declared after settings,
    // launcher and startup, so it is destroyed before the objects it was given.
    korvala::test::ScratchFolder scratch;
    korvala::test::ScopedEnv data{"KORVALA_DATA_HOME", (scratch.path() / "data").string()};
    Settings settings{scratch.path() / "user", scratch.path() / "machine"};
    NoProcesses launcher;
    StartupState startup;
    std::unique_ptr<CMainFrame> frame;
    // Borrowed from the frame's view, set once SetUp has seen the first frame.
    Nimbrel::CNimbrelCtl* control = nullptr;
};

// The start state of the statistics panel is not fixed, so every check is made relative to it, and
// the action's checked state must mirror the control's.
TEST_F(ToolCommandsTest, StatisticsAndMeasureFollowTheControl) {
    // Each click turns the control's panel over, whatever it started with.
    const bool shownAtStart = control->statisticsShown();
    EXPECT_EQ(frame->action(cmd::kShowStatistics)->isChecked(), shownAtStart);
    EXPECT_EQ(trigger(cmd::kShowStatistics), !shownAtStart);
    EXPECT_EQ(control->statisticsShown(), !shownAtStart);
    EXPECT_EQ(trigger(cmd::kShowStatistics), shownAtStart);
    EXPECT_EQ(control->statisticsShown(), shownAtStart);

    EXPECT_TRUE(trigger(cmd::kMeasure));
    EXPECT_TRUE(control->tools().measurement().on);
    // A projection command ends the measurement; the next click starts it again.
    frame->action(cmd::kOrthogonalOrbit)->trigger();
    EXPECT_FALSE(control->tools().measurement().on);
    EXPECT_FALSE(frame->action(cmd::kMeasure)->isChecked());
    EXPECT_TRUE(trigger(cmd::kMeasure));
    EXPECT_TRUE(control->tools().measurement().on);
}

TEST_F(ToolCommandsTest, SectionViewGoesToOneViewportAndToggles) {
    // Four viewports are shown first so the collapse to a single one is visible. Turning the
    // section view off is only checked on the control's flag.
    frame->view()->layoutViewports(4);
    ASSERT_EQ(shownViewports(), 4);
    EXPECT_TRUE(trigger(cmd::kSectionView));
    EXPECT_TRUE(control->tools().section().on);
    EXPECT_EQ(shownViewports(), 1);
    EXPECT_FALSE(trigger(cmd::kSectionView));
    EXPECT_FALSE(control->tools().section().on);
}

// Pixels of the rectangle that differ from its top-left pixel.
int unlikeCorner(const QImage& image, const QRect& rect) {
    // QRect's right and bottom are inclusive, so the loops cover every pixel of the rectangle. A
    // count of 0 means the whole area has one colour.
    const QRgb corner = image.pixel(rect.topLeft());
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            count += image.pixel(x, y) != corner ? 1 : 0;
    return count;
}

// Where the view draws its own marks rather than the model: the feature tree
// with the viewport names at the top left, the viewport's name tag at the
// top right.
QRect treeArea() {
    // A fixed 110 by 150 area at the top left, whatever the view's size.
    return QRect(0, 0, 110, 150);
}
QRect nameTagArea(const QSize& view) {
    // A 60 by 22 strip at the top right; an 800-pixel-wide view gives x from 740 to 799.
    return QRect(view.width() - 60, 0, 60, 22);
}

TEST_F(ToolCommandsTest, SnapshotPutsTheModelViewAloneOnTheClipboardAndSaysSo) {
    QApplication::clipboard()->clear();
    const QImage view = frame->view()->controlHost()->lastFrame();
    // The live frame must show marks in both areas, so the zero counts in the snapshot prove they
    // were left out rather than never drawn.
    ASSERT_GT(unlikeCorner(view, treeArea()), 50) << "the view shows its tree";
    ASSERT_GT(unlikeCorner(view, nameTagArea(view.size())), 50) << "and its name tag";
    frame->action(cmd::kTakeSnapshot)->trigger();
    const QImage image = QApplication::clipboard()->image();
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(image.size(), view.size());
    EXPECT_EQ(unlikeCorner(image, treeArea()), 0) << "no tree, no viewport name";
    EXPECT_EQ(unlikeCorner(image, nameTagArea(image.size())), 0) << "no name tag";
    // The model is there, on the plain background.
    EXPECT_GT(unlikeCorner(image, image.rect()), image.width() * image.height() / 50);
    EXPECT_EQ(frame->statusText(), "Snapshot copied to the clipboard.");
}

struct SavedSnapshot {
    const char* name;
    // Each case gives the name the chooser returns, the file expected on disk and the format
    // QImageReader should detect from its content.
    const char* chosen;  // the file name the user gives; empty: cancelled
    const char* written;  // the file that appears; empty: none
    const char* format;
};

class SaveSnapshotAs : public ToolCommandsTest,
                       public testing::WithParamInterface<SavedSnapshot> {};

TEST_P(SaveSnapshotAs, WritesThePictureInTheChosenFormat) {
    const auto folder = scratch.path() / "pictures";
    std::filesystem::create_directories(folder);
    QString suggested;
    // Replaces the file dialog: it records the suggested name and returns a path in the pictures
    // folder, or an empty string to act as a cancel.
    frame->setSnapshotFileChooser([&](const QString& s) {
        suggested = s;
        const std::string chosen = GetParam().chosen;
        return chosen.empty() ? QString() : QString::fromStdString((folder / chosen).string());
    });
    // Text placed on the clipboard beforehand shows that saving to a file leaves the clipboard
    // alone.
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    const QString statusBefore = frame->statusText();
    const QSize viewSize = frame->view()->controlHost()->lastFrame().size();
    ASSERT_TRUE(frame->action(cmd::kSaveSnapshotAs)->isEnabled());
    frame->action(cmd::kSaveSnapshotAs)->trigger();

    EXPECT_TRUE(suggested.endsWith(QStringLiteral(".png"))) << suggested.toStdString();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));
    const std::string written = GetParam().written;
    if (written.empty()) {
        // A cancel writes nothing and leaves the status text as it was.
        EXPECT_TRUE(std::filesystem::is_empty(folder));
        EXPECT_EQ(frame->statusText(), statusBefore);
        return;
    }
    const auto path = folder / written;
    ASSERT_TRUE(std::filesystem::exists(path));
    QImageReader reader(QString::fromStdString(path.string()));
    EXPECT_EQ(reader.format(), QByteArray(GetParam().format));
    const QImage image = reader.read();
    ASSERT_EQ(image.size(), viewSize);
    // Only the 100 by 140 part of the tree area is required to be uniform, a limit that holds for
    // the JPEG case too.
    EXPECT_EQ(unlikeCorner(image, treeArea().adjusted(0, 0, -10, -10)), 0);
    EXPECT_GT(unlikeCorner(image, image.rect()), image.width() * image.height() / 50);
    EXPECT_EQ(frame->statusText(),
              QStringLiteral("Snapshot saved to %1.").arg(QString::fromStdString(path.string())));
}

// A name without a suffix gets .png added, while an upper-case .JPG is kept as given and written
// as JPEG.
INSTANTIATE_TEST_SUITE_P(
    Files, SaveSnapshotAs,
    testing::Values(SavedSnapshot{"Png", "view.png", "view.png", "png"},
                    SavedSnapshot{"Jpeg", "view.JPG", "view.JPG", "jpeg"},
                    SavedSnapshot{"NoSuffixBecomesPng", "view", "view.png", "png"},
                    SavedSnapshot{"Cancelled", "", "", ""}),
    [](const testing::TestParamInfo<SavedSnapshot>& info) { return info.param.name; });

}  // namespace

namespace {

// The slider's position is the engine's contribution threshold once the
// user moves it; its return to the start position on the control's word
// changes nothing.
TEST_F(ToolCommandsTest, PerformanceSliderSetsTheContributionThreshold) {
    QSlider* slider = frame->performanceSlider();
    ASSERT_TRUE(slider->isEnabled());
    auto threshold = [&] {
        float value = 0;
        control->engine()->getFloatPropertyValue(8, &value);
        return value;
    };
    const float before = threshold();
    // One page step from the start moves the slider to kPerformanceInitial plus pageStep, and the
    // threshold takes that same number as a float.
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(slider->value(), kPerformanceInitial + slider->pageStep());
    EXPECT_FLOAT_EQ(threshold(), float(kPerformanceInitial + slider->pageStep()));
    slider->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_FLOAT_EQ(threshold(), 100.0f);

    // This notification moves the slider back to kPerformanceReset, but the threshold must stay at
    // 100, so the slider's return is not passed to the engine.
    frame->onNotification({3, "", 0, 0, 0});
    EXPECT_EQ(slider->value(), kPerformanceReset);
    EXPECT_FLOAT_EQ(threshold(), 100.0f);
    // The starting threshold differs from 100, so the 100 seen after the notification comes from
    // the slider moves and not from the initial value.
    EXPECT_NE(before, 100.0f);
}

}  // namespace
