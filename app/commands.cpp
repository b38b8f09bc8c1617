/*
 * Holds the fixed command table and the home panels as constexpr arrays, with lookups over them.
 * Each Command pairs an id with a label, a second text that is empty for some entries, and a Needs
 * value. Each panel has a name and a list of command ids in display order. commands() and
 * homePanels() expose the arrays as spans without copying, and findCommand searches the table
 * linearly by id. Nothing here changes at run time, so every pointer and span handed out stays
 * valid for the whole program.
 */
#include "app/commands.h"

#include <algorithm>
#include <array>

namespace korvala::app {

namespace {

// commands() returns entries in the order listed here, and ids without a cmd:: constant are
// written as literal numbers. An '&' in a label marks the next character as the mnemonic in Qt
// text and is not displayed. The Add Markup text is one string made of adjacent literals joined at
// compile time.
constexpr std::array kCommands{
    Command{cmd::kFileOpen, "Open 3D File..", "", Needs::Nothing},
    Command{cmd::kDashboard, "Open Dashboard", "Open the model list view.", Needs::Browser},
    Command{cmd::kShaded, "Shaded", "Shaded display type", Needs::Control},
    Command{cmd::kShadedWithEdges, "Shaded With Edges", "Shaded display type with feature edges",
            Needs::Control},
    Command{cmd::kHiddenLinesRemoved, "Hidden Lines Removed", "", Needs::Control},
    Command{cmd::kPerspectiveOrbit, "Perspective Orbit Mode", "Perspective display mode",
            Needs::Control},
    Command{cmd::kOrthogonalOrbit, "Orthogonal Orbit Mode", "Orthogonal display mode",
            Needs::Control},
    Command{cmd::kTurntable, "Turntable Mode", "Perspective turntable display mode",
            Needs::Control},
    Command{cmd::kFly, "Fly Mode", "Perspective fly-through display mode", Needs::Control},
    Command{cmd::kWalk, "Walk Mode", "Perspective walk-through display mode", Needs::Control},
    Command{cmd::kFitAll, "Fit All", "Returns the model into the original viewing position",
            Needs::Control},
    Command{cmd::kShowStatistics, "Show Statistics", "Enables/Disables statistics display.",
            Needs::Control},
    Command{cmd::kTakeSnapshot, "Take Snapshot",
            "Takes an image snapshot with white background into clipboard", Needs::Control},
    Command{cmd::kSaveSnapshotAs, "Save Snapshot As...",
            "Saves an image snapshot of the model view as a PNG or JPEG file", Needs::Control},
    Command{cmd::kMeasure, "Measure", "Enables measurement tool", Needs::Control},
    Command{cmd::kSectionView, "Section View", "Enables section view display", Needs::Control},
    Command{cmd::kViewports, "Viewports", "Changes the viewport layout of model window",
            Needs::Control},
    Command{32816, "One Viewport", "Enables single viewport display", Needs::Control},
    Command{32817, "Two Viewports", "Enables dual viewport display", Needs::Control},
    Command{32818, "Three Viewports", "Enables triple viewport display", Needs::Control},
    Command{32819, "Four Viewports", "Enables quad viewport display", Needs::Control},
    Command{cmd::kStandardViews, "Standard Views",
            "Changed 3D view to the specified standard view.", Needs::Control},
    Command{32830, "Top View", "Changes all viewports to top view", Needs::Control},
    Command{32831, "Bottom View", "Changes all viewports to bottom view", Needs::Control},
    Command{32832, "Left", "Changes all viewports to left view", Needs::Control},
    Command{32833, "Right", "Changes all viewports to right view", Needs::Control},
    Command{32834, "Front", "Changes all viewports to front view", Needs::Control},
    Command{32835, "Back", "Changes all viewports to back view", Needs::Control},
    Command{32836, "Isometric", "Changes all viewports to isometric view", Needs::Control},
    Command{cmd::kMouseStatus, "3D Mouse Status...", "", Needs::Nothing},
    Command{cmd::kPerformanceSlider, "Performance Slider",
            "Adjust slider to improve performance or image quality", Needs::Control},
    Command{cmd::kHostSession, "Host Session", "Starts hosting a new co-viewing session",
            Needs::Session},
    Command{cmd::kDisconnect, "Disconnect", "Disconnects from the existing co-viewing session",
            Needs::Session},
    Command{cmd::kAddMarkup, "Add Markup",
            "Adds new shared comment to the model. HINT: Comment tool becomes enabled when target "
            "component is "
            "selected. Please click over any component to enable comment tool.",
            Needs::Control},
    Command{cmd::kTestSession, "Test Session", "", Needs::Session},
    Command{210, "Windows &2000", "", Needs::Nothing},
    Command{211, "Office &XP", "", Needs::Nothing},
    Command{212, "&Windows XP", "", Needs::Nothing},
    Command{213, "Office 200&3", "", Needs::Nothing},
    Command{214, "Visual Studio.NET 200&5", "", Needs::Nothing},
    Command{215, "&Blue Style", "", Needs::Nothing},
    Command{216, "B&lack Style", "", Needs::Nothing},
    Command{217, "&Silver Style", "", Needs::Nothing},
    Command{218, "&Aqua Style", "", Needs::Nothing},
    Command{cmd::kAbout, "About Korvala...", "", Needs::Nothing},
    Command{cmd::kMouseAndKeys, "Mouse and keys", "Lists the mouse bindings and keys",
            Needs::Nothing},
    Command{cmd::kExit, "E&xit", "", Needs::Nothing},
};

// Panels list ids only, and every id used in these panels also has an entry in kCommands, so
// findCommand returns non-null for each.
constexpr std::array kKorvalaPanel{cmd::kDashboard};
constexpr std::array kDisplayTypePanel{cmd::kShaded, cmd::kShadedWithEdges,
                                       cmd::kHiddenLinesRemoved};
constexpr std::array kProjectionPanel{cmd::kPerspectiveOrbit, cmd::kOrthogonalOrbit,
                                      cmd::kTurntable, cmd::kFly, cmd::kWalk};
constexpr std::array kToolsPanel{cmd::kFitAll,         cmd::kShowStatistics, cmd::kTakeSnapshot,
                                 cmd::kSaveSnapshotAs, cmd::kMeasure,        cmd::kSectionView,
                                 cmd::kViewports,      cmd::kStandardViews};
constexpr std::array kPerformancePanel{cmd::kPerformanceSlider};
constexpr std::array kCollaborationPanel{cmd::kHostSession, cmd::kDisconnect, cmd::kAddMarkup};

// homePanels returns these six panels in this order, each keeping the id order of its array.
constexpr std::array kPanels{
    Panel{"Korvala", kKorvalaPanel},         Panel{"Display Type", kDisplayTypePanel},
    Panel{"Projection", kProjectionPanel},   Panel{"Tools", kToolsPanel},
    Panel{"Performance", kPerformancePanel}, Panel{"Co-Viewing", kCollaborationPanel},
};

}  // namespace

// The span views the static array, so it stays valid for the whole program.
std::span<const Command> commands() {
    return kCommands;
}

const Command* findCommand(int id) {
    // A linear search over a short table, where the first entry with a matching id wins.
    const auto it = std::find_if(kCommands.begin(), kCommands.end(),
                                 [id](const Command& c) { return c.id == id; });
    // Gives null for an id that is not in the table; otherwise the pointer refers into the static
    // array.
    return it == kCommands.end() ? nullptr : &*it;
}

std::span<const Panel> homePanels() {
    return kPanels;
}

}  // namespace korvala::app
