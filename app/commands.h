#pragma once
// The main frame's commands: identifiers, texts and tooltips, and the Home
// tab's panels in their order. Data only; the frame builds its widgets from it.

#include <span>
#include <string_view>

namespace korvala::app {

namespace cmd {
inline constexpr int kFileOpen = 57601;
inline constexpr int kDashboard = 32837;
inline constexpr int kShaded = 32772;
inline constexpr int kShadedWithEdges = 32771;
inline constexpr int kHiddenLinesRemoved = 32773;
inline constexpr int kPerspectiveOrbit = 32774;
inline constexpr int kOrthogonalOrbit = 32775;
inline constexpr int kTurntable = 32828;
inline constexpr int kFly = 32780;
inline constexpr int kWalk = 32826;
inline constexpr int kFitAll = 32778;
inline constexpr int kShowStatistics = 32779;
inline constexpr int kTakeSnapshot = 32777;
inline constexpr int kSaveSnapshotAs = 32900;
inline constexpr int kMeasure = 32787;
inline constexpr int kSectionView = 32776;
inline constexpr int kViewports = 32806;
inline constexpr int kOneViewport = 32816;
inline constexpr int kStandardViews = 32829;
inline constexpr int kTopView = 32830;
// Top, bottom, left, right, front, back and isometric: standard views 0-6.
inline constexpr int kStandardViewCount = 7;
inline constexpr int kMouseStatus = 32782;
inline constexpr int kPerformanceSlider = 109;
inline constexpr int kHostSession = 32804;
inline constexpr int kDisconnect = 32827;
inline constexpr int kAddMarkup = 32825;
inline constexpr int kTestSession = 32821;
inline constexpr int kStyleFirst = 210;
inline constexpr int kStyleOffice2007Blue = 215;
inline constexpr int kStyleLast = 218;
inline constexpr int kAbout = 57664;
inline constexpr int kMouseAndKeys = 32902;
inline constexpr int kExit = 57665;
}  // namespace cmd

// What a command needs before it can be enabled.
enum class Needs {
    Nothing,  // always available
    Browser,  // the dashboard window
    Control,  // a viewer control whose first viewport is not a co-viewing guest
    Session,  // a viewer control, guest or not: a guest must be able to leave
};

struct Command {
    int id;
    std::string_view text;
    std::string_view tooltip;
    Needs needs;
};

std::span<const Command> commands();
// nullptr for an unknown identifier.
const Command* findCommand(int id);

struct Panel {
    std::string_view title;
    std::span<const int> commands;  // in order; kPerformanceSlider is the slider
};
// The Home tab's panels, left to right.
std::span<const Panel> homePanels();

inline constexpr std::string_view kHomeCategory = "&Home";
inline constexpr std::string_view kStyleButton = "Style";
inline constexpr std::string_view kStyleTooltipTitle = "Modify Visual Style";
inline constexpr std::string_view kPerformanceLabel =
    "Best Image Quality                Best Performance";
inline constexpr int kPerformanceSliderWidth = 200;
inline constexpr int kPerformanceInitial = 30;
// The dashboard command reads "Open Dashboard" or "Reload Dashboard".
inline constexpr std::string_view kDashboardText = "%s Dashboard";
inline constexpr std::string_view kDashboardTooltip = "%s the model list view.";

// The status bar: the main pane and the account pane.
inline constexpr std::string_view kStatusReady = "Ready";
inline constexpr std::string_view kStatusReadyOffline = "Ready [Offline]";
inline constexpr std::string_view kStatusTooltip = "Indicates the current status of Korvala";
inline constexpr std::string_view kAccountTooltip = "Your Korvala Account";
inline constexpr std::string_view kAccountInitial = "Account:                                   .";
inline constexpr std::string_view kAccountOffline = "Offline";

inline constexpr std::string_view kOpenDialogTitle = "Korvala - Open 3D File";

}  // namespace korvala::app
