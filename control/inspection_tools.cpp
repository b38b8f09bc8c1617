/*
 * Runs the inspection features of the control: component visibility and colour, the selection,
 * hover and point picks, two-point and face-angle measurement, and the section plane. Component
 * state is kept per id as a current opacity h0 and an original opacity h1; 0 means hidden, and a
 * value between 0 and h1 means transparent. Pointer input arrives at selectAt, hoverAt, the
 * measurement* calls and the section* calls. Commands and menus arrive at onCommand. Most of these
 * act on the model by raising engine sync events through raise(), after first storing the target
 * id in the sync object's pending data. Fades run as one animation: startFade, then animationTick
 * on each timer tick, then endAnimation. Picking reads render targets 2 and 3 once
 * renderPickBuffers has drawn them.
 */
#include "control/inspection_tools.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "control/nimbrel_ctl.h"
#include "control/transparent_tree_view.h"
#include "engine/engine_document.h"
#include "engine/halvorn_sync_events.h"
#include "model/client_document.h"
#include "platform/com/hresult_names.h"
#include "platform/math/glu.h"

namespace Nimbrel {

using namespace korvala::platform::gfx;
using korvala::platform::FAILED;
using korvala::platform::S_OK;
namespace ev = korvala::engine;

namespace {

// The model point under client (x, y) at the depth of the viewport's
// rotation centre, through the view the viewport last drew.
std::optional<std::array<double, 3>> pointAtPivotDepth(const CViewport& v, int x, int y) {
    // The pivot's window depth must lie strictly between 0 and 1, that is, between the near and
    // far planes of the last frame; otherwise there is no depth to unproject at.
    const auto pivot = projectThroughLastFrame(v, v.pivot[0], v.pivot[1], v.pivot[2]);
    if (!pivot || !((*pivot)[2] > 0 && (*pivot)[2] < 1))
        return std::nullopt;
    double view[16], projection[16];
    std::copy(std::begin(v.lastView), std::end(v.lastView), view);
    std::copy(std::begin(v.lastProjection), std::end(v.lastProjection), projection);
    const ViewportRect& r = v.currentRect;
    const int window[4] = {0, 0, r.width(), r.height()};
    std::array<double, 3> p{};
    // gluUnProject counts y upwards from the viewport's bottom. Example: with a rectangle whose
    // top is 100 and height is 400, client y 150 becomes 400 - 50 = 350.
    if (!korvala::platform::math::gluUnProject(double(x - r.left), double(r.height() - (y - r.top)),
                                               (*pivot)[2], view, projection, window, &p[0], &p[1],
                                               &p[2]))
        return std::nullopt;
    return p;
}

// The four popup titles pair index by index with kPopupBases and with the fades that onCommand
// maps to those bases.
constexpr const char* kPopupTexts[4] = {"Force Hidden in...", "Force Shown in...",
                                        "Force Transparent in...", "Force Opaque in..."};
// A popup command is its base plus a viewport number, and each range is 100 wide; for example,
// 10103 means the first fade in viewport number 3.
constexpr int kPopupBases[4] = {10000, 10100, 20000, 20100};

std::unique_ptr<CControlAnimation> fadeOf(Fade fade, korvala::model::CClientDocument& client) {
    // A value outside the four enumerators falls past the switch and yields a null animation.
    switch (fade) {
        case Fade::OutAndHide:
            return std::make_unique<CFadeOutAndHide>(client);
        case Fade::InAndShow:
            return std::make_unique<CFadeInAndShow>(client);
        case Fade::ToTransparent:
            return std::make_unique<CFadeToTransparent>(client);
        case Fade::ToOpaque:
            return std::make_unique<CFadeToOpaque>(client);
    }
    return nullptr;
}

bool isHidden(const ComponentEntry& entry) {
    // A current opacity of exactly 0 means hidden, whatever the original opacity is.
    return entry.h0 == 0;
}

bool isTransparent(const ComponentEntry& entry) {
    // Transparent means visible but below the original opacity; a component at or above its
    // original opacity counts as shown.
    return entry.h0 > 0 && entry.h0 < entry.h1;
}

// Locale-independent, without trailing zeros: "100", "12.5", "0.25".
std::string number(double value) {
    // The value is formatted with exactly two decimals and trailing zeros are then trimmed.
    // Example: 12.50 gives "12.5", 100.00 gives "100", and -0.001 gives "-0.00", then "-0", which
    // is answered as "0". A formatting error gives "?".
    char text[64];
    const auto [end, ec] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    if (ec != std::errc())
        return "?";
    std::string s(text, end);
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s == "-0" ? "0" : s;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> propertyRows(const ComponentProperties& p) {
    std::string size;
    // The unit follows each dimension; for example, a size of {10, 2.5, 0} in "mm" gives "10 mm x
    // 2.5 mm x 0 mm".
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            size += " x ";
        size += number(p.size[i]);
        if (!p.unit.empty())
            size += " " + p.unit;
    }
    // Hidden takes precedence over transparent in the State row.
    return {
        {"Name", p.name},
        {"Part", p.part},
        {"Size", size},
        {"Triangles", std::to_string(p.triangles)},
        {"State", p.hidden        ? "Hidden"
                  : p.transparent ? "Transparent"
                                  : "Shown"},
    };
}

CInspectionTools::CInspectionTools(CNimbrelCtl& control) : control_(control) {}

CInspectionTools::~CInspectionTools() = default;

// --- components -----------------------------------------------------------------

void CInspectionTools::addComponent(const std::string& id, double opacity, double originalOpacity) {
    // operator[] adds an empty slot for a new id. An existing entry keeps its heap address and
    // only has its opacities overwritten, so pointers already held in viewports'
    // animationComponents stay valid.
    auto& entry = components_[id];
    if (!entry)
        entry = std::make_unique<ComponentEntry>();
    entry->id = id;
    entry->h0 = opacity;
    entry->h1 = originalOpacity;
}

ComponentEntry* CInspectionTools::component(const std::string& id) {
    auto it = components_.find(id);
    return it == components_.end() ? nullptr : it->second.get();
}

// The ids come out in the container's own iteration order.
std::vector<std::string> CInspectionTools::componentIds() const {
    std::vector<std::string> ids;
    ids.reserve(components_.size());
    for (const auto& [id, entry] : components_)
        ids.push_back(id);
    return ids;
}

// --- events ----------------------------------------------------------------------

void CInspectionTools::raise(long code) {
    // Events are raised with id 0 and are dropped when the control has no engine.
    if (auto* engine = control_.engine())
        engine->syncEvent(0, code);
}

void CInspectionTools::raiseForComponent(long code, const std::string& id) {
    auto* client = control_.client();
    if (!client)
        return;
    // The id must be stored in the pending data before raising, because the event carries only its
    // code and the handler reads the target from the sync object.
    client->syncObject()->pending.componentId = id;
    raise(code);
}

void CInspectionTools::raiseForPlane(long code) {
    auto* client = control_.client();
    if (!client)
        return;
    client->syncObject()->pending.planeId = SectionTool::kPlaneId;
    raise(code);
}

ICoViewingViewport& CInspectionTools::coViewing() {
    return control_.coViewing(control_.currentViewport());
}

void CInspectionTools::refresh() {
    control_.site_.invalidate();
}

void CInspectionTools::redrawViewports() {
    // makeCurrent names each viewport to the engine (activateView) before it draws.
    control_.redrawAllViewports();
}

// --- animations ------------------------------------------------------------------

void CInspectionTools::startAnimation(std::unique_ptr<CControlAnimation> animation,
                                      std::vector<CViewport*> viewports) {
    // A new animation first completes this object's running animation and then any the control is
    // running, because both share the same animation timer.
    if (animation_)
        finishAtOnce();
    // The animation timer drives one animation at a time.
    if (control_.animationRunning())
        control_.finishAtOnce();
    animation_ = std::move(animation);
    animated_ = std::move(viewports);
    counter_ = 0;
    // counter_ starts at 0, and each timer tick in animationTick advances it by one, up to
    // kAnimationSteps.
    control_.startTimer(kTimerAnimation);
}

void CInspectionTools::startFade(Fade fade, int only) {
    auto* client = control_.client();
    ComponentEntry* entry = component(treeSelection_);
    if (!client || !entry)
        return;
    // A running fade ends first, so that its clean-up leaves the new lists alone.
    if (animation_)
        finishAtOnce();
    std::vector<CViewport*> targets;
    for (auto& [name, viewport] : control_.viewports_) {
        // Only viewports whose visible flag is 1 take part. A non-negative only restricts the fade
        // to the viewport with that number, and -1 means all of them.
        if (viewport->visible != 1 || (only >= 0 && viewport->number != only))
            continue;
        viewport->animationComponents.push_back(entry);
        targets.push_back(viewport.get());
    }
    // If no viewport qualified, nothing was appended and no animation starts.
    if (targets.empty())
        return;
    startAnimation(fadeOf(fade, *client), std::move(targets));
}

void CInspectionTools::animationTick() {
    // A tick that arrives with no animation stops the timer, so a stray timer does not keep
    // firing.
    if (!animation_) {
        control_.stopTimer(kTimerAnimation);
        return;
    }
    ++counter_;
    // Each step is given the total number of steps and the current step, from 1 up to
    // kAnimationSteps; the last step ends the animation.
    animation_->step(animated_, kAnimationSteps, counter_);
    redrawViewports();
    if (counter_ >= kAnimationSteps)
        endAnimation();
}

void CInspectionTools::endAnimation() {
    // The tree's images follow the faded components: hidden, transparent or plain.
    if (CTransparentTreeView* tree = control_.tree_.get()) {
        // Each faded component's tree entry takes its final h0 as its opacity, and the tree is
        // refreshed only once, and only if any entry changed.
        bool changed = false;
        for (CViewport* viewport : animated_) {
            for (const ComponentEntry* entry : viewport->animationComponents) {
                const TreeItem item = tree->component(entry->id);
                auto* shown = tree->model().dataAs<TreeComponentEntry>(item);
                if (!shown)
                    continue;
                shown->opacity = entry->h0;
                tree->refreshComponent(item);
                changed = true;
            }
        }
        if (changed)
            tree->refresh();
    }
    animated_.clear();
    animation_.reset();
    control_.stopTimer(kTimerAnimation);
    counter_ = 0;
    for (auto& [name, viewport] : control_.viewports_)
        viewport->animationComponents.clear();
    refresh();
}

void CInspectionTools::finishAtOnce() {
    // Timer ids 0 through 5 are stopped, and every viewport's motion deltas are zeroed, so no
    // glide, roll or zoom keeps going after the finish.
    for (unsigned id = 0; id < 6; ++id)
        control_.stopTimer(id);
    for (auto& [name, viewport] : control_.viewports_) {
        viewport->dx = viewport->dy = viewport->roll = 0;
        viewport->px = viewport->py = 0;
        viewport->zoomDelta = 0;
    }
    if (!animation_)
        return;
    // The animation is run at step 1 and then at the last step, so one that never ticked still
    // takes its first step before its final state is applied.
    if (!animated_.empty()) {
        animation_->step(animated_, kAnimationSteps, 1);
        animation_->step(animated_, kAnimationSteps, kAnimationSteps);
    }
    endAnimation();
}

// --- commands and menus ----------------------------------------------------------

bool CInspectionTools::onCommand(int command) {
    // In the failed state, commands that would change the scene are skipped but still answered as
    // handled. Commands 368, 346, 342 and 345 are not checked against that state.
    const bool failed = control_.state() == kStateFailed;
    switch (command) {
        case 339:
            if (!failed)
                showSectionPlanes(false);
            return true;
        case 341:
            if (!failed)
                showSectionPlanes(true);
            return true;
        case 340:
            if (!failed)
                resetSection();
            return true;
        case 368:
            // The markup text starts only while the host reports the label as open. The hooks that
            // report this and that begin the text are optional, and the control's writing mode and
            // notification follow either way.
            if (markupLabelOpen && markupLabelOpen()) {
                if (beginMarkupText)
                    beginMarkupText();
                control_.beginMarkupWriting();
                control_.notify(5, std::string());
            }
            return true;
        case 346:
            showInTree();
            return true;
        case kCommandIsolate:
            if (!failed)
                isolate(treeSelection_);
            return true;
        case kCommandShowAll:
            if (!failed)
                showAll();
            return true;
        case kCommandColour:
            if (!failed)
                chooseColour(treeSelection_);
            return true;
        case 338:
        case 364:
            if (!failed)
                treeCommand(command);
            return true;
        case 342:
        case 345: {
            // Commands 342 and 345 toggle the selected component: 342 fades a hidden part in and a
            // shown one out, and 345 fades a transparent part to opaque and any other part to
            // transparent.
            const ComponentEntry* entry = component(treeSelection_);
            if (!entry)
                return true;
            if (command == 342)
                startFade(isHidden(*entry) ? Fade::InAndShow : Fade::OutAndHide);
            else
                startFade(isTransparent(*entry) ? Fade::ToOpaque : Fade::ToTransparent);
            return true;
        }
        default:
            break;
    }
    // Any remaining command inside a popup range starts that range's fade in the viewport it
    // numbers. Anything else answers false, so the caller can handle it.
    for (int i = 0; i < 4; ++i) {
        const int base = kPopupBases[i];
        if (command >= base && command < base + 100) {
            static constexpr Fade kFades[4] = {Fade::OutAndHide, Fade::InAndShow,
                                               Fade::ToTransparent, Fade::ToOpaque};
            startFade(kFades[i], command - base);
            return true;
        }
    }
    return false;
}

std::vector<MenuItem> CInspectionTools::componentMenu() const {
    auto it = components_.find(treeSelection_);
    const ComponentEntry* entry = it == components_.end() ? nullptr : it->second.get();
    // The check marks show the selected component's current state, and are off when nothing is
    // selected.
    std::vector<MenuItem> menu{
        {342, "Hidden", entry && isHidden(*entry), {}},
        {345, "Transparent", entry && isTransparent(*entry), {}},
        {346, "Show in Tree", false, {}},
        {kCommandIsolate, "Isolate", false, {}},
        {kCommandShowAll, "Show All", false, {}},
        {kCommandColour, "Colour...", false, {}},
    };
    for (int i = 0; i < 4; ++i) {
        MenuItem popup{0, kPopupTexts[i], false, {}};
        // Each popup gathers the control's viewport menu items that fall inside its own command
        // range.
        for (const MenuItem& item : control_.viewportMenu()) {
            if (item.command >= kPopupBases[i] && item.command < kPopupBases[i] + 100)
                popup.submenu.push_back(item);
        }
        menu.push_back(std::move(popup));
    }
    // Without a component the commands have nothing to act on.
    if (!entry) {
        // With no selected component, every entry is greyed, down to the submenus.
        for (MenuItem& item : menu) {
            item.grayed = true;
            for (MenuItem& sub : item.submenu)
                sub.grayed = true;
        }
    }
    return menu;
}

int CInspectionTools::showComponentMenu(int x, int y) {
    // A fade chosen from the menu always starts from a finished state; so
    // does a view change (the control finishes both).
    control_.finishAtOnce();
    std::vector<MenuItem> menu = componentMenu();
    // The first line names the component the commands act on.
    MenuItem title{
        0, component(treeSelection_) ? componentName(treeSelection_) : "No part here", false, {}};
    // The title carries command 0 and is greyed, so it can never be chosen.
    title.grayed = true;
    menu.insert(menu.begin(), title);
    int command = control_.site_.trackPopupMenu(menu, x, y);
    // menuJustShown makes the next selectAt ignore its click, which is the click that closed this
    // menu.
    menuJustShown = true;
    // A greyed entry cannot be chosen, whatever the host answered.
    auto greyed = [command](const std::vector<MenuItem>& items, auto& self) -> bool {
        for (const MenuItem& item : items) {
            if ((item.command == command && item.grayed) || self(item.submenu, self))
                return true;
        }
        return false;
    };
    if (command != 0 && greyed(menu, greyed))
        command = 0;
    if (command != 0)
        control_.onCommand(command);
    return command;
}

std::vector<MenuItem> CInspectionTools::sectionMenu() const {
    MenuItem hide{339, "Hide Section Plane", false, {}};
    MenuItem show{341, "Show Section Plane", false, {}};
    // The section tool decides which of the two plane entries is greyed; the reset entry is always
    // enabled.
    hide.grayed = section_.hideGreyed();
    show.grayed = section_.showGreyed();
    return {hide, show, {340, "Reset Section View", false, {}}};
}

int CInspectionTools::showSectionMenu(int x, int y) {
    const std::vector<MenuItem> menu = sectionMenu();
    int command = control_.site_.trackPopupMenu(menu, x, y);
    menuJustShown = true;
    // A greyed entry cannot be chosen, whatever the host answered.
    for (const MenuItem& item : menu) {
        if (item.command == command && item.grayed)
            command = 0;
    }
    if (command != 0)
        control_.onCommand(command);
    return command;
}

// --- the parts in the current viewport --------------------------------------------

void CInspectionTools::refreshTreeImage(const ComponentEntry& entry) {
    CTransparentTreeView* tree = control_.tree_.get();
    if (!tree)
        return;
    const TreeItem item = tree->component(entry.id);
    if (auto* shown = tree->model().dataAs<TreeComponentEntry>(item)) {
        shown->opacity = entry.h0;
        tree->refreshComponent(item);
    }
}

void CInspectionTools::changeCurrentViewport(
    const std::function<void(korvala::model::CClientDocument&)>& change) {
    auto* client = control_.client();
    CViewport* viewport = control_.currentViewport();
    // The change is made only while the control is running and there is a client and a current
    // viewport; otherwise the function returns without calling change.
    if (!client || !viewport || control_.state() != kStateRunning)
        return;
    // A fade still running would undo the change on its last step.
    control_.finishAtOnce();
    // activateView is called before the change so that the document applies it to this viewport's
    // view.
    client->activateView(viewport->name.c_str());
    change(*client);
    if (CTransparentTreeView* tree = control_.tree_.get())
        tree->refresh();
    control_.drawFreshFrame();
}

void CInspectionTools::isolate(const std::string& id) {
    if (!component(id))
        return;
    changeCurrentViewport([&](korvala::model::CClientDocument& client) {
        for (auto& [other, entry] : components_) {
            // The isolated part, if hidden, comes back at its original opacity; if it is merely
            // transparent, it is left as it is. Every other visible part is hidden. Parts that are
            // already hidden are skipped, so only entries that changed have their refreshes count
            // raised.
            if (other == id) {
                if (isHidden(*entry)) {
                    client.showComponent(other.c_str());
                    client.setComponentTransparency(other.c_str(), entry->h1);
                    entry->h0 = entry->h1;
                }
            } else if (!isHidden(*entry)) {
                // A hidden part must not stay selected or hovered.
                if (std::find(selection_.begin(), selection_.end(), other) != selection_.end())
                    clearSelection();
                client.hideComponent(other.c_str());
                entry->h0 = 0;
            } else {
                continue;
            }
            ++entry->refreshes;
            refreshTreeImage(*entry);
        }
    });
}

void CInspectionTools::showAll() {
    changeCurrentViewport([&](korvala::model::CClientDocument& client) {
        for (auto& [id, entry] : components_) {
            // Visible parts, transparent ones included, keep their opacity; only hidden parts
            // return to their original opacity.
            if (!isHidden(*entry))
                continue;
            client.showComponent(id.c_str());
            client.setComponentTransparency(id.c_str(), entry->h1);
            entry->h0 = entry->h1;
            ++entry->refreshes;
            refreshTreeImage(*entry);
        }
    });
}

void CInspectionTools::chooseColour(const std::string& id) {
    auto* engine = control_.engine();
    if (!engine || !component(id))
        return;
    double material[15] = {};
    // Mid grey is the starting colour when the engine has no material for the part.
    std::uint32_t rgb = 0x808080;
    if (engine->getComponentMaterial(id.c_str(), material) == S_OK) {
        rgb = 0;
        // Entries 3 to 5 are clamped to the range 0 to 1, scaled to 255, rounded and packed with
        // red in the high byte. Example: 1.0, 0.5 and 0 give 255, 128 and 0, that is, 0xFF8000.
        for (int c = 0; c < 3; ++c)
            rgb = (rgb << 8) |
                  std::uint32_t(std::lround(std::clamp(material[3 + c], 0.0, 1.0) * 255));
    }
    // A cancelled dialog leaves the part's colour unchanged.
    if (control_.site_.chooseColour(rgb))
        setComponentColour(id, rgb & 0xFFFFFFu);
}

void CInspectionTools::setComponentColour(const std::string& id, std::uint32_t rgb) {
    auto* engine = control_.engine();
    if (!engine || !component(id))
        return;
    changeCurrentViewport([&](korvala::model::CClientDocument& client) {
        double material[15] = {};
        // If the material cannot be read, nothing is set, although the viewport is still redrawn
        // afterwards.
        if (engine->getComponentMaterial(id.c_str(), material) != S_OK)
            return;
        for (int c = 0; c < 3; ++c) {
            // Red is taken from bits 16 to 23 and blue from bits 0 to 7. Example: 0xFF8000 gives
            // 1.0, about 0.502 and 0 for entries 3 to 5. The other entries of the material keep
            // the values read from the engine.
            const double v = double((rgb >> (16 - 8 * c)) & 0xFFu) / 255.0;
            // Ambient light adds a little of the colour, as the model's own materials do.
            material[c] = 0.2 * v;
            material[3 + c] = v;
        }
        client.setComponentMaterial(id.c_str(), material);
        client.setComponentFeatureMaterials(id.c_str(), material);
        coViewing().componentColourChanged(id, rgb);
    });
}

std::optional<ComponentProperties> CInspectionTools::properties(const std::string& id) {
    auto* engine = control_.engine();
    const ComponentEntry* entry = component(id);
    if (!engine || !entry || control_.state() != kStateRunning)
        return std::nullopt;
    ComponentProperties p;
    double box[6] = {};
    // The box holds three minimum coordinates followed by three maxima; the part id that the
    // engine returns is replaced by a known name from partNames_ when there is one.
    if (engine->getComponentGeometry(id.c_str(), &p.part, box, &p.triangles) != S_OK)
        return std::nullopt;
    p.name = componentName(id);
    if (const auto named = partNames_.find(p.part); named != partNames_.end())
        p.part = named->second;
    const double scale = measurement_.unitScale;
    for (int i = 0; i < 3; ++i)
        p.size[i] = std::max(box[3 + i] - box[i], 0.0) * scale;
    p.unit = measurement_.unitName;
    p.hidden = isHidden(*entry);
    p.transparent = isTransparent(*entry);
    return p;
}

// --- the feature tree ------------------------------------------------------------

std::vector<std::string> CInspectionTools::findInTree(const std::string& text) {
    CTransparentTreeView* tree = control_.tree_.get();
    if (!tree)
        return {};
    TreeModel& model = tree->model();
    // The filter is set even for empty text, but empty text finds nothing; otherwise only
    // component entries that match the filter are returned.
    model.setFilter(text);
    std::vector<std::string> found;
    if (!text.empty()) {
        for (TreeItem item : model.visibleItems()) {
            const auto* shown = model.dataAs<TreeComponentEntry>(item);
            if (shown && model.matchesFilter(item))
                found.push_back(shown->id);
        }
    }
    tree->refresh();
    if (control_.state() == kStateRunning)
        control_.redraw().request();
    return found;
}

bool CInspectionTools::showInTree() {
    CTransparentTreeView* tree = control_.tree_.get();
    if (!tree || treeSelection_.empty())
        return false;
    const TreeItem item = tree->component(treeSelection_);
    if (item == kNoTreeItem)
        return false;
    tree->model().ensureVisible(item);
    tree->model().select(item);
    tree->refresh();
    if (control_.state() == kStateRunning)
        control_.redraw().request();
    return true;
}

void CInspectionTools::treeCommand(int command) {
    CTransparentTreeView* tree = control_.tree_.get();
    if (!tree)
        return;
    if (command == 338)
        tree->toggleFirstRoot();  // opens or closes the model's branch
    else
        tree->collapse();  // folds the whole tree away
    if (control_.state() == kStateRunning)
        control_.redraw().request();
}

void CInspectionTools::selectTreeItem(const std::string& id) {
    CTransparentTreeView* tree = control_.tree_.get();
    if (!tree)
        return;
    // An empty id selects no item.
    tree->model().select(id.empty() ? kNoTreeItem : tree->component(id));
}

// --- selection -------------------------------------------------------------------

Texture* CInspectionTools::markerTexture() {
    // The texture is made once and cached until releaseDeviceObjects. If locking fails, the
    // texture is returned unfilled.
    if (marker_)
        return marker_.get();
    Device* device = control_.device();
    if (!device || FAILED(device->createTexture(kMarkerSize, kMarkerSize, 1, 0, D3DFMT_A8R8G8B8,
                                                D3DPOOL_MANAGED, marker_))) {
        marker_.reset();
        return nullptr;
    }
    LockedRect locked{};
    if (FAILED(marker_->lockRect(0, locked, nullptr, 0)) || !locked.pBits)
        return marker_.get();
    // Four corner brackets in orange on transparent.
    for (int y = 0; y < kMarkerSize; ++y) {
        // Rows are addressed through Pitch, because a row of the locked surface can be longer than
        // kMarkerSize pixels.
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) +
                                                     std::ptrdiff_t(y) * locked.Pitch);
        for (int x = 0; x < kMarkerSize; ++x) {
            // Each corner bracket is 2 pixels thick, with arms 9 pixels long from the corner; the
            // orange is opaque and everything else has zero alpha.
            const bool edgeX = x < 2 || x >= kMarkerSize - 2;
            const bool edgeY = y < 2 || y >= kMarkerSize - 2;
            const bool nearX = x < 9 || x >= kMarkerSize - 9;
            const bool nearY = y < 9 || y >= kMarkerSize - 9;
            row[x] = ((edgeX && nearY) || (edgeY && nearX)) ? 0xFFFF8C00u : 0x00000000u;
        }
    }
    marker_->unlockRect(0);
    return marker_.get();
}

