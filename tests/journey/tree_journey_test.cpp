// The feature tree over the view: what its root is called and how much of
// the view its rows may fill, read from the probe and the screenshot.

#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/journey/journey.h"
#include "tests/journey/journey_test.h"
#include "tests/journey/picture.h"

namespace korvala::test {
namespace {

using TreeJourney = JourneyTest;

// Opened from box.step, the model is "box" in the tree, not the number the
// local parser's model has ("1").
TEST_F(TreeJourney, TheRootIsNamedAfterTheFile) {
    auto j = start("box");
    ASSERT_TRUE(j);
    j->screenshot("root");
    EXPECT_EQ(j->probe().treeRoot.toStdString(), "box");
}

// Unfolded, the sample machine's tree has more rows than two thirds of a
// tall view hold; the view has room for all of them, so all show, without a
// scroll bar.
TEST_F(TreeJourney, UnfoldedRowsUseTheHeightOfTheView) {
    auto j = start("sample");
    ASSERT_TRUE(j);
    // A tall window, as on a large screen.
    ASSERT_TRUE(j->resizeWindow(j->probe().window.width(), 860)) << j->why().toStdString();
    const QImage folded = j->screenshot("folded");
    j->click(QPoint(10, 18));  // the model's button: its assembly
    j->screenshot("model-unfolded");
    usleep(600 * 1000);        // two clicks, not a double-click
    j->click(QPoint(30, 48));  // the assembly's button: its parts
    j->screenshot("machine-unfolded");
    usleep(600 * 1000);
    j->click(QPoint(50, 228));  // the eighth row's button: the drive's parts
    const QImage unfolded = j->screenshot("unfolded");
    const Probe p = j->probe();
    const int viewHeight = p.view.height();
    ASSERT_GT(p.treeRows * 30, viewHeight * 2 / 3) << "the fixture's tree is short: " << p.treeRows
                                                   << " rows in a view " << viewHeight << " high";
    ASSERT_LE(p.treeRows * 30, viewHeight - 10) << "the view is too low for the fixture";
    EXPECT_FALSE(p.treeScrollBar) << p.treeRows << " rows, " << p.treePage << " shown";
    EXPECT_GE(p.treePage, p.treeRows);
    // The last rows are drawn in the lowest third of the view: dark text
    // where the folded tree left the background.
    const int lastRowTop = (p.treeRows - 1) * 30 + 5;
    const QRect lastRows(40, viewHeight * 2 / 3, 160, lastRowTop + 30 - viewHeight * 2 / 3);
    EXPECT_GT(changedPixels(folded, unfolded, lastRows), 100) << "no rows in the lowest third";
}

}  // namespace
}  // namespace korvala::test
