/*
 * Turns mouse input into camera changes of a CViewport. onPress, onMove and onRelease look the key
 * up in a MouseButtonLogic, record pixel deltas and an operation on the viewport, and answer with
 * a command for the caller. applyNavigation later turns the recorded deltas into a new view
 * matrix, by orbit or first-person rules according to the projection mode, and zeroes them so that
 * each delta applies once. wheelStep zooms about the cursor directly. lastX and lastY hold the
 * previous mouse position that each move is measured from.
 */
#include "control/navigation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Nimbrel {

using namespace cameramath;

namespace {

// The button bits of a key, without modifiers.
constexpr int32_t kButtons = kKeyLeft | kKeyRight | kKeyMiddle;

double usableSceneSize(float sceneSize) {
    // A NaN, infinite, zero or negative scene size counts as 1, so moves stay finite and non-zero.
    return std::isfinite(sceneSize) && sceneSize > 0 ? double(sceneSize) : 1.0;
}

void consumeDeltas(CViewport& viewport) {
    // lastX, lastY and the operation are kept.
    viewport.dx = viewport.dy = viewport.roll = 0;
    viewport.px = viewport.py = viewport.zoomDelta = 0;
}

// Moves the translation of the view matrix and of its backup by
// (S x fx / (zoom w), -S y fy / (zoom h)): one pixel of the viewport.
void shiftView(CViewport& viewport, double S, double x, double y) {
    // At least 1 pixel, so an empty rectangle does not divide by zero. With fx 1, S 10, x 5, zoom
    // 2 and w 500, moveX is 10 * 5 / (2 * 500) = 0.05.
    const double w = std::max(viewport.currentRect.width(), 1);
    const double h = std::max(viewport.currentRect.height(), 1);
    const AspectFactors f = aspectFactors(int32_t(w), int32_t(h));
    const double zoom = viewport.zoom;
    const float moveX = float(S * x * f.fx / (zoom * w));
    const float moveY = float(S * y * f.fy / (zoom * h));
    viewport.modelView[12] += moveX;
    viewport.modelView[13] -= moveY;
    // The backup moves too, because the turntable rebuilds modelView from modelViewBackup and
    // would otherwise lose the pan.
    viewport.modelViewBackup[12] += moveX;
    viewport.modelViewBackup[13] -= moveY;
}

// Rotation about the camera's axis i (column i of the view matrix).
Mat4 aboutCameraAxis(const Mat4& view, int i, double angle) {
    // Elements i, 4 + i and 8 + i of the view matrix give the axis.
    return rotation(view[i], view[4 + i], view[8 + i], angle);
}

void applyOrbit(CViewport& viewport, double S) {
    const int32_t op = viewport.operation;
    const double Q = std::max(viewport.zoom, 1.0);
    // Half a degree per pixel up to zoom 1; at zoom 4, an eighth. Zooming out below 1 does not
    // make turns faster.
    const double perPixel = std::numbers::pi / (360 * Q);

    if (op == kOpFreeRotation || op == kOpCombined) {
        Mat4 view = fromFloats(viewport.modelView);
        // Each turn is about an axis read from the view as the previous turn left it: x by dy,
        // then y by dx, then z by roll.
        view = multiply(aboutCameraAxis(view, 0, viewport.dy * perPixel), view);
        view = multiply(aboutCameraAxis(view, 1, viewport.dx * perPixel), view);
        view = multiply(aboutCameraAxis(view, 2, viewport.roll * perPixel), view);
        // Float storage drifts over many small turns; keep a pure rotation.
        orthonormalise(view);
        toFloats(view, viewport.modelView);
    }
    if (op == kOpTurntable) {
        // The turntable keeps absolute angles: the tilt is clamped to kTurntableHalfRange about
        // the reference and the spin accumulates. The view is rebuilt from the backup each time
        // rather than turned by increments.
        const double reference = decompose(fixedAxisReference(viewport.up)).x;
        viewport.fixedAxisAngle1 =
            float(std::clamp(viewport.fixedAxisAngle1 + viewport.dy * perPixel,
                             reference - kTurntableHalfRange, reference + kTurntableHalfRange));
        viewport.fixedAxisAngle2 = float(viewport.fixedAxisAngle2 - viewport.dx * perPixel);
        Mat4 view = fromFloats(viewport.modelViewBackup);
        view = multiply(aboutCameraAxis(view, 0, viewport.fixedAxisAngle1), view);
        view = multiply(
            rotation(viewport.up[0], viewport.up[1], viewport.up[2], viewport.fixedAxisAngle2),
            view);
        orthonormalise(view);
        toFloats(view, viewport.modelView);
    }
    // Combined also pans, with px and py.
    if (op == kOpPan || op == kOpCombined)
        shiftView(viewport, S, viewport.px, viewport.py);
}

void applyFirstPerson(CViewport& viewport, double S, int32_t mode, FirstPersonMotion& motion) {
    const int32_t op = viewport.operation;
    const bool walk = mode == kProjectionWalkThrough;
    // Movement scales with the scene: a scene of 1000 gives u = 5.
    const double u = 0.005 * S;

    // motion persists between calls, so turn rates keep turning the camera each frame until no
    // button is held.
    if (op == kOpNone) {
        // No button held: the camera stops turning; the speed is kept for
        // the next flight.
        motion.yaw = motion.pitch = motion.roll = 0;
    }
    // The speed changes on every call by the zoom delta, whatever the operation.
    motion.speed += float(0.2 * viewport.zoomDelta);
    // A zoom drag steers five times as fast per pixel as a free-rotation drag.
    if (op == kOpZoom || op == kOpCombined) {
        motion.yaw -= float(0.0001 * viewport.dx);
        motion.pitch -= float(0.0001 * viewport.dy);
    }
    if (op == kOpFreeRotation || op == kOpCombined || op == kOpLookAround) {
        motion.yaw -= float(0.00002 * viewport.dx);
        motion.pitch -= float(0.00002 * viewport.dy);
    }
    if (op == kOpFlyMiddle)
        motion.roll -= float(0.0002 * viewport.dx);

    // The distance the eye moves this frame and along which camera axis.
    const double step = u * motion.speed * 0.1;
    int moveAxis = -1;
    if (op == kOpZoom || op == kOpCombined)
        moveAxis = 2;
    else if (op == kOpSideways6)
        moveAxis = 1;
    else if (op == kOpSideways8)
        moveAxis = 0;

    if (!walk) {
        // The inverse is the camera's frame in the model. The turns are applied to it and the eye
        // moves along its row moveAxis, then it is inverted back.
        Mat4 frame = inverse(fromFloats(viewport.modelView));
        frame = multiply(rotation(0, 1, 0, motion.yaw), frame);
        frame = multiply(rotation(1, 0, 0, motion.pitch), frame);
        frame = multiply(rotation(0, 0, 1, motion.roll), frame);
        orthonormalise(frame);
        if (moveAxis >= 0) {
            for (int i = 0; i < 3; ++i)
                frame[12 + i] += step * frame[moveAxis * 4 + i];
        }
        toFloats(inverse(frame), viewport.modelView);
        return;
    }

    // Walk-through: the model's z axis is up. The walk matrix stays level and
    // turns about z; the pitch is the walk angle, kept within 75 degrees.
    float pitched[16];
    walkView(viewport, pitched);
    const Mat4 eyeFrame = inverse(fromFloats(pitched));
    Mat4 frame = inverse(fromFloats(viewport.walkMatrix));
    const Mat4 yaw = rotation(0, 0, 1, motion.yaw);
    // Each row of the rotation part is turned by the yaw about z, which keeps the walk matrix
    // level.
    for (int row = 0; row < 3; ++row) {
        const double v[3] = {frame[row * 4], frame[row * 4 + 1], frame[row * 4 + 2]};
        for (int j = 0; j < 3; ++j)
            frame[row * 4 + j] = v[0] * yaw[j] + v[1] * yaw[4 + j] + v[2] * yaw[8 + j];
    }
    orthonormalise(frame);
    if (moveAxis >= 0) {
        // Only x and y move, along the pitched eye's axis, so walking keeps the eye's height.
        frame[12] += step * eyeFrame[moveAxis * 4];
        frame[13] += step * eyeFrame[moveAxis * 4 + 1];
    }
    toFloats(inverse(frame), viewport.walkMatrix);
    // The pitch is kept within kWalkPitchLimit either way; modelView is then rebuilt from the walk
    // matrix and this pitch.
    viewport.walkPitch = float(
        std::clamp(double(viewport.walkPitch) + motion.pitch, -kWalkPitchLimit, kWalkPitchLimit));
    walkView(viewport, viewport.modelView);
}

}  // namespace

