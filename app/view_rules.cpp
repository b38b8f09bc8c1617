/*
 * Turns the viewer control's notifications and the frame's commands into plain data.
 * NotificationDispatch::handle maps each event code to a NotificationEffect and keeps the
 * FrameState it changes. viewCommand, fitAllCommand and commandChecked then read and update that
 * state. The caller applies the returned effects and control steps, so nothing here touches a
 * window. Every number taken from an event passes through notificationInt, so a NaN or huge value
 * never reaches an int conversion directly.
 */
#include "app/view_rules.h"

#include "app/commands.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvala::app {

namespace {

// Order matters: componentMenu returns this array as is, in this order. Its size of 12 is part of
// the declared return type, so adding or removing an item means changing the header too.
constexpr std::array<ContextMenuItem, 12> kComponentMenu{{
    {32789, "Hide Selected"},
    {32791, "Show Selected"},
    {32790, "Transparent"},
    {32792, "Opaque"},
    {32798, "Move"},
    {32799, "Color"},
    {32794, "Rotate"},
    {32795, "Zoom"},
    {32796, "Pan"},
    {32801, "Pick"},
    {32797, "Halvorn type"},
    {32800, "Close view"},
}};

// Each row is input, orbit action and turntable action, in MouseBinding's field order. Only the
// first row differs between the two logics.
constexpr std::array<MouseBinding, 6> kMouseBindings{{
    {1, 1, 2},
    {2, 3, 3},
    {3, 4, 4},
    {16, 4, 4},
    {32770, 10, 10},
    {32769, 7, 7},
}};

// Keeps bits 0 to 7 of the clamped integer, so 258.9 becomes 258 and then 2, while -1 becomes
// 0xFFFFFFFF and then 255. Used to pack one byte per field.
std::uint32_t lowByte(double value) {
    return static_cast<std::uint32_t>(notificationInt(value)) & 0xFFu;
}

}  // namespace

const std::array<ContextMenuItem, 12>& componentMenu() {
    return kComponentMenu;
}

const std::array<MouseBinding, 6>& mouseBindings() {
    return kMouseBindings;
}

// NaN is checked first because std::clamp passes NaN through unchanged, and casting NaN to int is
// undefined. Truncating before clamping turns -2.7 into -2, and 1e12 clamps to INT_MAX. Both
// bounds are exactly representable as double.
int notificationInt(double value) {
    if (std::isnan(value))
        return 0;
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(std::trunc(value), lo, hi));
}

// Example: x=3, y=1, z=2 and text "2" give 0x02020103. Any text other than exactly "1" or "2"
// yields reason 0. Shifts bind tighter than |, so each byte lands in its own place.
std::uint32_t packCoviewingEnded(const NotificationEvent& event) {
    const std::uint32_t reason = event.text == "1" ? 1u : event.text == "2" ? 2u : 0u;
    return lowByte(event.x) | lowByte(event.y) << 8 | lowByte(event.z) << 16 | reason << 24;
}