void CInspectionTools::selectAt(int x, int y) {
    auto* client = control_.client();
    auto* engine = control_.engine();
    if (!client || !engine || control_.state() != kStateRunning)
        return;
    // This swallows the click that closed a popup menu, and only that one.
    if (menuJustShown) {
        menuJustShown = false;
        return;
    }
    // A pending device reset is done before anything is picked; if it fails, the control moves to
    // its failed state with a message to the user.
    if (control_.resetPending()) {
        const HRESULT hr = control_.resetDevice();
        if (FAILED(hr)) {
            control_.fail("DirectX device reset failed with error code: " +
                              std::string(korvala::platform::hresultName(hr)),
                          "The current hardware configuration does not meet the "
                          "requirements.\nUpdate DirectX run-time if possible.");
            return;
        }
    }
    const std::string& markerId = control_.hudElementId(0);
    // A co-viewing guest does not pick or place the marker, and only mirrors the selection the
    // engine already holds.
    if (!coViewing().isGuest()) {
        treeSelection_.clear();
        selectTreeItem({});
        // When pickEnabled_ is false, set by a point pick the host answered with 1, one pick is
        // skipped and picking is then enabled again.
        if (pickEnabled_) {
            client->pickViewport(x, y);
            if (markerShown_) {
                client->removeHudElement(markerId.c_str());
                markerShown_ = false;
            }
        }
        pickEnabled_ = true;
        long count = 0;
        if (engine->getSelectedCount(&count) == S_OK && count > 0) {
            // The marker is centred on the click, and its model point at pivot depth is kept as
            // markerAnchor_.
            client->addHudElement(markerId.c_str(), markerTexture(), x - kMarkerSize / 2,
                                  y - kMarkerSize / 2, kMarkerSize, kMarkerSize, 0);
            markerShown_ = true;
            markerAnchor_ = control_.currentViewport()
                                ? pointAtPivotDepth(*control_.currentViewport(), x, y)
                                : std::nullopt;
        }
    }
    long count = 0;
    engine->getSelectedCount(&count);
    // With no known components, any engine selection is treated as empty.
    if (count > 0 && !components_.empty()) {
        std::vector<std::string> ids(static_cast<std::size_t>(count));
        engine->getSelectedIds(count, ids.data());
        // Each selected id is notified in turn, and treeSelection_ and selection_ end up holding
        // the last one.
        for (const std::string& id : ids) {
            treeSelection_ = id;
            selectTreeItem(id);
            control_.notify(15, id);
            selection_ = {id};
        }
    } else {
        treeSelection_.clear();
        selectTreeItem({});
        clearSelection();
    }
    // The tree folds away; "Show in Tree" opens it at the selection.
    if (CTransparentTreeView* tree = control_.tree_.get())
        tree->collapse();
    refresh();
}

