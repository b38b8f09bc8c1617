// The part commands beyond hiding and transparency: Isolate and Show All in
// one viewport, Colour... through the site's colour dialog, the properties
// of a component and finding it in the tree, on a control with three blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "control/inspection_tools.h"
#include "control/transparent_tree_view.h"
#include "control/tree_images.h"
#include "control_fixture.h"
#include "engine/engine_document.h"
#include "engine/halvorn_view.h"
#include "engine/scene.h"

namespace Nimbrel::test {
namespace {

using korvala::platform::S_OK;

// Records every notification the guest viewport receives, in arrival order, so a test can search
// and count what was sent. A test clears the vectors before a command so that only that command's
// notifications are checked.
class RecordingCoViewing final : public ICoViewingViewport {
public:
    std::vector<std::pair<std::string, long>> visible;
    std::vector<std::pair<std::string, std::uint32_t>> colours;
    void componentVisibilityChanged(const std::string& component, long value) override {
        visible.emplace_back(component, value);
    }
    void componentColourChanged(const std::string& component, std::uint32_t rgb) override {
        colours.emplace_back(component, rgb);
    }
};

// "Box" 2 x 4 x 6 at the origin, "Box2" and "Box3" beside it.
class PartsTest : public ControlTest {
protected:
    // The recorder is attached only after the model is running, so nothing sent while loading
    // reaches it. The state assertion prints the notification title, which explains a failed load.
    void SetUp() override {
        create();
        // Each BlockPart gives half sizes, then a centre. Box's {1, 2, 3} becomes the 2 x 4 x 6
        // that its properties report.
        writeBlockModel("7", {BlockPart{{1, 2, 3}, {0, 0, 0}}, BlockPart{{1, 1, 1}, {4, 0, 0}},
                              BlockPart{{1, 1, 1}, {-4, 0, 0}}});
        ASSERT_EQ(control->put_ModelID("7"), S_OK);
        site.paint();
        site.pump();
        ASSERT_EQ(control->state(), kStateRunning) << control->notificationTitle();
        ASSERT_EQ(engine().scene()->instances.size(), 3u);
        control->currentViewport()->coViewing = recorder;
    }
    korvala::engine::CHalvornDocument& engine() { return *control->engine(); }
    CInspectionTools& tools() { return control->tools(); }
    // Activates the named view before reading its slot, so afterwards that view stays active. The
    // id must name an existing instance, because findInstance's result is dereferenced without a
    // check.
    bool shownIn(const std::string& view, const std::string& id) {
        control->client()->activateView(view.c_str());
        const int slot = engine().currentView()->slot();
        return engine().scene()->findInstance(id)->shownInSlot[std::size_t(slot)] != 0;
    }
    // Chooses command from the menu of the component named.
    void choose(const std::string& id, int command) {
        // The site answers the menu with the queued command. The assertion checks that the menu
        // returned exactly that command. Because it is an ASSERT inside a void helper, a failure
        // ends only the helper, not the test.
        tools().setTreeSelection(id);
        site.menuAnswers.push_back(command);
        ASSERT_EQ(tools().showComponentMenu(5, 5), command);
    }
    int treeImage(const std::string& id) {
        CTransparentTreeView* tree = control->treeView();
        return tree->model().image(tree->component(id));
    }
    // Reads the fifteen-value material and takes values 3..5 as the diffuse red, green and blue on
    // 0..1. For example, after choosing 0xFF0000 they read 1, 0, 0.
    std::array<double, 3> diffuse(const std::string& id) {
        double m[15] = {};
        EXPECT_EQ(engine().getComponentMaterial(id.c_str(), m), S_OK);
        return {m[3], m[4], m[5]};
    }

