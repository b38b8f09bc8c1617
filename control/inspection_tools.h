#pragma once
// The control's inspection tools: component fades (everywhere or in one
// viewport) on the animation timer, click selection with its marker, hover
// highlighting, the point pick for the host, the context menus and their
// commands, the measurement and the section tool. The control owns one and
// its input handlers call in; the tools change the scene only through the
// client document and engine events, and tell the host through
// notifications.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "control/control_animation.h"
#include "control/coviewing_viewport.h"
#include "control/measurement_tool.h"
#include "control/section_tool.h"
#include "control/site.h"

namespace Nimbrel {

class CNimbrelCtl;

enum class Fade { OutAndHide, InAndShow, ToTransparent, ToOpaque };

// What the properties panel shows of a component.
struct ComponentProperties {
    std::string name;              // as the tree shows it
    std::string part;              // the part it places: its name, else its key
    std::array<double, 3> size{};  // its box, in the model's unit
    std::string unit;
    long triangles = 0;
    bool hidden = false;
    bool transparent = false;
};
// The panel's rows: label and text ("Size", "100 mm x 100 mm x 100 mm").
std::vector<std::pair<std::string, std::string>> propertyRows(const ComponentProperties& p);

class CInspectionTools {
public:
    static constexpr int kAnimationSteps = 10;
    static constexpr int kMarkerSize = 32;
    // The component menu's commands beyond hide, transparency and the tree.
    static constexpr int kCommandIsolate = 347;
    static constexpr int kCommandShowAll = 348;
    static constexpr int kCommandColour = 349;

    explicit CInspectionTools(CNimbrelCtl& control);
    ~CInspectionTools();
    CInspectionTools(const CInspectionTools&) = delete;
    CInspectionTools& operator=(const CInspectionTools&) = delete;

    // --- components ---
    // A component of the loaded model with its opacity pair.
    void addComponent(const std::string& id, double opacity, double originalOpacity);
    ComponentEntry* component(const std::string& id);
    std::vector<std::string> componentIds() const;
    // The component the tree has selected: hide, show and the opacity
    // commands act on it. Empty for none.
    void setTreeSelection(const std::string& id) { treeSelection_ = id; }
    const std::string& treeSelection() const { return treeSelection_; }

    // --- animations ---
    // Starts the animation on the viewports (a running one is finished first).
    void startAnimation(std::unique_ptr<CControlAnimation> animation,
                        std::vector<CViewport*> viewports);
    // Fades the tree's selected component in every visible viewport, or in
    // viewport number `only`.
    void startFade(Fade fade, int only = -1);
    // One tick of the animation timer.
    void animationTick();
    // Stops the control's timers and ends a running animation at once (its
    // first and its last step).
    void finishAtOnce();
    bool animationRunning() const { return animation_ != nullptr; }
    int animationCounter() const { return counter_; }
    const std::vector<CViewport*>& animatedViewports() const { return animated_; }

    // --- the parts in the current viewport ---
    // Hides every component but id there (id shown if it was hidden).
    void isolate(const std::string& id);
    // Shows every hidden component there again.
    void showAll();
    // Asks the user for a colour for id and gives it to the component.
    void chooseColour(const std::string& id);
    // The component's diffuse and ambient colour become rgb (0xRRGGBB);
    // a host tells its guests.
    void setComponentColour(const std::string& id, std::uint32_t rgb);

    // What the model calls the part keyed partId.
    void setPartName(const std::string& partId, const std::string& name) {
        partNames_[partId] = name;
    }
    // The component's properties; none for an unknown id or before a model runs.
    std::optional<ComponentProperties> properties(const std::string& id);

    // --- the feature tree ---
    // Filters the tree to the entries whose name holds text (any letter
    // case; empty shows it whole) and answers the components found, in the
    // tree's order.
    std::vector<std::string> findInTree(const std::string& text);
    // Opens the tree down to the selected component and makes it the
    // tree's caret item; false without a selection or a tree item for it.
    bool showInTree();
    // 338 opens or closes the model's branch, 364 folds the tree away.
    void treeCommand(int command);

    // --- commands and menus ---
    // Answers whether the command was one of the tools'.
    bool onCommand(int command);
    // The component menu (its items, the per-viewport popups): opening it
    // finishes a running animation; the chosen command runs. Answers it.
    std::vector<MenuItem> componentMenu() const;
    int showComponentMenu(int x, int y);
    std::vector<MenuItem> sectionMenu() const;
    int showSectionMenu(int x, int y);
    // Set when a menu was just shown: the click that follows selects nothing.
    bool menuJustShown = false;

