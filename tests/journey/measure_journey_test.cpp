// Measuring in the window: the Measure tool on the 100 mm box, driven with
// real mouse input, its line and numbers read from the view and the status bar.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "tests/journey/journey.h"
#include "tests/journey/picture.h"

namespace korvala::test {
namespace {

namespace fs = std::filesystem;

// The first number followed by "mm" in a text; -1 without one.
double millimetres(const QString& text) {
    static const QRegularExpression number(QStringLiteral("(-?[0-9]+(?:\\.[0-9]+)?) ?mm"));
    const QRegularExpressionMatch m = number.match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

// How the two corners are picked; AfterZoom: two clicks after the wheel
// zoomed the view (frames drawn from what was queued, without new pick
// buffers).
enum class Gesture { ClickClick, Drag, AfterZoom };

// Journeys over a table of cases, skipped where no X server can run.
template <class Case>
class TableJourney : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!Journey::available())
            GTEST_SKIP() << "no Xvfb here";
    }
};

using MeasureJourney = TableJourney<Gesture>;

// The box first faces the viewer with one face, a square: its two upper
// corners are the ends of an edge 100 mm long. The user presses Measure,
// reads the hint, picks the two corners a few pixels off them (where a hand
// lands), and reads the line and 100 mm in the view and the status bar.
TEST_P(MeasureJourney, TwoCornersOfTheBoxMeasureItsEdge) {
    const Gesture gesture = GetParam();
    const bool drag = gesture == Gesture::Drag;
    Journey j(drag                            ? QStringLiteral("MeasureByDrag")
              : gesture == Gesture::AfterZoom ? QStringLiteral("MeasureAfterZoom")
                                              : QStringLiteral("MeasureByTwoClicks"));
    const fs::path box = journeyModel("box");
    ASSERT_FALSE(box.empty()) << "korvala-mkmodel --box failed";
    ASSERT_TRUE(j.open(box)) << j.why().toStdString();

    if (gesture == Gesture::AfterZoom) {
        const QRect unzoomed = mainPart(j.screenshot("before-zoom")).bounds;
        j.wheel(unzoomed.center(), 2);
        ASSERT_NE(mainPart(j.screenshot("zoomed")).bounds.width(), unzoomed.width())
            << "the wheel did not zoom";
    }
    const QString before = j.probe().status;
    ASSERT_TRUE(j.clickButton("Measure")) << j.why().toStdString();
    EXPECT_TRUE(j.waitFor([&](const Probe& p) { return p.status != before; }))
        << "no hint in the status bar, which says: " << j.probe().status.toStdString();
    const QString hint = j.probe().status;
    EXPECT_TRUE(hint.contains(QStringLiteral("point"), Qt::CaseInsensitive)) << hint.toStdString();

    const QImage plain = j.screenshot("measuring");
    const ModelPixels face = mainPart(plain);
    ASSERT_GT(face.count(), 2000);
    // The clicks land just off the box's corners, on the background: the
    // tool takes the corner within reach. The drag starts on the face.
    const int in = gesture == Gesture::ClickClick ? -3 : 4;
    const QPoint left = face.bounds.topLeft() + QPoint(in, in);
    const QPoint right = face.bounds.topRight() + QPoint(-in, in);
    // Resting near a corner marks the point a click would take: a yellow
    // cross on the corner.
    j.moveTo(left);
    const QImage preview = j.screenshot("preview");
    const long yellow =
        countPixels(preview, QRect(left - QPoint(12, 12), QSize(24, 24)),
                    [](QRgb c) { return qRed(c) > 200 && qGreen(c) > 180 && qBlue(c) < 80; });
    EXPECT_GT(yellow, 8) << "no mark on the corner under the pointer";
    if (drag) {
        j.drag(left, right);
    } else {
        j.click(left);
        j.moveTo((left + right) / 2);
        j.click(right);
    }
    j.moveTo(face.bounds.center());
    ASSERT_TRUE(j.waitFor([](const Probe& p) { return millimetres(p.status) > 0; }))
        << "no distance in the status bar, which says: " << j.probe().status.toStdString();
    const QString status = j.probe().status;
    EXPECT_NEAR(millimetres(status), 100.0, 0.1) << status.toStdString();

    // The line runs along the top edge between the corners; the numbers
    // stand below the middle of the line, white on the blue face.
    const QImage measured = j.screenshot("measured");
    const QRect edge(left.x() + 10, face.bounds.top() - 6, right.x() - left.x() - 20, 12);
    EXPECT_GT(changedPixels(plain, measured, edge), edge.width() / 2)
        << "no line between the corners";
    const QRect text((left.x() + right.x()) / 2, face.bounds.top(), 160, 100);
    const long white = countPixels(
        measured, text, [](QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; });
    EXPECT_GT(white, 60) << "no read-out beside the line";
}

