// The control's camera and mouse navigation on a recording device: view
// animations on timer 3, wheel and drag through the key tables, the
// first-person and turntable limits, clicks and menus, the viewport handle.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "camera_fixture.h"
#include "control/hv_viewport.h"
#include "control/inspection_tools.h"
#include "control/navigation.h"
#include "control_fixture.h"
#include "model/client_document_sync.h"

namespace Nimbrel::test {
namespace {

using korvala::platform::E_FAIL;
using korvala::platform::E_INVALIDARG;
using korvala::platform::S_FALSE;
using korvala::platform::S_OK;
using Nimbrel::testing::angleBetween;

// Radians per degree; expected angles are written as degrees times this, since angleBetween
// returns radians.
constexpr double kDegree = std::numbers::pi / 180;

// Fixture over ControlTest with helpers to read the current viewport, snapshot its model-view
// matrix, send synthetic mouse input and collect host notifications.
class CameraControlTest : public ControlTest {
protected:
    // Reads the control's current viewport at each call, so after a press changes the current
    // viewport this follows it.
    CViewport& view() { return *control->currentViewport(); }
    // Copies the 16 floats, so the snapshot keeps the state at the time of the call while the live
    // array moves on; std::array also gives == for exact comparisons.
    std::array<float, 16> matrix() {
        std::array<float, 16> m;
        std::copy(std::begin(view().modelView), std::end(view().modelView), m.begin());
        return m;
    }
    // The second argument carries the pressed button ORed with any modifiers, so a shift press
    // with the left button sends kKeyLeft | kKeyShift.
    void press(int32_t button, int x, int y, int32_t modifiers = 0) {
        control->onButtonDown(button, button | modifiers, x, y);
    }
    // The held state defaults to 0, so no button is reported down after the release, unlike press,
    // which includes its own button.
    void release(int32_t button, int x, int y, int32_t held = 0) {
        control->onButtonUp(button, held, x, y);
    }
    // Moves through evenly spaced points using integer division, and the last move lands exactly
    // on (x1, y1). Example: 400 to 410 in 2 steps moves to 405, then 410, then releases at 410.
    void drag(int32_t button, int x0, int y0, int x1, int y1, int steps) {
        press(button, x0, y0);
        for (int i = 1; i <= steps; ++i)
            control->onMouseMove(button, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
        release(button, x1, y1);
    }
    // The pending pick position of the client document: a click selection
    // puts its position there.
    long pickX() { return control->client()->syncObject()->pending.x; }
    // Filled only after listen() installs the sink; tests that never call it see no notifications.
    std::vector<ControlNotification> notifications;
    void listen() {
        control->setNotificationSink(
            [this](const ControlNotification& n) { notifications.push_back(n); });
    }
};

TEST_F(CameraControlTest, StandardViewFourTurnsInTenTwentyMillisecondSteps) {
    run();
    float target[16];
    cameramath::toFloats(targetOrientation({-1.57, 0}), target);
    // Type 4 heads for the orientation built from (-1.57, 0); the call only starts the animation
    // timer at 20 ms and returns.
    ASSERT_EQ(control->setStandardView(4), S_OK);
    EXPECT_TRUE(site.timerActive(kTimerAnimation));
    EXPECT_EQ(site.timerInterval(kTimerAnimation), 20u);
    double remaining = angleBetween(view().modelView, target);
    // Nothing has moved yet, so the whole 1.57 radians remain.
    EXPECT_NEAR(remaining, 1.57, 1e-3);
    // The animation is ten 20 ms ticks; after tick 3, for example, 1.57 * 7 / 10 ≈ 1.099 radians
    // remain.
    for (int step = 1; step <= 9; ++step) {
        site.advance(20);
        const double now = angleBetween(view().modelView, target);
        // Slerp: an equal share of the angle per step.
        EXPECT_NEAR(now, 1.57 * (10 - step) / 10, 1e-3) << "step " << step;
        EXPECT_TRUE(control->animationRunning());
        remaining = now;
    }
    // The tenth tick lands on the target, ends the animation and stops its timer.
    site.advance(20);
    EXPECT_LT(angleBetween(view().modelView, target), 1e-3);
    EXPECT_FALSE(control->animationRunning());
    EXPECT_FALSE(site.timerActive(kTimerAnimation));
    // The camera backs off 10 S from the scene centre; the zoom returns to 1.
    EXPECT_FLOAT_EQ(view().dollyZ, -10 * control->viewSettings().sceneSize);
    EXPECT_DOUBLE_EQ(view().zoom, 1.0);
    // The frame drew the target: the view transform on the device.
    EXPECT_NEAR(device().transform(korvala::platform::gfx::D3DTS_VIEW).m[5], target[5], 1e-5);
}

TEST_F(CameraControlTest, AfterAnAnimatedViewChangeTheFixedAxisIsMinusZ) {
    run();
    // Returns at once; the 200 ms advance covers ten 20 ms steps, so the animation has finished
    // before up is read.
    ASSERT_EQ(control->resetToHomeView(), S_OK);
    site.advance(200);
    ASSERT_FALSE(control->animationRunning());
    EXPECT_FLOAT_EQ(view().up[0], 0);
    EXPECT_FLOAT_EQ(view().up[1], 0);
    EXPECT_FLOAT_EQ(view().up[2], -1);
    // A turntable drag now turns about the model's z axis: z stays put on
    // the screen's vertical plane through the camera.
    control->installMouseButtonLogic(makeTurntableMouseButtonLogic());
    // turn applies only the rotation part, so this is where the model z axis points in view space,
    // unaffected by any translation.
    const auto before = testing::turn(view().modelView, {0, 0, 1});
    // A horizontal 40 pixel drag in four moves.
    drag(kKeyLeft, 400, 300, 440, 300, 4);
    const auto after = testing::turn(view().modelView, {0, 0, 1});
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(after[i], before[i], 1e-4);
}

TEST_F(CameraControlTest, ANewViewChangeReplacesTheRunningOne) {
    run();
    control->setStandardView(4);
    // 60 ms is three of the first animation's ten steps, so it is partway through when replaced.
    site.advance(60);
    control->setStandardView(0);  // top: the identity
    // Long enough for the replacing animation to run out, so the end state is the identity
    // whatever the first one had reached.
    site.advance(200);
    float identity[16];
    cameramath::toFloats(cameramath::identity(), identity);
    EXPECT_LT(angleBetween(view().modelView, identity), 1e-3);
    // Unknown types change nothing.
    EXPECT_EQ(control->setStandardView(7), S_OK);
    EXPECT_FALSE(site.timerActive(kTimerAnimation));
}

TEST_F(CameraControlTest, AFailedControlAnimatesNothing) {
    run();
    control->fail("Broken", "beyond repair");
    // After fail() the control answers S_FALSE rather than an error code, and starts no timer.
    EXPECT_EQ(control->setStandardView(4), S_FALSE);
    EXPECT_FALSE(site.timerActive(kTimerAnimation));
}

TEST_F(CameraControlTest, AMiddlePressFinishesTheAnimationAtOnceAndStopsTheTimers) {
    run();
    float target[16];
    cameramath::toFloats(targetOrientation({-1.57, 0}), target);
    control->setStandardView(4);
    // Two of the ten steps are done.
    site.advance(40);
    // The press jumps straight to the target instead of leaving the view where the animation
    // stood.
    press(kKeyMiddle, 400, 300);
    EXPECT_FALSE(control->animationRunning());
    EXPECT_LT(angleBetween(view().modelView, target), 1e-3);
    // Timer ids 0 to 5 are all stopped right after the press, not only the animation timer.
    for (unsigned id = 0; id < 6; ++id)
        EXPECT_FALSE(site.timerActive(id)) << id;
    // The press still takes mouse capture.
    EXPECT_TRUE(site.capture);
}

TEST_F(CameraControlTest, TenWheelStepsForwardAndBackLeaveTheZoomAtOnePointThreeTwo) {
    run();
    // Centres the cursor before the wheel steps, so zooming towards it should not shift the view.
    control->onMouseMove(0, 400, 300);  // the cursor at the centre
    const float x = view().modelView[12], y = view().modelView[13];
    const double zoom = view().zoom;
    // Cleared so the count below sees only timers started by the wheel.
    site.timersStarted.clear();
    for (int i = 0; i < 10; ++i)
        control->onMouseWheel(120, 0, 400, 300);
    for (int i = 0; i < 10; ++i)
        control->onMouseWheel(-120, 0, 400, 300);
    // A forward notch multiplies the zoom by 1.1 but a backward one divides by 1.07, so the round
    // trip does not cancel: (1.1 / 1.07)^10 ≈ 1.028^10 ≈ 1.32.
    EXPECT_NEAR(view().zoom / zoom, std::pow(1.1 / 1.07, 10), 1e-9);
    EXPECT_NEAR(view().zoom / zoom, 1.32, 0.01);
    // At the centre the view does not shift.
    EXPECT_FLOAT_EQ(view().modelView[12], x);
    EXPECT_FLOAT_EQ(view().modelView[13], y);
    // Each step pushes the idle rotation back.
    EXPECT_EQ(std::count(site.timersStarted.begin(), site.timersStarted.end(),
                         std::make_pair(unsigned(kTimerIdleDelay), 10000u)),
              20);
}

TEST_F(CameraControlTest, AWheelStepShowsAtOnceAndZoomsTowardsTheCursor) {
    run();
    control->onMouseMove(0, 600, 300);  // right of the centre
    // Element 0 of the projection scales x and grows with the zoom; one notch makes it 1.1 times
    // larger with no timer advanced, so the frame was drawn during the wheel call.
    const float before = device().transform(korvala::platform::gfx::D3DTS_PROJECTION).m[0];
    const float x = view().modelView[12];
    // The cursor sits 200 pixels right of the 800-wide viewport's centre.
    control->onMouseWheel(120, 0, 600, 300);
    EXPECT_NEAR(device().transform(korvala::platform::gfx::D3DTS_PROJECTION).m[0], before * 1.1,
                1e-4);
    // The scene moves left, so that the point under the cursor stays near it.
    EXPECT_LT(view().modelView[12], x);
}

TEST_F(CameraControlTest, TheWalkAngleNeverExceedsSeventyFiveDegrees) {
    run();
    // Mode 3 is the one the tracking cases below name Walk.
    ASSERT_EQ(control->setProjectionMode(3), S_OK);
    press(kKeyLeft, 400, 300);
    // 60 moves in 5 pixel steps take the cursor 300 pixels below the press point.
    for (int y = 305; y <= 600; y += 5)
        control->onMouseMove(kKeyLeft, 400, y);
    // Holding the button keeps turning on the interaction timer.
    for (int i = 0; i < 300; ++i) {
        site.advance(10);
        // ASSERT stops at the first tick that passes the limit, with a tiny slack for rounding.
        ASSERT_LE(std::abs(view().walkPitch), kWalkPitchLimit + 1e-6);
    }
    // The pitch reaches the limit itself, so the clamp holds it there rather than the turning
    // stopping short.
    EXPECT_NEAR(std::abs(view().walkPitch), kWalkPitchLimit, 1e-5);
    release(kKeyLeft, 400, 600);
    EXPECT_EQ(view().operation, kOpNone);
}

TEST_F(CameraControlTest, FlyingKeepsTurningOnTheInteractionTimerUntilTheRelease) {
    run();
    // Mode 2 is the one named Fly in the cases below; switching to it starts the interaction timer
    // at once.
    ASSERT_EQ(control->setProjectionMode(2), S_OK);
    EXPECT_TRUE(site.timerActive(kTimerInteraction));
    site.advance(200);  // the reset view's animation
    ASSERT_FALSE(control->animationRunning());
    // The eye stands S from the scene centre.
    const auto eye = cameraPosition(view());
    double d = 0;
    for (int i = 0; i < 3; ++i)
        d += std::pow(eye[i] - control->viewSettings().sceneCentre[i], 2);
    EXPECT_NEAR(std::sqrt(d), control->viewSettings().sceneSize, 1e-3);

    press(kKeyLeft, 400, 300);
    // The cursor rests 50 pixels right of the press point, and no further moves are sent.
    control->onMouseMove(kKeyLeft, 450, 300);
    auto previous = matrix();
    for (int tick = 0; tick < 5; ++tick) {
        site.advance(10);
        // Each 10 ms tick turns the view by more than 1e-5 radians while the button is held.
        EXPECT_GT(angleBetween(previous.data(), view().modelView), 1e-5) << tick;
        previous = matrix();
    }
    release(kKeyLeft, 450, 300);
    EXPECT_EQ(view().operation, kOpNone);
    previous = matrix();
    // After the release, 50 ms of ticks leave the matrix exactly as it was.
    site.advance(50);
    EXPECT_EQ(matrix(), previous);
}

TEST_F(CameraControlTest, TheTurntableAngleStaysWithinNinetyDegreesOfItsReference) {
    run();
    control->installMouseButtonLogic(makeTurntableMouseButtonLogic());
    // The x angle from decomposing the reference built on the current up axis; fixedAxisAngle1
    // must stay within kTurntableHalfRange of it.
    const double reference = cameramath::decompose(fixedAxisReference(view().up)).x;
    // Drags down, then up, so both ends of the range are checked.
    for (int dir : {+1, -1}) {
        press(kKeyLeft, 400, 300);
        for (int i = 1; i <= 100; ++i) {
            // 10 pixel steps out to 1000 pixels from the press point.
            control->onMouseMove(kKeyLeft, 400, 300 + dir * i * 10);
            ASSERT_LE(std::abs(view().fixedAxisAngle1 - reference), kTurntableHalfRange + 1e-6);
        }
        release(kKeyLeft, 400, 300 + dir * 1000);
        // 1000 pixels are 500 degrees: the clamp held it at the edge.
        EXPECT_NEAR(std::abs(view().fixedAxisAngle1 - reference), kTurntableHalfRange, 1e-5);
    }
}

TEST_F(CameraControlTest, WithTheOrbitMapAClickSelectsAndAOnePixelDragRotatesInstead) {
    run();
    control->installMouseButtonLogic(makeOrbitMouseButtonLogic());
    // -1 marks that no pick was made, so a later 400 proves the click wrote the pick position.
    control->client()->syncObject()->pending.x = -1;
    press(kKeyLeft, 400, 300);
    release(kKeyLeft, 400, 300);
    // A press and release at the same point count as a click and put its x in the pick.
    EXPECT_EQ(pickX(), 400);
    EXPECT_FALSE(site.capture);

    control->client()->syncObject()->pending.x = -1;
    const auto before = matrix();
    press(kKeyLeft, 300, 200);
    // A single pixel of movement already counts as a drag: at half a degree per pixel it turns by
    // 0.5 degree, and no pick is made.
    control->onMouseMove(kKeyLeft, 301, 200);
    release(kKeyLeft, 301, 200);
    EXPECT_NEAR(angleBetween(before.data(), view().modelView), 0.5 * kDegree, 1e-5);
    EXPECT_EQ(pickX(), -1);  // no selection
    // The drag ended: capture released, idle cursor, timers 0 and 2 again.
    EXPECT_FALSE(site.capture);
    EXPECT_EQ(site.cursors.back(), kCursorIdle);
    EXPECT_TRUE(site.timerActive(kTimerIdleDelay));
    EXPECT_TRUE(site.timerActive(kTimerInteraction));
}

// One parameter set: the zoom to set and the rotation expected per dragged pixel at that zoom.
struct ZoomCase {
    const char* name;
    double zoom;
    double degreesPerPixel;
};

class RotationZoomTest : public CameraControlTest,
                         public ::testing::WithParamInterface<ZoomCase> {};

// A 10 pixel drag in 2 moves. The cases halve the rate at zoom 2 (0.25 degree per pixel) but keep
// 0.5 at zoom 0.5, so zooming out does not speed rotation up.
TEST_P(RotationZoomTest, RotationSlowsDownOnlyWhenZoomedIn) {
    run();
    const auto& c = GetParam();
    // Set directly on the viewport, with no animation, before the drag.
    view().zoom = c.zoom;
    const auto before = matrix();
    drag(kKeyLeft, 400, 300, 410, 300, 2);
    EXPECT_NEAR(angleBetween(before.data(), view().modelView), 10 * c.degreesPerPixel * kDegree,
                1e-5);
}

// The name lambda turns each case's name into the test name suffix.
INSTANTIATE_TEST_SUITE_P(Zooms, RotationZoomTest,
                         ::testing::Values(ZoomCase{"One", 1.0, 0.5}, ZoomCase{"Two", 2.0, 0.25},
                                           ZoomCase{"Half", 0.5, 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraControlTest, ARightClickOpensTheControlMenuWithTheHostMaps) {
    run();
    listen();
    control->installMouseButtonLogic(makeOrbitMouseButtonLogic());
    press(kKeyRight, 400, 300);
    release(kKeyRight, 400, 300);
    // Exactly one menu is shown for one right click.
    ASSERT_EQ(site.menusShown.size(), 1u);
    // The inspection tools' component menu, checked for the tree's selection.
    // Below a title naming the component the commands act on.
    const auto expected = control->tools().componentMenu();
    // One entry more than the component menu: the title at index 0, which is grayed.
    ASSERT_EQ(site.menusShown[0].size(), expected.size() + 1);
    EXPECT_TRUE(site.menusShown[0][0].grayed);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(site.menusShown[0][i + 1].text, expected[i].text) << i;
    // When the control shows its own menu, it sends no notification to the host.
    EXPECT_TRUE(notifications.empty());
}

TEST_F(CameraControlTest, ARightClickWithTheDefaultMapAsksTheHost) {
    run();
    listen();
    press(kKeyRight, 400, 300);
    EXPECT_FALSE(site.capture);  // the right button starts nothing here
    release(kKeyRight, 400, 300);
    EXPECT_TRUE(site.menusShown.empty());
    // The click yields one notification, with code 0.
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].code, 0);
    // The cursor's screen position: the headless window stands at (100, 50).
    EXPECT_EQ(notifications[0].a, 500);
    EXPECT_EQ(notifications[0].b, 350);
    // Released elsewhere, it is no click.
    notifications.clear();
    press(kKeyRight, 400, 300);
    // A press and release 10 pixels apart produce no notification.
    release(kKeyRight, 410, 300);
    EXPECT_TRUE(notifications.empty());
}

TEST_F(CameraControlTest, WithTheEmptyMapEveryButtonOnlyHovers) {
    run();
    // With the empty map, left, right and middle drags alike leave the matrix and the zoom
    // untouched.
    control->useMouseButtonLogic(&control->builtInMouseButtonLogics().empty);
    const auto before = matrix();
    const double zoom = view().zoom;
    for (int32_t button : {kKeyLeft, kKeyRight, kKeyMiddle})
        drag(button, 400, 300, 450, 350, 5);
    EXPECT_EQ(matrix(), before);
    EXPECT_EQ(view().zoom, zoom);
    // Switching back restores the remembered map: the left button rotates.
    control->useMouseButtonLogic(nullptr);
    drag(kKeyLeft, 400, 300, 410, 300, 1);
    EXPECT_NE(matrix(), before);
}

TEST_F(CameraControlTest, ShiftDragZoomsAndTheMiddleButtonPans) {
    run();
    const double zoom = view().zoom;
    // Shift with the left button selects zoom instead of rotation.
    press(kKeyLeft, 400, 300, kKeyShift);
    // 10 pixels down. The factor is linear in pixels, 1 + 10 * 0.01 = 1.1, not 1.01^10 ≈ 1.105, as
    // the tight tolerance shows.
    control->onMouseMove(kKeyLeft | kKeyShift, 400, 310);
    release(kKeyLeft, 400, 310, kKeyShift);
    EXPECT_NEAR(view().zoom, zoom * 1.1, 1e-12);  // one percent per pixel

    const float x = view().modelView[12], y = view().modelView[13];
    press(kKeyMiddle, 400, 300);
    // A 20 pixel pan to the right raises the x translation and leaves y as it was.
    control->onMouseMove(kKeyMiddle, 420, 300);
    release(kKeyMiddle, 420, 300);
    EXPECT_GT(view().modelView[12], x);
    EXPECT_FLOAT_EQ(view().modelView[13], y);
    // Releasing the middle button gives up capture.
    EXPECT_FALSE(site.capture);
}

TEST_F(CameraControlTest, APressMakesTheViewportUnderTheCursorCurrent) {
    run();
    CViewport* right = nullptr;
    // The new viewport covers the right half of the 800 by 600 client area.
    ASSERT_EQ(control->createViewport(400, 0, 800, 600, &right), S_OK);
    // A viewport added to a loaded model starts at the home placement.
    EXPECT_FLOAT_EQ(right->dollyZ, view().dollyZ);
    CViewport* first = control->viewport("View1");
    // The first viewport is narrowed to the left half, so that x = 600 lies only in the new one.
    first->currentRect = {0, 0, 400, 600};
    press(kKeyLeft, 600, 300);
    release(kKeyLeft, 600, 300);
    // The press at (600, 300) falls in the right viewport and makes it current.
    EXPECT_EQ(control->currentViewport(), right);
    // Outside every viewport nothing changes.
    right->visible = 0;
    press(kKeyLeft, 600, 300);
    release(kKeyLeft, 600, 300);
    // With the right one hidden, a press at x = 600 hits no visible viewport, so the current one
    // stays.
    EXPECT_EQ(control->currentViewport(), right);
    press(kKeyLeft, 100, 300);
    release(kKeyLeft, 100, 300);
    // x = 100 lies in the first viewport, which becomes current.
    EXPECT_EQ(control->currentViewport(), first);
}

TEST_F(CameraControlTest, IdleRotationTurnsThreeAndOneDegreesPerTick) {
    // Idle rotation is enabled and its start delay disabled.
    run("ENABLEROTATEONIDLE DISABLEIDLEROTATEDELAY");
    // After a second, the idle step timer runs.
    site.advance(1000);
    ASSERT_TRUE(site.timerActive(kTimerIdleStep));
    const auto before = matrix();
    site.advance(40);
    // 3 degrees about y after 1 about x: together about sqrt(10) degrees.
    EXPECT_NEAR(angleBetween(before.data(), view().modelView), std::sqrt(10.0) * kDegree, 2e-3);
    // Wheel input stops nothing but pushes the next start back.
    control->onMouseWheel(120, 0, 400, 300);
    // After the wheel step, the idle delay timer is running again.
    EXPECT_TRUE(site.timerActive(kTimerIdleDelay));
}

TEST_F(CameraControlTest, InputIsIgnoredUnlessRunning) {
    create();
    // Created but never run: the press and the wheel are ignored, so there is no capture and the
    // zoom stays 1.
    control->onButtonDown(kKeyLeft, kKeyLeft, 10, 10);
    control->onMouseWheel(120, 0, 10, 10);
    EXPECT_FALSE(site.capture);
    EXPECT_DOUBLE_EQ(view().zoom, 1.0);
}

TEST_F(CameraControlTest, ADoubleClickWithoutASurfacePointPivotsOnTheModelCentre) {
    run();
    // A pivot off the scene centre, so a move to the centre is visible.
    view().pivot[0] = 5;
    // (2, 2) is near the top-left corner, where the box is not hit.
    control->onDoubleClick(kKeyLeft, kKeyLeft, 2, 2);  // the corner: background
    for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(view().pivot[i], control->viewSettings().sceneCentre[i]);
    // The double click leaves the control running.
    EXPECT_EQ(control->state(), kStateRunning);
}

TEST_F(CameraControlTest, OnlyTheLeftAndMiddleButtonsDoubleClick) {
    run();
    listen();
    struct Case {
        int32_t button;
        bool acts;
    };
    // The right button must neither move the pivot nor notify; left and middle both do.
    for (const Case c : {Case{kKeyRight, false}, Case{kKeyLeft, true}, Case{kKeyMiddle, true}}) {
        // Reset for each case so the check sees only this button's effect.
        view().pivot[0] = 5;
        notifications.clear();
        control->onDoubleClick(c.button, c.button, 2, 2);
        // Acting moves the pivot to the model centre and clears the selection.
        EXPECT_EQ(view().pivot[0] != 5, c.acts) << c.button;
        EXPECT_EQ(!notifications.empty(), c.acts) << c.button;
    }
}

// --- the viewport handle ----------------------------------------------------

struct HandleCase {
    // Each case holds a test name, the projection mode to set, the handle call to make and its
    // expected result.
    const char* name;
    long mode;
    // A plain function pointer, which is why the call helpers below are free functions.
    HRESULT (*call)(IHV_ViewPort&);
    HRESULT expected;
};

HRESULT callSetZoom(IHV_ViewPort& v) {
    return v.setZoom(2);
}
HRESULT callZeroZoom(IHV_ViewPort& v) {
    // The cases expect zero zoom to be refused with E_FAIL, not E_INVALIDARG.
    return v.setZoom(0);
}
HRESULT callGetZoom(IHV_ViewPort& v) {
    // Filled by the call only; the test reads just the result code.
    double z;
    return v.getZoom(&z);
}
HRESULT callSetOffsets(IHV_ViewPort& v) {
    return v.setOffsets(1, 2, 3);
}
HRESULT callRotate(IHV_ViewPort& v) {
    return v.rotate(0.1, 0, 0);
}
HRESULT callSetPosition(IHV_ViewPort& v) {
    return v.setPosition(0, 0, 10);
}
HRESULT callRotateAboutAxis(IHV_ViewPort& v) {
    return v.rotateAboutAxis(0, 1, 0, 0.5);
}
// A zero-length axis, which the cases expect to be rejected as an invalid argument.
HRESULT callRotateAboutNoAxis(IHV_ViewPort& v) {
    return v.rotateAboutAxis(0, 0, 0, 0.5);
}
// A zero fixed axis, likewise expected to give E_INVALIDARG.
HRESULT callSetNoFixedAxis(IHV_ViewPort& v) {
    return v.setFixedAxis(0, 0, 0);
}

class ViewportHandleTest : public CameraControlTest,
                           public ::testing::WithParamInterface<HandleCase> {};

TEST_P(ViewportHandleTest, ModeRestrictionsAndArguments) {
    run();
    const auto& c = GetParam();
    // Switching mode starts an animation; advancing 200 ms lets it finish, so the snapshot below
    // is the settled view.
    control->setProjectionMode(c.mode);
    site.advance(200);
    auto handle = control->viewportInterface(view());
    const auto before = matrix();
    const double zoom = view().zoom;
    const HRESULT hr = c.call(*handle);
    EXPECT_EQ(hr, c.expected);
    // Only a refusal is checked for side effects: the matrix and zoom are unchanged and the
    // control is still running.
    if (hr != S_OK) {
        // A refusal changes nothing and leaves the control running.
        EXPECT_EQ(matrix(), before);
        EXPECT_EQ(view().zoom, zoom);
        EXPECT_EQ(control->state(), kStateRunning);
    }
}

// By the case names, mode 0 is orbit, 1 orthogonal, 2 fly and 3 walk. setZoom works in orbit and
// walk but not fly; rotate works in fly but not orbit; rotateAboutAxis works in orbit but not fly.
INSTANTIATE_TEST_SUITE_P(
    Operations, ViewportHandleTest,
    ::testing::Values(HandleCase{"SetZoomOrbit", 0, callSetZoom, S_OK},
                      HandleCase{"SetZoomFly", 2, callSetZoom, E_FAIL},
                      HandleCase{"SetZoomWalk", 3, callSetZoom, S_OK},
                      HandleCase{"ZeroZoom", 0, callZeroZoom, E_FAIL},
                      HandleCase{"GetZoomFly", 2, callGetZoom, E_FAIL},
                      HandleCase{"SetOffsetsFly", 2, callSetOffsets, E_FAIL},
                      HandleCase{"RotateFly", 2, callRotate, S_OK},
                      HandleCase{"RotateOrbit", 0, callRotate, E_FAIL},
                      HandleCase{"SetPositionOrthogonal", 1, callSetPosition, E_FAIL},
                      HandleCase{"SetPositionFly", 2, callSetPosition, S_OK},
                      HandleCase{"RotateAboutAxisOrbit", 0, callRotateAboutAxis, S_OK},
                      HandleCase{"RotateAboutAxisFly", 2, callRotateAboutAxis, E_FAIL},
                      HandleCase{"RotateAboutNoAxis", 0, callRotateAboutNoAxis, E_INVALIDARG},
                      HandleCase{"NoFixedAxis", 0, callSetNoFixedAxis, E_INVALIDARG}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraControlTest, AModeRefusalSaysWhichOperation) {
    run();
    control->setProjectionMode(2);
    auto handle = control->viewportInterface(view());
    ASSERT_EQ(handle->setZoom(2), E_FAIL);
    // After the refusal, errorInfo starts with "|Nimbrel: setZoom"; rfind at position 0 is a
    // prefix test.
    const std::string text = korvala::platform::errorInfo();
    EXPECT_EQ(text.rfind("|Nimbrel: setZoom", 0), 0u) << text;
}

TEST_F(CameraControlTest, ASetRectangleAwayFromTheOriginSurvivesAResize) {
    run();
    auto handle = control->viewportInterface(view());
    // The arguments are left, top, width and height, so 400, 300, 200, 100 give the rectangle from
    // (400, 300) to (600, 400).
    ASSERT_EQ(handle->setRectangle(400, 300, 200, 100), S_OK);
    EXPECT_EQ(view().currentRect, (ViewportRect{400, 300, 600, 400}));
    // The rectangle before the call: the full 800 by 600 area.
    EXPECT_EQ(view().previousRect, (ViewportRect{0, 0, 800, 600}));
    site.resize(1600, 1200);
    // Doubling the client size doubles each edge: 400, 300, 600, 400 become 800, 600, 1200, 800,
    // so the offset scales with the window.
    control->onSize();
    EXPECT_EQ(view().currentRect, (ViewportRect{800, 600, 1200, 800}));
    // A negative width is rejected.
    EXPECT_EQ(handle->setRectangle(0, 0, -5, 10), E_INVALIDARG);
}

TEST_F(CameraControlTest, SetShownRebuildsTheViewportMenu) {
    run();
    auto handle = control->viewportInterface(view());
    std::string name;
    ASSERT_EQ(handle->getName(&name), S_OK);
    EXPECT_EQ(name, "View1");
    // The menu has four entries while the viewport is shown, and none after setShown(0).
    EXPECT_EQ(control->viewportMenu().size(), 4u);
    ASSERT_EQ(handle->setShown(0), S_OK);
    EXPECT_TRUE(control->viewportMenu().empty());
}

TEST_F(CameraControlTest, ThePivotAndMatrixRoundTripThroughTheHandle) {
    run();
    auto handle = control->viewportInterface(view());
    double m[16];
    ASSERT_EQ(handle->getModelViewMatrix(m), S_OK);
    // Element 12 is the x translation of the row-vector matrix.
    m[12] = 3;
    ASSERT_EQ(handle->setModelViewMatrix(m), S_OK);
    EXPECT_FLOAT_EQ(view().modelView[12], 3);
    ASSERT_EQ(handle->setPivot(1, 2, 3), S_OK);
    // Requests a frame, so the device holds the new view transform.
    control->redraw().request();
    // The view transform starts with the negated pivot.
    const auto v = device().transform(korvala::platform::gfx::D3DTS_VIEW);
    // The pivot run through the view transform lands where the origin lands under modelView,
    // shifted on z by dollyZ.
    const auto p = testing::place(v.m, {1, 2, 3});
    const auto o = testing::place(v.m, {0, 0, 0});
    const auto expected = testing::place(view().modelView, {0, 0, 0});
    EXPECT_NEAR(p[0], expected[0], 1e-4);
    EXPECT_NEAR(p[2], expected[2] + view().dollyZ, 1e-3);
    // The origin lands elsewhere, so the pivot shift is actually applied.
    EXPECT_NE(o[0], p[0]);
}

}  // namespace
}  // namespace Nimbrel::test

namespace Nimbrel::test {
namespace {

// Uses the bare ControlTest fixture and never calls run().
TEST_F(ControlTest, AnExceptionInAViewportOperationIsErrorInfoNotAFailedControl) {
    CViewport* viewport = nullptr;
    ASSERT_EQ(control->createViewport(0, 0, 100, 100, &viewport), korvala::platform::S_OK);
    // No window size is known yet, so the operation asks the host, which throws.
    site.clientSizeHook = [] { throw std::runtime_error("the window went away"); };
    auto handle = control->viewportInterface(*viewport);
    // The thrown exception becomes E_FAIL, with error info naming the method; the text is
    // "std::exception", not the thrown message.
    EXPECT_EQ(handle->setRectangle(10, 10, 50, 50), korvala::platform::E_FAIL);
    EXPECT_EQ(korvala::platform::errorInfo(), "|Nimbrel: setRectangle(): std::exception");
    // The exception does not put the control into the failed state.
    EXPECT_NE(control->state(), kStateFailed);
}

}  // namespace
}  // namespace Nimbrel::test

namespace Nimbrel::test {
namespace {

// The mode, the modifiers at the press, and the cursor expected while the action runs.
struct TrackCase {
    const char* name;
    long mode;
    int32_t modifiers;
    int cursor;
};

class TrackingCursorTest : public ControlTest, public ::testing::WithParamInterface<TrackCase> {};

TEST_P(TrackingCursorTest, APressCapturesShowsTheActionsCursorAndAsksForHover) {
    run();
    const auto& c = GetParam();
    control->setProjectionMode(c.mode);
    // Lets the mode change's animation finish before the press.
    site.advance(200);
    control->onButtonDown(kKeyLeft, kKeyLeft | c.modifiers, 400, 300);
    EXPECT_TRUE(site.capture);
    ASSERT_FALSE(site.cursors.empty());
    EXPECT_EQ(site.cursors.back(), c.cursor);
    // The press asks the host for hover tracking once.
    EXPECT_EQ(site.hoverRequests, 1);
    // Dragging frames present the previous frame first.
    EXPECT_EQ(control->redraw().state(), 3);
    // The release passes the modifiers as the held state, with no button still down.
    control->onButtonUp(kKeyLeft, c.modifiers, 400, 300);
    EXPECT_FALSE(site.capture);
    EXPECT_EQ(site.cursors.back(), kCursorIdle);
}

// Each mode and modifier pair has its own cursor; for example, shift in mode 0 gives the zoom
// cursor.
INSTANTIATE_TEST_SUITE_P(Actions, TrackingCursorTest,
                         ::testing::Values(TrackCase{"Rotate", 0, 0, kCursorRotate},
                                           TrackCase{"Zoom", 0, kKeyShift, kCursorZoom},
                                           TrackCase{"Fly", 2, 0, kCursorFly},
                                           TrackCase{"Walk", 3, 0, kCursorWalk}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Nimbrel::test
