#pragma once
// The main frame's and the model view's rules that need no toolkit and no
// viewer control: the frame's view state, what each control notification
// does to it, the viewport layouts, the window title and the mouse bindings.
// The frame and the view apply the effects once the control is hosted.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvala::app {

// What the control reports: a code, a text and three numbers.
struct NotificationEvent {
    int code = 0;
    std::string text;
    double x = 0, y = 0, z = 0;
};

enum class MouseLogic { Orbit, Turntable };

// The frame's state behind the radio and toggle commands.
struct FrameState {
    int displayType = 0;     // 0 shaded, 1 with edges, 2 hidden lines removed
    int projectionMode = 0;  // 0 perspective orbit, 1 orthogonal, 2 fly, 3 walk, 4 turntable
    bool measuring = false;
    bool statistics = false;
    bool markup = false;
    bool section = false;
    bool componentPicked = false;
};

// Messages the view sends to the frame for the session dialogs.
namespace frame_message {
inline constexpr int kHostChanged = 2020;
inline constexpr int kSessionState = 2021;
inline constexpr int kSessionDialog = 2022;
inline constexpr int kCloseSessionDialog = 2023;
inline constexpr int kCoviewingEnded = 2024;
}  // namespace frame_message

struct ContextMenuItem {
    int id;
    std::string_view text;
};
// The component menu of event 0, in order.
const std::array<ContextMenuItem, 12>& componentMenu();

struct NotificationEffect {
    bool contextMenu = false;  // at (menuX, menuY), screen coordinates
    int menuX = 0, menuY = 0;
    bool forwardToViewport = false;  // the event goes to the control's current viewport
    std::optional<std::string> statusText;
    int widenStatusPaneBy = 0;  // pixels, once
    bool resetPerformanceSlider = false;
    std::optional<MouseLogic> mouseLogic;
    int frameMessage = 0;  // frame_message::..., 0 for none
    std::string messageText;
    std::uint32_t messageValue = 0;  // kind, state byte or packed state
    bool confirmHostDialog = false;  // message 1025 to the open host dialog
    bool hostDialogEvent = false;    // 8 and 13: the host dialog reacts itself
    bool oneViewport = false;
};

inline constexpr int kPerformanceReset = 30;
inline constexpr int kStatusPaneWidening = 300;
inline constexpr std::string_view kCreatingComment = "Creating new comment...";

// Numbers from a notification as an int: truncated toward zero, NaN as 0,
// out-of-range values clamped (they may come from another participant).
int notificationInt(double value);

// Event 14's packed value: co-viewing mode, projection mode, display type,
// reason ("1" → 1, "2" → 2, else 0), one byte each from the lowest.
std::uint32_t packCoviewingEnded(const NotificationEvent& event);

class NotificationDispatch {
public:
    NotificationEffect handle(const NotificationEvent& event);
    FrameState& state() { return state_; }
    const FrameState& state() const { return state_; }

private:
    FrameState state_;
    bool statusWidened_ = false;
};

struct ViewportRect {
    std::string name;  // "View1" ... "View4"
    bool visible = false;
    int left = 0, top = 0, right = 0, bottom = 0;
};
// The four viewports for a layout of 1 to 4 (clamped) within a client area
// of width by height; integer halves.
std::array<ViewportRect, 4> viewportLayout(int count, int width, int height);

// "Name [42]", or "Quick open model" for the local parser's model "1".
std::string windowTitleText(std::string_view modelId, std::string_view friendlyName);

struct MouseBinding {
    int input;
    int orbitAction;
    int turntableAction;
};
const std::array<MouseBinding, 6>& mouseBindings();

// What a frame command asks of the active control, in order.
enum class ControlCall {
    MeasurementOff,
    OrbitLogic,
    TurntableLogic,
    ProjectionMode,  // value: the control's projection mode
    TurntableHomeView,
    FitAll,
    DisplayType,  // value: the display type
};
struct ControlStep {
    ControlCall call;
    int value = 0;
    friend bool operator==(const ControlStep&, const ControlStep&) = default;
};

// The display-type and projection commands: the steps for the control, with
// the frame state updated. Measurement ends before the navigation changes;
// the turntable keeps perspective projection and is remembered as mode 4.
// Empty for other commands.
std::vector<ControlStep> viewCommand(FrameState& state, int commandId);
// Fit All: the turntable's home view in mode 4, else the whole model.
std::vector<ControlStep> fitAllCommand(const FrameState& state);

// Radio and toggle commands: whether the frame state checks them; nullopt
// for commands that are not checkable.
std::optional<bool> commandChecked(int commandId, const FrameState& state);

struct CommandContext {
    bool controlExists = false;
    bool firstViewportIsGuest = false;  // a co-viewing guest follows its host
    bool dashboardVisible = false;
    bool browserExists = false;  // the dashboard window can be shown
    bool inSession = false;      // the first viewport is a co-viewing host or guest
};
// The view and tool commands run only on a control that this participant
// drives while the dashboard is hidden; Host Session not for a guest,
// Disconnect only in a session.
bool commandEnabled(int commandId, const CommandContext& context);

// The co-viewing session of a view before a model is open.
inline constexpr std::string_view kDefaultSessionGuid = "{D7DA7300-1F88-4D7F-93F3-32202E291E62}";

}  // namespace korvala::app