void applyNavigation(CViewport& viewport, const ViewSettings& settings, int32_t mode,
                     FirstPersonMotion& motion) {
    // Deltas are zeroed after use in both modes, so the same movement is never applied twice.
    const double S = usableSceneSize(settings.sceneSize);
    if (isFirstPersonMode(mode))
        applyFirstPerson(viewport, S, mode, motion);
    else
        applyOrbit(viewport, S);
    consumeDeltas(viewport);
}

bool wheelStep(CViewport& viewport, float sceneSize, int32_t mode, bool forward) {
    // Other modes answer false and the view is untouched.
    if (mode != kProjectionPerspective && mode != kProjectionOrthogonal)
        return false;
    const ViewportRect& rect = viewport.currentRect;
    const double cx = viewport.lastX - rect.left - rect.width() / 2;
    const double cy = viewport.lastY - rect.top - rect.height() / 2;
    // The cursor's offset from the viewport's centre, shifted by 1/8.5 of it. E.g. 85 px right
    // gives sx -10 forward and +10 backward, moving the view toward or away from the cursor as it
    // zooms.
    double sx = -cx / 8.5, sy = -cy / 8.5;
    if (forward) {
        viewport.zoom *= 1.1;
    } else {
        sx = -sx;
        sy = -sy;
    }
    // Forward shifts at the new zoom and backward at the old one. 1.1 in and 1/1.07 out are not
    // inverse steps.
    shiftView(viewport, usableSceneSize(sceneSize), sx, sy);
    if (!forward)
        viewport.zoom /= 1.07;
    return true;
}