    // Shared ownership lets the viewport keep notifying the recorder while the test reads it.
    std::shared_ptr<RecordingCoViewing> recorder = std::make_shared<RecordingCoViewing>();
};

TEST_F(PartsTest, TheMenuOffersIsolateShowAllAndColour) {
    tools().setTreeSelection("Box");
    std::vector<std::string> texts;
    // Gathers the texts in order; the loop below only checks that each wanted text is present.
    for (const MenuItem& item : tools().componentMenu())
        texts.push_back(item.text);
    for (const char* text : {"Isolate", "Show All", "Colour..."})
        EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
}

TEST_F(PartsTest, IsolateHidesTheOthersOnlyInThisViewportAndShowAllBringsThemBack) {
    // Adds View2, which must keep all its parts while View1 is isolated.
    ASSERT_EQ(control->createViewport(0, 0, 400, 300, nullptr), S_OK);
    // Box3 was hidden before; Box is hidden too and must come back when isolated.
    choose("Box3", 342);
    // Lets command 342's timed change finish before the next command.
    site.advance(200);
    choose("Box", 342);
    site.advance(200);
    ASSERT_FALSE(shownIn("View1", "Box"));

    // Clears the log so only the isolate's notifications are checked.
    recorder->visible.clear();
    choose("Box", CInspectionTools::kCommandIsolate);
    EXPECT_TRUE(shownIn("View1", "Box"));
    EXPECT_FALSE(shownIn("View1", "Box2"));
    EXPECT_FALSE(shownIn("View1", "Box3"));
    EXPECT_TRUE(shownIn("View2", "Box2")) << "the other viewport lost a part";
    EXPECT_EQ(tools().component("Box2")->h0, 0.0);
    EXPECT_EQ(tools().component("Box")->h0, 1.0);
    EXPECT_EQ(treeImage("Box2"), kImageHiddenComponent);
    EXPECT_EQ(treeImage("Box"), kImageComponent);
    // The guests hear every change, and only the changes.
    const std::vector<std::pair<std::string, long>> sent = recorder->visible;
    EXPECT_NE(std::find(sent.begin(), sent.end(), std::make_pair(std::string("Box"), 1100L)),
              sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), std::make_pair(std::string("Box2"), 1000L)),
              sent.end());
    // Box3 was already hidden in View1, so isolating has nothing to send for it.
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](auto& v) { return v.first == "Box3"; }),
              0);

    // Clears the log again so only Show All's notifications are checked.
    recorder->visible.clear();
    choose("Box", CInspectionTools::kCommandShowAll);
    for (const char* id : {"Box", "Box2", "Box3"}) {
        EXPECT_TRUE(shownIn("View1", id)) << id;
        EXPECT_EQ(tools().component(id)->h0, 1.0) << id;
        EXPECT_EQ(treeImage(id), kImageComponent) << id;
    }
    const auto shown = recorder->visible;
    EXPECT_NE(std::find(shown.begin(), shown.end(), std::make_pair(std::string("Box3"), 1100L)),
              shown.end());
    // Box stayed shown through the isolation, so Show All must send nothing for it.
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](auto& v) { return v.first == "Box"; }),
              0)
        << "a part that was shown is sent again";
}

TEST_F(PartsTest, ShowAllLeavesATransparentPartTransparent) {
    choose("Box2", 345);
    site.advance(200);
    // Records the faded value; it must be below 1 for the later check to prove that Show All
    // restored it.
    const double faded = tools().component("Box2")->h0;
    ASSERT_LT(faded, 1.0);
    // Isolating Box hides the faded Box2, and Show All then brings it back.
    choose("Box", CInspectionTools::kCommandIsolate);
    choose("Box", CInspectionTools::kCommandShowAll);
    EXPECT_TRUE(shownIn("View1", "Box2"));
    // Hidden by the isolation, it comes back as the model made it.
    EXPECT_EQ(tools().component("Box2")->h0, 1.0);
}

TEST_F(PartsTest, ColourAsksTheSiteFromThePartsColourAndGivesThePartTheChoice) {
    const auto before = diffuse("Box2");
    // Only one answer is queued. The second dialog below gets none, and the test treats that as a
    // cancel.
    site.colourAnswers = {0xFF0000};
    choose("Box2", CInspectionTools::kCommandColour);
    ASSERT_EQ(site.colourDialogs.size(), 1u);
    const std::uint32_t start = site.colourDialogs[0];
    // The dialog's start colour is packed 0xRRGGBB, with red in the high byte and blue in the low
    // byte. Each channel is the diffuse value times 255, rounded half away from zero; for example,
    // 0.5 gives 128.
    EXPECT_EQ(start >> 16, std::uint32_t(std::lround(before[0] * 255)));
    EXPECT_EQ(start & 0xFF, std::uint32_t(std::lround(before[2] * 255)));
    const auto after = diffuse("Box2");
    EXPECT_DOUBLE_EQ(after[0], 1.0);
    EXPECT_DOUBLE_EQ(after[1], 0.0);
    EXPECT_DOUBLE_EQ(after[2], 0.0);
    // Only the chosen part may change colour.
    EXPECT_NE(diffuse("Box")[0], 1.0) << "another part took the colour";
    // Faces with colours of their own take it too.
    const auto& features = engine().scene()->findInstance("Box2")->features;
    ASSERT_FALSE(features.empty());
    for (const auto& f : features) {
        EXPECT_FLOAT_EQ(f->material.material.Diffuse.r, 1.0f);
        EXPECT_FLOAT_EQ(f->material.material.Diffuse.g, 0.0f);
    }
    // Exactly one colour notification, naming the part and the packed colour.
    ASSERT_EQ(recorder->colours.size(), 1u);
    EXPECT_EQ(recorder->colours[0], std::make_pair(std::string("Box2"), std::uint32_t(0xFF0000)));

    // A cancelled dialog changes nothing and tells nobody.
    choose("Box2", CInspectionTools::kCommandColour);
    EXPECT_EQ(site.colourDialogs.size(), 2u);
    // The second dialog opens at the colour chosen the first time, not at the part's original
    // colour.
    EXPECT_EQ(site.colourDialogs[1], 0xFF0000u) << "the dialog does not start from the colour";
    EXPECT_DOUBLE_EQ(diffuse("Box2")[0], 1.0);
    EXPECT_EQ(recorder->colours.size(), 1u);
}

