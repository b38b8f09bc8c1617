// The control's viewports: names, the ten-viewport limit, rectangles and
// their fractions through a resize, display type and projection mode.
#include <gtest/gtest.h>

#include <algorithm>

#include "control_fixture.h"

namespace Nimbrel::test {
namespace {

using namespace korvala::platform;

// After run() the site is 800 by 600, so a 400 by 300 viewport at the origin stores 0.5 for its
// right and bottom fractions. A resize to 1200 by 900 then lays it out at 600 by 450, while its
// requested rectangle keeps the pixels it was created with.
TEST_F(ControlTest, AViewportKeepsItsFractionsThroughAResize) {
    run();
    CViewport* viewport = nullptr;
    ASSERT_EQ(control->createViewport(0, 0, 400, 300, &viewport), S_OK);
    EXPECT_EQ(viewport->fractionLeft, 0.0);
    EXPECT_EQ(viewport->fractionRight, 0.5);
    EXPECT_EQ(viewport->fractionTop, 0.0);
    EXPECT_EQ(viewport->fractionBottom, 0.5);
    EXPECT_EQ(viewport->up[1], 1.0f);

    site.resize(1200, 900);
    // onSize rescales the visible viewports from their fractions, and View1, the current one,
    // fills the whole new client area.
    control->onSize();
    EXPECT_EQ(viewport->currentRect, (ViewportRect{0, 0, 600, 450}));
    EXPECT_EQ(viewport->requestedRect, (ViewportRect{0, 0, 400, 300}));
    EXPECT_EQ(control->currentViewport()->currentRect, (ViewportRect{0, 0, 1200, 900}));
    // The device is reset with the new client size, and only the last reset is checked. The
    // control stays running afterwards.
    const auto resets = device().callsNamed("reset");
    ASSERT_FALSE(resets.empty());
    EXPECT_EQ(resets.back().args, (std::vector<double>{1200, 900}));
    EXPECT_EQ(control->state(), kStateRunning);
}

TEST_F(ControlTest, FractionsTruncateOnResize) {
    run();
    CViewport* viewport = nullptr;
    // Against the 800 by 600 site the edges become the fractions 0.125, 1/12, 0.875 and 11/12. The
    // rescaled edges are cut toward zero, not rounded, so 92.6 gives 92.
    ASSERT_EQ(control->createViewport(100, 50, 700, 550, &viewport), S_OK);
    site.resize(333, 101);
    control->onSize();
    // 333 * 0.125 = 41.6, 101 * 1/12 = 8.4, 333 * 0.875 = 291.4, 101 * 11/12 = 92.6
    EXPECT_EQ(viewport->currentRect, (ViewportRect{41, 8, 291, 92}));
}

TEST_F(ControlTest, AHiddenViewportIsNotLaidOut) {
    run();
    CViewport* viewport = nullptr;
    ASSERT_EQ(control->createViewport(0, 0, 400, 300, &viewport), S_OK);
    // With visible cleared, onSize skips this viewport, so it keeps the rectangle it was given at
    // 800 by 600.
    viewport->visible = 0;
    site.resize(1200, 900);
    control->onSize();
    EXPECT_EQ(viewport->currentRect, (ViewportRect{0, 0, 400, 300}));
}

TEST_F(ControlTest, TheEleventhViewportFails) {
    // onCreate is enough to make viewports. Notifications with code 4 carry each new viewport's
    // name.
    control->onCreate();
    std::vector<std::string> names;
    control->setNotificationSink([&](const ControlNotification& n) {
        if (n.code == 4)
            names.push_back(n.text);
    });
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(control->createViewport(0, 0, 10, 10, nullptr), S_OK) << i;
    // The eleventh call returns E_FAIL and adds nothing, so the list stays at ten and no name is
    // sent for it.
    EXPECT_EQ(control->createViewport(0, 0, 10, 10, nullptr), E_FAIL);
    EXPECT_EQ(control->viewports().size(), 10u);
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(names.front(), "View1");
    EXPECT_EQ(names.back(), "View10");
    // The first viewport is current until the host picks another.
    EXPECT_EQ(control->currentViewport()->name, "View1");
    // Four command ranges, one entry per shown viewport.
    EXPECT_EQ(control->viewportMenu().size(), 40u);
    std::vector<int> commands;
    for (const auto& item : control->viewportMenu())
        commands.push_back(item.command);
    // Each of these commands must appear exactly once across the viewport menu.
    for (int command : {10001, 10110, 20001, 20110})
        EXPECT_EQ(std::count(commands.begin(), commands.end(), command), 1) << command;
}

// Two controls, each on its own site and outside the fixture, show that names and numbers count
// per control.
TEST(ViewportNamesTest, ASecondControlStartsAgainAtViewOne) {
    HeadlessSite firstSite, secondSite;
    CNimbrelCtl first(firstSite), second(secondSite);
    first.onCreate();
    second.onCreate();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(first.createViewport(0, 0, 10, 10, nullptr), S_OK);
    CViewport* viewport = nullptr;
    ASSERT_EQ(second.createViewport(0, 0, 10, 10, &viewport), S_OK);
    EXPECT_EQ(viewport->name, "View1");
    EXPECT_EQ(viewport->number, 1);
    // The shared counter now points into the first control's names; its
    // next viewport still gets a name of its own.
    ASSERT_EQ(first.createViewport(0, 0, 10, 10, &viewport), S_OK);
    EXPECT_EQ(viewport->name, "View4");
    EXPECT_EQ(first.viewports().size(), 4u);
}

// Without run(), fractions come from the 800 by 600 site size: 200/800 is 0.25 and 450/600 is
// 0.75.
TEST_F(ControlTest, ViewportsMadeBeforeTheWindowGetFractionsOfTheSiteSize) {
    CViewport* viewport = nullptr;
    ASSERT_EQ(control->createViewport(200, 150, 600, 450, &viewport), S_OK);
    EXPECT_EQ(viewport->fractionLeft, 0.25);
    EXPECT_EQ(viewport->fractionBottom, 0.75);
}

TEST_F(ControlTest, AWindowWithoutSizeLeavesFractionsAtZero) {
    // A zero-sized site leaves the fractions at 0.
    site.resize(0, 0);
    CViewport* viewport = nullptr;
    ASSERT_EQ(control->createViewport(0, 0, 400, 300, &viewport), S_OK);
    EXPECT_EQ(viewport->fractionRight, 0.0);
    EXPECT_EQ(viewport->fractionBottom, 0.0);
}

// A co-viewing stub that records each change it is told of, in call order, as "type N" or "mode
// N".
struct RecordingCoViewing : ICoViewingViewport {
    std::vector<std::string> told;
    void displayTypeChanged(std::int32_t t) override {
        told.push_back("type " + std::to_string(t));
    }
    void projectionModeChanged(std::int32_t m) override {
        told.push_back("mode " + std::to_string(m));
    }
};

TEST_F(ControlTest, DisplayTypeTakesZeroToTwoAndTellsCoViewing) {
    run();
    auto coViewing = std::make_shared<RecordingCoViewing>();
    control->currentViewport()->coViewing = coViewing;
    long type = -1;
    // Every value returns S_OK, but 7 and -1 lie outside 0 to 2. Only 2 and 1 reach the stub, and
    // the last read gives 1.
    for (long value : {2L, 7L, -1L, 1L}) {
        EXPECT_EQ(control->setDisplayType(value), S_OK);
        control->getDisplayType(&type);
    }
    EXPECT_EQ(type, 1);
    EXPECT_EQ(coViewing->told, (std::vector<std::string>{"type 2", "type 1"}));
}

struct ModeCase {
    long from, to;
    bool interactionTimer;
};

class ProjectionModeTest : public ControlTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ProjectionModeTest, FirstPersonModesStartTheInteractionTimer) {
    const auto& c = GetParam();
    run();
    // The first switch happens before the timer list, the device calls and the stub are reset, so
    // only the switch to c.to is checked.
    control->setProjectionMode(c.from);
    site.timersStarted.clear();
    device().clearCalls();
    auto coViewing = std::make_shared<RecordingCoViewing>();
    control->currentViewport()->coViewing = coViewing;
    ASSERT_EQ(control->setProjectionMode(c.to), S_OK);
    long mode = -1;
    control->getProjectionMode(&mode);
    EXPECT_EQ(mode, c.to);
    const bool started = std::count(site.timersStarted.begin(), site.timersStarted.end(),
                                    std::make_pair(unsigned(kTimerInteraction), 10u)) > 0;
    EXPECT_EQ(started, c.interactionTimer);
    // Orbit changes refresh the frame copies instead.
    EXPECT_EQ(device().countOf("stretchRect"), c.interactionTimer ? 0u : 2u);
    EXPECT_EQ(coViewing->told, (std::vector<std::string>{"mode " + std::to_string(c.to)}));
}

// The timer is expected whenever either end of the switch is mode 2 or 3. Switches between 0 and 1
// refresh the frame copies instead.
INSTANTIATE_TEST_SUITE_P(Modes, ProjectionModeTest,
                         ::testing::Values(ModeCase{0, 1, false}, ModeCase{1, 0, false},
                                           ModeCase{0, 2, true}, ModeCase{0, 3, true},
                                           ModeCase{2, 0, true}, ModeCase{3, 1, true}),
                         [](const auto& info) {
                             return "From" + std::to_string(info.param.from) + "To" +
                                    std::to_string(info.param.to);
                         });

// Mode 1 is orthographic. In the row-major Direct3D matrix, element 11 is then 0 and element 15 is
// 1, the reverse of a perspective projection.
TEST_F(ControlTest, AnOrthogonalFrameHandsTheEngineAnOrthogonalFrustum) {
    run();
    control->setProjectionMode(1);
    control->redraw().request();
    const auto projection = device().transform(korvala::platform::gfx::D3DTS_PROJECTION);
    EXPECT_EQ(projection.m[11], 0.0f);
    EXPECT_EQ(projection.m[15], 1.0f);
}

}  // namespace
}  // namespace Nimbrel::test

namespace Nimbrel::test {
namespace {

TEST_F(ControlTest, APaintDrawsEveryVisibleViewportInNameOrder) {
    run();
    // run() made View1, so these two become View2 and View3, and View3 is hidden before the paint.
    CViewport *second = nullptr, *hidden = nullptr;
    ASSERT_EQ(control->createViewport(0, 0, 400, 300, &second), korvala::platform::S_OK);
    ASSERT_EQ(control->createViewport(400, 0, 800, 300, &hidden), korvala::platform::S_OK);
    hidden->visible = 0;
    device().clearCalls();
    site.paint();
    std::vector<double> widths;
    // Element 2 of each setViewport call is the width, with one call per drawn viewport.
    for (const auto& call : device().callsNamed("setViewport"))
        widths.push_back(call.args[2]);
    // View1 over the whole client, then View2; View3 is hidden.
    EXPECT_EQ(widths, (std::vector<double>{800, 400}));
    // The paint leaves the last viewport it drew as the current one.
    EXPECT_EQ(control->currentViewport(), second);
}

}  // namespace
}  // namespace Nimbrel::test
