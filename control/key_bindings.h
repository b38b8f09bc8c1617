#pragma once
// The keys of the viewer and its window, in one table: the control runs the
// view's keys (onKeyDown), the host gives the window's keys to its commands,
// and the "Mouse and keys" page lists both from here. Beside it, what each
// mouse action of the key tables does in a projection mode, for that page.

#include <cstdint>
#include <span>
#include <string_view>

#include "control/viewport_camera.h"

namespace Nimbrel {

// Virtual-key codes the table uses.
inline constexpr unsigned kVkEscape = 0x1B;
inline constexpr unsigned kVkF1 = 0x70;

enum class KeyCommand {
    // The view's keys (the control runs them while the view has the focus).
    LeaveTool,     // the open markup label, measuring, the section view, else the selection
    FitAll,        // the home view
    StandardView,  // value: the standard view type
    // The window's keys (the host's commands).
    OpenFile,
    Quit,
    MouseAndKeys,
};

struct KeyBinding {
    unsigned virtualKey;
    bool ctrl;
    KeyCommand command;
    int value;              // the standard view type for StandardView
    std::string_view keys;  // as the help page and the menus write it
    std::string_view does;  // what it does, for the help page
};

std::span<const KeyBinding> keyBindings();
// Null when no binding has the key with that Ctrl state.
const KeyBinding* findKeyBinding(unsigned virtualKey, bool ctrl);
// Whether the control runs the command itself (the view's keys).
bool isViewKey(KeyCommand command);

// What a mouse key of a key table does with its action in a projection
// mode; empty when it does nothing there. key: the mouse key word (buttons,
// modifiers, 0x8000 for a click).
std::string_view mouseActionText(std::int32_t key, std::int32_t action, std::int32_t mode);
// The mouse key as the help page writes it ("Left drag", "Right click").
std::string_view mouseKeyText(std::int32_t key);
// The mouse inputs no key table holds: the wheel and the double-click.
struct FixedMouseInput {
    std::string_view input;
    std::string_view does;
    bool orbitModesOnly;
};
std::span<const FixedMouseInput> fixedMouseInputs();

}  // namespace Nimbrel
