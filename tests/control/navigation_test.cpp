#include "control/navigation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "camera_fixture.h"

namespace Nimbrel {
namespace {

using namespace testing;
using namespace cameramath;

constexpr double kPi = std::numbers::pi;
constexpr double kHalfDegree = kPi / 360;

// A viewport driven the way the control drives it: press, moves, release,
// with a frame after every handler that asks for one.
struct Driver {
    CViewport viewport = makeViewport(800, 600);
    MouseButtonLogic logic;
    ViewSettings settings;
    FirstPersonMotion motion;
    int32_t mode = kProjectionPerspective;
    double pressX = 0, pressY = 0;
    int32_t held = 0;

    Driver(MouseButtonLogic table = *makeOrbitMouseButtonLogic(), int32_t projection = 0)
        : logic(std::move(table)), mode(projection) {
        settings.sceneSize = 10;
    }

    void frame() { applyNavigation(viewport, settings, mode, motion); }

    PressResult press(int32_t button, double x, double y) {
        held |= button;
        pressX = x;
        pressY = y;
        PressResult result = onPress(viewport, logic, button, held, mode);
        if (result.command != PressCommand::Nothing) {
            frame();
            resetDeltas(viewport, x, y, mode);
        }
        return result;
    }

    MoveResult move(double x, double y) {
        MoveResult result = onMove(viewport, logic, held, x, y, mode, held != 0);
        if (result.command == MoveCommand::DrawFrame) {
            frame();
            resetDeltas(viewport, x, y, mode);
        }
        return result;
    }