    // --- selection and hover ---
    void selectAt(int x, int y);
    // The component chosen in the tree becomes the selection and is
    // highlighted in the view, as a click on it would.
    void selectComponent(const std::string& id);
    void clearSelection();
    // Esc: the selection, its marker and the tree's entry go, and the view
    // shows the parts unselected. False when nothing was selected.
    bool dropSelection();
    // The component drawn at client (x, y), from pick surfaces rendered for
    // the view as it is now; empty for none. Changes no selection.
    std::string componentAt(int x, int y);
    // What the user calls the component: its tree entry's text, else its id.
    std::string componentName(const std::string& id) const;
    const std::vector<std::string>& selection() const { return selection_; }
    bool markerShown() const { return markerShown_; }
    // The model point the selection marker stands on: the click, taken at
    // the depth of the rotation centre. Frames put the marker where this
    // point is seen, so that it moves with the model when the view zooms,
    // turns or the window is resized. None when it could not be found.
    const std::optional<std::array<double, 3>>& markerAnchor() const { return markerAnchor_; }
    bool pickEnabled() const { return pickEnabled_; }
    // Hover at a client position (moves without a button, measurement off).
    void hoverAt(int x, int y);
    const std::string& hoveredId() const { return hoveredId_; }
    // From the client document: the host hears of the hover.
    long hoverNotify(long x, long y, const std::string& id);
    // Renders the two pick surfaces for the view as it is now (after a drag
    // changed the view); the picks render them first when they are missing.
    void renderPickBuffers();
    // The pick surfaces were recreated: the engine's reference to the old
    // ones must not be used before they are rendered again.
    void pickSurfacesLost() { pickBuffersReady_ = false; }
    bool pickBuffersReady() const { return pickBuffersReady_; }
    // The release of action 8: the surface point under the cursor goes to the host.
    void pointPickAt(int x, int y);
    // The release of action 9: the host is asked for its context menu.
    void contextMenuAt(int x, int y);
    // Command 368 acts only while a markup label is open; the markup layer
    // answers whether one is and makes its edit box writable.
    std::function<bool()> markupLabelOpen;
    std::function<void()> beginMarkupText;
    // From the client document: the engine's answer to a point pick.
    void takePickedPoint(bool had, double x, double y, double z);

    // --- measurement ---
    MeasurementTool& measurement() { return measurement_; }
    void setMeasurement(bool on);
    void setMeasurementUnit(const std::string& name, double scale);
    // Press, move and release of action 5 (answers whether a point was picked).
    bool measurementPress(int x, int y);
    bool measurementMove(int x, int y);
    bool measurementRelease(int x, int y);
    // Shift and a press of action 5: the planar face under the cursor is
    // one of the two whose angle is measured (answers whether one was).
    bool facePress(int x, int y);
    // Hover while measuring (no drag): previews the point under the cursor,
    // with the rubber line from a first point; answers whether one is there.
    bool measurementHover(int x, int y);
    // Host notification carrying the measurement tool's line for the status
    // bar: what to do next, or the distance measured; empty when it is off.
    static constexpr long kMeasurementStatus = 23;

    // --- section ---
    SectionTool& section() { return section_; }
    void enableSection();
    void disableSection();
    void resetSection();
    void showSectionPlanes(bool shown);
    // Cuts the model with the selected plane at its offsets.
    void applyPlane();
    // Hover pick of the planes; answers the plane under the cursor.
    int sectionHover(int x, int y);
    // A press with action 1, 2 or 6: answers true when it started a plane
    // drag (the press goes no further then).
    bool sectionPress(int x, int y);
    // A drag move by dx, dy pixels; answers whether the plane moved.
    bool sectionDrag(int dx, int dy);
    // Pixels on screen (x right, y down) the chosen face moves for one model
    // unit along its normal, in the viewport's last frame; (0, 0) when
    // none is chosen or the camera cannot project it.
    std::array<double, 2> sectionScreenPerUnit(const CViewport& viewport);
    void sectionRelease() { section_.dragging = false; }

    // --- frames ---
    // Drawn over the scene of each frame of the viewport.
    void drawOverlays(CViewport& viewport);
    // The device is going away or being reset.
    void releaseDeviceObjects();

private:
    void raise(long code);
    // The tree's image of the component follows its entry's opacity.
    void refreshTreeImage(const ComponentEntry& entry);
    // Changes the components of the current viewport at once (a running
    // animation is finished first), then redraws.
    void changeCurrentViewport(const std::function<void(korvala::model::CClientDocument&)>& change);
    // The tree's caret follows the selection; empty clears it.
    void selectTreeItem(const std::string& id);
    // Renders the pick surfaces when missing; false when there are none.
    bool ensurePickBuffers();
    void raiseForComponent(long code, const std::string& id);
    void raiseForPlane(long code);
    void endAnimation();
    void refresh();
    void redrawViewports();
    ICoViewingViewport& coViewing();
    korvala::platform::gfx::Texture* markerTexture();

    CNimbrelCtl& control_;
    std::map<std::string, std::unique_ptr<ComponentEntry>> components_;
    std::string treeSelection_;
    std::map<std::string, std::string> partNames_;
    std::unique_ptr<CControlAnimation> animation_;
    std::vector<CViewport*> animated_;
    int counter_ = 0;

    std::vector<std::string> selection_;
    bool markerShown_ = false;
    std::optional<std::array<double, 3>> markerAnchor_;
    bool pickEnabled_ = true;
    std::shared_ptr<korvala::platform::gfx::Texture> marker_;
    std::string hoveredId_;
    bool pickBuffersReady_ = false;
    bool pickedPoint_ = false;
    std::array<double, 3> picked_{};

    // A point the measurement can use: on the model and where it is seen.
    struct MeasuredPoint {
        std::array<double, 3> point;
        std::array<int, 2> window;
    };
    // The measurable point seen nearest client (x, y), within reach.
    std::optional<MeasuredPoint> measurablePointNear(int x, int y);
    // The engine's point pick at one position (into picked_).
    bool probePoint(int x, int y);
    // Where the viewport's last frame showed a model point.
    std::optional<std::array<int, 2>> windowOf(const std::array<double, 3>& p);
    void finishMeasurement(const std::array<double, 3>& point, const std::array<int, 2>& at);
    void measurementStatus();
    std::array<int, 2> pressAt_{};

    MeasurementTool measurement_;
    SectionTool section_;
    bool widgetAttached_ = false;
};

}  // namespace Nimbrel
