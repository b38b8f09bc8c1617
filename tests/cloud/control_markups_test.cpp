// Markups over a real control against the reference service: the view a
// markup was written in comes back when it is opened, and the picture sent
// with it is stored by the service.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "cloud/control_markup_host.h"
#include "control/mouse_button_logic.h"
#include "control/hv_viewport.h"
#include "control/inspection_tools.h"
#include "control/transparent_tree_view.h"
#include "engine/engine_document.h"
#include "engine/halvorn_view.h"
#include "engine/scene.h"
#include "model/client_document.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/control/control_fixture.h"

// Last: it defines TRUE and FALSE as macros.
#include <jpeglib.h>

namespace korvala::test {
namespace {

using namespace cloud;
using Nimbrel::CViewport;
using Nimbrel::HeadlessSite;
using platform::S_OK;

// SetUp signs the markups in as this account and shares the owner's model with it.
constexpr const char* kEmail = "writer@example.com";
// The service keeps numbers as written with six decimals.
constexpr double kStoredPrecision = 2e-6;

// Runs a headless control with a model loaded, then builds the markup host, tree and Markups over
// a service process, taking the scene's first instance as the component the tests hide or make
// transparent.
class ControlMarkupsTest : public Nimbrel::test::ControlTest {
protected:
    // The 800 x 600 default is what write's point (460, 180) and the label's corner points rely
    // on.
    explicit ControlMarkupsTest(HeadlessSite::DeviceKind kind = HeadlessSite::DeviceKind::Recording,
                                int width = 800, int height = 600)
        : ControlTest(kind, width, height) {}

public:
    using ControlTest::control;

    // The order matters: the control must run before its scene and tree are read, the model must
    // be stored and shared before the host takes its id, and Markups comes last over the host, the
    // tree and a connection signed in as kEmail.
    void SetUp() override {
        run();
        ASSERT_FALSE(control->engine()->scene()->instances.empty());
        // The first key of instances names the component.
        component = control->engine()->scene()->instances.begin()->first;
        ASSERT_NE(control->tools().component(component), nullptr);
        ASSERT_NE(control->treeView(), nullptr);
        host = std::make_unique<ControlMarkupHost>(*control);
        host->setEmail(kEmail);
        // The writer reviews the owner's model, shared with it.
        const long long model = storeModel(service, "stream");
        ASSERT_EQ(service.share(ServiceProcess::kOwner, model, kEmail).status, 200);
        host->setModelId(model);
        tree = std::make_unique<ControlMarkupTree>(*control->treeView());
        markups = std::make_unique<Markups>(connectionTo(service, &messages, kEmail), *host, *tree,
                                            broadcast);
    }

    CViewport& viewport() { return *control->currentViewport(); }
    Nimbrel::CInspectionTools& tools() { return control->tools(); }

    // Hides or shows the component as the tree's Hidden command does.
    void toggleHidden() {
        tools().setTreeSelection(component);
        control->onCommand(342);
        tools().finishAtOnce();
    }
    // Visibility is kept per view slot, so the viewport's view is activated first and its slot
    // indexes shownInSlot; 0 there means hidden.
    bool hiddenInEngine() {
        control->client()->activateView(viewport().name.c_str());
        const int slot = control->engine()->currentView()->slot();
        return control->engine()->scene()->findInstance(component)->shownInSlot[std::size_t(
                   slot)] == 0;
    }

    // At (460, 180) of the 800 x 600 view: from its centre (400, 300) by
    // (0.1, -0.2) of its shorter side.
    long long write(const std::string& text) {
        host->setPlacing(true);
        markups->beginMarkup(host->placing(), 0.1, -0.2);
        markups->setLabelText(text);
        EXPECT_TRUE(markups->submitMarkup())
            << (messages.texts.empty() ? "" : messages.texts.front());
        // The newest markup is the largest id; 0 remains when nothing is stored, which callers
        // catch with ASSERT_GT(id, 0).
        long long newest = 0;
        for (const auto& [id, entry] : markups->markups())
            newest = std::max(newest, id);
        return newest;
    }

    // Members are destroyed in reverse order, so markups goes before the tree, host, broadcast and
    // messages it was built on, and the service process outlives them all.
    ServiceProcess service;
    CollectedMessages messages;
    NoCoViewingBroadcast broadcast;
    std::string component;
    std::unique_ptr<ControlMarkupHost> host;
    std::unique_ptr<ControlMarkupTree> tree;
    std::unique_ptr<Markups> markups;
};

// Every view quantity a markup keeps, read from the control.
struct ViewField {
    // Pairs a field's name with a reader that takes its value from the fixture's control as a
    // double.
    const char* name;
    std::function<double(ControlMarkupsTest&)> read;
};

// The camera a markup is written in: a turned and moved model-view matrix,
// its own backup, walk matrix, axis and angles.
struct WrittenCamera {
    // Every default differs from resetCamera's home state, so a field that is not restored shows
    // up as a mismatch.
    float modelView[16];
    float backup[16];
    float walk[16];
    float walkPitch = 0.35f;
    float up[3] = {0, 0.6f, 0.8f};
    float angle1 = 0.25f, angle2 = -1.5f;
    double pivot[3] = {0.25, -0.5, 0.75};
    double zoom = 2.5;