// Each call starts from a default effect, so only fields set by the matching case carry meaning.
// Changes to state_ persist across calls; the effect does not.
NotificationEffect NotificationDispatch::handle(const NotificationEvent& event) {
    NotificationEffect effect;
    switch (event.code) {
        case 0:
            effect.contextMenu = true;
            effect.menuX = notificationInt(event.x);
            effect.menuY = notificationInt(event.y);
            break;
        case 1:
            effect.forwardToViewport = true;
            break;
        case 2:
            effect.statusText = event.text;
            // The status pane widens only on the first code-2 event in this dispatcher's lifetime;
            // later ones only replace the text.
            if (!statusWidened_) {
                statusWidened_ = true;
                effect.widenStatusPaneBy = kStatusPaneWidening;
            }
            break;
        case 3:
            effect.resetPerformanceSlider = true;
            break;
        case 5:
            state_.markup = true;
            effect.statusText = std::string(kCreatingComment);
            break;
        case 6:
            state_.displayType = notificationInt(event.x);
            break;
        case 7:
            state_.projectionMode = notificationInt(event.x);
            // Only mode 4 selects turntable logic; any other value, including out-of-range ones,
            // gives orbit.
            effect.mouseLogic =
                state_.projectionMode == 4 ? MouseLogic::Turntable : MouseLogic::Orbit;
            break;
        case 8:
        case 13:
            effect.hostDialogEvent = true;
            break;
        case 9:
        case 11:
            effect.frameMessage = frame_message::kSessionDialog;
            effect.messageText = event.text;
            // Code 9 sends value 0 and code 11 value 1, both with the event's text.
            effect.messageValue = event.code == 9 ? 0 : 1;
            break;
        case 10:
            effect.frameMessage = frame_message::kCloseSessionDialog;
            break;
        case 12:
            // y is compared as a double without conversion, so only an exact 0 or 1 acts; 0.5 or
            // any other value does nothing.
            if (event.y == 0)
                effect.confirmHostDialog = true;
            else if (event.y == 1)
                effect.frameMessage = frame_message::kHostChanged;
            break;
        case 14:
            effect.frameMessage = frame_message::kCoviewingEnded;
            effect.messageValue = packCoviewingEnded(event);
            break;
        case 15:
            state_.componentPicked = true;
            break;
        case 16:
            state_.markup = false;
            effect.statusText = "Ready";
            break;
        case 17:
            effect.oneViewport = true;
            break;
        case 18:
            effect.frameMessage = frame_message::kSessionState;
            effect.messageValue = lowByte(event.x);
            break;
        case 19:
        case 20:
            // One flag per pair: 20 turns section on and 19 off. In the next pair, 21 starts
            // measuring and 22 ends it.
            state_.section = event.code == 20;
            break;
        case 21:
        case 22:
            state_.measuring = event.code == 21;
            break;
        case 23:
            // The measurement tool's line: its hint or the distance.
            effect.statusText = event.text;
            break;
        default:
            break;  // 4 (a viewport was added) and unknown codes change nothing
    }
    return effect;
}

std::array<ViewportRect, 4> viewportLayout(int count, int width, int height) {
    // Counts below 1 become one full viewport and counts above 4 become four. Views that are not
    // set stay hidden with a zero rectangle.
    count = std::clamp(count, 1, 4);
    const int w = width, h = height, w2 = width / 2, h2 = height / 2;
    std::array<ViewportRect, 4> views{{{"View1"}, {"View2"}, {"View3"}, {"View4"}}};
    auto set = [&](int i, int l, int t, int r, int b) {
        views[i].visible = true;
        views[i].left = l;
        views[i].top = t;
        views[i].right = r;
        views[i].bottom = b;
    };
    switch (count) {
        case 1:
            set(0, 0, 0, w, h);
            break;
        case 2:
            set(0, 0, 0, w2, h);
            set(1, w2, 0, w, h);
            break;
        case 3:
            set(0, 0, 0, w2, h);
            set(1, w2, 0, w, h2);
            set(2, w2, h2, w, h);
            break;
        // Quadrants run clockwise from the top left, so View4 is bottom left. With odd sizes the
        // right and bottom viewports get the extra pixel: width 101 gives 0 to 50 and 50 to 101.
        default:
            set(0, 0, 0, w2, h2);
            set(1, w2, 0, w, h2);
            set(2, w2, h2, w, h);
            set(3, 0, h2, w2, h);
            break;
    }
    return views;
}

