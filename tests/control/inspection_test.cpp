// The inspection tools on a control with a loaded box: host notifications,
// the fades (everywhere and in one viewport), finishing an animation at
// once, the context menus and the scripting objects.
#include <gtest/gtest.h>

#include <cmath>

#include "control/inspection_tools.h"
#include "control/scripting_objects.h"
#include "control_fixture.h"
#include "engine/engine_document.h"
#include "engine/halvorn_view.h"
#include "engine/scene.h"
#include "platform/com/error_info.h"
#include "rendering/style_data.h"

namespace Nimbrel::test {
namespace {

using korvala::platform::S_FALSE;
using korvala::platform::S_OK;

// The host's side: every event kept, the answer scripted.
class RecordingHost final : public IHV_Notification {
public:
    // One record per notify call, filled through the event's getters so the values outlive the
    // event object; the zero-initialised fields keep 0 or empty text for any getter that writes
    // nothing.
    struct Event {
        long code;
        std::string text;
        double x, y, z;
    };
    std::vector<Event> events;
    // Written into *reply on every notify, so a test can set it and check that control->notify
    // hands the host's reply back to its caller, as with 7 in the first test.
    long answer = 0;
    // Reads code, text and the three coordinates, records them in arrival order, then answers; the
    // getters' own results are ignored and the call always returns S_OK.
    HRESULT notify(IHV_NotificationEvent* event, long* reply) override {
        Event e{};
        event->get_Code(&e.code);
        event->get_Text(&e.text);
        event->get_X(&e.x);
        event->get_Y(&e.y);
        event->get_Z(&e.z);
        events.push_back(e);
        *reply = answer;
        return S_OK;
    }
    // The recorded codes in arrival order, so a test can compare the whole sequence with one
    // vector literal such as {16}.
    std::vector<long> codes() const {
        std::vector<long> out;
        for (const auto& e : events)
            out.push_back(e.code);
        return out;
    }
};

// A viewport's co-viewing state that keeps what the tools send.
class RecordingCoViewing final : public ICoViewingViewport {
public:
    // One pair per visibility report in arrival order; the fade tests expect the value 1000 when
    // the component ends hidden and 1100 when it is shown again.
    std::vector<std::pair<std::string, long>> visible;
    // One name per send call in order; the annotation call carries its flag in the name, so hiding
    // gives "annotations0" and showing gives "annotations1".
    std::vector<std::string> calls;
    void componentVisibilityChanged(const std::string& component, long value) override {
        visible.emplace_back(component, value);
    }
    void sendMeasurementEnable() override { calls.push_back("measurementEnable"); }
    void sendMeasurementDisable() override { calls.push_back("measurementDisable"); }
    void sendEnableSectionview() override { calls.push_back("enableSection"); }
    void sendDisableSectionview() override { calls.push_back("disableSection"); }
    void sendResetSectionview() override { calls.push_back("resetSection"); }
    void sendSectionAnnotations(int shown) override {
        calls.push_back("annotations" + std::to_string(shown));
    }
};

class InspectionTest : public ControlTest {
protected:
    // Runs the control through the fixture, takes the first instance of the scene as the component
    // under test and selects it in the tree, since the commands act on the tree selection and do
    // nothing without one.
    void SetUp() override {
        run();
        ASSERT_FALSE(engine().scene()->instances.empty());
        id = engine().scene()->instances.begin()->first;
        ASSERT_NE(tools().component(id), nullptr);
        tools().setTreeSelection(id);
    }
    korvala::engine::CHalvornDocument& engine() { return *control->engine(); }
    CInspectionTools& tools() { return control->tools(); }
    ComponentEntry& entry() { return *tools().component(id); }
    // The last opacity handed to the engine.
    double lastOpacity() { return control->client()->syncObject()->pending.material[10]; }
    // Activating the view by name also changes the control's current view, so each shownIn call
    // leaves that view active.
    int slotOf(const std::string& view) {
        control->client()->activateView(view.c_str());
        return engine().currentView()->slot();
    }
    bool shownIn(const std::string& view) {
        const int slot = slotOf(view);
        // A nonzero entry in the instance's per-slot table means the component is drawn in that
        // view's slot.
        return engine().scene()->findInstance(id)->shownInSlot[std::size_t(slot)] != 0;
    }
    // Twenty milliseconds matches the animation timer interval checked in the fade test, so each
    // tick fires exactly one fade step.
    void tick() { site.advance(20); }