    // turned is in column order: a turn by 0.5 radians about the y axis, with translation (0.5,
    // -0.25, -8) in elements 12 to 14. The backup is that matrix halved; the walk matrix has 1 on
    // its diagonal (i % 5 == 0 for 0, 5, 10, 15) and 0.125 * i elsewhere, e.g. 0.25 at index 2.
    WrittenCamera() {
        const float c = std::cos(0.5f), s = std::sin(0.5f);
        const float turned[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0.5f, -0.25f, -8.0f, 1};
        for (int i = 0; i < 16; ++i) {
            modelView[i] = turned[i];
            backup[i] = turned[i] * 0.5f;
            walk[i] = (i % 5 == 0) ? 1.0f : 0.125f * float(i);
        }
    }
    // Writes straight into the viewport's fields, without the control's setters.
    void apply(CViewport& v) const {
        std::copy(modelView, modelView + 16, v.modelView);
        std::copy(backup, backup + 16, v.modelViewBackup);
        std::copy(walk, walk + 16, v.walkMatrix);
        v.walkPitch = walkPitch;
        std::copy(up, up + 3, v.up);
        v.fixedAxisAngle1 = angle1;
        v.fixedAxisAngle2 = angle2;
        std::copy(pivot, pivot + 3, v.pivot);
        v.zoom = zoom;
    }
};

// The home state the view is changed back to before the markup is opened.
void resetCamera(CViewport& v) {
    // Identity matrices, upright axis, zero angles and pivot and zoom 1: each differs from a
    // WrittenCamera value.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::copy(identity, identity + 16, v.modelView);
    std::copy(identity, identity + 16, v.modelViewBackup);
    std::copy(identity, identity + 16, v.walkMatrix);
    v.walkPitch = 0;
    v.up[0] = 0, v.up[1] = 1, v.up[2] = 0;
    v.fixedAxisAngle1 = v.fixedAxisAngle2 = 0;
    v.pivot[0] = v.pivot[1] = v.pivot[2] = 0;
    v.zoom = 1;
}

// Sets every stored field away from home, writes a markup, puts every field back home, then opens
// the markup and reads each field again through the control.
TEST_F(ControlMarkupsTest, OpeningAMarkupRestoresEveryViewField) {
    const WrittenCamera camera;
    camera.apply(viewport());
    ASSERT_EQ(control->setDisplayType(1), S_OK);
    ASSERT_EQ(control->setProjectionMode(1), S_OK);
    toggleHidden();
    ASSERT_TRUE(hiddenInEngine());
    ASSERT_EQ(control->enableSectionView(), S_OK);
    tools().section().selectedPlane = 3;
    tools().section().planeSelected = true;
    tools().section().offsets = {0.5f, -0.25f, 0.125f};
    tools().applyPlane();

    // The trailing line feed is not stored, so the label later shows "restore me".
    const long long id = write("restore me\n");
    ASSERT_GT(id, 0);

    // The view changed back.
    resetCamera(viewport());
    ASSERT_EQ(control->setDisplayType(0), S_OK);
    ASSERT_EQ(control->setProjectionMode(0), S_OK);
    toggleHidden();
    ASSERT_FALSE(hiddenInEngine());
    ASSERT_EQ(control->disableSectionView(), S_OK);
    control->onCommand(340);  // reset the planes
    ASSERT_EQ(tools().section().selectedPlane, 0);

    // The sink collects codes only from here on, so the section's code 20 checked below comes from
    // opening the markup.
    std::vector<long> notified;
    control->setNotificationSink(
        [&](const Nimbrel::ControlNotification& n) { notified.push_back(n.code); });
    ShownMarkupLabel shown;
    ASSERT_TRUE(host->placing());
    ASSERT_TRUE(openMarkupInControl(*markups, *host, *control, id, &shown));
    // Opening a markup ends placing a new one.
    EXPECT_FALSE(host->placing());

    // expected and fields are parallel lists: entry i of one names what entry i of the other
    // reads, which the size check below guards.
    std::vector<std::pair<std::string, double>> expected = {
        {"display type", 1},
        {"projection mode", 1},
        {"zoom", camera.zoom},
        {"walk angle", camera.walkPitch},
        {"fixed axis angle 1", camera.angle1},
        {"fixed axis angle 2", camera.angle2},
        {"component hidden", 1},
        {"section on", 1},
        {"section plane", 3},
        {"plane selected", 1},
    };
    std::vector<ViewField> fields = {
        {"display type",
         [](ControlMarkupsTest& t) {
             long v = -1;
             t.control->getDisplayType(&v);
             return double(v);
         }},
        {"projection mode",
         [](ControlMarkupsTest& t) {
             long v = -1;
             t.control->getProjectionMode(&v);
             return double(v);
         }},
        {"zoom", [](ControlMarkupsTest& t) { return t.viewport().zoom; }},
        {"walk angle", [](ControlMarkupsTest& t) { return double(t.viewport().walkPitch); }},
        {"fixed axis angle 1",
         [](ControlMarkupsTest& t) { return double(t.viewport().fixedAxisAngle1); }},
        {"fixed axis angle 2",
         [](ControlMarkupsTest& t) { return double(t.viewport().fixedAxisAngle2); }},
        {"component hidden", [](ControlMarkupsTest& t) { return double(t.hiddenInEngine()); }},
        {"section on", [](ControlMarkupsTest& t) { return double(t.tools().section().on); }},
        {"section plane",
         [](ControlMarkupsTest& t) { return double(t.tools().section().selectedPlane); }},
        {"plane selected",
         [](ControlMarkupsTest& t) { return double(t.tools().section().planeSelected); }},
    };
    // The per-element readers capture i by value, so each lambda reads its own element after the
    // loop has ended.
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        expected.push_back({"pivot " + n, camera.pivot[i]});
        fields.push_back({"pivot", [i](ControlMarkupsTest& t) { return t.viewport().pivot[i]; }});
        expected.push_back({"fixed axis " + n, camera.up[i]});
        fields.push_back(
            {"fixed axis", [i](ControlMarkupsTest& t) { return double(t.viewport().up[i]); }});
        const float offsets[3] = {0.5f, -0.25f, 0.125f};
        expected.push_back({"plane offset " + n, offsets[i]});
        fields.push_back({"plane offset", [i](ControlMarkupsTest& t) {
                              return double(t.tools().section().offsets[std::size_t(i)]);
                          }});
    }
    for (int i = 0; i < 16; ++i) {
        const std::string n = std::to_string(i);
        expected.push_back({"model-view " + n, camera.modelView[i]});
        fields.push_back({"model-view", [i](ControlMarkupsTest& t) {
                              return double(t.viewport().modelView[i]);
                          }});
        expected.push_back({"view backup " + n, camera.backup[i]});
        fields.push_back({"view backup", [i](ControlMarkupsTest& t) {
                              return double(t.viewport().modelViewBackup[i]);
                          }});
        expected.push_back({"walk matrix " + n, camera.walk[i]});
        fields.push_back({"walk matrix", [i](ControlMarkupsTest& t) {
                              return double(t.viewport().walkMatrix[i]);
                          }});
    }
    ASSERT_EQ(expected.size(), fields.size());
    // The service keeps six decimals, so values come back within about 5e-7: cos(0.5) = 0.87758256
    // returns as 0.877583, and 2e-6 leaves room for float rounding on top.
    for (std::size_t i = 0; i < fields.size(); ++i)
        EXPECT_NEAR(fields[i].read(*this), expected[i].second, kStoredPrecision)
            << expected[i].first;

