// The open markup's label in the control's frame and the markup menu a
// right click on it (or on a markup's tree entry) opens. The commands'
// effect on stored markups is the markups layer's (tests/cloud); here a
// small sink records what the control asks of it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "control/inspection_tools.h"
#include "control/markup_commands.h"
#include "control/markup_label_overlay.h"
#include "control/mouse_button_logic.h"
#include "control/transparent_tree_view.h"
#include "control_fixture.h"

namespace Nimbrel::test {
namespace {

using korvala::platform::S_OK;

struct BoxCase {
    const char* name;
    ScreenRect viewport;
    double u, v;
    MarkupLabelBox expected;
};

TEST(MarkupLabelLayout, TheLabelSitsAtItsPointAndStaysInsideTheViewport) {
    const BoxCase cases[] = {
        // Centre (400, 300), s 600: (400 + 0.1 * 600, 300 - 0.2 * 600).
        {"at its point", {0, 0, 800, 600}, 0.1, -0.2, {460, 180, 760, 290}},
        {"moved in from the right", {0, 0, 800, 600}, 0.6, 0.0, {500, 300, 800, 410}},
        {"moved in from the bottom", {0, 0, 800, 600}, 0.0, 0.45, {400, 490, 700, 600}},
        {"moved in from the top left", {0, 0, 800, 600}, -0.8, -0.6, {0, 0, 300, 110}},
        // The second of two side-by-side viewports: centre (600, 150), s 300.
        {"in a viewport to the right", {400, 0, 800, 300}, -0.5, 0.1, {450, 180, 750, 290}},
        {"in a viewport too small for it", {10, 20, 210, 120}, 0.2, 0.2, {10, 20, 310, 130}},
    };
    for (const BoxCase& c : cases) {
        const MarkupLabelContent content{7, c.u, c.v, {"h", "t"}, {}};
        EXPECT_EQ(layoutMarkupLabel(content, c.viewport).markup, c.expected) << c.name;
    }
}

TEST(MarkupLabelLayout, TheLabelIsMovedOffTheTreesRowsWhereItStillFits) {
    struct Case {
        const char* name;
        ScreenRect viewport;
        MarkupLabelBox rows;
        double u, v;  // in 800 x 600: x = 400 + 600 u, y = 300 + 600 v
        MarkupLabelBox expected;
    };
    const Case cases[] = {
        {"clear of the rows", {0, 0, 800, 600}, {0, 0, 250, 200}, 0.1, -0.2, {460, 180, 760, 290}},
        {"beside tall rows", {0, 0, 800, 600}, {0, 0, 250, 400}, -0.5, -0.375, {250, 75, 550, 185}},
        {"below wide rows", {0, 0, 800, 600}, {0, 0, 500, 200}, -0.5, -0.375, {100, 200, 400, 310}},
        {"touching the rows' edge only",
         {0, 0, 800, 600},
         {0, 0, 100, 75},
         -0.5,
         -0.375,
         {100, 75, 400, 185}},
        // Moved in from the right edge onto the rows, then below them.
        {"at the right edge over the rows",
         {0, 0, 800, 600},
         {0, 0, 600, 200},
         0.25,
         -0.25,
         {500, 200, 800, 310}},
        // Moved in from the bottom edge onto the rows, then beside them.
        {"at the bottom edge over the rows",
         {0, 0, 800, 600},
         {0, 0, 250, 600},
         -0.5,
         0.45,
         {250, 490, 550, 600}},
        // Neither beside nor below fits: it stays whole inside the view
        // (centre (250, 125), s 250).
        {"no room off the rows", {0, 0, 500, 250}, {0, 0, 300, 200}, -1.0, -0.5, {0, 0, 300, 110}},
    };
    for (const Case& c : cases) {
        const MarkupLabelContent content{7, c.u, c.v, {"h", "t"}, {}};
        const MarkupLabelBox box = layoutMarkupLabel(content, c.viewport, c.rows).markup;
        EXPECT_EQ(box, c.expected) << c.name;
        EXPECT_LE(box.right, c.viewport.right) << c.name;
        EXPECT_LE(box.bottom, c.viewport.bottom) << c.name;
    }
}

TEST(MarkupLabelLayout, TheRepliesColumnStaysInsideAndOffTheTreesRows) {
    MarkupLabelContent content{7, 0.1, -0.2, {"h", "t"}, {}};
    for (int i = 0; i < 4; ++i)
        content.replies.push_back({"h", "reply " + std::to_string(i)});
    struct Case {
        const char* name;
        ScreenRect viewport;
        std::optional<MarkupLabelBox> rows;
        int left, top;  // of the first reply shown
        std::size_t shown;
    };
    const Case cases[] = {
        {"no tree", {0, 0, 1000, 800}, std::nullopt, 1000 - 542, 129, 4},
        {"rows left of the column", {0, 0, 1000, 800}, MarkupLabelBox{0, 0, 400, 500}, 458, 129, 4},
        // 900 - 542 would cover the rows; beside them it still fits.
        {"beside the rows", {0, 0, 900, 800}, MarkupLabelBox{0, 0, 380, 500}, 380, 129, 4},
        // No room beside: the column starts below, with room for fewer.
        {"below the rows", {0, 0, 700, 800}, MarkupLabelBox{0, 0, 300, 400}, 158, 400, 3},
        // Narrower than the column: its left edge in view.
        {"a narrow view", {0, 0, 400, 800}, std::nullopt, 0, 129, 4},
    };
    for (const Case& c : cases) {
        const MarkupLabelLayout layout = layoutMarkupLabel(content, c.viewport, c.rows);
        ASSERT_EQ(layout.replies.size(), c.shown) << c.name;
        EXPECT_EQ(layout.replies[0].left, c.left) << c.name;
        EXPECT_EQ(layout.replies[0].top, c.top) << c.name;
        for (const MarkupLabelBox& r : layout.replies) {
            EXPECT_LE(r.bottom, c.viewport.bottom) << c.name;
            if (c.rows) {
                const bool clear = r.left >= c.rows->right || r.top >= c.rows->bottom;
                EXPECT_TRUE(clear) << c.name;
            }
        }
    }
}

TEST(MarkupLabelLayout, APointNormalisedLikeThePointerComesBackWhereItWas) {
    for (const ScreenRect r :
         {ScreenRect{0, 0, 800, 600}, ScreenRect{400, 0, 800, 300}, ScreenRect{0, 300, 401, 601}}) {
        for (const auto& [x, y] : {std::pair{r.left + 3, r.top + 5}, std::pair{r.right - 1, r.top},
                                   std::pair{(r.left + r.right) / 2 + 17, r.bottom - 9}}) {
            double u = 0, v = 0;
            markupLabelPosition(r, x, y, u, v);
            const ScreenPoint back = markupLeaderEnd(r, u, v);
            EXPECT_NEAR(back.x, x, 1e-9) << r.left << "," << r.top;
            EXPECT_NEAR(back.y, y, 1e-9) << r.left << "," << r.top;
        }
    }
    // A viewport without area puts everything at its centre.
    double u = 5, v = 5;
    markupLabelPosition(ScreenRect{10, 10, 10, 90}, 30, 40, u, v);
    EXPECT_EQ(u, 0);
    EXPECT_EQ(v, 0);
}

// The commands the control hands on.
class RecordingMarkupCommands final : public IMarkupCommands {
public:
    int markupStatus(long long id) override {
        asked.push_back(id);
        const auto it = statuses.find(id);
        return it == statuses.end() ? -1 : it->second;
    }
    void markupCommand(int command, long long id) override { commands.push_back({command, id}); }
    void markupCornerButton(bool submit) override {
        corners.push_back(submit ? "submit" : "cancel");
    }