    std::string id;
};

TEST_F(InspectionTest, TheHostHearsViewportsAndAnswersThroughItsNotificationObject) {
    auto host = std::make_shared<RecordingHost>();
    control->setNotification(host);
    // Creating the second viewport sends one event, code 4, whose text names the new view.
    ASSERT_EQ(control->createViewport(0, 0, 10, 10, nullptr), S_OK);
    ASSERT_EQ(host->events.size(), 1u);
    EXPECT_EQ(host->events[0].code, 4);
    EXPECT_EQ(host->events[0].text, "View2");
    host->answer = 7;
    // The host's answer comes back as the result of notify, and the coordinates arrive as the
    // event's x and y.
    EXPECT_EQ(control->notify(2, "x", 3, 4, 0), 7);
    EXPECT_EQ(host->events.back().x, 3);
    EXPECT_EQ(host->events.back().y, 4);
    // Without a sink nothing is sent and the answer is 0.
    control->setNotification(nullptr);
    EXPECT_FALSE(control->hasNotificationSink());
    EXPECT_EQ(control->notify(2, "x"), 0);
    // Two events in all: the viewport creation and the notify sent before the sink was removed.
    EXPECT_EQ(host->events.size(), 2u);
}

TEST_F(InspectionTest,
       AFadeOutFromHalfOpacityStepsDownAndEndsHiddenThenAFadeInReturnsToTheMaterial) {
    // The fade runs from h0, the current opacity, while h1 is the opacity a fade-in returns to.
    entry().h0 = 0.5;
    entry().h1 = 1.0;
    control->onCommand(342);
    ASSERT_TRUE(tools().animationRunning());
    EXPECT_TRUE(site.timerActive(kTimerAnimation));
    EXPECT_EQ(site.timerInterval(kTimerAnimation), 20u);
    // Ten steps of 0.05 from 0.5: step 1 gives 0.45 and step 9 gives 0.05, and through all nine
    // the component stays shown.
    for (int k = 1; k < 10; ++k) {
        tick();
        EXPECT_NEAR(lastOpacity(), 0.5 - 0.05 * k, 1e-9) << k;
        EXPECT_TRUE(shownIn("View1")) << k;
    }
    // The tenth step hides the component instead of setting opacity 0, stops the timer, resets the
    // counter and clears the viewport's animated components.
    tick();
    EXPECT_FALSE(tools().animationRunning());
    EXPECT_FALSE(site.timerActive(kTimerAnimation));
    EXPECT_EQ(tools().animationCounter(), 0);
    EXPECT_EQ(entry().h0, 0.0);
    EXPECT_FALSE(shownIn("View1"));
    EXPECT_TRUE(control->currentViewport()->animationComponents.empty());

    control->onCommand(342);  // checked now: fade in
    // Two hundred milliseconds is ten ticks, one whole fade, ending at h1.
    site.advance(200);
    EXPECT_FALSE(tools().animationRunning());
    EXPECT_EQ(entry().h0, 1.0);
    EXPECT_NEAR(lastOpacity(), 1.0, 1e-12);
    EXPECT_TRUE(shownIn("View1"));
}

TEST_F(InspectionTest, FadingAHiddenComponentToTransparentShowsItFirstAndEndsAtHalf) {
    control->onCommand(342);
    site.advance(200);
    ASSERT_FALSE(shownIn("View1"));
    // Command 345 on a hidden component shows it on the first step and then climbs to half
    // opacity; 20 plus 180 milliseconds again make the ten steps.
    control->onCommand(345);
    tick();
    EXPECT_TRUE(shownIn("View1"));
    site.advance(180);
    EXPECT_FALSE(tools().animationRunning());
    EXPECT_EQ(entry().h0, 0.5);
    EXPECT_NEAR(lastOpacity(), 0.5, 1e-12);
    // Transparent now: the same command fades back to opaque.
    control->onCommand(345);
    site.advance(200);
    EXPECT_EQ(entry().h0, entry().h1);
    EXPECT_NEAR(lastOpacity(), entry().h1, 1e-12);
}

TEST_F(InspectionTest, ForceHiddenInTheSecondViewportHidesTheComponentOnlyThere) {
    // With a second viewport the "Force ... in" submenus list both views, View1 first.
    ASSERT_EQ(control->createViewport(0, 0, 400, 300, nullptr), S_OK);
    const auto menu = tools().componentMenu();
    ASSERT_EQ(menu.size(), 10u);
    EXPECT_EQ(menu[6].text, "Force Hidden in...");
    ASSERT_EQ(menu[6].submenu.size(), 2u);
    EXPECT_EQ(menu[6].submenu[1].text, "View2");
    // In these asserts a command is a base plus the view's position counted from one: 10000 plus 2
    // hides in View2, and 20100 plus 1 forces opaque in View1.
    EXPECT_EQ(menu[6].submenu[1].command, 10002);
    EXPECT_EQ(menu[9].text, "Force Opaque in...");
    EXPECT_EQ(menu[9].submenu[0].command, 20101);

    // The queued answer is returned by the shown menu as the chosen command, which the tools then
    // carry out on View2 alone.
    site.menuAnswers.push_back(10002);
    EXPECT_EQ(tools().showComponentMenu(5, 5), 10002);
    ASSERT_EQ(tools().animatedViewports().size(), 1u);
    EXPECT_EQ(tools().animatedViewports()[0]->name, "View2");
    site.advance(200);
    EXPECT_FALSE(shownIn("View2"));
    EXPECT_TRUE(shownIn("View1"));
    // And back: Force Shown in View2.
    site.menuAnswers.push_back(10102);
    tools().showComponentMenu(5, 5);
    site.advance(200);
    EXPECT_TRUE(shownIn("View2"));
}

TEST_F(InspectionTest, OpeningTheComponentMenuFinishesARunningFadeWithItsFirstAndLastStep) {
    control->onCommand(342);
    site.advance(200);
    ASSERT_FALSE(shownIn("View1"));
    control->onCommand(345);  // to transparent; step 1 would show it
    ASSERT_TRUE(tools().animationRunning());
    // Opening the menu completes the running fade before it is shown: step 1 makes the hidden
    // component visible and the last step sets 0.5, so nothing is left for the timer.
    tools().showComponentMenu(1, 1);  // no command chosen
    EXPECT_FALSE(tools().animationRunning());
    EXPECT_FALSE(site.timerActive(kTimerAnimation));
    EXPECT_TRUE(shownIn("View1"));
    EXPECT_EQ(entry().h0, 0.5);
    EXPECT_NEAR(lastOpacity(), 0.5, 1e-12);
    // The menu showed the component as transparent, not hidden.
    ASSERT_FALSE(site.menusShown.empty());
    // Below its title, which names the component.
    EXPECT_TRUE(site.menusShown.back()[0].grayed);
    EXPECT_FALSE(site.menusShown.back()[1].checked);
    EXPECT_TRUE(site.menusShown.back()[2].checked);
}

TEST_F(InspectionTest, AFadeStartedWhileAnotherRunsEndsTheFirstAndRunsItself) {
    control->onCommand(342);
    tick();
    // Starting 345 first completes the running fade-out, so the component is hidden and the new
    // fade goes to transparent rather than back to opaque.
    control->onCommand(345);  // the fade-out is finished: hidden, so to transparent
    EXPECT_EQ(entry().h0, 0.0);
    ASSERT_TRUE(tools().animationRunning());
    site.advance(200);
    EXPECT_EQ(entry().h0, 0.5);
    EXPECT_TRUE(shownIn("View1"));
}

TEST_F(InspectionTest, CommandsWithoutATreeSelectionDoNothing) {
    // With an empty selection neither the fade command nor a viewport command starts an animation
    // or the timer.
    tools().setTreeSelection("");
    control->onCommand(342);
    control->onCommand(20001);
    EXPECT_FALSE(tools().animationRunning());
    EXPECT_FALSE(site.timerActive(kTimerAnimation));
}

TEST_F(InspectionTest, WritingMarkupTextIsAnnouncedOnlyWhileALabelIsOpen) {
    auto host = std::make_shared<RecordingHost>();
    control->setNotification(host);
    int begun = 0;
    bool open = false;
    // Both hooks are plain callbacks, so the test controls whether a label is open and counts how
    // often text entry begins.
    tools().markupLabelOpen = [&] { return open; };
    tools().beginMarkupText = [&] { ++begun; };
    // With no label open, command 368 sends nothing to the host.
    control->onCommand(368);
    EXPECT_TRUE(host->events.empty());
    open = true;
    control->onCommand(368);
    // With a label open the host hears code 5 once and text entry begins once.
    EXPECT_EQ(host->codes(), std::vector<long>{5});
    EXPECT_EQ(begun, 1);
    // The text is written with no mouse actions at all.
    EXPECT_EQ(&control->currentMouseButtonLogic(), &control->builtInMouseButtonLogics().empty);
}

TEST_F(InspectionTest, ClearingTheSelectionTellsTheHost) {
    auto host = std::make_shared<RecordingHost>();
    control->setNotification(host);
    tools().clearSelection();
    EXPECT_EQ(host->codes(), std::vector<long>{16});
}

TEST_F(InspectionTest, TheSectionMenuGreysByTheAnnotationsAndTheSelection) {
    struct Case {
        bool shown, selected;
        bool hideGreyed, showGreyed;
    };
    // Per the table, the hide item (339) is greyed unless annotations are shown and a plane is
    // selected, and the show item (341) is greyed whenever annotations are already shown.
    for (const Case& c : {Case{true, false, true, true}, Case{true, true, false, true},
                          Case{false, true, true, false}, Case{false, false, true, false}}) {
        tools().section().annotationsShown = c.shown;
        tools().section().planeSelected = c.selected;
        const auto menu = tools().sectionMenu();
        ASSERT_EQ(menu.size(), 3u);
        EXPECT_EQ(menu[0].command, 339);
        EXPECT_EQ(menu[0].grayed, c.hideGreyed) << c.shown << c.selected;
        EXPECT_EQ(menu[1].command, 341);
        EXPECT_EQ(menu[1].grayed, c.showGreyed) << c.shown << c.selected;
    }
}

TEST_F(InspectionTest, ResetAndPlaneVisibilityCommandsAreIgnoredWhileFailed) {
    tools().section().planeSelected = true;
    tools().section().selectedPlane = 3;
    // Once the control has failed, the reset command (340) leaves the selected plane and the hide
    // command (339) leaves the annotations as they were.
    control->fail("broken", "");
    control->onCommand(340);
    control->onCommand(339);
    EXPECT_EQ(tools().section().selectedPlane, 3);
    EXPECT_TRUE(tools().section().annotationsShown);
}

TEST_F(InspectionTest, FadesTellTheCoViewingStateWhenTheComponentGoesAndComesBack) {
    auto recorder = std::make_shared<RecordingCoViewing>();
    control->currentViewport()->coViewing = recorder;
    control->onCommand(342);
    site.advance(200);
    ASSERT_FALSE(recorder->visible.empty());
    // After a full fade-out the last report for the component is 1000.
    EXPECT_EQ(recorder->visible.back(), std::make_pair(id, 1000L));
    recorder->visible.clear();
    control->onCommand(342);
    tick();
    // Step 1 shows it at once, before its opacity climbs.
    ASSERT_GE(recorder->visible.size(), 2u);
    // The fade back reports 1100 on its first step, and once more when it ends, giving two such
    // reports in all.
    EXPECT_EQ(recorder->visible[0], std::make_pair(id, 1100L));
    site.advance(180);
    EXPECT_EQ(
        std::count(recorder->visible.begin(), recorder->visible.end(), std::make_pair(id, 1100L)),
        2);
}

TEST_F(InspectionTest, SectionAndMeasurementSwitchesAreSharedWithTheCoViewingState) {
    auto recorder = std::make_shared<RecordingCoViewing>();
    control->currentViewport()->coViewing = recorder;
    // The expected list pairs each switch with one call, in the order made: 339 sends
    // annotations0, 341 annotations1 and 340 resetSection.
    ASSERT_EQ(control->enableSectionView(), S_OK);
    control->onCommand(339);
    control->onCommand(341);
    control->onCommand(340);
    ASSERT_EQ(control->disableSectionView(), S_OK);
    ASSERT_EQ(control->enableMeasurement(1), S_OK);
    // Enabling a measurement that is already on sends nothing, so only one measurementEnable is
    // recorded.
    ASSERT_EQ(control->enableMeasurement(1), S_OK);  // no change, nothing sent
    ASSERT_EQ(control->enableMeasurement(0), S_OK);
    const std::vector<std::string> expected{
        "enableSection",  "annotations0",      "annotations1",      "resetSection",
        "disableSection", "measurementEnable", "measurementDisable"};
    EXPECT_EQ(recorder->calls, expected);
    EXPECT_FALSE(tools().section().on);
    EXPECT_FALSE(tools().measurement().on);
}

TEST_F(InspectionTest, ReleasingForTheContextMenuTellsTheHostWhereOnTheScreen) {
    auto host = std::make_shared<RecordingHost>();
    control->setNotification(host);
    // The position is given in the control's own coordinates; the host receives it as screen
    // coordinates, shifted by the window's place, with code 0.
    tools().contextMenuAt(10, 20);
    ASSERT_EQ(host->codes(), std::vector<long>{0});
    EXPECT_EQ(host->events[0].x, 110);  // the headless window stands at (100, 50)
    EXPECT_EQ(host->events[0].y, 70);
}

TEST_F(InspectionTest, FinishingAtOnceStopsEveryTimerOfTheControl) {
    // The idle-delay timer is already running after SetUp, so finishing at once is checked against
    // a timer it did not start.
    ASSERT_TRUE(site.timerActive(kTimerIdleDelay));
    control->onCommand(342);
    tick();
    // Finishing the fade-out that one tick began leaves it complete, with h0 at 0, and stops both
    // timers.
    tools().finishAtOnce();
    EXPECT_FALSE(tools().animationRunning());
    EXPECT_FALSE(site.timerActive(kTimerIdleDelay));
    EXPECT_FALSE(site.timerActive(kTimerAnimation));
    EXPECT_EQ(entry().h0, 0.0);
}

// --- scripting objects ------------------------------------------------------------

TEST_F(InspectionTest, AnUnknownComponentIsNullWithSFalse) {
    std::shared_ptr<IHV_3dDocument> document;
    ASSERT_EQ(control->getDocument(&document), S_OK);
    ASSERT_TRUE(document);
    // Starting from a non-null component shows that S_FALSE for an unknown name also clears the
    // out pointer, while a known id gives a component and S_OK.
    std::shared_ptr<IHV_3dComponent> component =
        std::make_shared<CHV_3dComponent>("x", nullptr, EngineRef());
    EXPECT_EQ(document->getComponent("no such component", &component), S_FALSE);
    EXPECT_EQ(component, nullptr);
    EXPECT_EQ(document->getComponent(id, &component), S_OK);
    EXPECT_NE(component, nullptr);
}

TEST_F(InspectionTest, ScriptedTransparencyVisibilityAndPlacementReachTheEngine) {
    std::shared_ptr<IHV_3dDocument> document;
    ASSERT_EQ(control->getDocument(&document), S_OK);
    std::shared_ptr<IHV_3dComponent> component;
    ASSERT_EQ(document->getComponent(id, &component), S_OK);

    // Transparency 0.25 becomes opacity 0.75 in material slot 10 and sets the transparent bit in
    // the instance's style word.
    ASSERT_EQ(component->setTransparency(0.25), S_OK);
    double material[15]{};
    ASSERT_EQ(component->getMaterial(material), S_OK);
    EXPECT_NEAR(material[10], 0.75, 1e-6);
    auto* instance = engine().scene()->findInstance(id);
    EXPECT_NE(instance->styleWord() & Rendering::kTransparentBit, 0u);

    // A quarter turn with a translation in the last four entries; the sixteen values are read back
    // unchanged, entry by entry.
    const double placed[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 2.5, -3, 4, 1};
    ASSERT_EQ(component->setTransformation(placed), S_OK);
    double read[16]{};
    ASSERT_EQ(component->getTransformation(read), S_OK);
    for (int i = 0; i < 16; ++i)
        EXPECT_DOUBLE_EQ(read[i], placed[i]) << i;

    // Visibility set by script shows up in View1's slot straight away, without a fade.
    ASSERT_EQ(component->setVisible(0), S_OK);
    EXPECT_FALSE(shownIn("View1"));
    ASSERT_EQ(component->setVisible(1), S_OK);
    EXPECT_TRUE(shownIn("View1"));
}

TEST(ScriptingObjectsTest, ObjectsOfAControlWithoutDocumentsFailInsteadOfTouchingThem) {
    // A document or component built without a control's documents answers E_FAIL for lookups,
    // commits, visibility and transformation reads.
    CHV_3dDocument document(nullptr, EngineRef());
    std::shared_ptr<IHV_3dComponent> component;
    EXPECT_EQ(document.getComponent("1", &component), korvala::platform::E_FAIL);
    EXPECT_EQ(document.commitChanges(), korvala::platform::E_FAIL);
    CHV_3dComponent orphan("1", nullptr, EngineRef());
    EXPECT_EQ(orphan.setVisible(1), korvala::platform::E_FAIL);
    double m[16]{};
    EXPECT_EQ(orphan.getTransformation(m), korvala::platform::E_FAIL);
}

// --- measurement read-out -----------------------------------------------------------

TEST(MeasurementToolTest, TheReadOutShowsTheScaledDistanceAndSignedDifferences) {
    MeasurementTool tool;
    tool.unitName = "mm";
    tool.unitScale = 10;
    // The points differ by (-3, 4, 0), a distance of 5; unit scale 10 makes that 50.00 mm, and the
    // signed differences, second minus first, become -30.00, 40.00 and 0.00 mm, with two decimals.
    tool.setFirst({4, 1, 2}, 10, 10);
    tool.setSecond({1, 5, 2}, 50, 20);
    EXPECT_DOUBLE_EQ(tool.distance, 5.0);
    const std::vector<std::string> expected{"50.00 mm", "dX=-30.00 mm", "dY=40.00 mm",
                                            "dZ=0.00 mm"};
    EXPECT_EQ(tool.readoutLines(), expected);
}

}  // namespace
}  // namespace Nimbrel::test