    // The component hidden in the view is hidden in the control's list too.
    EXPECT_EQ(tools().component(component)->h0, 0.0);
    // The section came back on: the host hears it.
    EXPECT_NE(std::find(notified.begin(), notified.end(), 20L), notified.end());
    // The label shows the text under the writer's name.
    EXPECT_EQ(shown.annotationId, id);
    EXPECT_EQ(shown.markup.line.text, "restore me");
    EXPECT_EQ(shown.markup.line.header.rfind(kEmail, 0), 0u) << shown.markup.line.header;
    EXPECT_EQ(shown.markup.x, 460);
    EXPECT_EQ(shown.markup.y, 180);
    EXPECT_TRUE(messages.texts.empty());
}

// A markup written with the section off turns the section off when opened: the host hears code 19,
// never 20, and no plane stays selected.
TEST_F(ControlMarkupsTest, AMarkupWithoutTheSectionLeavesTheSectionOff) {
    ASSERT_FALSE(tools().section().on);
    const long long id = write("no section\n");
    ASSERT_GT(id, 0);
    EXPECT_FALSE(markups->markups().at(id).record.sectionToolOn);

    std::vector<long> notified;
    control->setNotificationSink(
        [&](const Nimbrel::ControlNotification& n) { notified.push_back(n.code); });
    ASSERT_TRUE(openMarkupInControl(*markups, *host, *control, id));
    EXPECT_FALSE(tools().section().on);
    EXPECT_FALSE(tools().section().planeSelected);
    EXPECT_EQ(std::find(notified.begin(), notified.end(), 20L), notified.end());
    EXPECT_NE(std::find(notified.begin(), notified.end(), 19L), notified.end());
}

// With the section already on, opening keeps it on and replaces plane 5 and zero offsets by the
// markup's plane 2 and offsets (0.75, 0, -0.5).
TEST_F(ControlMarkupsTest, ASectionAlreadyOnTakesTheMarkupsPlane) {
    ASSERT_EQ(control->enableSectionView(), S_OK);
    tools().section().selectedPlane = 2;
    tools().section().planeSelected = true;
    tools().section().offsets = {0.75f, 0, -0.5f};
    const long long id = write("plane two\n");
    ASSERT_GT(id, 0);
    EXPECT_TRUE(markups->markups().at(id).record.sectionToolOn);

    tools().section().selectedPlane = 5;
    tools().section().offsets = {0, 0, 0};
    ASSERT_TRUE(openMarkupInControl(*markups, *host, *control, id));
    EXPECT_TRUE(tools().section().on);
    EXPECT_EQ(tools().section().selectedPlane, 2);
    EXPECT_NEAR(tools().section().offsets[0], 0.75f, kStoredPrecision);
    EXPECT_NEAR(tools().section().offsets[2], -0.5f, kStoredPrecision);
}

// Command 345 toggles transparency of the selected component: the first run sets h0 to 0.5 and the
// record lists it as transparent, not hidden; the second gives h0 its h1 value back, and opening
// the markup sets 0.5 again.
TEST_F(ControlMarkupsTest, ATransparentComponentComesBackAtHalfOpacity) {
    tools().setTreeSelection(component);
    control->onCommand(345);
    tools().finishAtOnce();
    ASSERT_EQ(tools().component(component)->h0, 0.5);
    const long long id = write("see through\n");
    ASSERT_GT(id, 0);
    EXPECT_EQ(markups->markups().at(id).record.transparentComponents,
              std::vector<std::string>{component});
    EXPECT_TRUE(markups->markups().at(id).record.hiddenComponents.empty());

    control->onCommand(345);
    tools().finishAtOnce();
    ASSERT_EQ(tools().component(component)->h0, tools().component(component)->h1);
    ASSERT_TRUE(openMarkupInControl(*markups, *host, *control, id));
    EXPECT_EQ(tools().component(component)->h0, 0.5);
    // The engine was told too.
    EXPECT_EQ(control->client()->syncObject()->pending.material[10], 0.5);
    EXPECT_FALSE(hiddenInEngine());
}

// Each case sets a mode, a display type of mode + 1 and the host's turntable flag, writes, moves
// away and opens. A turntable markup stores 4 whatever the mode and restores the control to mode 0
// while the host hears code 7 with 4; without turntable, mode 1 is stored and restored as 1.
TEST_F(ControlMarkupsTest, ProjectionModesAreStoredAndRestored) {
    struct Case {
        long mode;
        bool turntable;
        int stored;
        long restored;
    };
    // The host hears the modes the markup brings (the turntable as 4, so
    // that it gives the control its turntable keys).
    std::vector<std::pair<long, long>> notified;
    control->setNotificationSink([&](const Nimbrel::ControlNotification& n) {
        notified.push_back({n.code, n.a});
    });
    // The values heard with one code, in order; a one-element list shows the code was sent once.
    auto heard = [&](long code) {
        std::vector<long> values;
        for (const auto& [c, x] : notified)
            if (c == code)
                values.push_back(x);
        return values;
    };
    for (const Case c : {Case{1, false, 1, 1}, Case{0, true, 4, 0}, Case{1, true, 4, 0}}) {
        ASSERT_EQ(control->setProjectionMode(c.mode), S_OK);
        ASSERT_EQ(control->setDisplayType(c.mode + 1), S_OK);
        host->setTurntable(c.turntable);
        const long long id = write("mode\n");
        ASSERT_GT(id, 0);
        EXPECT_EQ(markups->markups().at(id).record.projectionMode, c.stored) << c.mode;
        // The other mode and display type 0 make any restored value visible.
        ASSERT_EQ(control->setProjectionMode(c.mode == 0 ? 1 : 0), S_OK);
        ASSERT_EQ(control->setDisplayType(0), S_OK);
        // Cleared so heard counts only what opening the markup sends.
        notified.clear();
        ASSERT_TRUE(openMarkupInControl(*markups, *host, *control, id));
        long now = -1;
        control->getProjectionMode(&now);
        EXPECT_EQ(now, c.restored) << c.mode << " turntable " << c.turntable;
        EXPECT_EQ(heard(7), std::vector<long>{c.stored}) << c.mode;
        EXPECT_EQ(heard(6), std::vector<long>{c.mode + 1}) << c.mode;
    }
}

// Submitting closes the label, so the markup is opened again before each reply. Replies then stand
// in a column kReplyRightOffset left of the view's right edge, the first at kReplyTop and each
// next one kReplySpacing lower.
TEST_F(ControlMarkupsTest, AnOpenedMarkupShowsItsRepliesStackedAtTheRight) {
    const long long id = write("question\n");
    ASSERT_GT(id, 0);
    for (const char* text : {"first answer\n", "second answer\n"}) {
        ASSERT_TRUE(openMarkupInControl(*markups, *host, *control, id));
        ASSERT_TRUE(markups->beginReply());
        ASSERT_TRUE(markups->setLabelText(text));
        ASSERT_TRUE(markups->submitMarkup()) << text;
    }
    ShownMarkupLabel shown;
    ASSERT_TRUE(openMarkupInControl(*markups, *host, *control, id, &shown));
    EXPECT_EQ(shown.markup.line.text, "question");
    ASSERT_EQ(shown.replies.size(), 2u);
    EXPECT_EQ(shown.replies[0].line.text, "first answer");
    EXPECT_EQ(shown.replies[1].line.text, "second answer");
    EXPECT_EQ(shown.replies[0].x, 800 - kReplyRightOffset);
    EXPECT_EQ(shown.replies[0].y, kReplyTop);
    EXPECT_EQ(shown.replies[1].y, kReplyTop + kReplySpacing);
}

// An id the markups do not hold opens nothing and leaves the camera as it was.
TEST_F(ControlMarkupsTest, UnknownMarkupOpensNothing) {
    const double zoom = viewport().zoom;
    EXPECT_FALSE(openMarkupInControl(*markups, *host, *control, 987654));
    EXPECT_EQ(viewport().zoom, zoom);
}

// Each entry reads the email, a colon and the quoted text; "second markup text" is cut to its
// first 15 characters plus "...". A new markup's image is kStatusImageBase + kStatusNew.
TEST_F(ControlMarkupsTest, TheMarkupsBranchListsTheWrittenMarkupsInTheControlsTree) {
    write("first\n");
    write("second markup text\n");
    const auto& model = control->treeView()->model();
    const auto root = model.findChild(Nimbrel::kNoTreeItem, kMarkupsRoot);
    ASSERT_NE(root, Nimbrel::kNoTreeItem);
    ASSERT_EQ(model.children(root).size(), 2u);
    EXPECT_EQ(model.text(model.children(root)[0]).rfind(std::string(kEmail) + ": \"first", 0), 0u)
        << model.text(model.children(root)[0]);
    EXPECT_NE(model.text(model.children(root)[1]).find("\"second markup t...\""), std::string::npos)
        << model.text(model.children(root)[1]);
    EXPECT_EQ(model.image(model.children(root)[0]), kStatusImageBase + kStatusNew);

    // Reloading rebuilds the branch instead of adding to it.
    markups->updateAnnotationsInTree();
    EXPECT_EQ(model.children(root).size(), 2u);
}

// The tool's code 1 opens a new label while placing is on, 0 submits the open label, 3 closes it
// and keeps placing, and 2 closes it and ends placing; 0x10001 acts as 1. The stored text loses
// its trailing line feed.
TEST_F(ControlMarkupsTest, TheViewportsCommentToolDrivesTheLabel) {
    installCommentTool(*control, *markups, *host);
    const auto handle = control->viewportInterface(viewport());
    host->setPlacing(true);
    // Only the low 16 bits are the code.
    EXPECT_EQ(handle->enableCommentTool(0x10001, "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), S_OK);
    ASSERT_TRUE(markups->openLabel());
    EXPECT_TRUE(markups->openLabel()->isNew());
    ASSERT_TRUE(markups->setLabelText("scripted\n"));
    EXPECT_EQ(handle->enableCommentTool(0, ""), S_OK);
    EXPECT_FALSE(markups->openLabel());
    ASSERT_EQ(markups->markups().size(), 1u);
    EXPECT_EQ(markups->markups().begin()->second.record.text, "scripted");

    EXPECT_EQ(handle->enableCommentTool(1, ""), S_OK);
    ASSERT_TRUE(markups->openLabel());
    EXPECT_EQ(handle->enableCommentTool(3, ""), S_OK);
    EXPECT_FALSE(markups->openLabel());
    EXPECT_TRUE(host->placing());

    EXPECT_EQ(handle->enableCommentTool(1, ""), S_OK);
    EXPECT_EQ(handle->enableCommentTool(2, ""), S_OK);
    EXPECT_FALSE(markups->openLabel());
    EXPECT_FALSE(host->placing());
    // Without placing nothing opens.
    EXPECT_EQ(handle->enableCommentTool(1, ""), S_OK);
    EXPECT_FALSE(markups->openLabel());
    EXPECT_EQ(markups->markups().size(), 1u);
    // The tool refers to markups and host, which are destroyed before the base's control, so it is
    // removed while both still exist.
    control->setCommentTool({});
}

// Worked numbers for a 1000-wide view with six replies: height 600 leaves (600 - 249) / 93 = 3, so
// replies 3 to 5 show and firstReply is 3; height 300 gives 51 / 93 = 0, raised to 1, so only
// reply 5 shows. Replies sit 542 left of the right edge, the first at y 129 unless height - 85 is
// less, e.g. 15 at height 100.
TEST(ControlMarkupLabel, RepliesThatDoNotFitScrollSoTheLastOnesShow) {
    MarkupLabel label;
    label.x = 0.5;
    label.y = 0.25;
    for (int i = 0; i < 6; ++i)
        label.replies.push_back({"h", "reply " + std::to_string(i)});
    struct Case {
        int height;
        std::size_t first;
    };
    // Room for (height - 129 - 120) / 93 replies, at least one.
    for (const Case c : {Case{1000, 0}, Case{600, 3}, Case{300, 5}, Case{100, 5}}) {
        const ShownMarkupLabel shown = placeLabel(label, 1000, c.height);
        EXPECT_EQ(shown.firstReply, c.first) << c.height;
        ASSERT_EQ(shown.replies.size(), 6 - c.first) << c.height;
        EXPECT_EQ(shown.replies.back().line.text, "reply 5");
        EXPECT_EQ(shown.replies.front().x, 1000 - 542);
        // A view too low for the column moves its one reply up into it.
        EXPECT_EQ(shown.replies.front().y, std::min(129, c.height - 85));
        if (shown.replies.size() > 1) {
            EXPECT_EQ(shown.replies[1].y, 129 + 93);
        }
    }
}

// The press at (250, 420) is remembered and code 1 places the label there: u = (250 - 400) / 600 =
// -0.25 and v = (420 - 300) / 600 = 0.2. The service stores them times 100000, as -25000 and
// 20000, and reopening maps them back to (250, 420).
TEST_F(ControlMarkupsTest, ANewLabelStartsWhereTheViewportWasPressedAndComesBackThere) {
    installCommentTool(*control, *markups, *host);
    const auto handle = control->viewportInterface(viewport());
    // The press that places it (a left click selects, which is harmless).
    control->onButtonDown(Nimbrel::kKeyLeft, Nimbrel::kKeyLeft, 250, 420);
    control->onButtonUp(Nimbrel::kKeyLeft, 0, 250, 420);
    host->setPlacing(true);
    ASSERT_EQ(handle->enableCommentTool(1, ""), S_OK);
    // The control draws it there, normalised from the centre (400, 300) by
    // the shorter side 600.
    ASSERT_TRUE(control->markupLabel());
    EXPECT_DOUBLE_EQ(control->markupLabel()->u, -0.25);
    EXPECT_DOUBLE_EQ(control->markupLabel()->v, 0.2);
    EXPECT_EQ(control->markupLabel()->annotationId, 0);
    ASSERT_TRUE(markups->setLabelText("here\n"));
    EXPECT_EQ(control->markupLabel()->markup.text, "here\n");
    // Code 0 submits the label and takes away both the label and its overlay.
    ASSERT_EQ(handle->enableCommentTool(0, ""), S_OK);
    EXPECT_FALSE(control->markupLabel());
    EXPECT_FALSE(control->overlays().markupLabel());  // no leader either

    const ServiceRecords stored =
        service.invoke("getAnnotations", "ModelID=" + std::to_string(host->modelId()));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].at("LabelX"), "-25000");
    EXPECT_EQ(stored[0].at("LabelY"), "20000");
    ShownMarkupLabel shown;
    ASSERT_TRUE(
        openMarkupInControl(*markups, *host, *control, markups->markups().begin()->first, &shown));
    EXPECT_EQ(shown.markup.x, 250);
    EXPECT_EQ(shown.markup.y, 420);
    control->setCommentTool({});
}

// placed opens a label with code 1, reads its spot and closes it with code 2; code 2 ends placing,
// so each call turns placing on again, and {-9, -9} marks that no label opened. The click at (700,
// 150) gives ((700 - 400) / 600, (150 - 300) / 600) = (0.5, -0.25).
TEST_F(ControlMarkupsTest, ANewLabelGoesWhereTheSceneWasLastClicked) {
    installCommentTool(*control, *markups, *host);
    const auto handle = control->viewportInterface(viewport());
    // A press and a release at one point with no move between them.
    auto click = [&](int button, int x, int y) {
        control->onButtonDown(button, button, x, y);
        control->onButtonUp(button, 0, x, y);
    };
    auto placed = [&]() -> std::array<double, 2> {
        host->setPlacing(true);
        EXPECT_EQ(handle->enableCommentTool(1, ""), S_OK);
        if (!control->markupLabel())
            return {-9, -9};
        const std::array<double, 2> at{control->markupLabel()->u, control->markupLabel()->v};
        EXPECT_EQ(handle->enableCommentTool(2, ""), S_OK);
        return at;
    };
    // Before any click: the view's centre.
    EXPECT_EQ(placed(), (std::array<double, 2>{0, 0}));
    click(Nimbrel::kKeyLeft, 250, 420);
    // From the centre (400, 300) by the shorter side 600.
    const std::array<double, 2> clicked{-0.25, 0.2};
    EXPECT_EQ(placed(), clicked);
    // What follows is no click on the scene: a drag, a right click for the
    // menu, a click on the tree's first row.
    control->onButtonDown(Nimbrel::kKeyLeft, Nimbrel::kKeyLeft, 500, 300);
    control->onMouseMove(Nimbrel::kKeyLeft, 540, 330);
    control->onButtonUp(Nimbrel::kKeyLeft, 0, 540, 330);
    EXPECT_EQ(placed(), clicked) << "after a drag";
    click(Nimbrel::kKeyRight, 600, 200);
    EXPECT_EQ(placed(), clicked) << "after a right click";
    // rowsRect gives the tree's rows in client pixels, so the click below lands on the first row
    // and not on the scene.
    const std::optional<Nimbrel::TreeRect> rows = control->treeView()->rowsRect();
    ASSERT_TRUE(rows);
    click(Nimbrel::kKeyLeft, rows->left + 60, rows->top + 15);
    EXPECT_EQ(placed(), clicked) << "after a click on the tree";
    // The next click on the scene moves it.
    click(Nimbrel::kKeyLeft, 700, 150);
    EXPECT_EQ(placed(), (std::array<double, 2>{0.5, -0.25}));
    control->setCommentTool({});
}

// A co-viewing state that only reports the session's mode.
struct SessionMode final : Nimbrel::ICoViewingViewport {
    // mode starts idle; the menu tests raise it to have deletion refused.
    int connectionMode() const override { return mode; }
    int mode = kConnectionModeIdle;
};

// The markup menu of the control, answered by the headless site, acting on
// the markups stored by the service.
class ControlMarkupMenuTest : public ControlMarkupsTest {
protected:
    // Returns early after a fatal failure in the base SetUp, whose pointers may then be empty;
    // otherwise it adds the markup commands, the orbit keys and the session whose mode a test can
    // change.
    void SetUp() override {
        ControlMarkupsTest::SetUp();
        if (HasFatalFailure())
            return;
        commands = std::make_unique<ControlMarkupCommands>(*control, *markups);
        control->installMouseButtonLogic(Nimbrel::makeOrbitMouseButtonLogic());
        // As the application leaves a viewport outside a session.
        viewport().coViewing = session;
    }
    // commands goes before the fixture's markups and control that it works on.
    void TearDown() override { commands.reset(); }