void CInspectionTools::selectComponent(const std::string& id) {
    auto* client = control_.client();
    if (!client || !control_.engine() || control_.state() != kStateRunning || !component(id) ||
        coViewing().isGuest())
        return;
    // Selecting the part that is already the sole selection does nothing, so no deselect and
    // select events are raised for it.
    if (selection_ == std::vector<std::string>{id})
        return;
    if (!selection_.empty())
        clearSelection();
    if (markerShown_) {
        client->removeHudElement(control_.hudElementId(0).c_str());
        markerShown_ = false;
    }
    treeSelection_ = id;
    raiseForComponent(ev::ComponentSelected, id);
    selection_ = {id};
    // The selection's style shows only in a frame that picks the scene up anew.
    control_.drawFreshFrame();
}

std::string CInspectionTools::componentAt(int x, int y) {
    auto* engine = control_.engine();
    if (!engine || !control_.client() || control_.state() != kStateRunning)
        return {};
    // The view may have moved since the surfaces were last rendered.
    renderPickBuffers();
    if (!pickBuffersReady_)
        return {};
    return engine->componentAt(control_.renderTargets_[2].get(), x, y);
}

std::string CInspectionTools::componentName(const std::string& id) const {
    if (const CTransparentTreeView* tree = control_.tree_.get()) {
        const TreeItem item = tree->component(id);
        // A tree item with empty text falls back to the id.
        if (item != kNoTreeItem && !tree->model().text(item).empty())
            return tree->model().text(item);
    }
    return id;
}