namespace Nimbrel::test {
namespace {

// The chosen face follows the pointer along its normal's direction on
// screen: the part of the travel across that direction moves nothing.
TEST(SectionToolDrag, TheFaceFollowsThePointerAlongItsNormalOnScreen) {
    struct Case {
        const char* name;
        std::array<double, 2> screenPerUnit;  // pixels per unit along the normal
        double dx, dy;
        double along;  // expected units moved along the face's normal
    } cases[] = {
        {"normal right, drag right", {10, 0}, 20, 0, 2},
        {"normal up, drag up", {0, -10}, 0, -20, 2},
        {"normal left, drag right", {-10, 0}, 20, 0, -2},
        {"normal up-left, drag up-left", {-6, -8}, -30, -40, 5},
        {"across the normal moves nothing", {10, 0}, 0, 25, 0},
        {"diagonal normal, diagonal drag", {5, 5}, 10, 10, 2},
        {"normal at the eye cannot move", {0, 0}, 20, 20, 0},
        {"an edge-on face moves at most the model size", {0.001, 0}, 100, 0, 10},
    };
    // The expected travel is the drag projected onto the normal's screen vector, divided by that
    // vector's squared length and kept within the model size: (-30·-6 + -40·-8) / 100 gives 5,
    // while the edge-on face gives 100·0.001 / 0.000001, which is 100000, held to 10.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is checked on two of the planes, and drag reports a move exactly when the
        // travel is nonzero.
        for (int plane : {1, 4}) {
            SectionTool tool;
            tool.planeSelected = true;
            tool.selectedPlane = plane;
            const bool moved = tool.drag(c.dx, c.dy, c.screenPerUnit, 10.0f);
            EXPECT_EQ(moved, c.along != 0);
            // The offsets are the travel times the plane's direction, taken one-based from the
            // shared directions table.
            const auto& d = SectionTool::directions()[std::size_t(plane - 1)];
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(tool.offsets[std::size_t(i)], c.along * d[std::size_t(i)], 1e-5);
        }
    }
    SectionTool none;
    // Without a chosen face the drag reports no movement.
    EXPECT_FALSE(none.drag(20, 0, {10, 0}, 10.0f)) << "no face chosen";
}

}  // namespace
}  // namespace Nimbrel::test