    // Opens markup id and draws it, so that its label takes clicks.
    void open(long long id) {
        ASSERT_TRUE(openMarkupInControl(*markups, *host, *control, id));
        // The redraw lays the label out, so markupAt can hit its box.
        control->redraw().request();
        ASSERT_TRUE(control->markupAt(470, 200)) << "the label's box is at (460, 180)";
    }
    // A right click at (x, y) whose menu is answered with command.
    void choose(int x, int y, int command) {
        // The answer is queued before the right click that shows the menu; the menu must hold
        // exactly three items, the third with the statuses as its submenu.
        site.menusShown.clear();
        site.menuAnswers = {command};
        control->onButtonDown(Nimbrel::kKeyRight, Nimbrel::kKeyRight, x, y);
        control->onButtonUp(Nimbrel::kKeyRight, 0, x, y);
        ASSERT_EQ(site.menusShown.size(), 1u);
        ASSERT_EQ(site.menusShown[0].size(), 3u);
        EXPECT_EQ(site.menusShown[0][0].text, "Open Markup");
        EXPECT_EQ(site.menusShown[0][1].text, "Delete Markup");
    }
    // The status the menu showed checked.
    int checkedStatus() const {
        // The index of the checked entry in the third item's submenu, or -1 when none is checked.
        const auto& statuses = site.menusShown.at(0).at(2).submenu;
        for (std::size_t i = 0; i < statuses.size(); ++i) {
            if (statuses[i].checked)
                return int(i);
        }
        return -1;
    }
    ServiceRecords stored() {
        return service.invoke("getAnnotations", "ModelID=" + std::to_string(host->modelId()));
    }
    // "(none)" marks an id the service no longer returns.
    std::string storedStatus(long long id) {
        for (const ServiceRecord& r : stored()) {
            if (r.at("AnnotationID") == std::to_string(id))
                return r.at("Status");
        }
        return "(none)";
    }
    const Nimbrel::TreeModel& treeModel() { return control->treeView()->model(); }
    // An empty list when the tree has no Markups branch.
    std::vector<Nimbrel::TreeItem> entries() {
        const auto root = treeModel().findChild(Nimbrel::kNoTreeItem, kMarkupsRoot);
        return root == Nimbrel::kNoTreeItem ? std::vector<Nimbrel::TreeItem>{}
                                            : treeModel().children(root);
    }