void setIdleRotation(CViewport& viewport) {
    // One step of the idle turn for applyNavigation to apply and then consume: 6 px across, 2
    // down, as a free rotation.
    viewport.dx = 6;
    viewport.dy = 2;
    viewport.roll = 0;
    viewport.lastX = 0;
    viewport.lastY = 1;
    viewport.px = viewport.py = viewport.zoomDelta = 0;
    std::fill(std::begin(viewport.rotationIncrement), std::end(viewport.rotationIncrement), 0.0);
    viewport.panIncrement = viewport.zoomIncrement = 0;
    viewport.navigationMode = 2;
    viewport.operation = kOpFreeRotation;
}

void resetDeltas(CViewport& viewport, double x, double y, int32_t mode) {
    viewport.lastX = x;
    viewport.lastY = y;
    consumeDeltas(viewport);
    // First-person modes keep their operation so a flight continues.
    if (!isFirstPersonMode(mode))
        viewport.operation = kOpNone;
}

std::optional<int32_t> pressOperation(int32_t mode, int32_t button, int32_t key) {
    // Middle wins, whatever else is held. Left in a first-person mode, or right in fly-through,
    // steers; both buttons together combine. Anything else leaves the operation unchanged.
    const bool leftAndRight = (key & kButtons) == (kKeyLeft | kKeyRight);
    if (button == kKeyMiddle || (key & kKeyMiddle))
        return mode == kProjectionFlyThrough ? kOpFlyMiddle : kOpNone;
    if (button == kKeyLeft && isFirstPersonMode(mode))
        return leftAndRight ? kOpCombined : kOpFreeRotation;
    if (button == kKeyRight && mode == kProjectionFlyThrough)
        return leftAndRight ? kOpCombined : kOpZoom;
    return std::nullopt;
}

PressResult onPress(CViewport& viewport, MouseButtonLogic& logic, int32_t button, int32_t key,
                    int32_t mode) {
    // Deltas left from before the press are dropped.
    consumeDeltas(viewport);
    if (const auto op = pressOperation(mode, button, key))
        viewport.operation = *op;

    PressResult result;
    // An absent key is inserted as 0, kActionTrack, which falls to StartTracking below.
    result.action = logic[key];
    // Middle always just captures and finishes any animation, whatever the table says.
    if (button == kKeyMiddle) {
        result.command = PressCommand::CaptureOnly;
        result.finishAnimation = true;
        return result;
    }
    switch (result.action) {
        case kActionRotate:
        case kActionTurntable:
        case kActionRotateAlternative:
            result.command = PressCommand::SectionPlaneThenTree;
            break;
        case kActionMeasure:
        case kActionPickPoint:
            result.command = PressCommand::MeasureOrTracking;
            break;
        case kActionHostMenu:
            // A right press does nothing for the host menu; the menu is opened on a release that
            // is a click.
            result.command =
                button == kKeyRight ? PressCommand::Nothing : PressCommand::StartTracking;
            break;
        case kActionTree:
            result.command = PressCommand::TreeThenTracking;
            break;
        case kActionHudButton:
            result.command = PressCommand::HudButtonOrTracking;
            break;
        default:
            result.command = PressCommand::StartTracking;
            break;
    }
    // Only a right press that leads to something finishes the animation.
    result.finishAnimation = button == kKeyRight && result.command != PressCommand::Nothing;
    return result;
}