void CInspectionTools::clearSelection() {
    for (const std::string& id : selection_)
        raiseForComponent(ev::ComponentDeSelected, id);
    // The host is notified with code 16 even when nothing was selected.
    control_.notify(16, std::string());
    selection_.clear();
}

bool CInspectionTools::dropSelection() {
    // Answers false, and does nothing, when there is neither a selection nor a marker.
    if (selection_.empty() && !markerShown_)
        return false;
    if (markerShown_) {
        if (auto* client = control_.client())
            client->removeHudElement(control_.hudElementId(0).c_str());
        markerShown_ = false;
        markerAnchor_.reset();
    }
    treeSelection_.clear();
    selectTreeItem({});
    clearSelection();
    // The selection's style goes only in a frame that picks the scene up anew.
    control_.drawFreshFrame();
    return true;
}

// --- hover and point pick -------------------------------------------------------

void CInspectionTools::renderPickBuffers() {
    auto* client = control_.client();
    if (!client || !control_.engine() || !control_.renderTargets_[2] || !control_.renderTargets_[3])
        return;
    auto& pending = client->syncObject()->pending;
    // Target 2 takes the component identifiers and target 3 is the second highlight target;
    // notePickCamera records the camera so that ensurePickBuffers can later tell when the buffers
    // are out of date.
    pending.highlightTargets = {control_.renderTargets_[2].get(), control_.renderTargets_[3].get()};
    pending.oneShotSet = false;
    raise(ev::PickBuffersRender);
    control_.notePickCamera();
    pickBuffersReady_ = true;
}