    std::unique_ptr<ControlMarkupCommands> commands;
    // Shared with the viewport's coViewing, so setting mode here changes what the control sees.
    std::shared_ptr<SessionMode> session = std::make_shared<SessionMode>();
};

// Commands 379, 380 and 381 set status 0, 1 and 2. The menu shows the previous status checked, the
// service stores the new one and the tree image is 8 + status; after the loop the stored 2 reads
// back as image 10.
TEST_F(ControlMarkupMenuTest, EachStatusChosenOnTheLabelIsStoredAndShownInTheTree) {
    const long long id = write("rate me\n");
    ASSERT_GT(id, 0);
    open(id);
    struct Case {
        int command;
        int status;
    };
    int before = 0;
    for (const Case c : {Case{380, 1}, Case{381, 2}, Case{379, 0}, Case{381, 2}}) {
        choose(470, 200, c.command);
        EXPECT_EQ(checkedStatus(), before) << c.command;
        EXPECT_EQ(storedStatus(id), std::to_string(c.status)) << c.command;
        ASSERT_EQ(entries().size(), 1u);
        EXPECT_EQ(treeModel().image(entries()[0]), 8 + c.status) << c.command;
        EXPECT_EQ(markups->markupStatus(id), c.status);
        before = c.status;
    }
    // A reload reads the stored status back.
    markups->updateAnnotationsInTree();
    EXPECT_EQ(treeModel().image(entries()[0]), 10);
    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front();
}

// Command 369 deletes after answer 6 to the question; deleting the open markup also closes its
// label and overlay, while the other markup stays stored and listed.
TEST_F(ControlMarkupMenuTest, DeletingFromTheLabelRemovesTheMarkupAndClosesTheLabel) {
    const long long keep = write("keep\n");
    const long long gone = write("remove\n");
    ASSERT_GT(keep, 0);
    ASSERT_GT(gone, 0);
    open(gone);
    site.messageBoxAnswers = {6};
    choose(470, 200, 369);
    const ServiceRecords left = stored();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].at("AnnotationID"), std::to_string(keep));
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_NE(treeModel().text(entries()[0]).find("\"keep"), std::string::npos);
    EXPECT_FALSE(markups->openLabel());
    EXPECT_FALSE(control->markupLabel());
    EXPECT_FALSE(control->overlays().markupLabel());
    // The next frame draws no label, so the point is the scene's again.
    control->redraw().request();
    EXPECT_FALSE(control->markupAt(470, 200));
    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front();
}

// Answers 7 and 2 leave the markup stored, listed and its label open; only 6 removes it. The
// question names the markup by its tree entry text.
TEST_F(ControlMarkupMenuTest, DeletionAsksFirstAndOnlyYesRemovesTheMarkup) {
    const long long id = write("maybe remove\n");
    ASSERT_GT(id, 0);
    open(id);
    // Named as its tree entry names it.
    ASSERT_EQ(entries().size(), 1u);
    const std::string name = treeModel().text(entries()[0]);
    ASSERT_NE(name.find("\"maybe remove"), std::string::npos) << name;
    struct Case {
        int answer;  // IDNO, IDCANCEL, IDYES
        bool removed;
    };
    for (const Case c : {Case{7, false}, Case{2, false}, Case{6, true}}) {
        site.messageBoxes.clear();
        site.messageBoxAnswers = {c.answer};
        choose(470, 200, 369);
        ASSERT_EQ(site.messageBoxes.size(), 1u) << c.answer;
        EXPECT_EQ(site.messageBoxes[0], "Delete the markup " + name + "?") << c.answer;
        EXPECT_EQ(stored().size(), c.removed ? 0u : 1u) << c.answer;
        EXPECT_EQ(entries().size(), c.removed ? 0u : 1u) << c.answer;
        // The label stays open until the markup is really gone.
        EXPECT_EQ(control->markupLabel().has_value(), !c.removed) << c.answer;
    }
    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front();
}

// In each non-idle mode tried, the refusal comes through the collected message box with caption
// Korvala, the site's question box is never shown, and markup, entry and label all remain.
TEST_F(ControlMarkupMenuTest, DeletionIsRefusedOutsideIdleWithTheSessionMessage) {
    const long long id = write("in a session\n");
    ASSERT_GT(id, 0);
    open(id);
    for (const int mode : {1, 2, 3, 5, 7}) {
        session->mode = mode;
        messages.texts.clear();
        messages.captions.clear();
        choose(470, 200, 369);
        ASSERT_EQ(messages.texts.size(), 1u) << mode;
        EXPECT_EQ(messages.texts[0],
                  "Annotations cannot be removed during the co-viewing session.\nPlease remove "
                  "comments after the session is terminated.");
        EXPECT_EQ(messages.captions[0], "Korvala");
        EXPECT_TRUE(site.messageBoxes.empty()) << "asked about a deletion that cannot be";
        EXPECT_EQ(stored().size(), 1u) << mode;
        EXPECT_EQ(entries().size(), 1u) << mode;
        // The label stays open with the markup.
        ASSERT_TRUE(control->markupLabel()) << mode;
        EXPECT_EQ(control->markupLabel()->annotationId, id);
    }
}

// The press point is five pixels into the second entry's label at its row's middle; the menu acts
// on that entry's markup, not the open label's, showing status 0 checked, and after 381 its image
// is 10 while the first stays 8.
TEST_F(ControlMarkupMenuTest, ARightClickOnATreeEntryActsOnThatEntrysMarkup) {
    const long long first = write("first\n");
    const long long second = write("second\n");
    ASSERT_GT(second, first);
    open(first);
    // The tree shows the "Markups" branch opened up.
    Nimbrel::CTransparentTreeView& tree = *control->treeView();
    ASSERT_EQ(entries().size(), 2u);
    const Nimbrel::TreeItem entry = entries()[1];
    tree.model().ensureVisible(entry);
    tree.refresh();
    Nimbrel::TreeRect row;
    ASSERT_TRUE(tree.model().itemRect(entry, row));
    const int x = tree.area().left + tree.model().labelLeft(entry) + 5;
    const int y = tree.area().top + (row.top + row.bottom) / 2;

    choose(x, y, 381);
    EXPECT_EQ(checkedStatus(), 0);
    EXPECT_EQ(storedStatus(second), "2");
    EXPECT_EQ(storedStatus(first), "0");
    EXPECT_EQ(tree.model().image(entries()[1]), 10);
    EXPECT_EQ(tree.model().image(entries()[0]), 8);
    // The open label is left as it was.
    ASSERT_TRUE(control->markupLabel());
    EXPECT_EQ(control->markupLabel()->annotationId, first);

    site.messageBoxAnswers = {6};
    choose(x, y, 369);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].at("AnnotationID"), std::to_string(first));
    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front();
}

// Writing a markup's text in the control: command 368 makes the open label
// writable, the keys and characters typed go into it, and the label's
// corner buttons send it to the service or throw it away.
class ControlMarkupWritingTest : public ControlMarkupsTest {
protected:
    // Keeps the orbit logic so the current keys can be compared with it by address; the commands
    // get the host, the comment tool is installed, and the sink counts code-5 notifications, the
    // bool adding 0 or 1.
    void SetUp() override {
        ControlMarkupsTest::SetUp();
        if (HasFatalFailure())
            return;
        orbit = Nimbrel::makeOrbitMouseButtonLogic();
        control->installMouseButtonLogic(orbit);
        commands = std::make_unique<ControlMarkupCommands>(*control, *markups, host.get());
        installCommentTool(*control, *markups, *host);
        control->setNotificationSink(
            [this](const Nimbrel::ControlNotification& n) { writingAnnounced += n.code == 5; });
    }
    // The comment tool and the commands are removed before the fixture's markups and host they
    // refer to.
    void TearDown() override {
        control->setCommentTool({});
        commands.reset();
    }

    // Add Markup: a new label where the viewport was last pressed.
    void place() {
        // Code 1 opens a label only while placing is on.
        host->setPlacing(true);
        ASSERT_EQ(control->viewportInterface(viewport())->enableCommentTool(1, ""), S_OK);
        ASSERT_TRUE(control->markupLabel());
    }
    void click(int x, int y) {
        control->onButtonDown(Nimbrel::kKeyLeft, Nimbrel::kKeyLeft, x, y);
        control->onButtonUp(Nimbrel::kKeyLeft, 0, x, y);
    }
    // Compares by address: the control must hold that very logic object, not an equal one.
    bool keysAre(const Nimbrel::MouseButtonLogic& keys) {
        return &control->currentMouseButtonLogic() == &keys;
    }
    Nimbrel::ControlMouseButtonLogics& builtIn() { return control->builtInMouseButtonLogics(); }
    ServiceRecords stored() {
        return service.invoke("getAnnotations", "ModelID=" + std::to_string(host->modelId()));
    }

    // In the 800 pixels wide control: a submit and a cancel corner point.
    static constexpr int kSubmitX = 700, kSubmitY = 10;
    static constexpr int kCancelX = 795, kCancelY = 10;

    std::shared_ptr<Nimbrel::CHV_MouseButtonLogic> orbit;
    std::unique_ptr<ControlMarkupCommands> commands;
    // Host notification 5: writing a markup's text started.
    int writingAnnounced = 0;
};