// Display-type commands return one step and leave measurement alone. Navigation commands first end
// an active measurement.
std::vector<ControlStep> viewCommand(FrameState& state, int commandId) {
    int displayType = -1;
    switch (commandId) {
        case cmd::kShaded:
            displayType = 0;
            break;
        case cmd::kShadedWithEdges:
            displayType = 1;
            break;
        case cmd::kHiddenLinesRemoved:
            displayType = 2;
            break;
        default:
            break;
    }
    if (displayType >= 0) {
        state.displayType = displayType;
        return {{ControlCall::DisplayType, displayType}};
    }

    int mode = -1;
    switch (commandId) {
        case cmd::kPerspectiveOrbit:
            mode = 0;
            break;
        case cmd::kOrthogonalOrbit:
            mode = 1;
            break;
        case cmd::kFly:
            mode = 2;
            break;
        case cmd::kWalk:
            mode = 3;
            break;
        case cmd::kTurntable:
            mode = 4;
            break;
        default:
            return {};
    }
    std::vector<ControlStep> steps;
    if (state.measuring) {
        steps.push_back({ControlCall::MeasurementOff});
        state.measuring = false;
    }
    // The turntable is sent projection 0 but stored as mode 4, which fitAllCommand and
    // commandChecked rely on.
    if (mode == 4) {
        steps.push_back({ControlCall::TurntableLogic});
        steps.push_back({ControlCall::ProjectionMode, 0});
        steps.push_back({ControlCall::TurntableHomeView});
    } else {
        steps.push_back({ControlCall::OrbitLogic});
        steps.push_back({ControlCall::ProjectionMode, mode});
    }
    state.projectionMode = mode;
    return steps;
}

std::vector<ControlStep> fitAllCommand(const FrameState& state) {
    if (state.projectionMode == 4)
        return {{ControlCall::TurntableHomeView}};
    return {{ControlCall::FitAll}};
}

// Returns nullopt rather than false so callers can tell an uncheckable command from an unchecked
// one.
std::optional<bool> commandChecked(int commandId, const FrameState& state) {
    switch (commandId) {
        case cmd::kShaded:
            return state.displayType == 0;
        case cmd::kShadedWithEdges:
            return state.displayType == 1;
        case cmd::kHiddenLinesRemoved:
            return state.displayType == 2;
        case cmd::kPerspectiveOrbit:
            return state.projectionMode == 0;
        case cmd::kOrthogonalOrbit:
            return state.projectionMode == 1;
        case cmd::kFly:
            return state.projectionMode == 2;
        case cmd::kWalk:
            return state.projectionMode == 3;
        case cmd::kTurntable:
            return state.projectionMode == 4;
        case cmd::kShowStatistics:
            return state.statistics;
        case cmd::kMeasure:
            return state.measuring;
        case cmd::kSectionView:
            return state.section;
        case cmd::kAddMarkup:
            return state.markup;
        default:
            return std::nullopt;
    }
}

// Unknown ids are disabled. The final return false is reached only if needs holds a value outside
// the four enumerators.
bool commandEnabled(int commandId, const CommandContext& context) {
    const Command* command = findCommand(commandId);
    if (!command)
        return false;
    switch (command->needs) {
        case Needs::Nothing:
            return true;
        case Needs::Browser:
            return context.browserExists;
        case Needs::Control:
            return context.controlExists && !context.firstViewportIsGuest &&
                   !context.dashboardVisible;
        case Needs::Session:
            // Session commands need a control and a hidden dashboard. Unlike Needs::Control, they
            // allow a guest, except for Host Session.
            if (!context.controlExists || context.dashboardVisible)
                return false;
            if (commandId == cmd::kHostSession)
                return !context.firstViewportIsGuest;
            if (commandId == cmd::kDisconnect)
                return context.inSession;
            return true;
    }
    return false;
}

std::string windowTitleText(std::string_view modelId, std::string_view friendlyName) {
    // Only the exact id "1" gets the fixed title. Otherwise ("42", "Bracket") gives "Bracket
    // [42]", and an empty id gives "Bracket []".
    if (modelId == "1")
        return "Quick open model";
    return std::string(friendlyName) + " [" + std::string(modelId) + "]";
}

}  // namespace korvala::app