    std::map<long long, int> statuses;
    std::vector<std::string> corners;
    std::vector<long long> asked;
    std::vector<std::pair<int, long long>> commands;
};

class MarkupMenuTest : public ControlTest {
protected:
    void SetUp() override {
        run();
        // The host's map: a right click opens the control's menu.
        control->installMouseButtonLogic(makeOrbitMouseButtonLogic());
        commands.statuses = {{7, 1}, {42, 2}};
        control->setMarkupCommands(&commands);
    }
    void TearDown() override { control->setMarkupCommands(nullptr); }

    void rightClick(int x, int y) {
        control->onButtonDown(kKeyRight, kKeyRight, x, y);
        control->onButtonUp(kKeyRight, 0, x, y);
    }
    // The label of markup id with two replies, drawn by a frame.
    void showLabel(long long id) {
        control->showMarkupLabel(MarkupLabelContent{
            id, 0.1, -0.2, {"Ada\nAt noon", "A question"}, {{"Bo", "one"}, {"Cy", "two"}}});
        control->redraw().request();
    }
    static std::vector<std::string> texts(const std::vector<MenuItem>& menu) {
        std::vector<std::string> out;
        for (const MenuItem& item : menu) {
            out.push_back(item.text + (item.checked ? "*" : ""));
            for (const MenuItem& sub : item.submenu)
                out.push_back("  " + sub.text + (sub.checked ? "*" : ""));
        }
        return out;
    }