// While writing, the control switches to the empty keys and announces code 5 once; submitting
// restores the orbit keys. Trace: Enter adds a line feed; the two Backspaces remove "x" and then
// "本", whole although it is three UTF-8 bytes; tab and 0x7f are dropped, leaving "語".
TEST_F(ControlMarkupWritingTest, TypedTextIsStoredAsWrittenWhenTheSubmitCornerIsClicked) {
    place();
    EXPECT_TRUE(keysAre(builtIn().annotation));
    control->onCommand(368);
    EXPECT_TRUE(control->markupWriting());
    EXPECT_TRUE(keysAre(builtIn().empty));
    EXPECT_EQ(writingAnnounced, 1);

    // Characters that a request body must escape, and more than ASCII; a
    // Backspace takes back a whole character, control characters in the
    // text are the keys' and are dropped.
    control->onText("Tom & Jerry: a=b+c%20");
    control->onKeyDown(0x0D);
    control->onKeyUp(0x0D);
    control->onText("Grüße, 日本x");
    control->onKeyDown(0x08);
    control->onKeyDown(0x08);
    control->onText("\t語\x7f");
    control->onKeyDown(0x0D);
    control->onText("ё");
    const std::string typed = "Tom & Jerry: a=b+c%20\nGrüße, 日語\nё";
    EXPECT_EQ(control->markupWritingText(), typed);
    // The control shows the label with the text.
    ASSERT_TRUE(control->markupLabel());
    EXPECT_EQ(control->markupLabel()->markup.text, typed);

    click(kSubmitX, kSubmitY);
    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front();
    EXPECT_FALSE(control->markupLabel());
    EXPECT_FALSE(control->markupWriting());
    EXPECT_FALSE(host->placing());
    EXPECT_TRUE(keysAre(*orbit));
    const ServiceRecords records = stored();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("Text"), typed);
    ASSERT_EQ(markups->markups().size(), 1u);
    EXPECT_EQ(markups->markups().begin()->second.record.text, typed);
}

// Cancelling after typing stores nothing, closes label and writing, ends placing and gives the
// orbit keys back.
TEST_F(ControlMarkupWritingTest, TheCancelCornerDiscardsTheTypedMarkup) {
    place();
    control->onCommand(368);
    control->onText("never sent");
    click(kCancelX, kCancelY);
    EXPECT_FALSE(markups->openLabel());
    EXPECT_FALSE(control->markupLabel());
    EXPECT_FALSE(control->markupWriting());
    EXPECT_FALSE(host->placing());
    EXPECT_TRUE(keysAre(*orbit));
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(markups->markups().empty());
}

// onText answers false when no label is being written, and the text is not taken.
TEST_F(ControlMarkupWritingTest, WithoutAnOpenLabelCommand368DoesNothing) {
    control->onCommand(368);
    EXPECT_FALSE(control->markupWriting());
    EXPECT_TRUE(keysAre(*orbit));
    EXPECT_EQ(writingAnnounced, 0);
    EXPECT_FALSE(control->onText("lost"));
    // Nor after a label was closed again.
    place();
    markups->closeMarkup();
    control->onCommand(368);
    EXPECT_FALSE(control->markupWriting());
    EXPECT_TRUE(keysAre(*orbit));
    EXPECT_EQ(writingAnnounced, 0);
}

// The press at (100, 500) ends writing but keeps the label with its annotation keys, so further
// text is refused; command 368 goes on from "kept" and the submit stores "kept on".
TEST_F(ControlMarkupWritingTest, APressOffTheLabelEndsTheWritingAndTheLabelKeepsItsText) {
    place();
    control->onCommand(368);
    control->onText("kept");
    // Far from the label and the corner: a click that the placed label's
    // keys do nothing with.
    click(100, 500);
    EXPECT_FALSE(control->markupWriting());
    EXPECT_TRUE(keysAre(builtIn().annotation));
    EXPECT_FALSE(control->onText(" and more"));
    EXPECT_EQ(markups->openLabel()->markup.text, "kept");
    // Writing again goes on from the text the label holds.
    control->onCommand(368);
    control->onText(" on");
    click(kSubmitX, kSubmitY);
    const ServiceRecords records = stored();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("Text"), "kept on");
}

// Command 368 on a stored markup's label adds a reply instead of editing the markup. Escape (0x1B)
// ends writing but leaves the reply in the label for submitMarkup to send, after which the label
// closes.
TEST_F(ControlMarkupWritingTest, WritingInAStoredMarkupsLabelWritesAReplyUnderIt) {
    const long long id = write("question");
    ASSERT_GT(id, 0);
    ASSERT_TRUE(openMarkupInControl(*markups, *host, *control, id));
    // A browsed label's keys send its clicks to the corner buttons.
    EXPECT_TRUE(keysAre(builtIn().annotation));
    control->onCommand(368);
    ASSERT_TRUE(control->markupWriting());
    control->onText("answer & more");
    ASSERT_TRUE(control->markupLabel());
    ASSERT_EQ(control->markupLabel()->replies.size(), 1u);
    EXPECT_EQ(control->markupLabel()->replies.back().text, "answer & more");
    EXPECT_EQ(control->markupLabel()->markup.text, "question");
    control->onKeyDown(0x1B);
    EXPECT_FALSE(control->markupWriting());
    EXPECT_TRUE(keysAre(builtIn().annotation));
    ASSERT_TRUE(markups->submitMarkup());
    ASSERT_EQ(markups->markups().at(id).replies.size(), 1u);
    EXPECT_EQ(markups->markups().at(id).replies[0].text, "answer & more");
    // The label closed with the reply sent: the host's keys are back.
    EXPECT_TRUE(keysAre(*orbit));
}

// The middle of markup id's entry in the feature tree, in client pixels.
std::pair<int, int> treeEntryPoint(Nimbrel::CNimbrelCtl& control, const Markups& markups,
                                   long long id) {
    // The entry is scrolled into view and the tree refreshed before itemRect reads the row; the
    // point is five pixels into the label at the row's vertical middle, moved into client pixels
    // by the tree's area.
    Nimbrel::CTransparentTreeView& tree = *control.treeView();
    const auto entry = Nimbrel::TreeItem(markups.markups().at(id).item);
    tree.model().ensureVisible(entry);
    tree.refresh();
    Nimbrel::TreeRect row;
    EXPECT_TRUE(tree.model().itemRect(entry, row));
    return {tree.area().left + tree.model().labelLeft(entry) + 5,
            tree.area().top + (row.top + row.bottom) / 2};
}

// How a user opens a stored markup from its entry in the tree.
enum class OpenGesture { Click, DoubleClick, Menu };

// Each gesture on a markup's entry opens it with the camera it was written in and switches to the
// annotation keys; the second camera differs in zoom and pivot, so opening the other markup
// changes the view.
TEST_F(ControlMarkupWritingTest, AMarkupsTreeEntryOpensItsViewAndLabel) {
    // Two markups written in two views; the camera then goes home.
    WrittenCamera first;
    first.apply(viewport());
    const long long firstId = write("first view");
    WrittenCamera second;
    second.zoom = 0.75;
    second.pivot[0] = -3;
    second.apply(viewport());
    const long long secondId = write("second view");
    ASSERT_GT(firstId, 0);
    ASSERT_GT(secondId, firstId);
    resetCamera(viewport());

    struct Case {
        const char* name;
        OpenGesture gesture;
        long long id;
        const WrittenCamera* camera;
    };
    // Each case opens while the previous one's label is still open.
    const Case cases[] = {
        {"click", OpenGesture::Click, firstId, &first},
        {"double-click", OpenGesture::DoubleClick, secondId, &second},
        {"Open Markup", OpenGesture::Menu, firstId, &first},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.gesture == OpenGesture::Menu)
            resetCamera(viewport());
        const auto [x, y] = treeEntryPoint(*control, *markups, c.id);
        switch (c.gesture) {
            case OpenGesture::Click:
                click(x, y);
                break;
            case OpenGesture::DoubleClick:
                // As the window delivers it: the second press comes as the
                // double-click.
                click(x, y);
                control->onDoubleClick(Nimbrel::kKeyLeft, Nimbrel::kKeyLeft, x, y);
                control->onButtonUp(Nimbrel::kKeyLeft, 0, x, y);
                break;
            case OpenGesture::Menu:
                // 370 answers the menu with its first item, checked below to be Open Markup.
                site.menuAnswers = {370};
                site.menusShown.clear();
                control->onButtonDown(Nimbrel::kKeyRight, Nimbrel::kKeyRight, x, y);
                control->onButtonUp(Nimbrel::kKeyRight, 0, x, y);
                ASSERT_EQ(site.menusShown.size(), 1u);
                EXPECT_EQ(site.menusShown[0].at(0).text, "Open Markup");
                break;
        }
        ASSERT_TRUE(control->markupLabel());
        EXPECT_EQ(control->markupLabel()->annotationId, c.id);
        EXPECT_NEAR(viewport().zoom, c.camera->zoom, kStoredPrecision);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(viewport().modelView[i], c.camera->modelView[i], kStoredPrecision) << i;
        // A double-click on the entry keeps the markup's rotation centre.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(viewport().pivot[i], c.camera->pivot[i], kStoredPrecision) << i;
        EXPECT_TRUE(keysAre(builtIn().annotation));
    }
    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front();
}