    ReleaseResult release(int32_t button, double x, double y) {
        held &= ~button;
        ReleaseResult result = onRelease(viewport, logic, button, held, x, y, pressX, pressY, mode);
        if (result.endOfDrag)
            frame();
        return result;
    }
};

// ---------------------------------------------------------------------------
// Orbit rotation, turntable, pan, zoom.

struct DragCase {
    double zoom;
    double dx, dy;
    double expectedAngle;
};

class OrbitDrag : public ::testing::TestWithParam<DragCase> {};

// With the host's orbit table a drag turns the view by half a degree per
// pixel at zoom 1, and by no more than that below zoom 1.
TEST_P(OrbitDrag, LeftDragRotatesHalfADegreePerPixelOverTheZoom) {
    const DragCase& c = GetParam();
    Driver driver;
    driver.viewport.zoom = c.zoom;
    storeMatrix(rotation(1, 2, 0.5, 0.4), driver.viewport.modelView);
    float before[16];
    std::copy(std::begin(driver.viewport.modelView), std::end(driver.viewport.modelView), before);

    driver.press(kKeyLeft, 100, 100);
    EXPECT_EQ(angleBetween(before, driver.viewport.modelView), 0);
    EXPECT_EQ(driver.move(100 + c.dx, 100 + c.dy).command, MoveCommand::DrawFrame);
    EXPECT_NEAR(angleBetween(before, driver.viewport.modelView), c.expectedAngle, 1e-5);
    EXPECT_EQ(driver.viewport.operation, kOpNone);

    // A horizontal drag turns about the camera's y axis: that axis stays put.
    if (c.dy == 0) {
        const Vec3 cameraY = {before[1], before[5], before[9]};
        const Vec3 after = turn(driver.viewport.modelView, cameraY);
        EXPECT_NEAR(after[1], 1, 1e-5);
    }
    const ReleaseResult release = driver.release(kKeyLeft, 100 + c.dx, 100 + c.dy);
    EXPECT_FALSE(release.click);
    EXPECT_EQ(release.clickCommand, ClickCommand::None);
}

INSTANTIATE_TEST_SUITE_P(Zooms, OrbitDrag,
                         ::testing::Values(DragCase{1, 1, 0, kHalfDegree},
                                           DragCase{1, 0, 1, kHalfDegree},
                                           DragCase{1, -10, 0, 10 * kHalfDegree},
                                           DragCase{0.5, 1, 0, kHalfDegree},
                                           DragCase{2, 0, 4, 4 * kHalfDegree / 2}));

TEST(OrbitNavigation, LeftClickSelectsWithoutTurning) {
    Driver driver;
    float before[16];
    std::copy(std::begin(driver.viewport.modelView), std::end(driver.viewport.modelView), before);
    driver.press(kKeyLeft, 50, 60);
    const ReleaseResult release = driver.release(kKeyLeft, 50, 60);
    EXPECT_TRUE(release.click);
    EXPECT_TRUE(release.endOfDrag);
    EXPECT_EQ(release.clickCommand, ClickCommand::Select);
    EXPECT_EQ(angleBetween(before, driver.viewport.modelView), 0);
}

TEST(OrbitNavigation, RightClickOpensTheControlMenuWithHostTablesAndTheHostsWithTheDefault) {
    Driver host;
    EXPECT_EQ(host.press(kKeyRight, 5, 5).command, PressCommand::StartTracking);
    EXPECT_TRUE(host.press(kKeyRight, 5, 5).finishAnimation);
    EXPECT_EQ(host.release(kKeyRight, 5, 5).clickCommand, ClickCommand::ControlMenu);

    Driver builtIn(defaultMouseButtonLogic());
    EXPECT_EQ(builtIn.press(kKeyRight, 5, 5).command, PressCommand::Nothing);
    const ReleaseResult click = builtIn.release(kKeyRight, 5, 5);
    EXPECT_EQ(click.command, ReleaseCommand::HostMenu);
    builtIn.press(kKeyRight, 5, 5);
    EXPECT_EQ(builtIn.release(kKeyRight, 6, 5).command, ReleaseCommand::None);
}

// While a markup's text is written every button only hovers.
TEST(OrbitNavigation, EmptyTableOnlyHovers) {
    Driver driver(emptyMouseButtonLogic());
    float before[16];
    std::copy(std::begin(driver.viewport.modelView), std::end(driver.viewport.modelView), before);
    for (int32_t button : {kKeyLeft, kKeyRight, kKeyMiddle}) {
        const PressResult press = driver.press(button, 10, 10);
        EXPECT_EQ(press.action, 0);
        EXPECT_EQ(driver.move(40, 70).command, MoveCommand::Hover);
        driver.release(button, 40, 70);
    }
    EXPECT_EQ(angleBetween(before, driver.viewport.modelView), 0);
    EXPECT_EQ(driver.viewport.zoom, 1);
    EXPECT_EQ(driver.viewport.modelView[12], 0);
}

TEST(OrbitNavigation, ZoomDragIsOnePercentPerPixelAndNeverReachesZero) {
    Driver driver;
    driver.press(kKeyRight, 10, 10);
    driver.move(10, 20);
    EXPECT_NEAR(driver.viewport.zoom, 1.1, 1e-12);
    driver.move(10, -300);
    EXPECT_NEAR(driver.viewport.zoom, 1.1 * 0.01, 1e-12);
    EXPECT_GT(driver.viewport.zoom, 0);
}

// Panning moves one viewport pixel's worth of the scene per pixel, divided by
// the zoom itself (not at least 1), and the backup moves with it.
TEST(OrbitNavigation, PanMovesTheTranslationByTheZoom) {
    for (double zoom : {1.0, 0.5, 4.0}) {
        SCOPED_TRACE(zoom);
        Driver driver;
        driver.viewport.zoom = zoom;
        driver.press(kKeyMiddle, 100, 100);
        driver.move(110, 94);
        const double fx = 800.0 / 600.0;
        EXPECT_NEAR(driver.viewport.modelView[12], 10 * 10 * fx / (zoom * 800), 1e-5);
        EXPECT_NEAR(driver.viewport.modelView[13], 10 * 6 * 1.0 / (zoom * 600), 1e-5);
        EXPECT_EQ(driver.viewport.modelViewBackup[12], driver.viewport.modelView[12]);
        EXPECT_EQ(driver.viewport.modelViewBackup[13], driver.viewport.modelView[13]);
    }
}

// A frame drawn again without new input leaves the camera where it is.
TEST(OrbitNavigation, AFrameConsumesTheDeltas) {
    Driver driver;
    driver.viewport.dx = 20;
    driver.viewport.px = 5;
    driver.viewport.operation = kOpCombined;
    driver.frame();
    float once[16];
    std::copy(std::begin(driver.viewport.modelView), std::end(driver.viewport.modelView), once);
    EXPECT_GT(angleBetween(once, makeViewport().modelView), 0);
    driver.frame();
    EXPECT_TRUE(
        std::equal(std::begin(once), std::end(once), std::begin(driver.viewport.modelView)));
}

TEST(OrbitNavigation, IdleTickTurnsThreeAndOneDegrees) {
    Driver driver;
    setIdleRotation(driver.viewport);
    EXPECT_EQ(driver.viewport.operation, kOpFreeRotation);
    EXPECT_EQ(driver.viewport.navigationMode, 2);
    driver.frame();
    // About x by 1 degree, then about the new y by 3 degrees.
    const Mat4 x = rotation(1, 0, 0, kPi / 180);
    const Mat4 expected = multiply(rotation(x[1], x[5], x[9], 3 * kPi / 180), x);
    float e[16];
    storeMatrix(expected, e);
    EXPECT_LT(angleBetween(e, driver.viewport.modelView), 1e-5);
}

// ---------------------------------------------------------------------------
// Wheel.

TEST(Wheel, TenStepsForwardAndTenBackLeaveTheZoomAboveOne) {
    Driver driver;
    driver.viewport.lastX = 400;
    driver.viewport.lastY = 300;
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(wheelStep(driver.viewport, 10, kProjectionPerspective, true));
    EXPECT_NEAR(driver.viewport.zoom, std::pow(1.1, 10), 1e-9);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(wheelStep(driver.viewport, 10, kProjectionPerspective, false));
    EXPECT_NEAR(driver.viewport.zoom, std::pow(1.1 / 1.07, 10), 1e-9);
    EXPECT_NEAR(driver.viewport.zoom, 1.32, 0.005);
    // At the centre of the viewport the view does not shift.
    EXPECT_EQ(driver.viewport.modelView[12], 0);
    EXPECT_EQ(driver.viewport.modelView[13], 0);
}

// Off the centre a step shifts the view towards the cursor's side by the
// cursor's offset over 8.5, one viewport pixel of the scene each.
TEST(Wheel, StepShiftsByTheCursorOffset) {
    Driver driver;
    driver.viewport.currentRect = {100, 50, 900, 650};
    driver.viewport.lastX = 100 + 400 + 85;  // 85 right of the centre: shift -10
    driver.viewport.lastY = 50 + 300 - 17;   // 17 above: shift +2
    wheelStep(driver.viewport, 10, kProjectionOrthogonal, true);
    const double fx = 800.0 / 600.0;
    EXPECT_NEAR(driver.viewport.modelView[12], 10 * -10 * fx / (1.1 * 800), 1e-5);
    EXPECT_NEAR(driver.viewport.modelView[13], -10 * 2 * 1.0 / (1.1 * 600), 1e-5);
    EXPECT_EQ(driver.viewport.modelViewBackup[12], driver.viewport.modelView[12]);
    // Backward: the opposite shift at the zoom before the division.
    wheelStep(driver.viewport, 10, kProjectionOrthogonal, false);
    EXPECT_NEAR(driver.viewport.modelView[12], 0, 1e-5);
    EXPECT_NEAR(driver.viewport.zoom, 1.1 / 1.07, 1e-12);
}

TEST(Wheel, FirstPersonModesIgnoreIt) {
    for (int32_t mode : {kProjectionFlyThrough, kProjectionWalkThrough}) {
        Driver driver;
        EXPECT_FALSE(wheelStep(driver.viewport, 10, mode, true));
        EXPECT_EQ(driver.viewport.zoom, 1);
    }
}

// ---------------------------------------------------------------------------
// Turntable.

TEST(Turntable, FirstAngleStaysWithinAQuarterTurnOfItsReference) {
    struct Case {
        float axis[3];
        double reference;
    } cases[] = {{{0, 1, 0}, 0}, {{0, 0, -1}, -kPi / 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        Driver driver(*makeTurntableMouseButtonLogic());
        ASSERT_EQ(setFixedAxis(driver.viewport, c.axis[0], c.axis[1], c.axis[2]),
                  korvala::platform::S_OK);
        for (double direction : {1.0, -1.0}) {
            driver.press(kKeyLeft, 300, 300);
            double y = 300;
            for (int i = 0; i < 60; ++i) {
                y += direction * 17;
                driver.move(300 + 3, y);
                EXPECT_LE(driver.viewport.fixedAxisAngle1, c.reference + kPi / 2 + 1e-6);
                EXPECT_GE(driver.viewport.fixedAxisAngle1, c.reference - kPi / 2 - 1e-6);
            }
            EXPECT_NEAR(driver.viewport.fixedAxisAngle1, c.reference + direction * kPi / 2, 1e-6);
            driver.release(kKeyLeft, 303, y);
        }
    }
}

// After an animated view change the fixed axis is (0, 0, -1): turntable
// rotation starts from the view as it is and turns about the model's z axis.
TEST(Turntable, AfterAnAnimatedViewChangeItTurnsAboutTheModelsZAxis) {
    Driver driver(*makeTurntableMouseButtonLogic());
    std::vector<CViewport*> viewports{&driver.viewport};
    auto animation = beginViewChange(viewports, driver.settings, kProjectionPerspective,
                                     kHomeViewAngles, nullptr);
    for (int k = 1; k <= 10; ++k)
        animation->step(viewports, 10, k);
    ASSERT_EQ(driver.viewport.up[2], -1);
    float home[16];
    std::copy(std::begin(driver.viewport.modelView), std::end(driver.viewport.modelView), home);

    // No movement: the rebuilt view is the view.
    driver.press(kKeyLeft, 200, 200);
    driver.viewport.operation = kOpTurntable;
    driver.frame();
    EXPECT_LT(angleBetween(home, driver.viewport.modelView), 1e-5);

    // Sideways: the model's z axis keeps its place on the screen.
    driver.move(260, 200);
    const Vec3 zBefore = turn(home, {0, 0, 1});
    const Vec3 zAfter = turn(driver.viewport.modelView, {0, 0, 1});
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(zAfter[i], zBefore[i], 1e-5);
    EXPECT_NEAR(angleBetween(home, driver.viewport.modelView), 60 * kHalfDegree, 1e-5);
}

// ---------------------------------------------------------------------------
// First-person modes.

TEST(FirstPerson, PressOperations) {
    struct Case {
        int32_t mode, button, key;
        std::optional<int32_t> op;
    } cases[] = {
        {kProjectionPerspective, kKeyLeft, kKeyLeft, std::nullopt},
        {kProjectionPerspective, kKeyMiddle, kKeyMiddle, kOpNone},
        {kProjectionFlyThrough, kKeyMiddle, kKeyMiddle, kOpFlyMiddle},
        {kProjectionFlyThrough, kKeyLeft, kKeyLeft, kOpFreeRotation},
        {kProjectionFlyThrough, kKeyLeft, kKeyLeft | kKeyRight, kOpCombined},
        {kProjectionWalkThrough, kKeyLeft, kKeyLeft | kKeyShift, kOpFreeRotation},
        {kProjectionWalkThrough, kKeyRight, kKeyLeft | kKeyRight, std::nullopt},
        {kProjectionFlyThrough, kKeyRight, kKeyRight, kOpZoom},
        {kProjectionFlyThrough, kKeyRight, kKeyRight | kKeyLeft, kOpCombined},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mode << " " << c.button << " " << c.key);
        EXPECT_EQ(pressOperation(c.mode, c.button, c.key), c.op);
    }
}

// Looking around keeps turning while the button is held still, and stops
// when it is released.
TEST(FirstPerson, FlyThroughLookAroundTurnsWhileHeld) {
    Driver driver(*makeOrbitMouseButtonLogic(), kProjectionFlyThrough);
    ASSERT_EQ(flySetPosition(driver.viewport, kProjectionFlyThrough, 0, 0, 10),
              korvala::platform::S_OK);
    driver.press(kKeyLeft, 400, 300);
    EXPECT_EQ(driver.viewport.operation, kOpFreeRotation);
    driver.move(450, 300);  // right: turn right
    EXPECT_EQ(driver.viewport.operation, kOpFreeRotation);
    float first[16], second[16];
    std::copy(std::begin(driver.viewport.modelView), std::end(driver.viewport.modelView), first);
    driver.frame();  // the interaction timer's frame, no new input
    std::copy(std::begin(driver.viewport.modelView), std::end(driver.viewport.modelView), second);
    EXPECT_NEAR(angleBetween(first, second), 50 * 0.00002, 1e-6);
    // Looking right: the direction ahead leans towards +x.
    const Mat4 frame = inverse(fromFloats(second));
    EXPECT_LT(frame[8], 0);  // camera z axis towards -x, so ahead is +x

    driver.release(kKeyLeft, 450, 300);
    EXPECT_EQ(driver.viewport.operation, kOpNone);
    std::copy(std::begin(driver.viewport.modelView), std::end(driver.viewport.modelView), first);
    driver.frame();
    EXPECT_EQ(angleBetween(first, driver.viewport.modelView), 0);
    double x, y, z;
    flyGetPosition(driver.viewport, kProjectionFlyThrough, &x, &y, &z);
    EXPECT_NEAR(z, 10, 1e-4);
}

// Dragging the right button up sets a forward speed; the eye moves while
// the button is held and the speed is kept for the next flight.
TEST(FirstPerson, FlyThroughRightDragFliesAlongTheView) {
    Driver driver(*makeOrbitMouseButtonLogic(), kProjectionFlyThrough);
    flySetPosition(driver.viewport, kProjectionFlyThrough, 0, 0, 10);
    driver.press(kKeyRight, 400, 300);
    EXPECT_EQ(driver.viewport.operation, kOpZoom);
    driver.move(400, 250);  // 50 up: speed -10, forward along -z
    EXPECT_NEAR(driver.motion.speed, -10, 1e-6);
    double x, y, z;
    flyGetPosition(driver.viewport, kProjectionFlyThrough, &x, &y, &z);
    const double step = 0.005 * 10 * 10 * 0.1;
    EXPECT_NEAR(z, 10 - step, 1e-5);
    driver.frame();
    flyGetPosition(driver.viewport, kProjectionFlyThrough, &x, &y, &z);
    EXPECT_NEAR(z, 10 - 2 * step, 1e-5);
    driver.release(kKeyRight, 400, 250);
    driver.frame();
    flyGetPosition(driver.viewport, kProjectionFlyThrough, &x, &y, &z);
    EXPECT_NEAR(z, 10 - 2 * step, 1e-5);
    EXPECT_NEAR(driver.motion.speed, -10, 1e-6);
}

TEST(FirstPerson, FlyThroughMiddleDragRolls) {
    Driver driver(*makeOrbitMouseButtonLogic(), kProjectionFlyThrough);
    driver.press(kKeyMiddle, 400, 300);
    EXPECT_EQ(driver.viewport.operation, kOpFlyMiddle);
    driver.move(420, 300);
    EXPECT_NEAR(driver.motion.roll, -20 * 0.0002, 1e-7);
    // Roll turns about the direction of view: the camera z axis stays.
    const Mat4 frame = inverse(fromFloats(driver.viewport.modelView));
    EXPECT_NEAR(frame[10], 1, 1e-6);
    EXPECT_GT(std::abs(frame[1]), 0);
}

// However far the mouse is dragged and however long it is held, the walk
// angle stays within 75 degrees and the walk stays level.
TEST(FirstPerson, WalkAngleNeverExceedsSeventyFiveDegrees) {
    for (double direction : {1.0, -1.0}) {
        Driver driver(*makeOrbitMouseButtonLogic(), kProjectionWalkThrough);
        std::vector<CViewport*> viewports{&driver.viewport};
        beginViewChange(viewports, driver.settings, kProjectionWalkThrough, kWalkResetAngles,
                        &driver.motion);
        driver.press(kKeyLeft, 400, 300);
        driver.move(400, 300 + direction * 500);
        for (int i = 0; i < 2000; ++i) {
            driver.frame();
            ASSERT_LE(std::abs(driver.viewport.walkPitch), kWalkPitchLimit + 1e-6);
        }
        EXPECT_NEAR(std::abs(driver.viewport.walkPitch), kWalkPitchLimit, 1e-6);
        // Looking down for a downward drag.
        EXPECT_EQ(driver.viewport.walkPitch<0, direction> 0);
        // The view's elevation: the reset's literal -1.57 leaves the floor
        // tilted by under a thousandth of a radian.
        const Mat4 frame = inverse(fromFloats(driver.viewport.modelView));
        const double elevation = std::asin(std::abs(frame[10]));
        EXPECT_LE(elevation, 75 * kPi / 180 + 1e-3);
        EXPECT_NEAR(elevation, kWalkPitchLimit, 1e-3);
        // The walk matrix itself stays level: the model's z axis is its up.
        EXPECT_NEAR(turn(driver.viewport.walkMatrix, {0, 0, 1})[1], 1, 1e-3);
    }
}

// Walking forward moves the eye over the floor only.
TEST(FirstPerson, WalkThroughMovesOnlyAlongTheFloor) {
    Driver driver(*makeOrbitMouseButtonLogic(), kProjectionWalkThrough);
    std::vector<CViewport*> viewports{&driver.viewport};
    beginViewChange(viewports, driver.settings, kProjectionWalkThrough, kWalkResetAngles,
                    &driver.motion);
    driver.viewport.walkPitch = -0.8f;
    walkView(driver.viewport, driver.viewport.modelView);
    const auto start = cameraPosition(driver.viewport);
    driver.motion.speed = -50;
    driver.viewport.operation = kOpZoom;
    for (int i = 0; i < 10; ++i)
        driver.frame();
    const auto end = cameraPosition(driver.viewport);
    EXPECT_NEAR(end[2], start[2], 1e-4);
    EXPECT_GT(std::hypot(end[0] - start[0], end[1] - start[1]), 0.1);
}

TEST(FirstPerson, ZoomDragDoesNothingInWalkThrough) {
    Driver driver(*makeOrbitMouseButtonLogic(), kProjectionWalkThrough);
    driver.press(kKeyRight, 10, 10);
    EXPECT_EQ(driver.move(10, 40).command, MoveCommand::Nothing);
    EXPECT_EQ(driver.viewport.zoom, 1);
}

// ---------------------------------------------------------------------------
// Markup corner buttons.

TEST(MarkupCorner, TriangleSplitsIntoSubmitAndCancel) {
    const int32_t W = 1000;
    struct Case {
        int32_t x, y;
        MarkupCornerButton expected;
    } cases[] = {
        {500, 10, MarkupCornerButton::None},       {W - 100, 28, MarkupCornerButton::None},
        {W - 100, 10, MarkupCornerButton::Submit}, {W - 5, 2, MarkupCornerButton::Submit},
        {W - 5, 10, MarkupCornerButton::Cancel},   {W - 64, 10, MarkupCornerButton::Cancel},
        {W - 63, 10, MarkupCornerButton::Submit},  {W - 65, 10, MarkupCornerButton::Submit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(markupCornerButton(c.x, c.y, W), c.expected);
    }
}

}  // namespace
}  // namespace Nimbrel
