// The feature tree over a model on the OpenGL device (Mesa's software
// rasteriser, headless): its text shows where its items are, and the scene
// shows through everywhere else.
#include <gtest/gtest.h>

#include <algorithm>

#include "control/inspection_tools.h"
#include "control/transparent_tree_view.h"
#include "control_fixture.h"
#include "engine/engine_document.h"

namespace Nimbrel::test {
namespace {

using korvala::platform::S_OK;

constexpr int kWidth = 480, kHeight = 400;  // the tree: 480 x 266 at (1, 5)

class TreeGlTest : public ControlTest {
protected:
    TreeGlTest() : ControlTest(HeadlessSite::DeviceKind::OpenGl, kWidth, kHeight) {}
    void SetUp() override { ASSERT_TRUE(site.ready()) << site.contextError(); }

    std::vector<unsigned> frame() {
        control->draw(true);
        return site.context()->presentedImage();
    }
    static int brightness(unsigned c) {
        return int((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF)) / 3;
    }
};

TEST_F(TreeGlTest, TextShowsOverTheModelAndTheRestIsSeeThrough) {
    run();
    CTransparentTreeView* tree = control->treeView();
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(tree->drawable());
    tree->model().ensureVisible(tree->component("Box"));
    tree->refresh();
    const std::vector<unsigned> with = frame();

    // The same frame without any item.
    const std::vector<TreeItem> rows = tree->model().visibleItems();
    ASSERT_GE(rows.size(), 3u);  // the model, its assembly, the box
    std::vector<TreeRect> labels;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const int left = 1 + tree->model().labelLeft(rows[row]);
        const int top = 5 + int(row) * TreeModel::kItemHeight;
        labels.push_back({left, top, left + 40, top + TreeModel::kItemHeight});
    }
    tree->model().clear();
    tree->refresh();
    const std::vector<unsigned> without = frame();
    ASSERT_EQ(with.size(), without.size());
    auto at = [](const std::vector<unsigned>& image, int x, int y) {
        return image[std::size_t(y) * kWidth + std::size_t(x)];
    };

    // Every item's label holds dark text where the bare scene is bright.
    for (std::size_t row = 0; row < labels.size(); ++row) {
        SCOPED_TRACE(row);
        const TreeRect& r = labels[row];
        int darkened = 0;
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) {
                if (brightness(at(with, x, y)) < 80 && brightness(at(without, x, y)) > 180)
                    ++darkened;
            }
        }
        // Even the one-character model name ("7") darkens a dozen pixels.
        EXPECT_GT(darkened, 8) << r.left << "," << r.top;
    }
    // Everywhere else the tree leaves the scene as it was: below the rows, to
    // the right of the labels, and outside the tree's area.
    const int below = 5 + int(labels.size()) * TreeModel::kItemHeight + 2;
    int changed = 0, compared = 0;
    for (int y = 0; y < kHeight; y += 3) {
        for (int x = 0; x < kWidth; x += 3) {
            const bool besideLabels = y < below && x < 250;
            if (besideLabels)
                continue;
            ++compared;
            const unsigned a = at(with, x, y), b = at(without, x, y);
            if (std::abs(brightness(a) - brightness(b)) > 2)
                ++changed;
        }
    }
    EXPECT_GT(compared, 10000);
    EXPECT_EQ(changed, 0);
    // The box is still drawn under the tree's transparent ground.
    EXPECT_EQ(at(with, kWidth / 2, kHeight / 2), at(without, kWidth / 2, kHeight / 2));
}

TEST_F(TreeGlTest, AClickOnAComponentEntryChoosesItForTheMenuAndSelectsItInTheScene) {
    std::vector<ControlNotification> notifications;
    control->setNotificationHandler([&](const ControlNotification& n) {
        notifications.push_back(n);
        return 0L;
    });
    run();
    control->installMouseButtonLogic(makeOrbitMouseButtonLogic());
    CTransparentTreeView* tree = control->treeView();
    ASSERT_NE(tree, nullptr);
    const TreeItem box = tree->component("Box");
    tree->model().ensureVisible(box);
    tree->refresh();
    const std::vector<TreeItem> rows = tree->model().visibleItems();
    const auto row = std::find(rows.begin(), rows.end(), box) - rows.begin();
    ASSERT_LT(std::size_t(row), rows.size());
    const int x = 1 + tree->model().labelLeft(box) + 4;
    const int y = 5 + int(row) * TreeModel::kItemHeight + TreeModel::kItemHeight / 2;
    ASSERT_TRUE(tree->hitTest(x, y));
    notifications.clear();

    control->onButtonDown(kKeyLeft, kKeyLeft, x, y);
    control->onButtonUp(kKeyLeft, 0, x, y);
    EXPECT_EQ(control->tools().treeSelection(), "Box");
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].code, 15);
    EXPECT_EQ(notifications[0].text, "Box");
    // The scene selects the component as a whole: no marker, as no point
    // was clicked.
    EXPECT_FALSE(control->tools().markerShown());
    EXPECT_EQ(control->tools().selection(), std::vector<std::string>{"Box"});
    long selected = 0;
    ASSERT_EQ(control->engine()->getSelectedCount(&selected), S_OK);
    EXPECT_EQ(selected, 1);
}

}  // namespace
}  // namespace Nimbrel::test