INSTANTIATE_TEST_SUITE_P(Gestures, MeasureJourney,
                         testing::Values(Gesture::ClickClick, Gesture::Drag, Gesture::AfterZoom),
                         [](const auto& info) {
                             return info.param == Gesture::Drag        ? std::string("Drag")
                                    : info.param == Gesture::AfterZoom ? std::string("AfterZoom")
                                                                       : std::string("ClickClick");
                         });

// The angle in a status text ("Angle 90.00° between the faces"); -1 without one.
double degrees(const QString& text) {
    static const QRegularExpression angle(QStringLiteral("Angle (-?[0-9]+(?:\\.[0-9]+)?)"));
    const QRegularExpressionMatch m = angle.match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

struct FacePair {
    const char* name;
    const char* secondView;  // the standard view that shows the second face
    double angle;            // between the planes: parallel faces give 0
};

using AngleJourney = TableJourney<FacePair>;

// The user turns the box to its front, Shift+clicks the face it shows,
// turns it to another side and Shift+clicks that face: the status bar and
// the read-out give the angle between the two faces.
TEST_P(AngleJourney, TwoFacesOfTheBoxGiveTheirAngle) {
    const FacePair pair = GetParam();
    Journey j(QStringLiteral("Angle") + QString::fromLatin1(pair.name));
    const fs::path box = journeyModel("box");
    ASSERT_FALSE(box.empty()) << "korvala-mkmodel --box failed";
    ASSERT_TRUE(j.open(box)) << j.why().toStdString();

    const auto showView = [&](const char* view) {
        EXPECT_TRUE(j.clickButton("Standard Views")) << j.why().toStdString();
        EXPECT_TRUE(j.chooseItem(QString::fromLatin1(view))) << j.why().toStdString();
        return mainPart(j.screenshot(QString::fromLatin1(view).toLower()));
    };
    ASSERT_TRUE(j.clickButton("Measure")) << j.why().toStdString();
    const ModelPixels front = showView("Front");
    ASSERT_GT(front.count(), 2000);
    j.shiftClick(front.bounds.center());
    EXPECT_TRUE(j.waitFor([](const Probe& p) { return p.status.contains("second planar face"); }))
        << "the first face was not taken: " << j.probe().status.toStdString();

    const ModelPixels side = showView(pair.secondView);
    ASSERT_GT(side.count(), 2000);
    const QImage before = j.screenshot("before-second-face");
    j.shiftClick(side.bounds.center());
    ASSERT_TRUE(j.waitFor([](const Probe& p) { return degrees(p.status) >= 0; }))
        << "no angle in the status bar, which says: " << j.probe().status.toStdString();
    EXPECT_NEAR(degrees(j.probe().status), pair.angle, 0.1) << j.probe().status.toStdString();

    // The read-out stands beside the faces' marks, white on its dark panel.
    j.moveTo(side.bounds.topLeft() + QPoint(5, 5));
    const QImage measured = j.screenshot("angle");
    const QRect text(side.bounds.center(), QSize(160, 60));
    EXPECT_GT(changedPixels(before, measured, text), 200) << "no read-out beside the faces";
    EXPECT_GT(
        countPixels(measured, text,
                    [](QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; }),
        40)
        << "no white numbers in the read-out";
}

INSTANTIATE_TEST_SUITE_P(Faces, AngleJourney,
                         testing::Values(FacePair{"Adjacent", "Right", 90.0},
                                         FacePair{"Opposite", "Back", 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvala::test
