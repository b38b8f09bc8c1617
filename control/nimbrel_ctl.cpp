/*
 * Implements the viewer control on top of a host site that supplies the window, timers, device
 * creation and message posting. The control moves from created to model given when paint sees a
 * model id, loads the model in a second, posted paint and then runs; fail can switch it at any
 * point to a state whose paint shows only a two-line notice. onCreate builds the device, render
 * targets, overlays, documents, feature tree and menus in that order and stops at the first
 * failure. Timers share one process-wide table of intervals and active flags. The automation
 * methods mostly store settings or forward to the inspection tools.
 */
#include "control/nimbrel_ctl.h"

#include "control/inspection_tools.h"
#include "control/scripting_objects.h"
#include "control/transparent_tree_view.h"

#include "engine/engine_document.h"
#include "model/client_document.h"
#include "model/client_import.h"
#include "platform/com/error_info.h"
#include "platform/com/hresult_names.h"
#include "platform/guid.h"
#include "platform/log.h"

namespace Nimbrel {

using namespace korvala::platform::gfx;
using korvala::platform::CaughtFailure;
using korvala::platform::E_FAIL;
using korvala::platform::E_POINTER;
using korvala::platform::FAILED;
using korvala::platform::S_OK;
using korvala::platform::SUCCEEDED;
using korvala::platform::SyncGuard;
using korvala::platform::TraceScope;

namespace {

// Turns an HRESULT into its symbolic name for the failure messages, copied into an owned string so
// it can be concatenated.
std::string errorText(HRESULT hr) {
    return std::string(korvala::platform::hresultName(hr));
}

}  // namespace

// One entry per timer id, 0 to 5: the interval handed to the site and whether the site accepted
// the timer. The table is a function-local static, so every control in the process shares it. at()
// throws std::out_of_range for an id above 5.
TimerEntry& controlTimer(unsigned id) {
    static std::array<TimerEntry, 6> table{{
        {10000, false},
        {40, false},
        {10, false},
        {20, false},
        {40, false},
        {10000, false},
    }};
    return table.at(id);
}

// Takes the text after the last forward slash, or after the last backslash only when there is no
// forward slash, then drops everything from the last dot. Example: "models/pump.v2.stp" gives
// "pump.v2", and "C:\a/b\c.x" gives "b\c" because the forward slash wins. A name with no separator
// and no dot is kept whole.
std::string modelDisplayName(const std::string& modelId) {
    std::size_t slash = modelId.rfind('/');
    if (slash == std::string::npos)
        slash = modelId.rfind('\\');
    std::string name = slash == std::string::npos ? modelId : modelId.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

// Requests a frame according to a small state. From 0 it draws with false and moves to 1. From 2
// it moves to 3 and draws with true. From any other state it draws with true and leaves the state.
// onTimer sets 3 back to 0 when idle rotation starts.
void CRedrawRequest::request() {
    switch (state_) {
        case 0:
            control_.draw(false);
            state_ = 1;
            break;
        case 2:
            // The state changes before the draw, so a request made during this draw already sees 3
            // and takes the default branch.
            state_ = 3;
            control_.draw(true);
            break;
        default:
            control_.draw(true);
            break;
    }
}

CNimbrelCtl::CNimbrelCtl(IControlSite& site, ControlConfiguration configuration)
    : site_(site), configuration_(std::move(configuration)) {
    // The tools exist before the site is attached, so a site that calls back at once finds them;
    // window resources come later in onCreate.
    tools_ = std::make_unique<CInspectionTools>(*this);
    site_.attach(this);
}

CNimbrelCtl::~CNimbrelCtl() {
    // Co-viewing states end their connections while the control is whole.
    for (auto& [name, viewport] : viewports_)
        viewport->coViewing.reset();
    site_.attach(nullptr);
    // Even a failed control lets go of what it made.
    for (unsigned id = 0; id < 6; ++id)
        stopTimer(id);
    // Release order is client, import, then engine, the same as in onDestroy; the client was built
    // from the engine.
    client_.reset();
    import_.reset();
    engine_.reset();
}

std::string CNimbrelCtl::supportLine(const char* before) const {
    // Appends the configured support address to the lead text, forming the second line of a
    // failure notice.
    return std::string(before) + configuration_.supportAddress;
}

void CNimbrelCtl::fail(const std::string& first, const std::string& second) {
    // A paint that fails again the same way must not ask for another paint.
    const bool changed = state_ != kStateFailed || title_ != first || detail_ != second;
    // Nothing in fail restores the previous state; createWindowResources and resize do that
    // themselves.
    state_ = kStateFailed;
    title_ = first;
    detail_ = second;
    if (changed)
        site_.invalidate();
}

void CNimbrelCtl::capture(const char* name, int line, const CaughtFailure& failure) {
    // The place is the name with the line appended when the line is not negative, with no
    // separator: "loadModel" and 120 give "loadModel120". HResult failures put the HRESULT text in
    // the title. Translated ones put the type name in the title and the catching name in the
    // detail. Unknown kinds get an empty detail.
    const std::string where = line >= 0 ? name + std::to_string(line) : std::string(name);
    switch (failure.kind) {
        case CaughtFailure::Kind::HResult:
            fail(where + " HRESULT( " + failure.hresultText + " ) ", failure.message);
            break;
        case CaughtFailure::Kind::Standard:
            fail(where, failure.message);
            break;
        case CaughtFailure::Kind::Translated:
            fail("|Nimbrel: \n" + failure.typeName,
                 std::string("\"") + name + "\"(): se_translator::exception:\n   ");
            break;
        default:
            fail(where + " type unknown", std::string());
            break;
    }
}

// --- timers ------------------------------------------------------------------

void CNimbrelCtl::startTimer(unsigned id) {
    TimerEntry& entry = controlTimer(id);
    // The active flag takes whatever the site returns, so a timer the site refused is never killed
    // later.
    entry.active = site_.setTimer(id, entry.interval);
}

void CNimbrelCtl::stopTimer(unsigned id) {
    TimerEntry& entry = controlTimer(id);
    // Only timers recorded as active are killed, so stopping twice, or stopping a timer never
    // started, makes no site call.
    if (entry.active) {
        site_.killTimer(id);
        entry.active = false;
    }
}

void CNimbrelCtl::restartIdleDelay() {
    // Stop, then start, so the delay counts again from now.
    stopTimer(kTimerIdleDelay);
    startTimer(kTimerIdleDelay);
}

void CNimbrelCtl::onTimer(unsigned id) {
    // Every tick holds the render lock and does nothing unless the control is running. The
    // idle-delay, interaction and viewport-notify timers stop themselves. The interaction timer
    // starts again only after its update has run, so ticks cannot pile up behind a long update.
    guarded("OnTimer", -1, [&] {
        SyncGuard lock(renderLock_);
        if (state_ != kStateRunning)
            return;
        switch (id) {
            case kTimerIdleDelay:
                stopTimer(kTimerIdleDelay);
                if (rotateOnIdle_) {
                    startTimer(kTimerIdleStep);
                    // A redraw state of 3 goes back to 0, so the idle rotation's first request
                    // takes the first branch of CRedrawRequest::request.
                    if (redraw_.state() == 3)
                        redraw_.setState(0);
                }
                break;
            case kTimerIdleStep:
                if (current_) {
                    idleRotationStep(*current_);
                    redraw_.request();
                }
                break;
            case kTimerInteraction:
                stopTimer(kTimerInteraction);
                interactionUpdate();
                startTimer(kTimerInteraction);
                break;
            case kTimerAnimation:
                animationStep();
                break;
            case kTimerViewportNotify:
                stopTimer(kTimerViewportNotify);
                for (auto& [name, viewport] : viewports_)
                    coViewing(viewport.get()).timedNotification();
                break;
            default:
                break;
        }
    });
}

void CNimbrelCtl::setMessageHandler(unsigned message, MessageHandler handler) {
    // An empty handler removes the entry; a second registration for the same message replaces the
    // first.
    if (handler)
        messageHandlers_[message] = std::move(handler);
    else
        messageHandlers_.erase(message);
}

void CNimbrelCtl::onPostedMessage(unsigned message, std::unique_ptr<PostedData> data) {
    // Paint messages go straight to onPaint and drop their data. Other messages are dispatched
    // only when a handler is registered, and the handler receives ownership of the data.
    if (message == kWmPaint) {
        onPaint();
        return;
    }
    auto it = messageHandlers_.find(message);
    if (it == messageHandlers_.end())
        return;  // the data is freed here
    guarded("OnMessage", -1, [&] { it->second(std::move(data)); });
}

// --- options -----------------------------------------------------------------

HRESULT CNimbrelCtl::put_Options(const std::string& options) {
    return automation("put_Options", [&] {
        options_ = options;
        dirty_ = true;
        applyOptions();
        site_.invalidate();
        return S_OK;
    });
}

HRESULT CNimbrelCtl::get_Options(std::string* options) {
    if (!options)
        return E_POINTER;
    *options = options_;
    return S_OK;
}

void CNimbrelCtl::applyOptions() {
    // Keywords match as substrings anywhere in the options, with no separators and no case
    // folding. Each option moves its flag only one way: dropping ENABLEROTATEONIDLE later does not
    // turn idle rotation off. The delay switch changes only the interval of the next idle-delay
    // start, from 10000 to 1000; a countdown already running is not affected.
    auto has = [this](const char* keyword) { return options_.find(keyword) != std::string::npos; };
    // "HIDEFEATURETREE" is recognised and changes nothing.
    if (has("HIDEENABLEDISABLEBUTTON")) {
        long flags = 0;
        // The engine's flags word keeps the button when its bit 8 is set.
        const bool mustStay =
            engine_ && engine_->getIntPropertyValue(7, &flags) == S_OK && (flags & 8);
        // Without an engine, or when the flags cannot be read, the button is hidden.
        if (!mustStay)
            enableButtonShown_ = false;
    }
    if (has("HIDESTATISTICS"))
        statisticsShown_ = false;
    if (has("ENABLEROTATEONIDLE"))
        rotateOnIdle_ = true;
    if (has("ENABLECOLORBACKGROUND"))
        plainBackground_ = true;
    // The delay follows the options in force, so that a delay once asked
    // for does not outlive the option.
    controlTimer(kTimerIdleDelay).interval = has("DISABLEIDLEROTATEDELAY") ? 1000 : 10000;
}

HRESULT CNimbrelCtl::put_ModelID(const std::string& modelId) {
    return automation("put_ModelID", [&] {
        // Only stores the id and repaints. Paint acts on the id only in the created state, so a
        // new id on a running control does not load here.
        modelId_ = modelId;
        site_.invalidate();
        return S_OK;
    });
}

HRESULT CNimbrelCtl::get_ModelID(std::string* modelId) {
    if (!modelId)
        return E_POINTER;
    *modelId = modelId_;
    return S_OK;
}

HRESULT CNimbrelCtl::setDisplayFlags(long flags) {
    return automation("setDisplayFlags", [&] {
        // The 4 bit selects 0 for engine property 11, and its absence selects 1. The 8 bit clear
        // turns the list refresh switch on. Example: flags 12 writes 0 and leaves the switch off;
        // flags 0 writes 1 and turns it on. Without an engine the property is not written at all.
        displayFlags_ = flags;
        if (engine_) {
            const long value = (flags & 4) ? 0 : 1;
            engine_->setIntPropertyValue(11, &value);
        }
        listRefreshSwitch_ = (flags & 8) == 0;
        return S_OK;
    });
}

HRESULT CNimbrelCtl::enableColorBackground(long) {
    // The argument is not read: any call, 0 included, turns the plain background on.
    return automation("enableColorBackground", [&] {
        plainBackground_ = true;
        return S_OK;
    });
}

HRESULT CNimbrelCtl::enableSkyBox(long enable) {
    return automation("enableSkyBox", [&] {
        // On only with a client that has a sky box and enable exactly 1; any other value, or no
        // client yet, turns it off. A redraw is asked for only while running.
        skyBox_ = client_ && client_->hasSkyBox() && enable == 1;
        if (state_ == kStateRunning)
            redraw_.request();
        return S_OK;
    });
}

gfx::D3DCOLOR CNimbrelCtl::gradientTop() const {
    // Channels stored as floats from 0 to 1 become bytes by truncation, with opaque alpha. The
    // default top of 1 gives 255 per channel, and the bottom's 0.1 gives 25.
    return colorArgb(0xFF, DWORD(gradientTop_[0] * 255), DWORD(gradientTop_[1] * 255),
                     DWORD(gradientTop_[2] * 255));
}

gfx::D3DCOLOR CNimbrelCtl::gradientBottom() const {
    return colorArgb(0xFF, DWORD(gradientBottom_[0] * 255), DWORD(gradientBottom_[1] * 255),
                     DWORD(gradientBottom_[2] * 255));
}

// --- creation ----------------------------------------------------------------

bool CNimbrelCtl::createDevice(HRESULT& lastError) {
    // Full precision for the engine's double arithmetic first, then without.
    static constexpr DWORD kFlags[] = {
        D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE,
        D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE,
        D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE,
        D3DCREATE_HARDWARE_VERTEXPROCESSING,
        D3DCREATE_MIXED_VERTEXPROCESSING,
        D3DCREATE_SOFTWARE_VERTEXPROCESSING,
    };
    // The flag sets are tried in order until the site returns exactly S_OK together with a device.
    // lastError ends as the last attempt's result, so after six failures it holds the
    // software-only attempt's error.
    lastError = E_FAIL;
    for (DWORD flags : kFlags) {
        std::unique_ptr<Device> device;
        lastError = site_.createDevice(flags, parameters_, device);
        if (lastError == S_OK && device) {
            device_ = std::move(device);
            return true;
        }
    }
    return false;
}

HRESULT CNimbrelCtl::createRenderTargets() {
    // Each render target matches the back buffer's width, height and format. The first failure
    // returns at once and leaves the earlier targets made.
    SurfaceDesc desc{};
    HRESULT hr = backBuffer_->getDesc(desc);
    if (FAILED(hr))
        return hr;
    for (auto& target : renderTargets_) {
        hr = device_->createRenderTarget(desc.Width, desc.Height, Format(desc.Format), 0, 0, TRUE,
                                         target);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

void CNimbrelCtl::onCreate() {
    TraceScope scope("OnCreate");
    // A control already in the failed state builds nothing, matching onDestroy's early return.
    if (state_ == kStateFailed)
        return;
    guarded("OnCreate", -1, [&] { createWindowResources(); });
}

void CNimbrelCtl::createWindowResources() {
    gradientTop_ = {1, 1, 1, 1};
    gradientBottom_ = {0.1f, 0.1f, 0.1f, 1};
    if (!site_.hasWindow()) {
        fail("Unable to obtain Window handle during OnCreate.", supportLine("Please contact "));
        return;
    }
    // Saved so a successful creation can restore it at the end; creation never moves the control
    // into running, only paint does.
    const std::int32_t previousState = state_;
    const std::string noRuntime =
        "The current hardware configuration does not meet the requirements.\n"
        "Update DirectX run-time if possible.";
    // The graphics system, once per process.
    static bool graphicsReady = false;
    // Static, so once the site reports graphics available it is not asked again in this process; a
    // false answer is asked again at the next creation.
    if (!graphicsReady)
        graphicsReady = site_.graphicsAvailable();
    if (!graphicsReady) {
        fail("Direct3D Object Creation Failed.", noRuntime);
        return;
    }

    // The parameters are rebuilt from scratch at the current client size. resize later changes
    // only the width and height before resetting the device.
    parameters_ = PresentParameters{};
    readClientRect();
    parameters_.BackBufferWidth = UINT(clientWidth_);
    parameters_.BackBufferHeight = UINT(clientHeight_);
    parameters_.BackBufferFormat = 0;
    parameters_.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters_.Windowed = TRUE;
    parameters_.EnableAutoDepthStencil = TRUE;
    parameters_.AutoDepthStencilFormat = D3DFMT_D24S8;
    parameters_.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    HRESULT hr = S_OK;
    if (!createDevice(hr)) {
        fail("DirectX 9 device creation failed with error code: " + errorText(hr), noRuntime);
        return;
    }

    hr = device_->getBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, backBuffer_);
    if (SUCCEEDED(hr))
        hr = createRenderTargets();
    if (FAILED(hr)) {
        fail("DirectX Backbuffer creation failed with error code: " + errorText(hr),
             "Update DirectX run-time if possible.");
        return;
    }

    // Preset so the render-state failure can pass them to fail. On success they stay set until the
    // end of creation clears them.
    title_ = "Failed to set Direct3D Device state.";
    detail_ = supportLine("Please contact ");
    hr = device_->setRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    if (SUCCEEDED(hr))
        hr = device_->setRenderState(D3DRS_ZENABLE, TRUE);
    if (FAILED(hr)) {
        fail(title_, detail_);
        return;
    }

    struct Step {
        const char* failure;
        std::function<HRESULT()> run;
    };
    // Each step runs only when all the steps before it succeeded. The first failure names itself
    // and its error, and creation stops there, so the engine and client are never made.
    const Step steps[] = {
        {"Setup scene lights during OnCreate failed with error code: ",
         [this] { return setupLights(); }},
        {"Setup scene background during OnCreate failed with error code: ",
         [this] { return setupBackground(); }},
        // The statistics panel's resources belong to the overlays; setting
        // them up hides the panel until the host shows it.
        {"Setup scene statistics during OnCreate failed with error code: ",
         [this] {
             statisticsShown_ = false;
             return overlays_.setupStatistics(*device_, clientHeight_);
         }},
        // The measurement tool's overlays are set up by the tool; the
        // viewport name label here.
        {"Setup scene measure during OnCreate failed with error code: ",
         [this] { return overlays_.setupNameLabel(*device_); }},
    };
    for (const Step& step : steps) {
        hr = step.run();
        if (FAILED(hr)) {
            fail(step.failure + errorText(hr), supportLine("Please contact "));
            return;
        }
    }

    // The control and the client both hold the engine. Each heads-up element gets a freshly
    // generated braced GUID string.
    engine_ = std::make_shared<korvala::engine::CHalvornDocument>();
    client_ = std::make_unique<korvala::model::CClientDocument>(engine_);
    for (auto& id : hudElementIds_)
        id = korvala::platform::Guid::generate().toBracedString();
    // The marker and tool textures are made by the tools when they are set
    // up on this device.
    if (!overlays_.createFont()) {
        fail("Creating font for 3D display failed. Please ensure that standard",
             supportLine("'Verdana' font is installed or please contact "));
        return;
    }
    if (!engine_) {
        fail("Halvorn|Engine startup failed (component may not be registered properly).",
             supportLine("Re-installation may be required. Please contact "));
        return;
    }
    if (client_->initSyncObject(device_.get(), this) != S_OK) {
        // initSyncObject may already have failed the control itself, and then its message is kept
        // rather than overwritten.
        if (state_ != kStateFailed)
            fail("Halvorn|Engine startup failed (component may not be registered properly).",
                 supportLine("Re-installation may be required. Please contact "));
        return;
    }
    // The import is made only after the client has its device. Views for viewports registered
    // earlier are created before the current one is activated, so activation finds its view.
    import_ = std::make_shared<korvala::model::CClientImport>(*client_, this);
    // Viewports the host made before the window existed get their engine views now.
    for (auto& [name, viewport] : viewports_)
        client_->createView(name.c_str());
    if (current_)
        client_->activateView(current_->name.c_str());

    engine_->setFloatPropertyValue(8, &contributionThreshold_);
    startTimer(kTimerIdleDelay);
    frequency_ = site_.performanceFrequency();
    // The frequency is kept positive: a site reporting 0 or less leaves 1000.
    if (frequency_ <= 0)
        frequency_ = 1000;
    readClientRect();
    state_ = previousState;
    title_.clear();
    detail_.clear();
    // The feature tree (left, two thirds of the client height); the tool
    // cursors come with the tools.
    tree_ = std::make_unique<CTransparentTreeView>();
    initFeatureTree(*tree_, *device_, clientWidth_, clientHeight_);
    for (const auto& [name, viewport] : viewports_)
        tree_->addViewport(name);
    layOutFeatureTree(*tree_, clientWidth_, clientHeight_);
    // A component chosen in the tree is the one the menu commands act on.
    tree_->selectionChanged = [this](TreeItem item) {
        // Tree entries without component data, or with an empty id, are ignored. Otherwise the
        // tools select the component, record it as the tree selection, and the host receives
        // notification 15 with the id.
        const auto* entry = tree_->model().dataAs<TreeComponentEntry>(item);
        if (!entry || entry->id.empty())
            return;
        // The view shows what the tree chose (letting the previous selection go).
        tools_->selectComponent(entry->id);
        tools_->setTreeSelection(entry->id);
        notify(15, entry->id);
    };
    buildContextMenus();
}

void CNimbrelCtl::buildContextMenus() {
    // Only the status entry, id 0, carries a submenu, and among its three items only New is built
    // with true.
    MenuItem status{0, "Markup Status...", false, {}};
    status.submenu = {
        {379, "New", true, {}}, {380, "Working", false, {}}, {381, "Completed", false, {}}};
    componentMenu_ = {
        {369, "Delete Markup", false, {}},
        status,
        {342, "Hidden", false, {}},
        {345, "Transparent", false, {}},
        {346, "Show in Tree", false, {}},
        {339, "Hide Section Plane", false, {}},
        {341, "Show Section Plane", false, {}},
        {340, "Reset Section View", false, {}},
    };
    // The viewport menu is rebuilt after the component menu is in place.
    rebuildViewportMenu();
}

void CNimbrelCtl::onDestroy() {
    // A failed control returns at once and leaves the release to the destructor.
    if (state_ == kStateFailed)
        return;
    SyncGuard lock(renderLock_);
    // Releases under the render lock, from the users of the device to the device itself: timers,
    // tool objects, documents, background buffers, overlays, render targets, lent pick surfaces,
    // back buffer, and last the device.
    for (unsigned id = 0; id < 6; ++id)
        stopTimer(id);
    tools_->releaseDeviceObjects();
    client_.reset();
    import_.reset();
    engine_.reset();
    backgroundVertices_.reset();
    backgroundDeclaration_.reset();
    overlays_.release();
    for (auto& target : renderTargets_)
        target.reset();
    lentPickSurfaces_ = {};
    backBuffer_.reset();
    device_.reset();
}

// --- paint and load ----------------------------------------------------------

void CNimbrelCtl::onPaint() {
    guarded("paint", -1, [&] { paint(); });
}

void CNimbrelCtl::paint() {
    // The bit-depth check and the empty-model check come before the switch, so either can move the
    // control into failed before a branch is chosen.
    if (site_.displayBitsPerPixel() != 32) {
        fail(
            "Display bit depth must be 32. Please adjust your display bit depth and re-start "
            "Korvala.",
            "Bit depth can be changed from Control Panel->Display Properties->Settings tab.");
    }
    if (state_ == kStateRunning && engine_) {
        long instances = 0;
        if (engine_->getIntPropertyValue(4, &instances) == S_OK && instances <= 0) {
            fail("Loaded model does not contain any supported 3D entities.",
                 "Korvala does not support 2D drawings/datasets. Try again with another model "
                 "file.");
        }
    }
    switch (state_) {
        case kStateCreated:
            // With a model id the state moves to model given and a second paint is posted; the
            // model loads in that later paint, not in this one.
            if (!modelId_.empty()) {
                state_ = kStateModelGiven;
                site_.postMessage(kWmPaint, nullptr);
            }
            return;
        case kStateModelGiven:
            // A failure during loadModel shows the notice at once. Otherwise the control runs,
            // restarts the idle delay when rotate-on-idle is on, and asks for its first frame.
            state_ = kStateLoading;
            loadModel();
            if (state_ == kStateFailed) {
                drawFailureNotice();
                return;
            }
            state_ = kStateRunning;
            firstFramePending_ = true;
            if (rotateOnIdle_)
                startTimer(kTimerIdleDelay);
            redraw_.request();
            break;
        case kStateRunning:
            break;
        case kStateFailed:
            drawFailureNotice();
            return;
        default:
            return;
    }
    if (state_ != kStateRunning) {
        if (state_ == kStateFailed)
            drawFailureNotice();
        return;
    }
    // Only viewports with visible exactly 1 are drawn. Each one is made current before its
    // request, so every paint draws all of them in turn.
    for (auto& [name, viewport] : viewports_) {
        if (viewport->visible != 1)
            continue;
        makeCurrent(*viewport);
        redraw_.request();
    }
    // After the first paint that follows a load, the frame copies are refreshed once, unless a
    // measurement is active.
    if (firstFramePending_) {
        firstFramePending_ = false;
        if (!measurementActive_)
            refreshFrameCopies(false);
    }
}

void CNimbrelCtl::drawFailureNotice() {
    for (const WindowText& line : failureNotification(title_, detail_))
        site_.paintWindowText(line);
}

void CNimbrelCtl::loadModel() {
    TraceScope scope("loadModel");
    guarded("loadModel", kLineLoadModel, [&] {
        // A display name given by the host wins over the one derived from the model id.
        displayName_ = hostDisplayName_.empty() ? modelDisplayName(modelId_) : hostDisplayName_;
        if (tree_)
            tree_->setModelName(displayName_);
        // Without a client, meaning no window yet, the throw lets the guard report the failure.
        if (!client_)
            throw std::runtime_error("The control has no window to load the model into.");
        client_->parseURL(modelId_.c_str());
        if (tree_)
            tree_->refresh();
        // A scene diagonal of 0 or less becomes 1, so the scene size set here is positive. The
        // centre is copied before the viewports go home.
        viewSettings_.sceneSize = client_->sceneDiagonal() > 0 ? client_->sceneDiagonal() : 1.0f;
        const auto& centre = client_->sceneCentre();
        std::copy(centre.begin(), centre.end(), viewSettings_.sceneCentre);
        homeViewports();
    });
}

// --- size --------------------------------------------------------------------

void CNimbrelCtl::readClientRect() {
    site_.clientSize(clientWidth_, clientHeight_);
    // True only when both dimensions are positive; a zero width or height leaves it false.
    sizeKnown_ = clientWidth_ > 0 && clientHeight_ > 0;
}

void CNimbrelCtl::onSize() {
    TraceScope scope("OnSize");
    guarded("OnSize", kLineOnSize, [&] {
        // In the failed state only the device is reset; rectangles and layout are recomputed only
        // while running.
        if (state_ == kStateFailed && device_)
            resetDevice();
        if (state_ == kStateRunning)
            resize();
    });
}

void CNimbrelCtl::resize() {
    SyncGuard lock(renderLock_);
    readClientRect();
    frameCount_ = 0;
    for (auto& [name, viewport] : viewports_) {
        if (viewport->visible != 1)
            continue;
        // Each rectangle is the viewport's stored fractions of the client size, truncated. With a
        // width of 801 and fractions 0.5 and 1, left is 400 and right is 801.
        viewport->currentRect = ViewportRect{int32_t(clientWidth_ * viewport->fractionLeft),
                                             int32_t(clientHeight_ * viewport->fractionTop),
                                             int32_t(clientWidth_ * viewport->fractionRight),
                                             int32_t(clientHeight_ * viewport->fractionBottom)};
    }
    if (!device_)
        return;
    parameters_.BackBufferWidth = UINT(clientWidth_);
    parameters_.BackBufferHeight = UINT(clientHeight_);
    const HRESULT hr = resetDevice();
    if (FAILED(hr)) {
        failDeviceReset(hr);
        return;
    }
    // A successful reset puts a failed control back into running.
    if (state_ == kStateFailed)
        state_ = kStateRunning;
    if (tree_)
        layOutFeatureTree(*tree_, clientWidth_, clientHeight_);
}

void CNimbrelCtl::failDeviceReset(HRESULT hr) {
    fail("DirectX device reset failed with error code: " + errorText(hr),
         supportLine("Try to restart Korvala. If problem persists, contact "));
}

// --- the client document's requests -----------------------------------------

std::shared_ptr<korvala::model::IImport> CNimbrelCtl::importer() {
    return import_;
}

void CNimbrelCtl::sendComponentVisible(const std::string& component, long value) {
    // Only a hosting co-viewing state broadcasts visibility.
    coViewing(current_).componentVisibilityChanged(component, value);
}

void CNimbrelCtl::partName(const std::string& partId, const std::string& name) {
    tools_->setPartName(partId, name);
}

long CNimbrelCtl::hoverNotify(long x, long y, const std::string& componentId) {
    return tools_->hoverNotify(x, y, componentId);
}

void CNimbrelCtl::takePickedPoint(bool had, double x, double y, double z) {
    tools_->takePickedPoint(had, x, y, z);
}

void CNimbrelCtl::postMessage(unsigned message) {
    site_.postMessage(message, nullptr);
}

void CNimbrelCtl::addTreeItem(const std::string& name, const std::string& parent, double opacity,
                              double originalOpacity) {
    // The tools receive only named items; the tree receives every item, unnamed ones included.
    if (!name.empty())
        tools_->addComponent(name, opacity, originalOpacity);
    // Printed once the model is loaded, not per item.
    if (tree_)
        tree_->addComponent(name, parent, opacity, originalOpacity);
}

void CNimbrelCtl::notifyHost(long code, const std::string& text) {
    notify(code, text);
}

long CNimbrelCtl::notify(long code, const std::string& text, double x, double y, double z) {
    // Without a sink the result is 0, the same as a host that fails or answers 0. The three zero
    // fields of the notification are fixed here.
    if (!notificationSink_)
        return 0;
    ControlNotification n{code, text, 0, 0, 0, x, y, z};
    return notificationSink_(n);
}

void CNimbrelCtl::setNotification(std::shared_ptr<IHV_Notification> host) {
    if (!host) {
        notificationSink_ = nullptr;
        return;
    }
    // The sink holds the host pointer, which keeps the host alive while it is installed. A failing
    // notify call answers 0.
    notificationSink_ = [host = std::move(host)](const ControlNotification& n) {
        CHV_NotificationEvent event(n.code, n.text, n.x, n.y, n.z);
        long answer = 0;
        if (FAILED(host->notify(&event, &answer)))
            return 0L;
        return answer;
    };
}

void CNimbrelCtl::onCommand(int command) {
    guarded("OnCommand", -1, [&] {
        // Markup commands are run by the control; any other command goes to the tools.
        if (isMarkupCommand(command))
            runMarkupCommand(command);
        else
            tools_->onCommand(command);
    });
}

HRESULT CNimbrelCtl::getDocument(std::shared_ptr<IHV_3dDocument>* document) {
    // Each call makes a new wrapper around the client pointer and a shared reference to the
    // engine; before onCreate both are null.
    if (!document)
        return E_POINTER;
    *document = std::make_shared<CHV_3dDocument>(
        client_.get(), EngineRef(std::shared_ptr<korvala::engine::IHalvornDocument>(engine_)));
    return S_OK;
}

HRESULT CNimbrelCtl::enableSectionView() {
    return automation("enableSectionView", [&] {
        tools_->enableSection();
        return S_OK;
    });
}

HRESULT CNimbrelCtl::disableSectionView() {
    return automation("disableSectionView", [&] {
        tools_->disableSection();
        return S_OK;
    });
}

HRESULT CNimbrelCtl::enableMeasurement(long on) {
    return automation("enableMeasurement", [&] {
        // Any non-zero value turns measurement on.
        tools_->setMeasurement(on != 0);
        return S_OK;
    });
}

void CNimbrelCtl::modelUnit(const std::string& name, double scale) {
    // The client document's route to the same unit setting that setMeasurementUnit offers the
    // host.
    tools_->setMeasurementUnit(name, scale);
}

HRESULT CNimbrelCtl::setMeasurementUnit(const std::string& name, double scale) {
    return automation("setMeasurementUnit", [&] {
        tools_->setMeasurementUnit(name, scale);
        return S_OK;
    });
}

}  // namespace Nimbrel