bool CInspectionTools::ensurePickBuffers() {
    // A frame drawn from the queues moved the picture but left the pick
    // buffers as they were: a fresh frame renders them for what is seen.
    const CViewport* viewport = control_.currentViewport();
    // When the camera has moved since the buffers were drawn, a forced fresh frame redraws them;
    // this check is skipped while the section widget is enabled.
    if (pickBuffersReady_ && viewport && !control_.sectionWidgetEnabled_ &&
        !control_.pickBuffersMatch(*viewport)) {
        control_.pickBuffersStale_ = true;
        control_.draw(true);
    }
    if (!pickBuffersReady_)
        renderPickBuffers();
    return pickBuffersReady_;
}

void CInspectionTools::hoverAt(int x, int y) {
    auto* client = control_.client();
    if (!client || control_.state() != kStateRunning)
        return;
    // Hover is taken by measurement first, then by the section planes while no drag holds the
    // capture, and only then by the component highlight.
    if (measurement_.on) {
        measurementHover(x, y);
        return;
    }
    if (section_.on && section_.annotationsShown && !control_.site_.hasCapture()) {
        sectionHover(x, y);
        return;
    }
    if (!ensurePickBuffers())
        return;
    client->syncObject()->pending.highlightTargets[1] = control_.renderTargets_[3].get();
    const HRESULT result = client->highlightComponent(x, y, control_.renderTargets_[2].get());
    // Only results 2, 3 and 4 update hoveredId_ and ask for a frame; any other result leaves both
    // alone.
    if (result == 2 || result == 3 || result == 4) {
        hoveredId_ = client->highlightedId();
        // The frame draws the new highlight (or none) and shows it.
        control_.redraw().request();
    }
}

long CInspectionTools::hoverNotify(long x, long y, const std::string& id) {
    hoveredId_ = id;
    return control_.notify(2, id, double(x), double(y), 0);
}