// A press on the open label starts a reply as command 368 does and announces code 5; a second
// press goes on with the same reply. The reply is stored as a record with nonzero SubAnnotation
// under the markup's AnnotationID, and the later cancel leaves the two records as they are.
TEST_F(ControlMarkupWritingTest, AReplyIsWrittenInTheOpenLabelAndSentByItsCorner) {
    const long long id = write("question");
    ASSERT_GT(id, 0);
    ASSERT_TRUE(openMarkupInControl(*markups, *host, *control, id));
    control->redraw().request();
    ASSERT_TRUE(control->markupAt(470, 200)) << "the label's box is at (460, 180)";

    // A press on the label starts the reply; the keys go into it.
    click(470, 200);
    ASSERT_TRUE(control->markupWriting());
    EXPECT_EQ(writingAnnounced, 1);
    control->onText("answered");
    ASSERT_EQ(control->markupLabel()->replies.size(), 1u);
    EXPECT_EQ(control->markupLabel()->replies[0].text, "answered");
    // Pressing on the label again goes on writing.
    click(480, 210);
    control->onText(" twice");

    click(kSubmitX, kSubmitY);
    EXPECT_FALSE(control->markupLabel());
    EXPECT_FALSE(control->markupWriting());
    EXPECT_TRUE(keysAre(*orbit));
    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front();
    // Stored under the markup, and listed there after a reload.
    int replies = 0;
    for (const ServiceRecord& r : stored()) {
        if (r.at("SubAnnotation") != "0") {
            ++replies;
            EXPECT_EQ(r.at("AnnotationID"), std::to_string(id));
            EXPECT_EQ(r.at("Text"), "answered twice");
        }
    }
    EXPECT_EQ(replies, 1);
    markups->updateAnnotationsInTree();
    ASSERT_EQ(markups->markups().at(id).replies.size(), 1u);
    ShownMarkupLabel shown;
    ASSERT_TRUE(openMarkupInControl(*markups, *host, *control, id, &shown));
    ASSERT_EQ(shown.replies.size(), 1u);
    EXPECT_EQ(shown.replies[0].line.text, "answered twice");

    // The cancel corner closes a browsed label and sends nothing.
    control->redraw().request();
    click(470, 200);
    control->onText("never sent");
    click(kCancelX, kCancelY);
    EXPECT_FALSE(control->markupLabel());
    EXPECT_EQ(stored().size(), 2u);
}

// drag answers whether the model-view matrix changed. The press that ends writing and a drag with
// the label open leave the view as it was; only after closeMarkup does the orbit logic turn it.
TEST_F(ControlMarkupWritingTest, APressOffTheLabelWhileWritingDoesNotTurnTheView) {
    const long long id = write("question");
    ASSERT_GT(id, 0);
    ASSERT_TRUE(openMarkupInControl(*markups, *host, *control, id));
    control->redraw().request();
    auto drag = [&] {
        std::vector<float> before(viewport().modelView, viewport().modelView + 16);
        control->onButtonDown(Nimbrel::kKeyLeft, Nimbrel::kKeyLeft, 100, 500);
        control->onMouseMove(Nimbrel::kKeyLeft, 140, 520);
        control->onMouseMove(Nimbrel::kKeyLeft, 180, 540);
        control->onButtonUp(Nimbrel::kKeyLeft, 0, 180, 540);
        return before != std::vector<float>(viewport().modelView, viewport().modelView + 16);
    };
    control->onCommand(368);
    ASSERT_TRUE(control->markupWriting());
    EXPECT_FALSE(drag()) << "the drag that ended the writing turned the view";
    EXPECT_FALSE(control->markupWriting());
    EXPECT_FALSE(drag()) << "a drag while the label is open turned the view";
    // With the label closed the same drag turns it.
    markups->closeMarkup();
    EXPECT_TRUE(drag());
}

// The final Enter is not stored, so records hold the text as typed. The tree entry keeps the
// 15-character text whole, cuts "Check gear meshes" to its first 15 characters plus "...", and
// shows a line feed as a space.
TEST_F(ControlMarkupWritingTest, AOneLineMarkupIsStoredWithoutALineFeed) {
    struct Case {
        std::string typed;
        std::string entry;  // between the quotes of the tree entry
    };
    const Case cases[] = {
        {"Check gear mesh", "Check gear mesh"},
        {"Check gear meshes", "Check gear mesh..."},
        {"two\nlines", "two lines"},
    };
    for (const Case& c : cases) {
        place();
        control->onCommand(368);
        // Each line feed goes in as an Enter key and every other character as text.
        for (const char ch : c.typed) {
            if (ch == '\n')
                control->onKeyDown(0x0D);
            else
                control->onText(std::string(1, ch));
        }
        // Enter after the last line, as a user ends a line.
        control->onKeyDown(0x0D);
        click(kSubmitX, kSubmitY);
        ASSERT_FALSE(control->markupLabel()) << c.typed;
    }
    const auto& model = control->treeView()->model();
    const auto root = model.findChild(Nimbrel::kNoTreeItem, kMarkupsRoot);
    const auto entries = model.children(root);
    ASSERT_EQ(entries.size(), std::size(cases));
    const ServiceRecords records = stored();
    ASSERT_EQ(records.size(), std::size(cases));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(cases[i].typed);
        EXPECT_EQ(records[i].at("Text"), cases[i].typed);
        const std::string text = model.text(entries[i]);
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        EXPECT_NE(text.find("\"" + cases[i].entry + "\" at "), std::string::npos) << text;
    }
}

// A stored view whose numbers a camera cannot take (the service keeps
// numbers too large for the viewer's floats, and a missing scale reads as 0).
TEST_F(ControlMarkupsTest, AStoredViewWithNumbersTheCameraCannotTakeIsRefused) {
    struct Case {
        const char* field;
        std::string value;
    };
    // The values exceed float's largest, about 3.4e38, or give a zero or empty scale. They go to
    // the service directly through addAnnotation; opening still succeeds and shows the label, but
    // the camera keeps every value exactly and one message tells why.
    const std::string huge = "1e39,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1";
    const Case cases[] = {
        {"ModelViewMatrix", huge},
        {"WalkMatrix", huge},
        {"ViewMatrixBackup", "1,0,0,0,0,1,0,0,0,0,1,0,0,0,-1e40,1"},
        {"WalkAngle", "1e39"},
        {"FixedAxisAngle1", "-1e39"},
        {"Scale", "0"},
        {"Scale", ""},
    };
    const WrittenCamera camera;
    camera.apply(viewport());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.value);
        std::vector<std::pair<std::string, std::string>> fields = {
            {"ModelID", std::to_string(host->modelId())},
            {"Email", kEmail},
            {"Text", "odd numbers"},
            {"Type", "1"},
            {"Scale", "2"},
        };
        // Scale is replaced in place so the record holds a single Scale; any other field is added.
        if (std::string(c.field) == "Scale")
            fields.back().second = c.value;
        else
            fields.push_back({c.field, c.value});
        const ServiceRecords added = service.invoke("addAnnotation", body(fields));
        ASSERT_EQ(added.size(), 1u);
        const long long id = std::stoll(added[0].at("AnnotationID"));
        // The records came from the service directly, so the markups load them before opening.
        markups->updateAnnotationsInTree();
        messages.texts.clear();

        ASSERT_TRUE(openMarkupInControl(*markups, *host, *control, id));
        // The camera is as it was; the user is told why; the label shows.
        EXPECT_EQ(viewport().zoom, camera.zoom);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(viewport().modelView[i], camera.modelView[i]) << i;
        EXPECT_EQ(viewport().walkPitch, camera.walkPitch);
        EXPECT_EQ(viewport().fixedAxisAngle1, camera.angle1);
        ASSERT_EQ(messages.texts.size(), 1u);
        EXPECT_NE(messages.texts[0].find("cannot be restored"), std::string::npos)
            << messages.texts[0];
        EXPECT_EQ(messages.captions[0], "Korvala");
        ASSERT_TRUE(control->markupLabel());
        EXPECT_EQ(control->markupLabel()->annotationId, id);
        EXPECT_EQ(control->markupLabel()->markup.text, "odd numbers");
    }
}

// Decodes a JPEG's size; 0 x 0 when it is not one.
std::pair<int, int> jpegSize(const std::string& bytes) {
    // Only the header is read, which is enough for width and height; input of two bytes or less
    // never reaches jpeg_read_header.
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    std::pair<int, int> size{0, 0};
    if (bytes.size() > 2 && jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK)
        size = {int(info.image_width), int(info.image_height)};
    jpeg_destroy_decompress(&info);
    return size;
}