    RecordingMarkupCommands commands;
};

TEST_F(MarkupMenuTest, ARightClickOnTheLabelOffersTheMarkupMenuWithItsStatusChecked) {
    showLabel(7);
    // Each box: the markup at (460, 180), the replies at the right.
    const std::pair<int, int> points[] = {
        {470, 200}, {800 - 542 + 5, 129 + 5}, {800 - 542 + 5, 129 + 93 + 5}};
    for (const auto& [x, y] : points) {
        site.menusShown.clear();
        site.menuAnswers = {380};
        rightClick(x, y);
        ASSERT_EQ(site.menusShown.size(), 1u) << x << "," << y;
        const std::vector<std::string> expected = {"Open Markup",      "Delete Markup",
                                                   "Markup Status...", "  New",
                                                   "  Working*",       "  Completed"};
        EXPECT_EQ(texts(site.menusShown[0]), expected);
        ASSERT_EQ(site.menusShown[0].size(), 3u);
        EXPECT_EQ(site.menusShown[0][0].command, kCommandOpenMarkup);
        EXPECT_EQ(site.menusShown[0][1].command, kCommandDeleteMarkup);
        ASSERT_EQ(site.menusShown[0][2].submenu.size(), 3u);
        EXPECT_EQ(site.menusShown[0][2].submenu[2].command, kCommandMarkupCompleted);
    }
    const std::vector<std::pair<int, long long>> expected(3, {380, 7});
    EXPECT_EQ(commands.commands, expected);
}

TEST_F(MarkupMenuTest, ARightClickBesideTheLabelOffersTheComponentMenu) {
    showLabel(7);
    rightClick(100, 500);
    ASSERT_EQ(site.menusShown.size(), 1u);
    EXPECT_EQ(site.menusShown[0][1].command, 342);  // below the title
    EXPECT_TRUE(commands.commands.empty());
    // Closed, the label takes no clicks.
    control->showMarkupLabel(std::nullopt);
    control->redraw().request();
    site.menusShown.clear();
    rightClick(470, 200);
    ASSERT_EQ(site.menusShown.size(), 1u);
    EXPECT_EQ(site.menusShown[0][1].command, 342);  // below the title
    EXPECT_FALSE(control->markupAt(470, 200));
}

TEST_F(MarkupMenuTest, ANewOrUnknownMarkupShowsNoMenuAndRunsNothing) {
    for (const long long id : {0LL, 99LL}) {
        site.menusShown.clear();
        showLabel(id);
        site.menuAnswers = {369};
        rightClick(470, 200);
        EXPECT_TRUE(site.menusShown.empty()) << id;
        control->onCommand(kCommandDeleteMarkup);
    }
    // No menu for either; only the stored markup's status was asked. A
    // command given without a menu goes to an open stored markup (the
    // markups turn an unknown one down), never to a new one.
    EXPECT_EQ(commands.asked, std::vector<long long>{99});
    EXPECT_EQ(commands.commands, (std::vector<std::pair<int, long long>>{{369, 99}}));
}

TEST_F(MarkupMenuTest, CommandsWithoutAMenuActOnTheOpenLabel) {
    control->onCommand(kCommandMarkupCompleted);  // nothing open
    showLabel(42);
    control->onCommand(kCommandMarkupNew);
    control->onCommand(kCommandDeleteMarkup);
    EXPECT_EQ(commands.commands, (std::vector<std::pair<int, long long>>{{379, 42}, {369, 42}}));
    // Without a sink the commands go nowhere and nothing fails.
    control->setMarkupCommands(nullptr);
    control->onCommand(kCommandMarkupWorking);
    EXPECT_EQ(commands.commands.size(), 2u);
    EXPECT_EQ(control->state(), kStateRunning);
}

TEST_F(MarkupMenuTest, ARightClickOnAMarkupsTreeEntryActsOnThatMarkup) {
    CTransparentTreeView& tree = *control->treeView();
    const TreeItem entry = tree.addMarkup("42", "Ada: \"A question\" at noon", 2);
    tree.model().ensureVisible(entry);
    tree.refresh();
    TreeRect row;
    ASSERT_TRUE(tree.model().itemRect(entry, row));
    const int x = tree.area().left + tree.model().labelLeft(entry) + 5;
    const int y = tree.area().top + (row.top + row.bottom) / 2;
    ASSERT_TRUE(tree.hitTest(x, y));
    // Another markup's label is open: the entry's markup is the one meant.
    showLabel(7);
    site.menuAnswers = {379};
    rightClick(x, y);
    ASSERT_EQ(site.menusShown.size(), 1u);
    ASSERT_EQ(site.menusShown[0].size(), 3u);
    ASSERT_EQ(site.menusShown[0][2].submenu.size(), 3u);
    EXPECT_TRUE(site.menusShown[0][2].submenu[2].checked);
    EXPECT_EQ(commands.commands, (std::vector<std::pair<int, long long>>{{379, 42}}));
    // The markups root itself is no markup.
    site.menusShown.clear();
    TreeRect rootRow;
    ASSERT_TRUE(tree.model().itemRect(tree.markupsRoot(), rootRow));
    EXPECT_FALSE(
        control->markupAt(tree.area().left + tree.model().labelLeft(tree.markupsRoot()) + 5,
                          tree.area().top + (rootRow.top + rootRow.bottom) / 2));
}

TEST_F(MarkupMenuTest, TheLabelDrawsOneQuadPerBoxOverTheScene) {
    device().clearCalls();
    control->redraw().request();
    const std::size_t without = device().countOf("drawPrimitive");
    showLabel(7);
    device().clearCalls();
    control->redraw().request();
    // The markup and its two replies.
    EXPECT_EQ(device().countOf("drawPrimitive"), without + 3);
    EXPECT_EQ(control->overlays().markupLabelOverlay().drawnBoxes().size(), 3u);
    // The leader follows the label's position.
    ASSERT_TRUE(control->overlays().markupLabel());
    EXPECT_EQ((*control->overlays().markupLabel())[0], 0.1);
    EXPECT_EQ((*control->overlays().markupLabel())[1], -0.2);
    // The boxes are made once, not every frame.
    device().clearCalls();
    control->redraw().request();
    EXPECT_EQ(device().countOf("createTexture"), 0u);
    control->showMarkupLabel(std::nullopt);
    EXPECT_FALSE(control->overlays().markupLabel());
}

TEST(MarkupLabelOverlay, EveryFailingAllocationLeavesTheLabelUndrawnUntilTheDeviceRecovers) {
    // The markup and one reply: a declaration, then a texture and a quad per box.
    for (unsigned n = 1; n <= 5; ++n) {
        korvala::platform::gfx::RecordingDevice device;
        CMarkupLabelOverlay label;
        label.setContent(MarkupLabelContent{3, 0, 0, {"h", "t"}, {{"r", "s"}}});
        device.failAllocation(n);
        label.draw(device, ScreenRect{0, 0, 800, 600});
        EXPECT_TRUE(label.drawnBoxes().empty()) << n;
        EXPECT_EQ(device.countOf("drawPrimitive"), 0u) << n;
        label.draw(device, ScreenRect{0, 0, 800, 600});
        EXPECT_EQ(label.drawnBoxes().size(), 2u) << n;
        EXPECT_EQ(device.countOf("drawPrimitive"), 2u) << n;
    }
}

}  // namespace
}  // namespace Nimbrel::test

