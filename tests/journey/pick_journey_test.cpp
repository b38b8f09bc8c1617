// Pointing at parts: what hovering, the tree, the right-click menu and a
// right double-click show and change, on the sample machine after Fit All.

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

// A pixel of an orange gear, seen through the guard: brown.
bool orange(QRgb c) {
    return qRed(c) > 110 && qRed(c) - qBlue(c) > 50 && qGreen(c) - qBlue(c) > 15 &&
           qRed(c) - qGreen(c) > 20;
}

// The highest orange pixel's column, a few pixels below it: the top of
// the first gear seen from above the corner.
QPoint gearPoint(const QImage& image, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (orange(image.pixel(x, y)) && orange(image.pixel(x, y + 6)) &&
                orange(image.pixel(x, y + 10)))
                return QPoint(x, y + 8);
    return {};
}

long greenPixels(const QImage& image) {
    return countPixels(image, {}, selectionGreen);
}

long redPixels(const QImage& image, const QRect& area) {
    return countPixels(image, area, highlightRed);
}

class PickJourney : public FittedJourneyTest {
protected:
    // The sample machine, fitted.
    std::unique_ptr<Journey> start() { return startFitted("sample"); }
};

TEST_F(PickJourney, HoveringAPartDrawsItsHighlightWithoutAClick) {
    auto j = start();
    ASSERT_TRUE(j);
    const QPoint plate = samplePlatePoint(model);
    j->moveTo(plate + QPoint(-3, 0));
    j->moveTo(plate);
    const QImage hovered = j->screenshot("hovered");
    // The plate's edges are drawn in red over the picture, and nothing is
    // selected.
    const long added = redPixels(hovered, model.bounds) - redPixels(fitted, model.bounds);
    EXPECT_GT(added, 150) << "no highlight under the pointer";
    EXPECT_LT(greenPixels(hovered) - greenPixels(fitted), 100) << "hovering selected the part";
    // Off the model the highlight goes away.
    j->moveTo(QPoint(model.bounds.right() + 30, model.bounds.bottom()));
    j->moveTo(QPoint(model.bounds.right() + 40, model.bounds.bottom()));
    const QImage away = j->screenshot("away");
    EXPECT_LT(redPixels(away, model.bounds) - redPixels(fitted, model.bounds), added / 4)
        << "the highlight stays after the pointer left";
}

// The tree's rows are 30 pixels high from the top of the view; the
// model's root starts folded, with its button at the left.
TEST_F(PickJourney, ChoosingAPartInTheTreeHighlightsItInTheView) {
    auto j = start();
    ASSERT_TRUE(j);
    j->click(QPoint(10, 18));  // unfolds the model: its assembly
    j->screenshot("model-unfolded");
    usleep(600 * 1000);        // two clicks, not a double-click
    j->click(QPoint(30, 48));  // unfolds the assembly: its parts
    const QImage unfolded = j->screenshot("tree-unfolded");
    usleep(600 * 1000);
    j->click(QPoint(130, 78));  // the third row: the first part, the base plate
    const QImage chosen = j->screenshot("plate-chosen");
    // The whole plate turns the selection's green.
    EXPECT_GT(greenPixels(chosen) - greenPixels(unfolded), 2000) << "the view shows no selection";
}

TEST_F(PickJourney, TheMenuOfAPartNamesItAndActsOnItNotOnTheSelection) {
    auto j = start();
    ASSERT_TRUE(j);
    // Select what covers the gears (the transparent guard), then open the
    // menu on the plate's side.
    const QPoint gear = gearPoint(fitted, model.bounds);
    ASSERT_FALSE(gear.isNull()) << "no gear in the picture";
    j->click(gear);
    const QImage selected = j->screenshot("guard-selected");
    j->click(samplePlatePoint(model), 3);
    ASSERT_TRUE(j->waitFor([](const Probe& p) { return !p.items.empty(); })) << "no menu opened";
    const Probe& menu = j->probe();
    ASSERT_FALSE(menu.items.empty());
    const ProbeEntry& title = menu.items.front();
    EXPECT_EQ(title.text.toStdString(), "Base plate");
    EXPECT_FALSE(title.enabled) << "the title is a command";
    ASSERT_NE(menu.item("Hidden"), nullptr);
    EXPECT_TRUE(menu.item("Hidden")->enabled);
    EXPECT_FALSE(menu.item("Hidden")->checked);
    ASSERT_TRUE(j->chooseItem("Hidden")) << j->why().toStdString();
    const QImage hidden = j->screenshot("plate-hidden");
    // The plate went, its side where the menu was opened too; the gears stay.
    const QPoint plate = samplePlatePoint(model);
    const QRect side(plate - QPoint(10, 2), QSize(21, 5));
    EXPECT_GT(changedPixels(fitted, hidden, side), side.width() * side.height() * 8 / 10)
        << "the plate is still drawn";
    EXPECT_LT(mainPart(hidden).count(), model.count() * 8 / 10) << "the plate is still drawn";
    EXPECT_GT(countPixels(hidden, model.bounds, orange),
              countPixels(selected, model.bounds, orange) * 8 / 10)
        << "the gears went";
}

TEST_F(PickJourney, TheMenuOfTheBackgroundActsOnNoPart) {
    auto j = start();
    ASSERT_TRUE(j);
    j->click(samplePlatePoint(model));
    j->screenshot("plate-selected");
    const QPoint empty(model.bounds.right() + 40, model.bounds.center().y());
    j->click(empty, 3);
    ASSERT_TRUE(j->waitFor([](const Probe& p) { return !p.items.empty(); })) << "no menu opened";
    const Probe& menu = j->probe();
    const ProbeEntry* hidden = menu.item("Hidden");
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(hidden->enabled) << "the menu offers to hide a part the pointer is not on";
    j->key("Escape");
}

TEST_F(PickJourney, ARightDoubleClickChangesNothing) {
    auto j = start();
    ASSERT_TRUE(j);
    const QPoint plate = samplePlatePoint(model);
    // Plain, the first click's menu takes the second click; with Control
    // held no menu opens and both clicks reach the view.
    for (const char* held : {"", "Control_L"}) {
        SCOPED_TRACE(held);
        j->click(plate);
        const QImage selected = j->screenshot(QStringLiteral("plate-selected%1").arg(held));
        ASSERT_GT(greenPixels(selected) - greenPixels(fitted), 500) << "the click selected nothing";
        if (*held)
            j->holdKey(held, true);
        j->doubleClick(plate, 3);
        if (*held)
            j->holdKey(held, false);
        // Whatever menu the clicks left open is closed again, once the window
        // has come to rest. Only a menu: Esc on the view itself clears the
        // selection.
        j->screenshot(QStringLiteral("after-clicks%1").arg(held));
        if (!j->probe().items.empty()) {
            j->key("Escape");
            j->waitFor([](const Probe& p) { return p.items.empty(); });
        }
        const QImage after = j->screenshot(QStringLiteral("after-right-double-click%1").arg(held));
        EXPECT_LT(changedPixels(selected, after), model.count() / 50)
            << "the view changed: selection, tree or rotation centre";
    }
}

}  // namespace
}  // namespace korvala::test
