// The tree commands of the context menus, the control's menu while the
// model is cut, and which frames reach the window: the last one of a drag,
// and every viewport after a change that all of them show.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>

#include "control/inspection_tools.h"
#include "control/transparent_tree_view.h"
#include "control_fixture.h"
#include "engine/engine_document.h"
#include "engine/scene.h"

namespace Nimbrel::test {
namespace {

using korvala::platform::S_OK;

// Each test starts with the control running, and records the first scene instance's id together
// with its tree item; both are used in tools selections and in tree lookups.
class ToolCommandsTest : public ControlTest {
protected:
    void SetUp() override {
        run();
        ASSERT_FALSE(control->engine()->scene()->instances.empty());
        // The first key in the instances container's order; tests only need some component that
        // the tree holds.
        id = control->engine()->scene()->instances.begin()->first;
        ASSERT_NE(control->treeView(), nullptr);
        ASSERT_TRUE(control->treeView()->ready());
        // Maps the instance id to its tree row; kNoTreeItem here would mean the model loaded
        // without filling the tree.
        box = tree().component(id);
        ASSERT_NE(box, kNoTreeItem);
    }
    CTransparentTreeView& tree() { return *control->treeView(); }
    TreeModel& model() { return tree().model(); }
    // True only if the item is among the rows the model lists as visible, so an item under a
    // collapsed parent counts as not shown.
    bool rowShown(TreeItem item) {
        const auto rows = model().visibleItems();
        return std::find(rows.begin(), rows.end(), item) != rows.end();
    }
    std::string id;
    TreeItem box = kNoTreeItem;
};

TEST_F(ToolCommandsTest, ShowInTreeOpensTheTreeDownToTheSelectedComponentAndSelectsIt) {
    const TreeItem root = tree().modelRoot();
    // Starting collapsed, with the row not shown, proves that the command and not the model load
    // opens the tree.
    ASSERT_FALSE(model().isExpanded(root));
    ASSERT_FALSE(rowShown(box));
    control->tools().setTreeSelection(id);
    // Clears the recorded device calls so the present count covers only what the command caused.
    device().clearCalls();
    // With the tools selection set to the box's id, this command expands the root and the box's
    // parent, selects the box and leads to at least one present.
    control->onCommand(346);
    EXPECT_TRUE(model().isExpanded(root));
    EXPECT_TRUE(model().isExpanded(model().parent(box)));
    EXPECT_TRUE(rowShown(box));
    EXPECT_EQ(model().selected(), box);
    // Printed with its item opaque, and a frame shows it.
    EXPECT_TRUE(tree().selectedTextRect().has_value());
    EXPECT_GE(device().countOf("present"), 1u);
}

TEST_F(ToolCommandsTest, ShowInTreeWithoutASelectionLeavesTheTreeAsItIs) {
    // An empty selection: the command leaves the root collapsed and nothing selected.
    control->tools().setTreeSelection("");
    control->onCommand(346);
    EXPECT_FALSE(model().isExpanded(tree().modelRoot()));
    EXPECT_EQ(model().selected(), kNoTreeItem);
    // A selection the tree does not hold either.
    control->tools().setTreeSelection("no such component");
    control->onCommand(346);
    EXPECT_FALSE(model().isExpanded(tree().modelRoot()));
}

TEST_F(ToolCommandsTest, TheTreeCommandsOpenCloseAndFoldTheTree) {
    const TreeItem root = tree().modelRoot();
    // This command toggles the root: the first call expands it and the second collapses it.
    control->onCommand(338);
    EXPECT_TRUE(model().isExpanded(root));
    control->onCommand(338);
    EXPECT_FALSE(model().isExpanded(root));
    // Opened down to the component, 364 folds every level away.
    control->tools().setTreeSelection(id);
    control->onCommand(346);
    ASSERT_TRUE(model().isExpanded(model().parent(box)));
    // After the path down to the box was opened, this command collapses every level, both the root
    // and the box's parent.
    control->onCommand(364);
    EXPECT_FALSE(model().isExpanded(root));
    EXPECT_FALSE(model().isExpanded(model().parent(box)));
    // A failed control leaves its tree alone.
    control->fail("broken", "");
    control->onCommand(338);
    EXPECT_FALSE(model().isExpanded(root));
}

// Each step runs a command, advances the site by 200 and requires that no animation is still
// running, so the tree shows the fade's end state: 342 twice hides and restores, 345 twice makes
// transparent and restores.
TEST_F(ToolCommandsTest, TheTreeImageFollowsTheFadesOfItsComponent) {
    control->tools().setTreeSelection(id);
    struct Step {
        int command;
        int image;
    };
    for (const Step& step : {Step{342, kImageHiddenComponent}, Step{342, kImageComponent},
                             Step{345, kImageTransparentComponent}, Step{345, kImageComponent}}) {
        control->onCommand(step.command);
        site.advance(200);
        ASSERT_FALSE(control->tools().animationRunning());
        EXPECT_EQ(model().image(box), step.image) << step.command;
        // After each step the tree entry's opacity must equal h0 of the tools' component with the
        // same id.
        EXPECT_EQ(model().dataAs<TreeComponentEntry>(box)->opacity,
                  control->tools().component(id)->h0);
    }
}

TEST_F(ToolCommandsTest, EnablingTheSectionViewFoldsTheTreeAndDropsItsEntry) {
    control->tools().setTreeSelection(id);
    control->onCommand(346);
    ASSERT_EQ(model().selected(), box);
    // Enabling the section view clears the selection made just before and collapses the root.
    ASSERT_EQ(control->enableSectionView(), S_OK);
    EXPECT_EQ(model().selected(), kNoTreeItem);
    EXPECT_FALSE(model().isExpanded(tree().modelRoot()));
}

// --- the control's menu on a right click ------------------------------------------

struct MenuCase {
    // Becomes the test name's suffix through the instantiation's name generator.
    const char* name;
    // Whether the section view is enabled before the click.
    bool section;
    // Forced onto the section tool before the click.
    bool planeSelected;
    // Queued as the site's answer to the menu that the click opens.
    int answer;
    // The command of the menu's first entry tells which menu appeared: 0 for the component menu's
    // title, 339 for the section menu.
    int firstCommand;  // of the menu shown
    // Expected section annotationsShown after the answer is handled.
    bool planesShownAfter;
    bool hiding;  // the answer started a fade
};

// Reuses the running-control fixture, parameterised by MenuCase.
class ControlMenuTest : public ToolCommandsTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(ControlMenuTest, ARightClickShowsTheSectionMenuWhileTheModelIsCut) {
    const MenuCase& c = GetParam();
    // With the orbit button logic installed, a right press and release at the same point on the
    // view opens a menu; the test asserts exactly one.
    control->installMouseButtonLogic(makeOrbitMouseButtonLogic());
    control->tools().setTreeSelection(id);
    if (c.section) {
        ASSERT_EQ(control->enableSectionView(), S_OK);
    }
    control->tools().section().planeSelected = c.planeSelected;
    // The site hands this answer to the next menu it is asked to show.
    site.menuAnswers.push_back(c.answer);
    // Press and release at the same point, so no drag takes place.
    control->onButtonDown(kKeyRight, kKeyRight, 400, 300);
    control->onButtonUp(kKeyRight, 0, 400, 300);
    ASSERT_EQ(site.menusShown.size(), 1u);
    EXPECT_EQ(site.menusShown[0].front().command, c.firstCommand);
    EXPECT_EQ(control->tools().section().annotationsShown, c.planesShownAfter);
    EXPECT_EQ(control->tools().animationRunning(), c.hiding);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlMenuTest,
    // Not cut: the component menu below its title (command 0). Nothing is
    // drawn under the cursor on this device, so the tree's earlier choice
    // is not the menu's and "Hidden" is greyed.
    ::testing::Values(MenuCase{"ComponentMenuWhenNotCut", false, false, 342, 0, true, false},
                      MenuCase{"HideTheSelectedPlane", true, true, 339, 339, false, false},
                      // Greyed: "Hide" without a selected plane, "Show" while they show.
                      MenuCase{"HideGreyedWithoutAPlane", true, false, 339, 339, true, false},
                      MenuCase{"ShowGreyedWhileShown", true, true, 341, 339, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The right click lands on the tree rather than on the view, and must make the clicked entry both
// the tree's selection and the tools' selection, starting from none.
TEST_F(ToolCommandsTest, ARightClickOnATreeEntryMakesItTheSubjectOfTheMenu) {
    control->installMouseButtonLogic(makeOrbitMouseButtonLogic());
    control->tools().setTreeSelection("");
    // ensureVisible followed by refresh lays out the row, so itemRect, labelLeft and hitTest work
    // on the current geometry.
    model().ensureVisible(box);
    tree().refresh();
    TreeRect row;
    ASSERT_TRUE(model().itemRect(box, row));
    // The point 4 pixels into the label, at the row's vertical middle, moved from the tree's own
    // coordinates into window coordinates by adding the area's left and top.
    const int x = tree().area().left + model().labelLeft(box) + 4;
    const int y = tree().area().top + (row.top + row.bottom) / 2;
    ASSERT_TRUE(tree().hitTest(x, y));
    // The same answer that is greyed in the not-cut menu case starts a fade here, because the
    // clicked entry is the menu's subject.
    site.menuAnswers.push_back(342);
    control->onButtonDown(kKeyRight, kKeyRight, x, y);
    control->onButtonUp(kKeyRight, 0, x, y);
    ASSERT_EQ(site.menusShown.size(), 1u);
    EXPECT_EQ(model().selected(), box);
    EXPECT_EQ(control->tools().treeSelection(), id);
    EXPECT_TRUE(control->tools().animationRunning());  // "Hidden" acts on the entry
}

TEST_F(ToolCommandsTest, HiddenPlanesCanBeShownAgainFromTheSectionMenu) {
    control->installMouseButtonLogic(makeOrbitMouseButtonLogic());
    ASSERT_EQ(control->enableSectionView(), S_OK);
    // Hides the section annotations directly, without a menu, so the menu below opens with them
    // hidden.
    control->onCommand(339);
    ASSERT_FALSE(control->tools().section().annotationsShown);
    site.menuAnswers.push_back(341);
    control->onButtonDown(kKeyRight, kKeyRight, 400, 300);
    control->onButtonUp(kKeyRight, 0, 400, 300);
    ASSERT_EQ(site.menusShown.size(), 1u);
    const auto& menu = site.menusShown[0];
    // The section menu has three entries; with annotations hidden the first is greyed and the
    // second is not, and answering 341 shows them again.
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_TRUE(menu[0].grayed);   // hide: greyed while hidden
    EXPECT_FALSE(menu[1].grayed);  // show
    EXPECT_TRUE(control->tools().section().annotationsShown);
}

// --- frames that reach the window ---------------------------------------------------

std::ptrdiff_t lastIndexOf(const std::vector<std::string>& names, const std::string& name) {
    // Searches from the end; the reverse iterator is turned into a forward index, so for {"a",
    // "b", "a"} and "a", rend - it is 3 and the index is 2; -1 if the name is absent.
    auto it = std::find(names.rbegin(), names.rend(), name);
    return it == names.rend() ? -1 : std::ptrdiff_t(names.rend() - it) - 1;
}

struct DragCase {
    const char* name;
    // Passed both as the pressed button and as the button state of the press and of each move.
    std::int32_t button;
};

class EndOfDragTest : public ToolCommandsTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(EndOfDragTest, TheLastFrameOfADragIsPresented) {
    const DragCase& c = GetParam();
    control->installMouseButtonLogic(makeOrbitMouseButtonLogic());
    control->onButtonDown(c.button, c.button, 400, 300);
    ASSERT_TRUE(site.capture);
    // Four moves, to x = 410, 420, 430 and 440, while the button is held, so the release ends a
    // drag.
    for (int x = 410; x <= 440; x += 10)
        control->onMouseMove(c.button, x, 300);
    // Cleared before the release so that callNames lists only what the release caused.
    device().clearCalls();
    control->onButtonUp(c.button, 0, 440, 300);
    EXPECT_FALSE(site.capture);
    const auto names = device().callNames();
    // A present must follow the last endScene; otherwise the frame drawn for the drag's end never
    // reaches the window.
    const auto drawn = lastIndexOf(names, "endScene");
    ASSERT_GE(drawn, 0);
    EXPECT_GT(lastIndexOf(names, "present"), drawn) << "the final view was drawn but not shown";
}

INSTANTIATE_TEST_SUITE_P(Buttons, EndOfDragTest,
                         ::testing::Values(DragCase{"Rotate", kKeyLeft},
                                           DragCase{"Zoom", kKeyRight},
                                           DragCase{"Pan", kKeyMiddle}),
                         [](const auto& info) { return std::string(info.param.name); });

// Builds the control by hand instead of calling run(): four 400 x 300 viewports tiling 800 x 600
// are made before model "7" loads, then paint and pump bring it to running, and View2 is made
// current.
class FourViewportsTest : public ControlTest {
protected:
    void SetUp() override {
        control->onCreate();
        ASSERT_EQ(control->state(), kStateCreated);
        // Rectangles as left, top, right, bottom; the second one, (400, 0) to (800, 300), is the
        // origin that the last-present check in ViewCommandTest expects for View2.
        for (auto [l, t, r, b] : {std::array{0, 0, 400, 300}, std::array{400, 0, 800, 300},
                                  std::array{0, 300, 400, 600}, std::array{400, 300, 800, 600}})
            ASSERT_EQ(control->createViewport(l, t, r, b, nullptr), S_OK);
        writeBoxModel("7");
        ASSERT_EQ(control->put_ModelID("7"), S_OK);
        site.paint();
        site.pump();
        // Prints the notification title if loading left the control short of running.
        ASSERT_EQ(control->state(), kStateRunning) << control->notificationTitle();
        // The user works in the second viewport.
        control->makeCurrent(*control->viewport("View2"));
    }
    // How often each viewport's rectangle was presented since the calls were cleared.
    std::map<std::string, int> presentsPerViewport() {
        // Counts a present for a viewport when its first four arguments equal that viewport's
        // current rectangle; presents with fewer arguments or an unmatched rectangle are not
        // counted.
        std::map<std::string, int> out;
        for (const auto& call : device().callsNamed("present")) {
            for (const auto& [name, viewport] : control->viewports()) {
                const auto& r = viewport->currentRect;
                if (call.args.size() >= 4 && call.args[0] == r.left && call.args[1] == r.top &&
                    call.args[2] == r.right && call.args[3] == r.bottom)
                    ++out[name];
            }
        }
        return out;
    }
};

struct ViewCommandCase {
    const char* name;
    // Issues the command being tested against the control and the site.
    std::function<void(CNimbrelCtl&, HeadlessSite&)> run;
};

class ViewCommandTest : public FourViewportsTest,
                        public ::testing::WithParamInterface<ViewCommandCase> {};

TEST_P(ViewCommandTest, EveryShownViewportIsRedrawnAndTheCurrentOneStaysCurrent) {
    device().clearCalls();
    GetParam().run(*control, site);
    const auto presents = presentsPerViewport();
    for (const char* name : {"View1", "View2", "View3", "View4"})
        EXPECT_GE(presents.count(name) ? presents.at(name) : 0, 1) << name;
    EXPECT_EQ(control->currentViewport()->name, "View2");
    // The current viewport was drawn last.
    const auto calls = device().callsNamed("present");
    ASSERT_FALSE(calls.empty());
    // The final present starting at (400, 0), View2's rectangle, shows that the current viewport
    // was drawn last.
    EXPECT_EQ(calls.back().args[0], 400);
    EXPECT_EQ(calls.back().args[1], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ViewCommandTest,
    ::testing::Values(ViewCommandCase{"StandardView",
                                      [](CNimbrelCtl& c, HeadlessSite& s) {
                                          // The standard view is animated; advancing by 200 lets
                                          // it finish, and the assertion confirms that it has.
                                          ASSERT_EQ(c.setStandardView(4), S_OK);
                                          s.advance(200);
                                          ASSERT_FALSE(c.animationRunning());
                                      }},
                      ViewCommandCase{"HomeView",
                                      [](CNimbrelCtl& c, HeadlessSite& s) {
                                          ASSERT_EQ(c.resetToHomeView(), S_OK);
                                          s.advance(200);
                                      }},
                      ViewCommandCase{"WalkThroughReset",
                                      [](CNimbrelCtl& c, HeadlessSite&) {
                                          // Runs without advancing the site.
                                          ASSERT_EQ(c.setProjectionMode(3), S_OK);
                                      }},
                      ViewCommandCase{"DisplayType",
                                      [](CNimbrelCtl& c, HeadlessSite&) {
                                          ASSERT_EQ(c.setDisplayType(1), S_OK);
                                      }},
                      ViewCommandCase{"Orthographic",
                                      [](CNimbrelCtl& c, HeadlessSite&) {
                                          ASSERT_EQ(c.setProjectionMode(1), S_OK);
                                      }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FourViewportsTest, AHiddenCurrentViewportIsNotDrawnOverTheOthersButStaysCurrent) {
    // With View2 invisible, setDisplayType must present each of the other three exactly once and
    // never present View2, while View2 remains current.
    control->viewport("View2")->visible = 0;
    device().clearCalls();
    ASSERT_EQ(control->setDisplayType(2), S_OK);
    const auto presents = presentsPerViewport();
    EXPECT_EQ(presents.count("View2"), 0u);
    for (const char* name : {"View1", "View3", "View4"})
        EXPECT_EQ(presents.count(name) ? presents.at(name) : 0, 1) << name;
    EXPECT_EQ(control->currentViewport()->name, "View2");
}

TEST_F(FourViewportsTest, AfterAFreshPickupEveryViewportIsStillShown) {
    // After redraw state 0, setProjectionMode must present each viewport exactly once yet call
    // beginScene five times, one more than the presents, and leave the state at 1.
    control->redraw().setState(0);
    device().clearCalls();
    ASSERT_EQ(control->setProjectionMode(1), S_OK);
    const auto presents = presentsPerViewport();
    for (const char* name : {"View1", "View2", "View3", "View4"})
        EXPECT_EQ(presents.count(name) ? presents.at(name) : 0, 1) << name;
    // The pick buffers were rendered once, for the viewport that stays current.
    EXPECT_EQ(device().countOf("beginScene"), 5u);
    EXPECT_EQ(control->redraw().state(), 1);
}

TEST_F(FourViewportsTest, EachStepOfAFadeDrawsEveryViewportAndLeavesTheCurrentOne) {
    const std::string id = control->engine()->scene()->instances.begin()->first;
    control->tools().setTreeSelection(id);
    // Starts a fade on the selected component; one advance of 20 must present every viewport
    // exactly once, and after the remaining 180 View2 is still current.
    control->onCommand(342);
    device().clearCalls();
    site.advance(20);
    const auto presents = presentsPerViewport();
    for (const char* name : {"View1", "View2", "View3", "View4"})
        EXPECT_EQ(presents.count(name) ? presents.at(name) : 0, 1) << name;
    EXPECT_EQ(control->currentViewport()->name, "View2");
    site.advance(180);
    EXPECT_EQ(control->currentViewport()->name, "View2");
}

}  // namespace
}  // namespace Nimbrel::test