void CInspectionTools::takePickedPoint(bool had, double x, double y, double z) {
    // This is the callback through which highlightPoint reports its result, so callers clear
    // pickedPoint_ before they pick.
    pickedPoint_ = had;
    if (had)
        picked_ = {x, y, z};
}

void CInspectionTools::pointPickAt(int x, int y) {
    auto* client = control_.client();
    if (!client || control_.state() != kStateRunning)
        return;
    pickedPoint_ = false;
    if (!ensurePickBuffers())
        return;
    client->syncObject()->pending.highlightTargets[1] = control_.renderTargets_[3].get();
    client->highlightPoint(x, y, control_.renderTargets_[2].get());
    if (!pickedPoint_)
        return;
    // A host answer of 1 makes the next selectAt skip its pick.
    if (control_.notify(1, hoveredId_, picked_[0], picked_[1], picked_[2]) == 1)
        pickEnabled_ = false;
}

void CInspectionTools::contextMenuAt(int x, int y) {
    int sx = x, sy = y;
    // The context menu notification carries screen coordinates, made from the client position
    // through the site.
    control_.site_.screenFromClient(sx, sy);
    control_.notify(0, hoveredId_, double(sx), double(sy), 0);
}

// --- measurement -----------------------------------------------------------------

void CInspectionTools::setMeasurement(bool on) {
    // Switching to the state already set does nothing; any real switch drops the measured points.
    if (measurement_.on == on)
        return;
    measurement_.on = on;
    measurement_.clearPoints();
    control_.measurementActive_ = on;
    // Measuring owns the left button; switching off gives the host its keys back.
    control_.useMouseButtonLogic(on ? &control_.builtInMouseButtonLogics().measurement : nullptr);
    if (on)
        coViewing().sendMeasurementEnable();
    else
        coViewing().sendMeasurementDisable();
    if (on)
        measurementStatus();
    else
        control_.notify(kMeasurementStatus, std::string());
    // Frame copies are refreshed so that the measurement drawing appears or disappears at once.
    control_.refreshFrameCopies(true);
    refresh();
}

void CInspectionTools::setMeasurementUnit(const std::string& name, double scale) {
    measurement_.unitName = name;
    measurement_.unitScale = scale;
    refresh();
}

namespace {

// How far from the pointer a press still finds a measurable point, and the
// spacing of the positions tried around it: the points are drawn 20 pixels
// wide into the point pick surface, so positions 6 apart leave no gap.
constexpr int kSnapReach = 12;
// The offsets run from -12 to 12 in steps of 6, giving five per axis and 25 positions in all.
constexpr int kSnapStep = 6;
// A release this close to its press is a click: the second point comes
// with the next click.
constexpr int kClickSlack = 3;

}  // namespace

std::optional<std::array<int, 2>> CInspectionTools::windowOf(const std::array<double, 3>& p) {
    const CViewport* v = control_.currentViewport();
    const auto w = v ? projectThroughLastFrame(*v, p[0], p[1], p[2]) : std::nullopt;
    if (!w)
        return std::nullopt;
    // The pixel whose square holds the point.
    const ViewportRect& r = v->currentRect;
    // The point's window y counts upwards, so it is flipped against the rectangle height. Example:
    // with top 100, height 400 and window y 250.3, floor(149.7) gives 149, so the pixel y is 249.
    return std::array<int, 2>{r.left + int(std::floor((*w)[0])),
                              r.top + int(std::floor(double(r.height()) - (*w)[1]))};
}

bool CInspectionTools::probePoint(int x, int y) {
    auto* client = control_.client();
    pickedPoint_ = false;
    // pickedPoint_ is cleared first, so it is true afterwards only if highlightPoint reported a
    // point through takePickedPoint.
    client->syncObject()->pending.highlightTargets[1] = control_.renderTargets_[3].get();
    client->highlightPoint(x, y, control_.renderTargets_[2].get());
    return pickedPoint_;
}

std::optional<CInspectionTools::MeasuredPoint> CInspectionTools::measurablePointNear(int x, int y) {
    if (!control_.client() || control_.state() != kStateRunning || !ensurePickBuffers())
        return std::nullopt;
    // The positions around the pointer, nearest first; of the points found
    // the one seen nearest the pointer wins.
    std::vector<std::array<int, 2>> offsets;
    for (int dy = -kSnapReach; dy <= kSnapReach; dy += kSnapStep)
        for (int dx = -kSnapReach; dx <= kSnapReach; dx += kSnapStep)
            offsets.push_back({dx, dy});
    // The stable sort keeps the row order among positions at the same distance, so the search
    // order is fixed from call to call.
    std::stable_sort(offsets.begin(), offsets.end(), [](const auto& a, const auto& b) {
        return a[0] * a[0] + a[1] * a[1] < b[0] * b[0] + b[1] * b[1];
    });
    std::optional<MeasuredPoint> best;
    long bestDistance = 0;
    for (const auto& o : offsets) {
        const int ox = o[0], oy = o[1];
        // A point right under the pointer needs no search around it.
        if (best && bestDistance <= 16)
            break;
        if (!probePoint(x + ox, y + oy))
            continue;
        // When the picked point cannot be projected, the probed position stands in as its window
        // position.
        const auto at = windowOf(picked_).value_or(std::array<int, 2>{x + ox, y + oy});
        const long ddx = at[0] - x, ddy = at[1] - y;
        const long d = ddx * ddx + ddy * ddy;
        // Points seen farther than 288 squared pixels, about 17 pixels, from the pointer are
        // dropped even though a probe found them.
        if (d > long(kSnapReach) * kSnapReach * 2)
            continue;
        if (!best || d < bestDistance) {
            best = MeasuredPoint{picked_, at};
            bestDistance = d;
        }
    }
    return best;
}

void CInspectionTools::measurementStatus() {
    std::string text;
    if (!measurement_.on)
        return;
    // The messages are chosen in order: angle shown, one face chosen, distance fixed, first point
    // waiting, then idle. During a drag no message is sent.
    if (measurement_.angleShown()) {
        text = "Angle " + measurement_.readoutLines()[0].substr(6) +
               " between the faces. Shift+click a face to measure another angle.";
    } else if (measurement_.faces.size() == 1) {
        text = "Measure: Shift+click a second planar face for the angle.";
    } else if (measurement_.fixed) {
        const auto lines = measurement_.readoutLines();
        text = "Distance " + lines[0] + " (" + lines[1] + ", " + lines[2] + ", " + lines[3] +
               "). Click a point to measure again.";
    } else if (measurement_.hasFirst && !measurement_.dragging) {
        text = "Measure: click the second point.";
    } else if (!measurement_.dragging) {
        text =
            "Measure: click a point on an edge or corner of the model (a yellow square marks it), "
            "then a second one, or drag from one to the other. Shift+click two planar faces for "
            "the angle between them.";
    } else {
        return;
    }
    control_.notify(kMeasurementStatus, text);
}