namespace Nimbrel::test {
namespace {

// A left click on a new markup's label corner buttons, in the 800 pixels
// wide control: the triangle x - y > 800 - 128 at the upper right, split by
// x + y < 800 into submit and cancel, the line x = 736 being cancel's.
TEST_F(MarkupMenuTest, ALabelAskedForOnTheTreesRowsIsDrawnOffThem) {
    ASSERT_NE(control->treeView(), nullptr);
    const std::optional<TreeRect> rows = control->treeView()->rowsRect();
    ASSERT_TRUE(rows) << "the model's tree shows no rows";
    const auto& r = control->currentViewport()->currentRect;
    double u = 0, v = 0;
    markupLabelPosition(ScreenRect{r.left, r.top, r.right, r.bottom}, rows->left + 20,
                        rows->top + 5, u, v);
    control->showMarkupLabel(MarkupLabelContent{7, u, v, {"h", "t"}, {}});
    control->redraw().request();
    const auto& drawn = control->overlays().markupLabelOverlay().drawnBoxes();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_TRUE(drawn[0].left >= rows->right || drawn[0].top >= rows->bottom)
        << drawn[0].left << "," << drawn[0].top << " over rows to " << rows->right << ","
        << rows->bottom;
    // Only where it is drawn moved: the markup keeps its place.
    EXPECT_EQ(control->markupLabel()->u, u);
    EXPECT_EQ(control->markupLabel()->v, v);
}

TEST_F(MarkupMenuTest, TheCornerButtonsOfANewLabelAnswerByWhereTheClickIs) {
    struct Case {
        int x, y;
        const char* expected;  // empty: no corner button
    };
    const Case cases[] = {
        {700, 10, "submit"},  {795, 2, "submit"},  {735, 10, "submit"}, {737, 10, "submit"},
        {700, 27, "submit"},  {736, 10, "cancel"}, {736, 0, "cancel"},  {795, 10, "cancel"},
        {799, 100, "cancel"}, {700, 28, ""},       {672, 0, ""},        {400, 300, ""},
    };
    control->showMarkupLabel(MarkupLabelContent{0, 0.1, -0.2, {"Ada\nAt noon", ""}, {}});
    EXPECT_EQ(&control->currentMouseButtonLogic(), &control->builtInMouseButtonLogics().annotation);
    for (const Case& c : cases) {
        commands.corners.clear();
        control->onButtonDown(kKeyLeft, kKeyLeft, c.x, c.y);
        control->onButtonUp(kKeyLeft, 0, c.x, c.y);
        const std::vector<std::string> expected =
            *c.expected ? std::vector<std::string>{c.expected} : std::vector<std::string>{};
        EXPECT_EQ(commands.corners, expected) << c.x << "," << c.y;
    }
    // Not a click: pressed in one corner, released in the other.
    commands.corners.clear();
    control->onButtonDown(kKeyLeft, kKeyLeft, 700, 10);
    control->onButtonUp(kKeyLeft, 0, 795, 10);
    EXPECT_TRUE(commands.corners.empty());

    // A stored markup's label being read takes the same keys; without a
    // label the host's are back and a click in the corner is no button.
    for (const bool stored : {true, false}) {
        commands.corners.clear();
        if (stored)
            showLabel(7);
        else
            control->showMarkupLabel(std::nullopt);
        EXPECT_EQ(
            &control->currentMouseButtonLogic() == &control->builtInMouseButtonLogics().annotation,
            stored);
        control->onButtonDown(kKeyLeft, kKeyLeft, 700, 10);
        control->onButtonUp(kKeyLeft, 0, 700, 10);
        EXPECT_EQ(commands.corners,
                  stored ? std::vector<std::string>{"submit"} : std::vector<std::string>{})
            << stored;
    }
}

TEST_F(MarkupMenuTest, WritingKeepsTheLabelsKeysWhenTheHostInstallsNewOnes) {
    control->tools().markupLabelOpen = [this] { return control->markupLabel().has_value(); };
    control->showMarkupLabel(MarkupLabelContent{0, 0.1, -0.2, {"Ada\nAt noon", "x"}, {}});
    control->onCommand(368);
    ASSERT_TRUE(control->markupWriting());
    EXPECT_EQ(control->markupWritingText(), "x");
    // The application swaps its table on a projection change meanwhile.
    const auto turntable = makeTurntableMouseButtonLogic();
    control->installMouseButtonLogic(turntable);
    EXPECT_EQ(&control->currentMouseButtonLogic(), &control->builtInMouseButtonLogics().empty);
    control->onKeyDown(0x1B);
    EXPECT_EQ(&control->currentMouseButtonLogic(), &control->builtInMouseButtonLogics().annotation);
    control->showMarkupLabel(std::nullopt);
    EXPECT_EQ(&control->currentMouseButtonLogic(), turntable.get());
    control->tools().markupLabelOpen = nullptr;
}

}  // namespace
}  // namespace Nimbrel::test
