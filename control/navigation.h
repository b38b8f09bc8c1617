#pragma once
// Mouse navigation of a viewport's camera in two stages. The input functions
// look the key up in the current table, record deltas and an operation code
// in the viewport and say what the control must do next (draw, hover, start
// tracking, show a menu...). The frame then applies the operation to the
// camera with applyNavigation. Nothing here touches a device, a window or
// the control: the control calls in with the viewport, the key, the position
// and the projection mode, on its user-interface thread.

#include <cstdint>
#include <optional>

#include "control/mouse_button_logic.h"
#include "control/viewport.h"
#include "control/viewport_camera.h"

namespace Nimbrel {

// Limits of the first-person camera.
inline constexpr double kWalkPitchLimit = 1.308997;  // 75 degrees
// pi / 2 as the turntable clamps it.
inline constexpr double kTurntableHalfRange = 1.5707963705062866;

// ---------------------------------------------------------------------------
// Frame update.

// Applies the viewport's pending operation and deltas to its camera, as the
// frame does before it sets the transforms. The deltas are consumed, so a
// frame drawn again without input leaves the camera where it is; the
// first-person turn rates live on in motion until the buttons are released
// (operation 9).
void applyNavigation(CViewport& viewport, const ViewSettings& settings, int32_t mode,
                     FirstPersonMotion& motion);

// One wheel message (one step whatever its delta) in the orbit modes; false
// and nothing changed in the others. The cursor is the viewport's last
// recorded position in client pixels.
bool wheelStep(CViewport& viewport, float sceneSize, int32_t mode, bool forward);

// One tick of the idle rotation: turns by 3/Q degrees about the camera's y
// axis and 1/Q about its x axis in the next frame.
void setIdleRotation(CViewport& viewport);

// After a handler's frame: the deltas restart at the new position; in the
// orbit modes the operation returns to 9 (the first-person modes keep it
// until the release).
void resetDeltas(CViewport& viewport, double x, double y, int32_t mode);

// ---------------------------------------------------------------------------
// Input.

// The key of a release: the buttons still held, ORed with the released one.
inline int32_t releaseKey(int32_t held, int32_t button) {
    return held | button;
}

// The operation a press sets in the first-person modes (and a middle press
// in any mode); nullopt when the press leaves it as it is. button is one of
// kKeyLeft, kKeyRight, kKeyMiddle; key is the press message's word.
std::optional<int32_t> pressOperation(int32_t mode, int32_t button, int32_t key);

enum class PressCommand {
    StartTracking,         // capture, the action's cursor, hover request, draw, resetDeltas
    CaptureOnly,           // middle button: record the action and capture
    SectionPlaneThenTree,  // actions 1, 2, 6: section-plane selection, then the tree, else track
    TreeThenTracking,      // action 11
    MeasureOrTracking,     // actions 5, 8: first point while the measurement tool is on
    HudButtonOrTracking,   // action 12
    Nothing,               // action 9 on the right button
};

struct PressResult {
    int32_t action = 0;
    PressCommand command = PressCommand::StartTracking;
    // The control finishes a running animation (and stops its timers) first.
    bool finishAnimation = false;
};

// Sets the press operation and looks the action up (inserting an absent key).
PressResult onPress(CViewport& viewport, MouseButtonLogic& logic, int32_t button, int32_t key,
                    int32_t mode);

enum class MoveCommand {
    DrawFrame,  // the camera operation and deltas are set: draw, then resetDeltas
    Hover,      // highlight, section-plane and measurement preview
    Nothing,
};

struct MoveResult {
    int32_t action = 0;
    MoveCommand command = MoveCommand::Hover;
};

// key is the move message's word (the buttons held). captured tells whether
// the control holds the mouse capture. A section plane being dragged is the
// control's to check before calling.
MoveResult onMove(CViewport& viewport, MouseButtonLogic& logic, int32_t key, double x, double y,
                  int32_t mode, bool captured);

enum class ReleaseCommand {
    None,
    MeasureSecondPoint,  // action 5 while the measurement tool is on
    PickSurfacePoint,    // action 8: a surface point for the host
    HostMenu,            // action 9 released at the press position: host notification 0
};

enum class ClickCommand {
    None,
    Select,        // 7, unless on a component-tree entry (the control's check)
    ControlMenu,   // 10
    MarkupCorner,  // 13: see markupCornerButton
};

struct ReleaseResult {
    int32_t action = 0;
    ReleaseCommand command = ReleaseCommand::None;
    // No other button is held: when the control has the capture the drag ends
    // (release the capture, idle cursor, draw, restart timers 0 and 2, pick
    // buffers again).
    bool endOfDrag = false;
    bool click = false;  // released at the press position
    int32_t clickAction = 0;
    ClickCommand clickCommand = ClickCommand::None;
};

// held is the release message's word (the buttons still held and the
// modifiers); (pressX, pressY) where the button went down.
ReleaseResult onRelease(CViewport& viewport, MouseButtonLogic& logic, int32_t button, int32_t held,
                        double x, double y, double pressX, double pressY, int32_t mode);

enum class MarkupCornerButton { None, Submit, Cancel };
// Which corner button of an open markup label a click at (x, y) hits.
MarkupCornerButton markupCornerButton(int32_t x, int32_t y, int32_t clientWidth);

}  // namespace Nimbrel