void CInspectionTools::finishMeasurement(const std::array<double, 3>& point,
                                         const std::array<int, 2>& at) {
    measurement_.setSecond(point, at[0], at[1]);
    // The measurement is fixed and the hover preview cleared before it is sent to co-viewers and
    // its status is shown.
    measurement_.fixed = true;
    measurement_.clearPreview();
    const double first[3] = {measurement_.first[0], measurement_.first[1], measurement_.first[2]};
    const double second[3] = {measurement_.second[0], measurement_.second[1],
                              measurement_.second[2]};
    coViewing().sendMeasurement(first, second);
    measurementStatus();
    refresh();
}

bool CInspectionTools::measurementPress(int x, int y) {
    if (!control_.client() || !measurement_.on)
        return false;
    const auto found = measurablePointNear(x, y);
    // A press after a click-placed first point completes the measurement; finding nothing there
    // leaves the first point waiting.
    if (measurement_.hasFirst && !measurement_.fixed && !measurement_.dragging) {
        // The second click of a click-click measurement.
        if (!found)
            return false;
        finishMeasurement(found->point, found->window);
        return true;
    }
    if (!found) {
        measurement_.dragging = false;
        measurementHover(x, y);
        return false;
    }
    // Otherwise the press sets the first point and starts a drag, keeping the press position for
    // the click test on release.
    measurement_.clearPreview();
    measurement_.setFirst(found->point, found->window[0], found->window[1]);
    measurement_.dragging = true;
    pressAt_ = {x, y};
    control_.site_.setCapture();
    control_.redraw().request();
    return true;
}

bool CInspectionTools::facePress(int x, int y) {
    auto* client = control_.client();
    const CViewport* v = control_.currentViewport();
    if (!client || !measurement_.on || !v || control_.state() != kStateRunning)
        return false;
    // The ray through the pixel, from the near to the far plane of the view
    // the viewport last drew.
    double view[16], projection[16];
    std::copy(std::begin(v->lastView), std::end(v->lastView), view);
    std::copy(std::begin(v->lastProjection), std::end(v->lastProjection), projection);
    const ViewportRect& r = v->currentRect;
    const int window[4] = {0, 0, r.width(), r.height()};
    // Adding 0.5 aims at the pixel's centre, and the y is flipped to count upwards within the
    // viewport rectangle.
    const double wx = double(x - r.left) + 0.5, wy = double(r.height() - (y - r.top)) - 0.5;
    korvala::model::Vec3d near{}, far{};
    if (!korvala::platform::math::gluUnProject(wx, wy, 0.0, view, projection, window, &near[0],
                                               &near[1], &near[2]) ||
        !korvala::platform::math::gluUnProject(wx, wy, 1.0, view, projection, window, &far[0],
                                               &far[1], &far[2]))
        return false;
    const korvala::model::Vec3d direction{far[0] - near[0], far[1] - near[1], far[2] - near[2]};
    // Hidden components are not there to be picked.
    const CTransparentTreeView* tree = control_.tree_.get();
    // A component counts as hidden when its tree entry has opacity 0; with no tree or no entry, it
    // counts as shown.
    const auto shown = [&](const std::string& id) {
        if (!tree)
            return true;
        const TreeItem item = tree->component(id);
        const std::any* data = item == kNoTreeItem ? nullptr : tree->model().data(item);
        const auto* entry = data ? std::any_cast<TreeComponentEntry>(data) : nullptr;
        return !entry || entry->opacity > 0;
    };
    const auto hit = client->faceGeometry().cast(near, direction, shown);
    // A hit without a normal is a curved face, and the status text tells it apart from a miss.
    if (!hit || !hit->normal) {
        control_.notify(kMeasurementStatus,
                        hit ? "Measure: that face is curved. Shift+click a planar face."
                            : "Measure: no face there. Shift+click a planar face of the model.");
        return false;
    }
    measurement_.clearPreview();
    measurement_.addFace(*hit->normal, x, y);
    measurementStatus();
    control_.redraw().request();
    return true;
}

bool CInspectionTools::measurementHover(int x, int y) {
    if (!control_.client() || !measurement_.on || measurement_.dragging ||
        control_.state() != kStateRunning)
        return false;
    const bool wasShown = measurement_.previewShown;
    const auto wasAt = measurement_.previewWindow;
    const auto found = measurablePointNear(x, y);
    if (found)
        measurement_.setPreview(found->point, found->window[0], found->window[1]);
    else
        measurement_.clearPreview();
    // Off the model the frame only changes when a preview goes away.
    if (found ? !wasShown || wasAt != measurement_.previewWindow : wasShown)
        control_.redraw().request();
    return bool(found);
}

bool CInspectionTools::measurementMove(int x, int y) {
    if (!control_.client() || !measurement_.on || !measurement_.dragging)
        return false;
    const auto found = measurablePointNear(x, y);
    // A move where no point is found keeps the last second point.
    if (!found)
        return false;
    measurement_.setSecond(found->point, found->window[0], found->window[1]);
    control_.redraw().request();
    return true;
}

bool CInspectionTools::measurementRelease(int x, int y) {
    if (!control_.client() || !measurement_.on)
        return false;
    control_.site_.releaseCapture();
    const bool wasDragging = measurement_.dragging;
    measurement_.dragging = false;
    if (!wasDragging)
        return false;
    // Example: a press at (100, 100) and a release at (102, 97) lies within 3 pixels on each axis,
    // so it is a click; the second point is set equal to the first, and the next click completes
    // the measurement.
    if (std::abs(x - pressAt_[0]) <= kClickSlack && std::abs(y - pressAt_[1]) <= kClickSlack) {
        // A click placed the first point; the second comes with the next.
        measurement_.setSecond(measurement_.first, measurement_.firstWindow[0],
                               measurement_.firstWindow[1]);
        measurementStatus();
        control_.redraw().request();
        return false;
    }
    if (const auto found = measurablePointNear(x, y)) {
        finishMeasurement(found->point, found->window);
        return true;
    }
    // Released off any point: the drag's last point is the second, if it
    // found one; else the second is still to be clicked.
    if (measurement_.second != measurement_.first) {
        finishMeasurement(measurement_.second, measurement_.secondWindow);
        return true;
    }
    measurementStatus();
    control_.redraw().request();
    return false;
}

// --- section ---------------------------------------------------------------------

void CInspectionTools::enableSection() {
    // The selection and the tree entry are dropped before the plane widget is built around the
    // scene bounds.
    clearSelection();
    // The tree lets go of its entry and folds away from the planes.
    selectTreeItem({});
    if (CTransparentTreeView* tree = control_.tree_.get())
        tree->collapse();
    section_.on = true;
    control_.sectionWidgetEnabled_ = true;
    if (auto* client = control_.client()) {
        const auto& b = client->sceneBounds();
        section_.widget().build({b[0], b[1], b[2], b[3], b[4], b[5]});
    }
    raiseForPlane(ev::UserClipPlaneCreated);
    // A plane chosen before the section was last turned off is applied again at once.
    if (section_.planeSelected) {
        applyPlane();
        raise(ev::SectionViewEnabled);
    }
    control_.refreshFrameCopies(true);
    coViewing().sendEnableSectionview();
}

