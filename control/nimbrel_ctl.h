#pragma once
// CNimbrelCtl: the embeddable viewer. It owns the graphics device, creates
// the engine and client documents on it, loads the model, keeps the
// viewports and draws frames on demand (paint, input, timers). Once
// something fatal happens it stops drawing the scene and shows two
// notification lines instead (state 4).
//
// The control has no toolkit: its host is an IControlSite, which delivers
// paints, timers and posted messages, and the host's window code calls the
// on* handlers for the rest. Everything runs on the user-interface thread;
// the rendering lock keeps other threads that post work into the control
// away from the device while it draws.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/control_overlays.h"
#include "control/coviewing_viewport.h"
#include "control/markup_commands.h"
#include "control/navigation_state.h"
#include "control/notification.h"
#include "control/site.h"
#include "control/viewport.h"
#include "control/viewport_camera.h"
#include "model/client_control.h"
#include "platform/entry_point.h"
#include "platform/gfx/device.h"
#include "platform/sync.h"

namespace korvala::engine {
class CHalvornDocument;
}
namespace korvala::model {
class CClientDocument;
class CClientImport;
}  // namespace korvala::model

namespace Nimbrel {

namespace gfx = korvala::platform::gfx;
class CTransparentTreeView;

enum ControlState : std::int32_t {
    kStateCreated = 0,
    kStateModelGiven = 1,
    kStateRunning = 2,
    kStateLoading = 3,
    kStateFailed = 4,
};

enum ControlTimer : unsigned {
    kTimerIdleDelay = 0,
    kTimerIdleStep = 1,
    kTimerInteraction = 2,
    kTimerAnimation = 3,
    kTimerUnused = 4,
    kTimerViewportNotify = 5,
};

// The process-wide timer table: interval and whether the timer runs.
struct TimerEntry {
    unsigned interval;
    bool active;
};
TimerEntry& controlTimer(unsigned id);

inline constexpr unsigned kWmPaint = 0x000F;

// The model's name for people: the identifier's last path piece (after the
// last "/", else the last "\") without its last extension.
std::string modelDisplayName(const std::string& modelId);

// What the control tells its host (the notification event: code, text and
// three numbers).
struct ControlNotification {
    long code = 0;
    std::string text;
    long a = 0, b = 0, c = 0;
    double x = 0, y = 0, z = 0;
};

// Settings the host takes from its configuration.
struct ControlConfiguration {
    std::string supportAddress = "support@korvala.com";
};

class CNimbrelCtl;
class CHV_ViewPort;
class CInspectionTools;
class IHV_3dDocument;

// Draws through the control with a state: 0 draws without presenting and
// goes to 1; 2 goes to 3 and presents; 1 and 3 present. Dragging puts it to
// 2, a change that needs a fresh pickup back to 0.
class CRedrawRequest {
public:
    explicit CRedrawRequest(CNimbrelCtl& control) : control_(control) {}
    void request();
    int state() const { return state_; }
    void setState(int state) { state_ = state; }

private:
    CNimbrelCtl& control_;
    int state_ = 0;
};

// The automation interface the host scripts the control through. Operations
// answer S_OK or a failure with the thread's error information set.
class INimbrelCtl {
public:
    static constexpr const char* kInterfaceId = "30D14986-DF21-481E-B26A-4D2E93870EE0";
    virtual ~INimbrelCtl() = default;
    virtual HRESULT put_Options(const std::string& options) = 0;
    virtual HRESULT get_Options(std::string* options) = 0;
    // The model to load at the next paint.
    virtual HRESULT put_ModelID(const std::string& modelId) = 0;
    virtual HRESULT get_ModelID(std::string* modelId) = 0;
    // 1 hides viewport borders, 2 the name labels; 4 and 8 are switches
    // handed on (inverted).
    virtual HRESULT setDisplayFlags(long flags) = 0;
    virtual HRESULT enableColorBackground(long any) = 0;
    virtual HRESULT enableSkyBox(long enable) = 0;
    // The viewport record stays owned by the control; out may be null.
    virtual HRESULT createViewport(long left, long top, long right, long bottom,
                                   CViewport** out) = 0;
    virtual HRESULT setDisplayType(long type) = 0;
    virtual HRESULT getDisplayType(long* type) = 0;
    virtual HRESULT setProjectionMode(long mode) = 0;
    virtual HRESULT getProjectionMode(long* mode) = 0;
    // Copies the rendered client area, without the gradient, to the
    // clipboard. S_FALSE when the control is failed or nothing could be read.
    virtual HRESULT snapshot() = 0;
    // A new scripting document over the loaded model, one reference for the caller.
    virtual HRESULT getDocument(std::shared_ptr<IHV_3dDocument>* document) = 0;
    virtual HRESULT enableSectionView() = 0;
    virtual HRESULT disableSectionView() = 0;
    virtual HRESULT enableMeasurement(long on) = 0;
    // The unit the measurement read-out shows and the factor from model units.
    virtual HRESULT setMeasurementUnit(const std::string& name, double scale) = 0;
    // Shows (1) or hides (any other value) the statistics panel; a change
    // refreshes the frame copies with a redraw.
    virtual HRESULT showStatistics(long show) = 0;
    // Shows (1) or hides the enable/disable button; it stays while the
    // engine's flags word holds 8.
    virtual HRESULT showEnableButton(long show) = 0;
};

class CNimbrelCtl final : public INimbrelCtl,
                          public ISiteClient,
                          public korvala::model::IClientControl {
public:
    static constexpr std::size_t kMaxViewports = 10;
    static constexpr int kLineDraw = 1175;
    static constexpr int kLineLoadModel = 1325;
    static constexpr int kLineOnSize = 5088;

    explicit CNimbrelCtl(IControlSite& site, ControlConfiguration configuration = {});
    ~CNimbrelCtl() override;
    CNimbrelCtl(const CNimbrelCtl&) = delete;
    CNimbrelCtl& operator=(const CNimbrelCtl&) = delete;

    // --- INimbrelCtl ---
    HRESULT put_Options(const std::string& options) override;
    HRESULT get_Options(std::string* options) override;
    HRESULT put_ModelID(const std::string& modelId) override;
    HRESULT get_ModelID(std::string* modelId) override;
    HRESULT setDisplayFlags(long flags) override;
    HRESULT enableColorBackground(long any) override;
    HRESULT enableSkyBox(long enable) override;
    HRESULT createViewport(long left, long top, long right, long bottom, CViewport** out) override;
    HRESULT setDisplayType(long type) override;
    HRESULT getDisplayType(long* type) override;
    HRESULT setProjectionMode(long mode) override;
    HRESULT getProjectionMode(long* mode) override;
    HRESULT snapshot() override;
    // The snapshot's picture for a file: drawn as for the clipboard, which
    // keeps what it holds.
    HRESULT snapshotPicture(korvala::platform::raster::Image& image);
    HRESULT getDocument(std::shared_ptr<IHV_3dDocument>* document) override;
    HRESULT enableSectionView() override;
    HRESULT disableSectionView() override;
    HRESULT enableMeasurement(long on) override;
    HRESULT setMeasurementUnit(const std::string& name, double scale) override;
    HRESULT showStatistics(long show) override;
    HRESULT showEnableButton(long show) override;

    // --- camera and navigation (control/nimbrel_ctl_camera.cpp) ---
    // Turns every visible viewport towards standard view 0-5 (top, bottom,
    // left, right, front, back) or 6 (isometric); other types are ignored.
    HRESULT setStandardView(long type);
    HRESULT resetToHomeView();
    // The first-person start view; also what a change into or out of a
    // first-person projection mode runs.
    HRESULT resetNavigationView();
    // The host's key table becomes the current and the remembered one.
    void installMouseButtonLogic(std::shared_ptr<MouseButtonLogic> logic);
    MouseButtonLogic& currentMouseButtonLogic() { return *navigation_.current; }
    ControlMouseButtonLogics& builtInMouseButtonLogics() { return navigation_.builtIn; }
    // Makes the remembered (host) table current again, or the given one.
    void useMouseButtonLogic(MouseButtonLogic* logic);
    bool animationRunning() const { return navigation_.animation != nullptr; }
    const FirstPersonMotion& firstPersonMotion() const { return navigation_.motion; }
    // The scripting handle on one of this control's viewports.
    std::shared_ptr<CHV_ViewPort> viewportInterface(CViewport& viewport);

    // --- mouse (control/nimbrel_ctl_input.cpp) ---
    // button: kKeyLeft, kKeyRight or kKeyMiddle; key: the message's button
    // and modifier word (for a release: the buttons still held).
    void onButtonDown(std::int32_t button, std::int32_t key, int x, int y);
    void onButtonUp(std::int32_t button, std::int32_t key, int x, int y);
    void onMouseMove(std::int32_t key, int x, int y);
    void onDoubleClick(std::int32_t button, std::int32_t key, int x, int y);
    void onMouseWheel(int delta, std::int32_t key, int x, int y);
    void onMouseHover(std::int32_t key, int x, int y);

    // --- window messages ---
    void onCreate();
    void onDestroy();
    void onSize();
    void onPaint() override;
    void onTimer(unsigned id) override;
    void onPostedMessage(unsigned message, std::unique_ptr<PostedData> data) override;
    // While a markup's text is written, Backspace (0x08) takes back the last
    // character, Enter (0x0D) starts a new line and Escape (0x1B) ends the
    // writing. Otherwise the view's keys of the key table run (ctrl: the
    // Ctrl key is held); answers whether one ran.
    bool onKeyDown(unsigned virtualKey, bool ctrl = false);
    void onKeyUp(unsigned virtualKey) { pressedKeys_ &= ~virtualKey; }
    long onDisplayChange() { return 0; }
    // A window command (menu item); unknown ones are ignored.
    void onCommand(int command);

    // --- the enable/disable button ---
    // The button is part of the statistics display: it is seen, and can be
    // hit, while the host shows it and the statistics panel is shown.
    bool enableButtonVisible() const;
    // Whether a click at client (x, y) hits the seen button of a live control.
    bool enableButtonHitTest(int x, int y) const;
    // The button's click: swaps its image, switches the engine's
    // optimisations off (1) or on again (0), redraws and restarts the idle
    // delay. False, doing nothing, when (x, y) misses.
    bool clickEnableButton(int x, int y);
    // The same without the hit test (the mouse map's button action).
    void toggleEnableButton();
    CControlOverlays& overlays() { return overlays_; }
    const CControlOverlays& overlays() const { return overlays_; }

    // --- frames ---
    // One frame of the current viewport; present says whether to show it.
    void draw(bool present);
    CRedrawRequest& redraw() { return redraw_; }
    // Copies the current viewport's rectangle of the back buffer into the
    // two frame copies, drawing a frame first when asked.
    void refreshFrameCopies(bool redrawFirst);
    // Renders the colour-identifier buffers that hovering and point picking
    // read (event 44) into the two tool surfaces, for the current view. Not
    // while the section view shows its planes (they own the surfaces then)
    // nor for a co-viewing guest.
    void renderPickBuffers();
    // The surfaces the engine last rendered the pick buffers into: 0 the
    // colour identifiers (hover, event 42), 1 the point pick surface.
    // Null before the first rendering.
    gfx::Surface* pickSurface(int i) const { return lentPickSurfaces_.at(std::size_t(i)).get(); }
    // Whether the pick buffers were rendered through the camera with which
    // the viewport last drew: frames drawn from the queues (wheel zooms,
    // view animations) move the picture without rendering them.
    bool pickBuffersMatch(const CViewport& viewport) const;
    // Recreates the device's back buffer and everything that lives with it;
    // a failure leaves a reset pending for the next frame.
    HRESULT resetDevice();
    // Draws every shown viewport without presenting and reads the client
    // area back; the clipboard receives it in both modes. Clipboard mode
    // draws on the plain clear colour, the markup picture (JPEG mode, which
    // its caller compresses from image) on the gradient. S_FALSE when the
    // control is failed or the frame cannot be read.
    // The picture is the model view alone: no feature tree, viewport name,
    // border, statistics or selection marker.
    HRESULT snapshotImage(bool clipboardMode, korvala::platform::raster::Image& image,
                          bool toClipboard = true);
    // The markup picture: the snapshot in JPEG mode compressed into the
    // caller's buffer of capacity bytes; *written receives its length (0
    // unless S_OK). A picture that does not fit answers S_FALSE and leaves
    // every byte beyond the buffer alone.
    HRESULT snapshotJpeg(std::uint8_t* buffer, std::size_t capacity, std::size_t* written);
    void startTimer(unsigned id);
    void stopTimer(unsigned id);
    // Wheel input and the end of a drag push the idle rotation back.
    void restartIdleDelay();
    // Makes the viewport current and applies its view settings.
    void makeCurrent(CViewport& viewport);
    // Draws and presents every visible viewport, the current one last so
    // that it stays current (a change that every viewport shows: a view
    // change, an animation step, the display type or projection mode).
    void redrawAllViewports();
    korvala::platform::CriticalSection& renderingLock() { return renderLock_; }
    // A host that places the camera itself (the command-line renderer): the
    // projection and the culling frustum (left, right, bottom, top, near,
    // far) every frame uses instead of the viewport's; the view and the
    // lights stay the viewport's. Empty gives the viewports their own
    // projection back.
    struct FixedProjection {
        gfx::Matrix matrix{};
        std::array<float, 6> frustum{};
        bool perspective = true;
    };
    void setFixedProjection(std::optional<FixedProjection> projection) {
        fixedProjection_ = std::move(projection);
    }

    // --- state ---
    std::int32_t state() const { return state_; }
    const std::string& notificationTitle() const { return title_; }
    const std::string& notificationDetail() const { return detail_; }
    const std::string& displayName() const { return displayName_; }
    // The host's name for the model (a cloud model's name, a local file's),
    // given before the model loads; without one the tree's root shows the
    // name the identifier gives.
    void setModelDisplayName(const std::string& name) { hostDisplayName_ = name; }
    const std::map<std::string, std::unique_ptr<CViewport>>& viewports() const {
        return viewports_;
    }
    CViewport* currentViewport() const { return current_; }
    CViewport* viewport(const std::string& name) const;
    const ViewSettings& viewSettings() const { return viewSettings_; }
    double framesPerSecond() const { return framesPerSecond_; }
    bool resetPending() const { return resetPending_; }
    bool rotateOnIdle() const { return rotateOnIdle_; }
    bool plainBackground() const { return plainBackground_; }
    bool skyBoxShown() const { return skyBox_; }
    bool statisticsShown() const { return statisticsShown_; }
    bool enableButtonShown() const { return enableButtonShown_; }
    long displayFlags() const { return displayFlags_; }
    unsigned pressedKeys() const { return pressedKeys_; }
    gfx::Device* device() const { return device_.get(); }
    korvala::engine::CHalvornDocument* engine() const { return engine_.get(); }
    korvala::model::CClientDocument* client() const { return client_.get(); }
    // The feature tree overlay; null before OnCreate. Mouse handlers ask its
    // hitTest and hand it presses, releases, moves and wheel steps first.
    CTransparentTreeView* treeView() const { return tree_.get(); }
    // A host that shows the model alone (the command-line renderer) keeps
    // the tree from being drawn; its items are kept all the same.
    void setFeatureTreeShown(bool shown) { featureTreeShown_ = shown; }
    const std::vector<MenuItem>& componentMenu() const { return componentMenu_; }
    const std::vector<MenuItem>& viewportMenu() const { return viewportMenu_; }
    const std::string& hudElementId(int i) const { return hudElementIds_.at(std::size_t(i)); }
    // The background's corner colours, ARGB.
    gfx::D3DCOLOR gradientTop() const;
    gfx::D3DCOLOR gradientBottom() const;
    gfx::D3DCOLOR clearColour() const { return clearColour_; }
    void setClearColour(gfx::D3DCOLOR rgb) { clearColour_ = 0xFF000000u | rgb; }

    void setNotificationSink(std::function<void(const ControlNotification&)> sink) {
        if (!sink) {
            notificationSink_ = nullptr;
            return;
        }
        notificationSink_ = [sink = std::move(sink)](const ControlNotification& n) {
            sink(n);
            return 0L;
        };
    }
    // A sink whose answer the tools use.
    void setNotificationHandler(std::function<long(const ControlNotification&)> handler) {
        notificationSink_ = std::move(handler);
    }
    // The host's notification object; null removes it.
    void setNotification(std::shared_ptr<IHV_Notification> host);
    // Sends the host a notification; answers its reply (0 without a sink).
    long notify(long code, const std::string& text, double x = 0, double y = 0, double z = 0);
    CInspectionTools& tools() { return *tools_; }
    IControlSite& site() { return site_; }
    // The layers above the control (co-viewing, annotations) handle their
    // own posted messages; the handler owns the data it is given. An empty
    // handler removes the entry.
    using MessageHandler = std::function<void(std::unique_ptr<PostedData>)>;
    // The markup label commands of the viewports' scripting handles; the
    // markups layer installs it (empty: the commands do nothing).
    using CommentTool = std::function<void(CViewport& viewport, int code)>;
    void setCommentTool(CommentTool tool) { commentTool_ = std::move(tool); }
    // Where the scene was last clicked with the left button, in client
    // pixels: a new markup's label goes there. Drags and clicks the tree,
    // the label or its corners took do not count; none yet: no value.
    const std::optional<std::array<double, 2>>& lastViewClick() const { return lastViewClick_; }
    void setMessageHandler(unsigned message, MessageHandler handler);

    // --- markups (control/nimbrel_ctl_markups.cpp) ---
    // Where the markup menu's commands go; null (the default) shows no
    // markup menu. The object stays the caller's and must outlive its
    // installation.
    void setMarkupCommands(IMarkupCommands* commands) { markupCommands_ = commands; }
    // The open markup's label, drawn over the current viewport with its
    // leader line; no value closes it. A change asks the site for a paint.
    void showMarkupLabel(std::optional<MarkupLabelContent> content);
    const std::optional<MarkupLabelContent>& markupLabel() const {
        return overlays_.markupLabelOverlay().content();
    }
    // The markup a right click at client (x, y) is about: the open label's
    // when the point is on one of its boxes (0 while it is a new markup), a
    // markup's when it is on that markup's entry in the feature tree.
    std::optional<long long> markupAt(int x, int y) const;
    // The markup whose entry in the feature tree is at (x, y).
    std::optional<long long> treeMarkupAt(int x, int y) const;
    // Writing the open label's text (command 368): the empty key table is
    // current and typed text goes into the label's writable line (a new
    // markup's text, else the reply being written). It ends when the label
    // closes, on Escape, or with a press off the label; the keys in use
    // before come back then.
    void beginMarkupWriting();
    void endMarkupWriting();
    bool markupWriting() const { return writing_.active; }
    const std::string& markupWritingText() const { return writing_.text; }
    // Text typed on the keyboard (UTF-8); control characters are the keys'
    // (onKeyDown). False when no markup is being written.
    bool onText(const std::string& text);

    // --- co-viewing ---
    // Raises a notification event to the host. The co-viewing layer calls
    // it from the receiving end's worker as well; the sink must cope.
    void raiseNotification(const ControlNotification& notification) {
        if (notificationSink_)
            notificationSink_(notification);
    }
    // Posts data to the control's own window; the message's handler runs
    // on the user-interface thread.
    bool postMessage(unsigned message, std::unique_ptr<PostedData> data) {
        return site_.postMessage(message, std::move(data));
    }
    std::string siteUserName() { return site_.userName(); }
    // Ending a co-viewing session: the measurement tool and the section
    // view are switched off by their flags only, nothing is sent or run.
    void clearCoViewingToolFlags() {
        measurementActive_ = false;
        sectionWidgetEnabled_ = false;
    }
    // The section reset a session performs: navigation back to its start.
    void resetSectionForCoViewing() { resetNavigationView(); }

    // --- IClientControl ---
    std::shared_ptr<korvala::model::IImport> importer() override;
    void sendComponentVisible(const std::string& component, long value) override;
    void partName(const std::string& partId, const std::string& name) override;
    bool hasNotificationSink() override { return bool(notificationSink_); }
    long hoverNotify(long x, long y, const std::string& componentId) override;
    void takePickedPoint(bool had, double x, double y, double z) override;
    void postMessage(unsigned message) override;
    void addTreeItem(const std::string& name, const std::string& parent, double opacity,
                     double originalOpacity) override;
    void showProgress(const nimbrel::MyProgress* progress) override;
    void fail(const std::string& first, const std::string& second) override;
    void modelUnit(const std::string& name, double scale) override;

public:
    // A viewport's co-viewing state; one that does nothing without co-viewing.
    ICoViewingViewport& coViewing(CViewport* viewport);

private:
    friend class CInspectionTools;
    // Runs body as the entry point name (line: its source line, or -1);
    // a failure becomes the notification lines and state 4.
    template <class Body>
    bool guarded(const char* name, int line, Body&& body) {
        auto failure = korvala::platform::catchFailure(std::forward<Body>(body));
        if (!failure)
            return true;
        capture(name, line, *failure);
        return false;
    }
    void capture(const char* name, int line, const korvala::platform::CaughtFailure& failure);
    // An automation method: a failure also answers E_FAIL with error info.
    template <class Body>
    HRESULT automation(const char* name, Body&& body) {
        HRESULT hr = korvala::platform::S_OK;
        auto failure = korvala::platform::catchFailure([&] { hr = body(); });
        if (!failure)
            return hr;
        capture(name, -1, *failure);
        return korvala::platform::reportError(korvala::platform::E_FAIL,
                                              korvala::platform::entryPointText(name, *failure));
    }

    void createWindowResources();
    bool createDevice(HRESULT& lastError);
    HRESULT createRenderTargets();
    HRESULT setupLights();
    HRESULT setupBackground();
    HRESULT fillBackground();
    void drawBackground();
    void setFrameLights(const CViewport& viewport);
    void drawSkyBox(const CViewport& viewport);
    void paint();
    void drawFailureNotice();
    // Frame step 13: the control's overlays over the engine's draw.
    void drawOverlays(CViewport& viewport);
    // Renders the panel text shown by the next frame (errors captured).
    void drawStatistics();
    // Puts the selection marker where its model point is seen in this frame.
    void placeSelectionMarker(const CViewport& viewport);
    void loadModel();
    void drawFrame(bool present);
    void presentFrame();
    void applyFixedProjection();
    void failDeviceReset(HRESULT hr);
    void resize();
    void readClientRect();
    void applyOptions();
    void rebuildViewportMenu();
    void buildContextMenus();
    void notifyHost(long code, const std::string& text);
    std::string supportLine(const char* before) const;

    // Camera steps (control/nimbrel_ctl_camera.cpp).
    void applyCamera(CViewport& viewport);        // frame step 10
    void applyViewSettings(CViewport& viewport);  // a new or re-laid viewport
    void homeViewports();                         // after a model was loaded
    void idleRotationStep(CViewport& viewport);   // timer 1
    void interactionUpdate();                     // timer 2
    void animationStep();                         // timer 3
    void endNavigation();
    gfx::Matrix viewRotation(const CViewport& viewport) const;
    static gfx::Matrix perspectiveMatrix(float l, float r, float b, float t, float n, float f);

    // Camera and input helpers (control/nimbrel_ctl_camera.cpp, nimbrel_ctl_input.cpp).
    // Frame step 13: the transforms again, without navigation.
    void setCameraTransforms(CViewport& viewport);
    void homeViewport(CViewport& viewport);
    // A viewport shown for the first time after another one showed the
    // model starts at the home view, not at the straight-on load placement.
    void placeNewViewport(CViewport& viewport);
    HRESULT startViewChange(OrientationAngles angles);
    // Stops every timer, clears the deltas and runs a running animation to
    // its end at once.
    void finishAtOnce();
    void stopAnimation();
    CViewport* viewportAt(int x, int y) const;
    void activateViewport(CViewport& viewport);
    void startTracking(std::int32_t button, std::int32_t action, int x, int y);
    void endDrag(std::int32_t button, int x, int y);
    // The last press went to the feature tree overlay.
    bool pressOnTree_ = false;
    std::optional<std::array<double, 2>> lastViewClick_;
    // Draws a frame that picks the scene up anew (with new pick surfaces)
    // and shows it.
    void drawFreshFrame();
    void selectAt(int x, int y);
    void showControlMenu(int x, int y);
    // The markup menu for a right click on a markup; false when (x, y) is
    // not on one (the component menu shows instead).
    bool showMarkupMenu(int x, int y);
    // A click or double-click on a markup's tree entry opens the markup;
    // false when (x, y) is not on one.
    bool openMarkupAt(int x, int y);
    // A press on the open label's boxes (not its corner buttons) makes its
    // writable line take the keys (command 368); false when not on them.
    bool pressOnMarkupLabel(int x, int y);
    void runMarkupCommand(int command);
    // Esc: the open markup label, measuring, the section view, else the
    // selection; answers whether there was something to leave.
    bool leaveTool();
    bool runViewKey(unsigned virtualKey, bool ctrl);
    void askHostForMenu(int x, int y);

    IControlSite& site_;
    ControlConfiguration configuration_;
    korvala::platform::CriticalSection renderLock_;
    CRedrawRequest redraw_{*this};
    NoCoViewing noCoViewing_;

    std::int32_t state_ = kStateCreated;
    std::string title_, detail_;
    std::string modelId_, options_, displayName_, hostDisplayName_;
    bool dirty_ = false;

    // Device and what lives with it.
    gfx::PresentParameters parameters_{};
    std::unique_ptr<gfx::Device> device_;
    std::shared_ptr<gfx::Surface> backBuffer_;
    std::array<std::shared_ptr<gfx::Surface>, 4> renderTargets_;  // 0, 1: frame copies
    std::shared_ptr<gfx::VertexDeclaration> backgroundDeclaration_;
    std::shared_ptr<gfx::VertexBuffer> backgroundVertices_;
    bool resetPending_ = false;
    // The pick surfaces handed to the engine stay alive until the next
    // rendering replaces them (the engine keeps the point pick surface);
    // fresh surfaces after a reset need a rendering of their own.
    std::array<std::shared_ptr<gfx::Surface>, 2> lentPickSurfaces_;
    bool pickBuffersStale_ = false;
    // The view and projection the pick buffers were last rendered through.
    float pickView_[16] = {};
    float pickProjection_[16] = {};
    void notePickCamera();
    bool modelDrawn_ = false;  // some viewport has drawn the loaded model
    std::optional<FixedProjection> fixedProjection_;
    int frameDepth_ = 0;
    bool redrawAfterFrame_ = false;

    std::shared_ptr<korvala::engine::CHalvornDocument> engine_;
    std::unique_ptr<korvala::model::CClientDocument> client_;
    std::shared_ptr<korvala::model::CClientImport> import_;
    std::array<std::string, 2> hudElementIds_;

    // Colours: gradient top and bottom (r, g, b, a), the clear colour.
    std::array<float, 4> gradientTop_{1, 1, 1, 1};
    std::array<float, 4> gradientBottom_{0.1f, 0.1f, 0.1f, 1};
    gfx::D3DCOLOR clearColour_ = 0xFFFFFFFFu;

    bool rotateOnIdle_ = false;
    bool plainBackground_ = false;
    // Frames drawn for a snapshot leave the control's own overlays out.
    bool snapshotting_ = false;
    bool skyBox_ = false;
    bool statisticsShown_ = true;
    bool enableButtonShown_ = true;
    bool featureTreeShown_ = true;
    bool listRefreshSwitch_ = true;
    bool sectionWidgetEnabled_ = false;
    bool measurementActive_ = false;
    bool firstFramePending_ = false;
    long displayFlags_ = 0;
    std::int32_t displayType_ = 0;
    std::int32_t projectionMode_ = 0;
    unsigned pressedKeys_ = 0;
    float contributionThreshold_ = 1.0f;

    // Frame rate: frames are drawn on demand, so the rate is the one the
    // last frames were drawn at, from their own drawing time (counter ticks).
    static constexpr int kMeasuredFrames = 5;
    std::int64_t frequency_ = 1000;
    int frameCount_ = 0;  // frames measured since the last restart
    std::int64_t frameStart_ = 0;
    std::array<std::int64_t, kMeasuredFrames> frameTicks_{};
    double framesPerSecond_ = 0;

    // Client area and viewports.
    int clientWidth_ = 0, clientHeight_ = 0;
    bool sizeKnown_ = false;
    std::map<std::string, std::unique_ptr<CViewport>> viewports_;
    CViewport* current_ = nullptr;
    ViewSettings viewSettings_;

    std::vector<MenuItem> componentMenu_;
    std::vector<MenuItem> viewportMenu_;
    std::function<long(const ControlNotification&)> notificationSink_;
    std::map<unsigned, MessageHandler> messageHandlers_;
    CommentTool commentTool_;
    IMarkupCommands* markupCommands_ = nullptr;
    // The markup the menu being answered was shown for; 0: the open one.
    long long markupMenuTarget_ = 0;
    struct MarkupWriting {
        bool active = false;
        std::string text;
        MouseButtonLogic* keysBefore = nullptr;
    };
    MarkupWriting writing_;
    // The keys in use before a new markup's label opened (the annotation
    // table is current while it is placed); null while none is open.
    MouseButtonLogic* keysBeforeLabel_ = nullptr;
    void markupTextEdited();
    NavigationState navigation_;
    std::unique_ptr<CTransparentTreeView> tree_;
    CControlOverlays overlays_;

    friend class CHV_ViewPort;
    std::unique_ptr<CInspectionTools> tools_;
};

}  // namespace Nimbrel
