#pragma once
// What the control keeps between mouse messages and timer ticks: the key
// tables (its own and the host's), the press, the first-person motion and
// the running view animation.

#include <cstdint>
#include <memory>
#include <vector>

#include "control/mouse_button_logic.h"
#include "control/viewport.h"
#include "control/viewport_camera.h"

namespace Nimbrel {

// Cursors the control asks its site for; the site maps them to images.
enum ControlCursor : int {
    kCursorIdle = 0,
    kCursorRotate = 385,
    kCursorZoom = 386,
    kCursorPan = 387,
    kCursorFly = 388,
    kCursorWalk = 389,
    kCursorMeasure = 390,
    kCursorTrack = 391,
};

// The cursor while an action is tracked in a projection mode.
int trackingCursor(int32_t action, int32_t mode);

struct NavigationState {
    NavigationState() = default;
    NavigationState(const NavigationState&) = delete;
    NavigationState& operator=(const NavigationState&) = delete;

    ControlMouseButtonLogics builtIn;
    // The host's table, kept alive while installed.
    std::shared_ptr<MouseButtonLogic> host;
    MouseButtonLogic* current = &builtIn.defaultMap;
    MouseButtonLogic* remembered = &builtIn.defaultMap;

    FirstPersonMotion motion;
    double pressX = 0, pressY = 0;
    int32_t action = 0;

    // The running view animation, its step and the viewports it turns.
    std::unique_ptr<CSlerpToOrientation> animation;
    int animationStep = 0;
    std::vector<CViewport*> animationViewports;
};

}  // namespace Nimbrel