void CInspectionTools::disableSection() {
    section_.on = false;
    section_.dragging = false;
    control_.sectionWidgetEnabled_ = false;
    raiseForPlane(ev::UserClipPlaneRemoved);
    raise(ev::SectionViewDisabled);
    control_.refreshFrameCopies(true);
    refresh();
    coViewing().sendDisableSectionview();
}

void CInspectionTools::resetSection() {
    // Reset clears the offsets and the chosen plane and shows the annotations again, without
    // turning the section off.
    section_.offsets = {0, 0, 0};
    section_.planeSelected = false;
    section_.selectedPlane = 0;
    section_.annotationsShown = true;
    raise(ev::SectionViewDisabled);
    refresh();
    coViewing().sendResetSectionview();
}

void CInspectionTools::showSectionPlanes(bool shown) {
    section_.annotationsShown = shown;
    coViewing().sendSectionAnnotations(shown ? 1 : 0);
    control_.redraw().request();
}

void CInspectionTools::applyPlane() {
    auto* client = control_.client();
    if (!client)
        return;
    // dragging is set here, so any applyPlane call, including the one from a press, starts a drag
    // that sectionDrag will follow.
    section_.dragging = true;
    const auto plane = section_.selectedPlaneEquation();
    const auto& box = section_.widget().box();
    const double extent[6] = {box[0], box[1], box[2], box[3], box[4], box[5]};
    client->changeClipPlane(SectionTool::kPlaneId, plane.data(), extent);
    raise(ev::SectionViewEnabled);
}

int CInspectionTools::sectionHover(int x, int y) {
    Device* device = control_.device();
    const auto& target = control_.renderTargets_[2];
    if (!device || !target || !section_.on || !section_.annotationsShown)
        return section_.hoveredPlane;
    auto& widget = section_.widget();
    if (!widgetAttached_) {
        widget.onDeviceAttached(*device);
        widgetAttached_ = true;
    }
    // The identifiers are drawn into target 2 and the previous render target is put back
    // afterwards, so the scene's own target is left as it was.
    std::shared_ptr<Surface> previous;
    device->getRenderTarget(0, previous);
    device->setRenderTarget(0, target.get());
    device->beginScene();
    widget.drawIdentifiers(*device);
    device->endScene();
    device->setRenderTarget(0, previous.get());
    // The planes replaced the component identifiers in that surface.
    pickBuffersReady_ = false;
    D3DCOLOR rgb = 0;
    int plane = 0;
    // Coordinates below 0 are clamped to 0. A face outside 1 to 6 reads as 0, which means no
    // plane.
    if (device->readPixel(target.get(), UINT(std::max(x, 0)), UINT(std::max(y, 0)), rgb) == S_OK)
        plane = Rendering::SectionPlaneWidget::faceOfPixel(rgb);
    if (plane < 0 || plane > 6)
        plane = 0;
    if (plane != section_.hoveredPlane) {
        section_.hoveredPlane = plane;
        coViewing().sendSectionPlaneChanged(plane);
        control_.redraw().request();
    }
    return plane;
}

bool CInspectionTools::sectionPress(int, int) {
    // The first press on a hovered plane chooses it. The same press then starts the drag when the
    // plane under the pointer is the chosen one and the annotations are showing.
    if (section_.on && section_.hoveredPlane != 0 && !section_.planeSelected) {
        section_.selectedPlane = section_.hoveredPlane;
        section_.planeSelected = true;
        coViewing().sendSelectSectionPlane(section_.selectedPlane);
    }
    if (section_.annotationsShown && section_.on && section_.planeSelected &&
        section_.hoveredPlane == section_.selectedPlane) {
        applyPlane();
        control_.site_.setCapture();
        return true;
    }
    return false;
}

std::array<double, 2> CInspectionTools::sectionScreenPerUnit(const CViewport& viewport) {
    // The chosen face's point and that point one unit along the direction
    // the face moves, through the camera of the viewport's last frame.
    const int plane = section_.selectedPlane;
    if (plane < 1 || plane > 6)
        return {0, 0};
    const auto face = section_.widget().planeOfFace(plane);
    const auto& direction = SectionTool::directions()[std::size_t(plane - 1)];
    const auto a = projectThroughLastFrame(viewport, face[3], face[4], face[5]);
    const auto b = projectThroughLastFrame(viewport, face[3] + direction[0], face[4] + direction[1],
                                           face[5] + direction[2]);
    if (!a || !b)
        return {0, 0};
    // Example: a point projected to (100, 200) that moves to (110, 190) one unit on gives {10,
    // 10}, because the y difference is negated.
    const double x0 = (*a)[0], y0 = (*a)[1], x1 = (*b)[0], y1 = (*b)[1];
    // Window y grows upwards, the pointer's downwards.
    return {x1 - x0, -(y1 - y0)};
}

bool CInspectionTools::sectionDrag(int dx, int dy) {
    CViewport* viewport = control_.currentViewport();
    if (!section_.dragging || !viewport)
        return false;
    // Nothing is applied or sent when the section tool rejects the drag.
    if (!section_.drag(dx, dy, sectionScreenPerUnit(*viewport), control_.viewSettings().sceneSize))
        return false;
    // The frame this drag asks for cuts at the new place.
    applyPlane();
    const float offsets[3] = {section_.offsets[0], section_.offsets[1], section_.offsets[2]};
    coViewing().sendMoveSectionPlane(offsets);
    return true;
}

// --- frames ----------------------------------------------------------------------

void CInspectionTools::drawOverlays(CViewport& viewport) {
    Device* device = control_.device();
    if (!device)
        return;
    if (section_.on && section_.annotationsShown) {
        auto& widget = section_.widget();
        // The widget attaches to the device the first time it draws, and attaches again after
        // releaseDeviceObjects.
        if (!widgetAttached_) {
            widget.onDeviceAttached(*device);
            widgetAttached_ = true;
        }
        widget.drawVisible(*device, section_.hoveredPlane, control_.site_.hasCapture(),
                           [this](const Rendering::SectionPlaneWidget::Plane&) { applyPlane(); });
    }
    const ViewportRect& r = viewport.currentRect;
    measurement_.draw(*device, r.left, r.top, r.width(), r.height());
}

void CInspectionTools::releaseDeviceObjects() {
    // Everything that was made on the device is dropped, and the marker and widget are made again
    // on next use.
    pickBuffersReady_ = false;
    marker_.reset();
    measurement_.releaseDeviceObjects();
    section_.widget().releaseDeviceObjects();
    widgetAttached_ = false;
}

}  // namespace Nimbrel