TEST_F(PartsTest, OverTheBackgroundTheNewCommandsDoNothing) {
    site.colourAnswers = {0x00FF00};
    // An empty selection stands for the background. The commands are sent through onCommand
    // directly, bypassing the menu.
    tools().setTreeSelection("");
    for (int command : {CInspectionTools::kCommandIsolate, CInspectionTools::kCommandColour})
        control->onCommand(command);
    // Colour must not even open the dialog when nothing is selected.
    EXPECT_TRUE(site.colourDialogs.empty());
    for (const char* id : {"Box", "Box2", "Box3"})
        EXPECT_TRUE(shownIn("View1", id)) << id;
    EXPECT_TRUE(recorder->visible.empty());
}

TEST_F(PartsTest, PropertiesGiveNamePartSizeInTheModelsUnitTrianglesAndState) {
    // Returns a falsy value for an unknown name; see the last check.
    auto p = tools().properties("Box");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "Box");
    EXPECT_EQ(p->part, "part 1");  // the stream's name of the part it places
    EXPECT_EQ(p->unit, "mm");
    // The sizes are full extents, so the half sizes {1, 2, 3} doubled.
    EXPECT_DOUBLE_EQ(p->size[0], 2);
    EXPECT_DOUBLE_EQ(p->size[1], 4);
    EXPECT_DOUBLE_EQ(p->size[2], 6);
    EXPECT_EQ(p->triangles, 24);  // six faces, both windings
    EXPECT_FALSE(p->hidden);
    EXPECT_FALSE(p->transparent);

    EXPECT_EQ(tools().properties("Box2")->part, "part 2");
    choose("Box2", 342);
    site.advance(200);
    // After command 342 the properties report the part as hidden.
    EXPECT_TRUE(tools().properties("Box2")->hidden);
    choose("Box3", 345);
    site.advance(200);
    EXPECT_TRUE(tools().properties("Box3")->transparent);
    EXPECT_FALSE(tools().properties("Box3")->hidden);

    // An unknown id yields no properties.
    EXPECT_FALSE(tools().properties("no such part"));
}

TEST(PropertyRows, SizeAndStateReadAsTheUserExpects) {
    struct Case {
        const char* name;
        // The fields are name, part, size, unit, triangles, hidden and transparent, in that order.
        ComponentProperties p;
        const char* size;
        const char* state;
    } cases[] = {
        {"whole millimetres",
         {"Box", "3", {100, 100, 100}, "mm", 12, false, false},
         "100 mm x 100 mm x 100 mm",
         "Shown"},
        {"fractions",
         {"Pin", "4", {12.5, 0.25, 0.004}, "in", 8, false, true},
         "12.5 in x 0.25 in x 0 in",
         "Transparent"},
        {"no unit", {"Plate", "5", {220, 140, 6}, "", 8, true, false}, "220 x 140 x 6", "Hidden"},
    };
    for (const Case& c : cases) {
        // propertyRows gives five rows: name, part, size, triangle count and state. Each size
        // value carries the unit, or none when the unit is empty. 0.004 reads as 0, while 12.5 and
        // 0.25 keep their digits. The state reads Hidden, Transparent or Shown by the flags.
        const auto rows = propertyRows(c.p);
        ASSERT_EQ(rows.size(), 5u) << c.name;
        EXPECT_EQ(rows[0], std::make_pair(std::string("Name"), c.p.name)) << c.name;
        EXPECT_EQ(rows[1], std::make_pair(std::string("Part"), c.p.part)) << c.name;
        EXPECT_EQ(rows[2].second, c.size) << c.name;
        EXPECT_EQ(rows[3].second, std::to_string(c.p.triangles)) << c.name;
        EXPECT_EQ(rows[4].second, c.state) << c.name;
    }
}

TEST_F(PartsTest, FindingFiltersTheTreeAndAnswersTheComponentsInItsOrder) {
    TreeModel& model = control->treeView()->model();
    const std::vector<TreeItem> before = model.visibleItems();
    // Matching ignores case, so "BOX2" finds Box2 and nothing else.
    EXPECT_EQ(tools().findInTree("BOX2"), std::vector<std::string>{"Box2"});
    std::vector<std::string> rows;
    for (TreeItem item : model.visibleItems())
        rows.push_back(model.text(item));
    // The match with its ancestors, opened down to it, and nothing else.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows.back(), "Box2");
    // Box is neither a match for "BOX2" nor an ancestor of Box2, so it is filtered out.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "Box"), 0);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "View1"), 0);

    // All three contain "box", and they are returned in tree order.
    EXPECT_EQ(tools().findInTree("box"), (std::vector<std::string>{"Box", "Box2", "Box3"}));
    EXPECT_TRUE(tools().findInTree("gear").empty());
    // With no match the filter leaves no rows at all.
    EXPECT_TRUE(model.visibleItems().empty());
    // Without a text the tree is as it was.
    EXPECT_TRUE(tools().findInTree("").empty());
    // Clearing the filter must restore exactly the rows that were visible before.
    EXPECT_EQ(model.visibleItems(), before);
}

}  // namespace
}  // namespace Nimbrel::test
