/*
 * Holds the fixed key table and the mouse texts for the help page, and answers lookups on them.
 * findKeyBinding and isViewKey let the control's key handler decide whether a key is its own,
 * while keyBindings, mouseKeyText, mouseActionText and fixedMouseInputs feed the page that lists
 * the keys and mouse inputs. The tables are constexpr arrays in an anonymous namespace, so the
 * spans and pointers handed out stay valid for the whole run of the program.
 */
#include "control/key_bindings.h"

#include <algorithm>
#include <array>

#include "control/mouse_button_logic.h"

namespace Nimbrel {

namespace {

// Digits in the order CAD users know from other viewers: front, back, left,
// right, top, bottom, isometric.
constexpr std::array kKeyBindings{
    KeyBinding{kVkEscape, false, KeyCommand::LeaveTool, 0, "Esc",
               "Leave the tool in use (Measure, Section View, a markup), else clear the selection"},
    KeyBinding{'F', false, KeyCommand::FitAll, 0, "F", "Fit All: the whole model in view"},
    KeyBinding{'1', false, KeyCommand::StandardView, 4, "1", "Front view"},
    KeyBinding{'2', false, KeyCommand::StandardView, 5, "2", "Back view"},
    KeyBinding{'3', false, KeyCommand::StandardView, 2, "3", "Left view"},
    KeyBinding{'4', false, KeyCommand::StandardView, 3, "4", "Right view"},
    KeyBinding{'5', false, KeyCommand::StandardView, 0, "5", "Top view"},
    KeyBinding{'6', false, KeyCommand::StandardView, 1, "6", "Bottom view"},
    KeyBinding{'7', false, KeyCommand::StandardView, kIsometricView, "7", "Isometric view"},
    KeyBinding{'O', true, KeyCommand::OpenFile, 0, "Ctrl+O", "Open a 3D file"},
    KeyBinding{'Q', true, KeyCommand::Quit, 0, "Ctrl+Q", "Quit Korvala"},
    KeyBinding{kVkF1, false, KeyCommand::MouseAndKeys, 0, "F1", "This page: mouse and keys"},
};

// Only the wheel entry has orbitModesOnly set; the double-click has it clear.
constexpr std::array kFixedMouseInputs{
    FixedMouseInput{"Wheel", "Zoom towards the pointer", true},
    FixedMouseInput{"Left or middle double-click",
                    "Rotation centre on the point under the pointer (the model centre off the "
                    "model); clears the selection",
                    false},
};

}  // namespace

std::span<const KeyBinding> keyBindings() {
    return kKeyBindings;
}

// A linear search over the table. The Ctrl state must match exactly, so Ctrl+F finds nothing even
// though F is bound. The first matching row wins.
const KeyBinding* findKeyBinding(unsigned virtualKey, bool ctrl) {
    const auto it = std::find_if(
        kKeyBindings.begin(), kKeyBindings.end(),
        [&](const KeyBinding& b) { return b.virtualKey == virtualKey && b.ctrl == ctrl; });
    return it == kKeyBindings.end() ? nullptr : &*it;
}

// These three are the commands the control runs itself. OpenFile, Quit and MouseAndKeys answer
// false and are left to the host.
bool isViewKey(KeyCommand command) {
    return command == KeyCommand::LeaveTool || command == KeyCommand::FitAll ||
           command == KeyCommand::StandardView;
}

// The click bit is split off, and the rest must equal one of the listed combinations exactly.
// kKeyLeft | kKeyClick gives "Left click", while Shift with the right button falls to the default
// and answers empty.
std::string_view mouseKeyText(std::int32_t key) {
    const bool click = (key & kKeyClick) != 0;
    switch (key & ~kKeyClick) {
        case kKeyLeft:
            return click ? "Left click" : "Left drag";
        case kKeyRight:
            return click ? "Right click" : "Right drag";
        case kKeyLeft | kKeyRight:
            return click ? "Left and right click" : "Left and right drag";
        case kKeyMiddle:
            return click ? "Middle click" : "Middle drag";
        case kKeyShift | kKeyLeft:
            return click ? "Shift+left click" : "Shift+left drag";
        case kKeyCtrl | kKeyLeft:
            return click ? "Ctrl+left click" : "Ctrl+left drag";
        default:
            return "";
    }
}

std::string_view mouseActionText(std::int32_t key, std::int32_t action, std::int32_t mode) {
    const bool firstPerson = isFirstPersonMode(mode);
    const bool fly = mode == kProjectionFlyThrough;
    // A click has text only for select and for the part's menu, whatever the projection mode; any
    // other action on a click answers empty.
    if (key & kKeyClick) {
        switch (action) {
            case kActionSelect:
                return "Select the part under the pointer";
            case kActionControlMenu:
                return "The menu of the part under the pointer";
            default:
                return "";
        }
    }
    // For drags, fly-through is tested before the first-person check, so its flying texts win
    // there. Otherwise first-person modes give empty text for zoom and pan, and rotation reads as
    // looking around.
    switch (action) {
        case kActionRotate:
        case kActionRotateAlternative:
            return firstPerson ? "Look around" : "Rotate about the rotation centre";
        case kActionTurntable:
            return firstPerson ? "Look around" : "Turn about the vertical axis; up and down tilts";
        case kActionZoom:
            if (fly)
                return "Fly forwards or backwards: dragging up or down sets the speed";
            return firstPerson ? "" : "Zoom: drag down to enlarge, up to shrink";
        case kActionPan:
            if (fly)
                return (key & kKeyMiddle) ? "Roll" : "Fly and steer";
            return firstPerson ? "" : "Pan";
        default:
            return "";
    }
}

std::span<const FixedMouseInput> fixedMouseInputs() {
    return kFixedMouseInputs;
}

}  // namespace Nimbrel