MoveResult onMove(CViewport& viewport, MouseButtonLogic& logic, int32_t key, double x, double y,
                  int32_t mode, bool captured) {
    MoveResult result;
    result.action = logic[key];
    // Records a rotation delta from the last position and zeroes pan and zoom, so only this motion
    // applies.
    auto rotate = [&](int32_t op) {
        viewport.dx = x - viewport.lastX;
        viewport.dy = y - viewport.lastY;
        viewport.roll = 0;
        viewport.lastX = x;
        viewport.lastY = y;
        viewport.px = viewport.py = viewport.zoomDelta = 0;
        viewport.operation = op;
        result.command = MoveCommand::DrawFrame;
    };
    switch (result.action) {
        case kActionRotate:
        case kActionRotateAlternative:
            rotate(kOpFreeRotation);
            break;
        case kActionTurntable:
            rotate(kOpTurntable);
            break;
        case kActionZoom:
            if (mode == kProjectionWalkThrough) {
                result.command = MoveCommand::Nothing;
                break;
            }
            viewport.zoomDelta = y - viewport.lastY;
            // One percent per pixel; dragging down enlarges.
            viewport.zoom *= std::max(viewport.zoomDelta + 100, 1.0) / 100;
            viewport.operation = kOpZoom;
            result.command = MoveCommand::DrawFrame;
            break;
        case kActionPan:
            // In fly-through a pan drag steers instead: the middle button rolls, others combine.
            if (mode == kProjectionFlyThrough) {
                rotate((key & kKeyMiddle) ? kOpFlyMiddle : kOpCombined);
                break;
            }
            viewport.px = x - viewport.lastX;
            viewport.py = y - viewport.lastY;
            viewport.lastX = x;
            viewport.lastY = y;
            viewport.dx = viewport.dy = viewport.roll = viewport.zoomDelta = 0;
            viewport.operation = kOpPan;
            result.command = MoveCommand::DrawFrame;
            break;
        case kActionPickPoint:
            // While captured a pick move does nothing; otherwise it hovers.
            result.command = captured ? MoveCommand::Nothing : MoveCommand::Hover;
            break;
        default:
            result.command = MoveCommand::Hover;
            break;
    }
    return result;
}

ReleaseResult onRelease(CViewport& viewport, MouseButtonLogic& logic, int32_t button, int32_t held,
                        double x, double y, double pressX, double pressY, int32_t mode) {
    ReleaseResult result;
    // The released button's bit is removed from the held ones.
    const bool othersHeld = (held & kButtons & ~button) != 0;
    if (isFirstPersonMode(mode) && !othersHeld)
        viewport.operation = kOpNone;

    const int32_t key = releaseKey(held, button);
    // A click only when the release is at the exact press position.
    result.click = x == pressX && y == pressY;
    result.action = logic[key];
    switch (result.action) {
        case kActionMeasure:
            result.command = ReleaseCommand::MeasureSecondPoint;
            break;
        case kActionPickPoint:
            result.command = ReleaseCommand::PickSurfacePoint;
            break;
        case kActionHostMenu:
            if (result.click)
                result.command = ReleaseCommand::HostMenu;
            break;
        default:
            break;
    }
    result.endOfDrag = !othersHeld;

    if (result.click) {
        // Clicks have their own entries, the key ORed with kKeyClick.
        result.clickAction = logic[key | kKeyClick];
        switch (result.clickAction) {
            case kActionSelect:
                // Only a right button alone does not select.
                if ((key & kButtons) != kKeyRight)
                    result.clickCommand = ClickCommand::Select;
                break;
            case kActionControlMenu:
                result.clickCommand = ClickCommand::ControlMenu;
                break;
            case kActionMarkupCorner:
                result.clickCommand = ClickCommand::MarkupCorner;
                break;
            default:
                break;
        }
    }
    return result;
}

MarkupCornerButton markupCornerButton(int32_t x, int32_t y, int32_t clientWidth) {
    // Only a triangle at the client's top-right corner, legs 128 px, counts. Its part left of the
    // diagonal x + y = clientWidth submits, except column clientWidth - 64; the rest cancels. With
    // width 1000, (950,10) submits and (990,50) cancels.
    if (x - y <= clientWidth - 128)
        return MarkupCornerButton::None;
    if (x + y < clientWidth && x != clientWidth - 64)
        return MarkupCornerButton::Submit;
    return MarkupCornerButton::Cancel;
}

}  // namespace Nimbrel