// Posted messages act only when site.pump() delivers them. Show and hide carry a markup id and a
// hide for another id leaves the label open; refresh reloads the list, end-placing clears placing,
// and after removeMarkupMessages a show has no effect.
TEST_F(ControlMarkupsTest, CoViewersMessagesOpenCloseAndReloadTheMarkups) {
    installMarkupMessages(*control, *markups, *host);
    const long long first = write("first");
    markups->closeMarkup();
    auto post = [&](unsigned message, long long id) {
        control->postMessage(message, std::make_unique<Nimbrel::PostedMarkupId>(id));
        site.pump();
    };

    post(Nimbrel::kMsgShowMarkupLabel, first);
    ASSERT_TRUE(markups->openLabel());
    EXPECT_EQ(markups->openLabel()->annotationId, first);
    // Closing another markup's label leaves this one open.
    post(Nimbrel::kMsgHideMarkupLabel, first + 1);
    EXPECT_TRUE(markups->openLabel());
    post(Nimbrel::kMsgHideMarkupLabel, first);
    EXPECT_FALSE(markups->openLabel());
    // An identifier the service does not know opens nothing.
    post(Nimbrel::kMsgShowMarkupLabel, first + 1000);
    EXPECT_FALSE(markups->openLabel());

    // Another participant's markup appears on the reload.
    NoCoViewingBroadcast quiet;
    // other has a quiet broadcast, so markups learns of its markup only through the posted
    // refresh.
    Markups other(connectionTo(service, &messages, kEmail), *host, *tree, quiet);
    host->setPlacing(true);
    other.beginMarkup(true, 0.5, 0.5);
    other.setLabelText("second");
    ASSERT_TRUE(other.submitMarkup());
    EXPECT_EQ(markups->markups().size(), 1u);
    post(Nimbrel::kMsgRefreshMarkups, 0);
    EXPECT_EQ(markups->markups().size(), 2u);

    // A session's change ends markup placing.
    host->setPlacing(true);
    post(Nimbrel::kMsgEndMarkupPlacing, 0);
    EXPECT_FALSE(host->placing());

    removeMarkupMessages(*control);
    post(Nimbrel::kMsgShowMarkupLabel, first);
    EXPECT_FALSE(markups->openLabel());
}

// Another participant's change reloads the markups while this one writes: a
// new markup's text and a reply's text stay in the open label, and the
// other's markup is listed.
TEST_F(ControlMarkupsTest, AReloadWhileWritingKeepsTheLabelAndItsText) {
    // Each round ends with submitMarkup, so the next starts with no label open; listed + 1 shows
    // the reload brought the other's markup while the open text survived.
    installMarkupMessages(*control, *markups, *host);
    const long long first = write("first");
    NoCoViewingBroadcast quiet;
    Markups other(connectionTo(service, &messages, kEmail), *host, *tree, quiet);
    for (const bool reply : {false, true}) {
        SCOPED_TRACE(reply ? "a reply" : "a new markup");
        if (reply) {
            ASSERT_TRUE(markups->openMarkup(first));
            ASSERT_TRUE(markups->beginReply());
        } else {
            host->setPlacing(true);
            markups->beginMarkup(host->placing(), 0.3, 0.1);
        }
        ASSERT_TRUE(markups->setLabelText("half a thought"));
        const std::size_t listed = markups->markups().size();

        host->setPlacing(true);
        other.beginMarkup(true, 0.5, 0.5);
        other.setLabelText("meanwhile");
        ASSERT_TRUE(other.submitMarkup());
        control->postMessage(Nimbrel::kMsgRefreshMarkups,
                             std::make_unique<Nimbrel::PostedMarkupId>(0));
        site.pump();

        EXPECT_EQ(markups->markups().size(), listed + 1) << "the other's markup is not listed";
        const auto& label = markups->openLabel();
        ASSERT_TRUE(label) << "the reload closed the label being written";
        const std::string& text = reply ? label->replies.back().text : label->markup.text;
        EXPECT_EQ(text, "half a thought");
        ASSERT_TRUE(markups->submitMarkup());
        EXPECT_FALSE(markups->openLabel());
    }
    removeMarkupMessages(*control);
}

// A new label and a reply name the signed-in account, as the stored markup
// will; with nobody signed in, the system's user.
TEST_F(ControlMarkupsTest, ALabelBeingWrittenNamesTheSignedInAccount) {
    // The header starts with the account and a line feed; with the email emptied it starts with
    // the site's user name, and the email is set back at the end.
    const long long first = write("first");
    ASSERT_TRUE(markups->openMarkup(first));
    ASSERT_TRUE(markups->beginReply());
    EXPECT_TRUE(markups->openLabel()->replies.back().header.starts_with(std::string(kEmail) + "\n"))
        << markups->openLabel()->replies.back().header;
    markups->closeMarkup();
    host->setPlacing(true);
    markups->beginMarkup(host->placing(), 0.2, 0.2);
    EXPECT_TRUE(markups->openLabel()->markup.header.starts_with(std::string(kEmail) + "\n"))
        << markups->openLabel()->markup.header;
    markups->closeMarkup();

    host->setEmail("");
    host->setPlacing(true);
    markups->beginMarkup(host->placing(), 0.2, 0.2);
    EXPECT_TRUE(markups->openLabel()->markup.header.starts_with(site.userName() + "\n"))
        << markups->openLabel()->markup.header;
    host->setEmail(kEmail);
}

// What the current viewport's co-viewing state hears of the markups.
struct HeardFromMarkups final : Nimbrel::ICoViewingViewport {
    // Each frame is kept as a word and an id, in the order sent.
    std::vector<std::string> heard;
    void sendCommentChanged() override { heard.push_back("changed"); }
    void sendShowCommentLabel(long long id) override {
        heard.push_back("show " + std::to_string(id));
    }
    void sendHideCommentLabel(long long id) override {
        heard.push_back("hide " + std::to_string(id));
    }
};

// ControlCoViewingBroadcast sends through the current viewport's coViewing: a submit is heard as
// one "changed"; with coViewing reset a submit still succeeds and nothing more is heard.
TEST_F(ControlMarkupsTest, TheMarkupsFramesGoThroughTheViewportsCoViewingState) {
    auto heard = std::make_shared<HeardFromMarkups>();
    viewport().coViewing = heard;
    ControlCoViewingBroadcast broadcast(*control);
    Markups shared(connectionTo(service, &messages, kEmail), *host, *tree, broadcast);
    host->setPlacing(true);
    shared.beginMarkup(true, 0.3, 0.4);
    shared.setLabelText("shared");
    ASSERT_TRUE(shared.submitMarkup());
    EXPECT_EQ(heard->heard, std::vector<std::string>{"changed"});
    viewport().coViewing.reset();
    // Without a co-viewing state nothing is sent, and nothing fails.
    shared.beginMarkup(true, 0.3, 0.4);
    shared.setLabelText("alone");
    EXPECT_TRUE(shared.submitMarkup());
    EXPECT_EQ(heard->heard.size(), 1u);
}

class ControlMarkupsGlTest : public ControlMarkupsTest {
protected:
    // An OpenGL device of 160 x 120, so the snapshot has that size.
    ControlMarkupsGlTest() : ControlMarkupsTest(HeadlessSite::DeviceKind::OpenGl, 160, 120) {}
};

// SnapshotURL starts with the service's base address, so the rest is the path to fetch, and the
// picture is a JPEG of the 160 x 120 view; uploadSnapshot sends another picture and answers a new
// address.
TEST_F(ControlMarkupsGlTest, TheSnapshotSentWithAMarkupIsAJpegTheServiceStores) {
    const long long id = write("with picture\n");
    ASSERT_GT(id, 0);
    const ServiceRecords stored =
        service.invoke("getAnnotations", "ModelID=" + std::to_string(host->modelId()));
    ASSERT_EQ(stored.size(), 1u);
    const std::string url = stored[0].at("SnapshotURL");
    ASSERT_EQ(url.rfind(service.baseUrl() + "/", 0), 0u) << url;
    const Reply picture = service.get(url.substr(service.baseUrl().size()));
    ASSERT_EQ(picture.status, 200);
    EXPECT_EQ(picture.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(jpegSize(picture.body), std::make_pair(160, 120));

    // Straight through the markups too: the answered address holds it.
    const std::string again = markups->uploadSnapshot();
    ASSERT_FALSE(again.empty());
    EXPECT_NE(again, url);
    EXPECT_EQ(jpegSize(service.get(again.substr(service.baseUrl().size())).body),
              std::make_pair(160, 120));
}

}  // namespace
}  // namespace korvala::test
