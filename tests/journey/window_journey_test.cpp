// What a user sees in the window: the program opened on a STEP file, driven
// with real mouse and keys through the X server, its pictures measured.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "tests/journey/journey.h"
#include "tests/journey/journey_test.h"
#include "tests/journey/picture.h"

namespace korvala::test {
namespace {

namespace fs = std::filesystem;

using WindowJourney = JourneyTest;

// The judge itself, on a picture made here: a gradient background, a box
// of three faces and a small label beside it.
TEST(Picture, FindsTheModelItsShadesAndLeavesOutOverlays) {
    QImage image(200, 120, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(230 - y, 230 - y, 235 - y));
    const int faces[3] = {200, 150, 100};
    for (int f = 0; f < 3; ++f)
        for (int y = 40; y < 100; ++y)
            for (int x = 80 + 20 * f; x < 100 + 20 * f; ++x)
                image.setPixel(x, y, qRgb(faces[f], faces[f] / 2, 20));
    for (int y = 5; y < 12; ++y)
        for (int x = 5; x < 30; x += 2)
            image.setPixel(x, y, qRgb(0, 0, 0));

    const ModelPixels all = modelPixels(image);
    const ModelPixels model = mainPart(image);
    EXPECT_EQ(model.count(), 60 * 60);
    EXPECT_EQ(model.bounds, QRect(80, 40, 60, 60));
    EXPECT_GT(all.count(), model.count());
    EXPECT_EQ(distinctShades(model.colours, 0.1, 12).size(), 3u);
    EXPECT_EQ(distinctShades(model.colours, 0.1, 80).size(), 1u);
    EXPECT_DOUBLE_EQ(aspectOf(model), 1.0);
    // The faces are red-brown shades: three colours 50 apart, not 150.
    EXPECT_EQ(distinctColours(model.colours, 0.1, 50).size(), 3u);
    EXPECT_EQ(distinctColours(model.colours, 0.1, 150).size(), 1u);
    QImage moved = image.copy();
    moved.setPixel(0, 0, qRgb(0, 0, 0));
    EXPECT_EQ(changedPixels(image, moved), 1);
}

// A drag over the model turns it: the harness's input reaches the view.
TEST_F(WindowJourney, ADragTurnsTheModel) {
    auto j = start("sample");
    ASSERT_TRUE(j);
    const QImage before = j->screenshot("before-drag");
    const ModelPixels model = mainPart(before);
    ASSERT_GT(model.count(), 1000);
    const QPoint c = model.bounds.center();
    j->drag(c, c + QPoint(120, 40));
    const QImage after = j->screenshot("after-drag");
    EXPECT_GT(changedPixels(before, after, model.bounds), model.count() / 4);
}

TEST_F(WindowJourney, FirstFrameOfTheSampleMachineIsReadable) {
    auto j = start("sample");
    ASSERT_TRUE(j);
    const QImage shot = j->screenshot("first-frame");
    const ModelPixels model = mainPart(shot);
    ASSERT_GT(model.count(), shot.width() * shot.height() / 20) << "the model covers little";
    const Shades s = shadesOf(model.colours);
    // A person reads a model whose pixels are neither near black nor of one
    // shade, and whose parts show their colours: seen from above, the plate
    // is blue-grey, the gears orange and green.
    EXPECT_GT(s.mean, 70) << "the model is dark";
    EXPECT_GT(s.spread, 8) << "the model is one flat shade";
    EXPECT_GE(distinctColours(model.colours, 0.05, 60).size(), 3u)
        << "the parts' colours do not show";
}

TEST_F(WindowJourney, BoxSeenFromACornerShowsThreeShades) {
    auto j = start("box");
    ASSERT_TRUE(j);
    // The first frame looks straight at one face; a drag to the right and
    // then one down turn a corner of the cube towards the viewer, seen from
    // above.
    const ModelPixels front = mainPart(j->screenshot("front"));
    ASSERT_GT(front.count(), 2000);
    const QPoint c = front.bounds.center();
    j->drag(c, c + QPoint(65, 0));
    j->drag(c, c + QPoint(0, 50));
    const QImage shot = j->screenshot("box");
    const ModelPixels box = mainPart(shot);
    ASSERT_GT(box.count(), 2000);
    const std::vector<int> shades = distinctShades(box.colours, 0.1, 12);
    EXPECT_GE(shades.size(), 3u) << "the faces of a lit box differ in shade";
    EXPECT_GT(shadesOf(box.colours).mean, 60);
}

TEST_F(WindowJourney, ShadedWithEdgesDrawsTheEdges) {
    auto j = start("sample");
    ASSERT_TRUE(j);
    const QImage shaded = j->screenshot("shaded");
    ASSERT_TRUE(j->clickButton("Shaded With Edges")) << j->why().toStdString();
    const QImage edged = j->screenshot("edges");
    const ModelPixels model = mainPart(shaded);
    ASSERT_GT(model.count(), 1000);
    // Edges are drawn as lines over the faces: a good share of the model's
    // area changes, and only there.
    const long inside = changedPixels(shaded, edged, model.bounds);
    EXPECT_GT(inside, model.count() / 50) << "no edges over the faces";
    EXPECT_LT(changedPixels(shaded, edged) - inside, inside / 4 + 50)
        << "the picture changed away from the model";
}

TEST_F(WindowJourney, HiddenLinesStayALegibleDrawingAfterARotation) {
    auto j = start("sample");
    ASSERT_TRUE(j);
    ASSERT_TRUE(j->clickButton("Hidden Lines Removed")) << j->why().toStdString();
    const QRect v(QPoint(0, 0), j->view().size());
    j->drag(v.center() + QPoint(-60, 0), v.center() + QPoint(40, 30));
    const QImage shot = j->screenshot("hidden-after-rotation");
    const long all = long(shot.width()) * shot.height();
    const long light = countPixels(shot, {}, [](QRgb c) { return luminance(c) > 200; });
    const long dark = countPixels(shot, {}, [](QRgb c) { return luminance(c) < 110; });
    EXPECT_GT(light, all * 7 / 10) << "the field is not light";
    EXPECT_GT(dark, all / 400) << "no dark lines";
    EXPECT_LT(dark, all / 5) << "dark areas, not lines";
    // No red fragments of the highlight passes.
    const long red = countPixels(shot, {}, highlightRed);
    EXPECT_LT(red, all / 1000);
}

TEST_F(WindowJourney, AClickOnAPartKeepsTheModelAndHighlightsThePart) {
    auto j = start("sample");
    ASSERT_TRUE(j);
    ASSERT_TRUE(j->clickButton("Fit All")) << j->why().toStdString();
    const QImage before = j->screenshot("before-click");
    const ModelPixels model = mainPart(before);
    ASSERT_GT(model.count(), 1000);
    const QPoint plate = samplePlatePoint(model);
    j->click(plate);
    const QImage after = j->screenshot("after-click");
    const ModelPixels still = mainPart(after);
    EXPECT_GT(still.count(), model.count() * 8 / 10) << "the model vanished";
    // The selection colour is pure green, over the face clicked: here the
    // plate's long side, a band some ten pixels high.
    auto highlighted = [](const QImage& image) { return countPixels(image, {}, selectionGreen); };
    EXPECT_GT(highlighted(after) - highlighted(before), 500) << "nothing shows the selection";
    j->doubleClick(plate);
    const QImage twice = j->screenshot("after-double-click");
    EXPECT_GT(mainPart(twice).count(), model.count() * 8 / 10) << "the model vanished";
}

TEST_F(WindowJourney, TopViewLooksDownTheUpAxisFromAnyView) {
    auto j = start("sample");
    ASSERT_TRUE(j);
    auto choose = [&](const QString& view) {
        ASSERT_TRUE(j->clickButton("Standard Views")) << j->why().toStdString();
        ASSERT_TRUE(j->chooseItem(view)) << j->why().toStdString();
    };
    choose("Front");
    j->screenshot("front");
    choose("Top View");
    const QImage fromFront = j->screenshot("top-from-front");
    choose("Right");
    j->screenshot("right");
    choose("Top View");
    const QImage fromRight = j->screenshot("top-from-right");
    const ModelPixels top = mainPart(fromFront);
    ASSERT_GT(top.count(), 1000);
    EXPECT_LT(changedPixels(fromFront, fromRight), top.count() / 50)
        << "the top view depends on the view before it";
    // Seen from above the plate is a rectangle 220 by 140 along the axes:
    // its outline fills its bounding box.
    EXPECT_NEAR(aspectOf(top), 220.0 / 140.0, 0.12);
    EXPECT_GT(double(top.count()) / (top.bounds.width() * top.bounds.height()), 0.9);
}

TEST_F(WindowJourney, TwoAndFourViewportsDrawAtTheirOwnAspectAtOnce) {
    auto j = start("box");
    ASSERT_TRUE(j);
    ASSERT_TRUE(j->clickButton("Standard Views"));
    ASSERT_TRUE(j->chooseItem("Front"));
    const QImage one = j->screenshot("one-viewport");
    const double square = aspectOf(mainPart(one));
    ASSERT_NEAR(square, 1.0, 0.1) << "a cube from the front is square";
    for (const char* layout : {"Two Viewports", "Four Viewports"}) {
        ASSERT_TRUE(j->clickButton("Viewports"));
        ASSERT_TRUE(j->chooseItem(layout)) << j->why().toStdString();
        const QImage shot = j->screenshot(QString(layout).replace(' ', '-').toLower());
        // The first viewport holds the top left of the picture.
        const QRect first(
            0, 0, shot.width() / 2 - 4,
            std::string(layout) == "Two Viewports" ? shot.height() : shot.height() / 2 - 4);
        const ModelPixels cube = mainPart(shot.copy(first));
        ASSERT_GT(cube.count(), 200) << layout << ": the first view is empty";
        EXPECT_NEAR(aspectOf(cube), 1.0, 0.12)
            << layout << ": the view is squashed, the model spans " << cube.bounds.x() << ","
            << cube.bounds.y() << " " << cube.bounds.width() << "x" << cube.bounds.height();
    }
}

TEST_F(WindowJourney, AMenuCommandOnAPartRedrawsAtOnce) {
    auto j = start("sample");
    ASSERT_TRUE(j);
    ASSERT_TRUE(j->clickButton("Fit All")) << j->why().toStdString();
    const QImage before = j->screenshot("before");
    const ModelPixels model = mainPart(before);
    ASSERT_GT(model.count(), 1000);
    const QPoint plate = samplePlatePoint(model);
    j->click(plate);
    const QImage selected = j->screenshot("selected");
    j->click(plate, 3);
    ASSERT_TRUE(j->chooseItem("Hidden")) << j->why().toStdString();
    // No further input: the fade and the redraw come by themselves.
    const QImage hidden = j->screenshot("plate-hidden");
    EXPECT_LT(mainPart(hidden).count(), model.count() * 8 / 10) << "the plate is still drawn";
    j->click(plate + QPoint(0, -model.bounds.height() / 2), 3);
    ASSERT_TRUE(j->chooseItem("Transparent")) << j->why().toStdString();
    const QImage transparent = j->screenshot("part-transparent");
    EXPECT_GT(changedPixels(hidden, transparent, model.bounds), model.count() / 50)
        << "the view did not change";
}

TEST_F(WindowJourney, SectionViewCutsAndSwitchingItOffRestoresEveryPart) {
    auto j = start("sample");
    ASSERT_TRUE(j);
    ASSERT_TRUE(j->clickButton("Fit All")) << j->why().toStdString();
    const QImage whole = j->screenshot("whole");
    const ModelPixels model = mainPart(whole);
    ASSERT_GT(model.count(), 1000);
    ASSERT_TRUE(j->clickButton("Section View")) << j->why().toStdString();
    const QImage boxShot = j->screenshot("section-box");
    // The box's top face, seen from above the corner, covers the top of the
    // model's picture; dragged down it cuts through the gears.
    const QRect b = model.bounds;
    const QPoint top(b.center().x(), b.top() + b.height() * 18 / 100);
    const QPoint end = top + QPoint(0, b.height() * 35 / 100);
    j->moveTo(top);
    j->drag(top, end);
    // The face under the pointer is drawn in translucent red; away from it,
    // the cut itself shows.
    j->screenshot("cut-under-pointer");
    j->moveTo(QPoint(b.right() + 40, b.bottom()));
    const QImage cut = j->screenshot("cut");
    auto red = [](QRgb c) { return qRed(c) > 150 && qGreen(c) < 70 && qBlue(c) < 70; };
    const long capped = countPixels(cut, b, red) - countPixels(whole, b, red);
    EXPECT_GT(capped, model.count() / 200) << "no cap over the cut solids";
    EXPECT_LT(capped, model.count() / 3) << "a red silhouette instead of a cut";
    // What lay above the plane is gone: the upper part of the picture changed.
    const QRect upper(b.left(), b.top(), b.width(), end.y() - b.top());
    EXPECT_GT(changedPixels(whole, cut, upper), upper.width() * upper.height() / 10)
        << "nothing above the plane was cut";
    // The face went with the pointer: its far corner, the highest point of
    // the box's red outline, moved down about as far as the pointer did
    // (less by the perspective's shrinking with distance).
    auto highestRed = [&](const QImage& image) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (red(image.pixel(x, y)))
                    return y;
        return -1;
    };
    const int travel = end.y() - top.y();
    const int moved = highestRed(cut) - highestRed(boxShot);
    EXPECT_GT(moved, travel * 6 / 10) << "the face lags behind the pointer";
    EXPECT_LT(moved, travel * 12 / 10) << "the face runs ahead of the pointer";
    ASSERT_TRUE(j->clickButton("Section View")) << j->why().toStdString();
    const QImage restored = j->screenshot("restored");
    EXPECT_LT(changedPixels(whole, restored, b), model.count() / 100)
        << "parts are missing after the section view";
}

}  // namespace
}  // namespace korvala::test
