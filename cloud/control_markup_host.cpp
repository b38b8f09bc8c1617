/*
 * Joins the markups (annotations with a label and a stored view) to the viewer control.
 * ControlMarkupHost reads the control's display, camera, component and section state into a
 * MarkupView and writes a MarkupRecord's back; ControlMarkupTree maps markup tree calls onto the
 * control's tree model; ControlMarkupCommands feeds the control's markup menu and label editing
 * into Markups. openMarkupInControl is the common path for opening: it ends any placing, takes the
 * rendering lock, opens the record, restores its view when restorableView allows, and lays the
 * label out in the current viewport. The handlers installMarkupMessages registers hold references
 * to the markups and host, so removeMarkupMessages has to run before either goes away.
 */
#include "cloud/control_markup_host.h"

#include <algorithm>
#include <set>

#include "control/control_animation.h"
#include "control/inspection_tools.h"
#include "control/nimbrel_ctl.h"
#include "control/transparent_tree_view.h"
#include "model/client_document.h"

namespace korvala::cloud {

using Nimbrel::CNimbrelCtl;
using Nimbrel::ComponentEntry;
using Nimbrel::CViewport;

namespace {

// What the host hears when a markup is opened: the modes and the section.
constexpr long kNotifyDisplayType = 6;
constexpr long kNotifyProjectionMode = 7;
constexpr long kNotifySectionDisabled = 19;
constexpr long kNotifySectionEnabled = 20;
// What a hidden component is broadcast as to co-viewers.
constexpr long kComponentHiddenValue = 1000;

// Told through Markups when restorableView rejects a record.
constexpr const char* kUnrestorableViewMessage =
    "The view of this markup cannot be restored: it holds numbers that are not valid.\nThe "
    "view is left as it is.";

// Zero h0 is what restoreView writes to hide a component.
bool isHidden(const ComponentEntry& entry) {
    return entry.h0 == 0;
}

// Positive h0 below h1; h0 equal to h1 is neither hidden nor transparent.
bool isTransparent(const ComponentEntry& entry) {
    return entry.h0 > 0 && entry.h0 < entry.h1;
}

// Copies the first 16 floats.
template <std::size_t N>
void copyMatrix(const float (&from)[N], Matrix16& to) {
    std::copy(from, from + 16, to.begin());
}

void copyMatrix(const Matrix16& from, float (&to)[16]) {
    std::copy(from.begin(), from.end(), to);
}

}  // namespace

// The label's x and y become the content's u and v; the replies keep their order.
Nimbrel::MarkupLabelContent labelContent(const MarkupLabel& label) {
    Nimbrel::MarkupLabelContent content;
    content.annotationId = label.annotationId;
    content.u = label.x;
    content.v = label.y;
    content.markup = {label.markup.header, label.markup.text};
    for (const LabelLine& reply : label.replies)
        content.replies.push_back({reply.header, reply.text});
    return content;
}

// Lays out in the rectangle (0, 0, width, height). The layout may show only some replies: entry i
// pairs with label reply firstReply + i, so with firstReply 2 and two laid out, replies 2 and 3
// are placed.
ShownMarkupLabel placeLabel(const MarkupLabel& label, int width, int height) {
    const Nimbrel::MarkupLabelLayout layout =
        Nimbrel::layoutMarkupLabel(labelContent(label), Nimbrel::ScreenRect{0, 0, width, height});
    ShownMarkupLabel shown;
    shown.annotationId = label.annotationId;
    shown.markup = {layout.markup.left, layout.markup.top, label.markup};
    shown.firstReply = layout.firstReply;
    for (std::size_t i = 0; i < layout.replies.size(); ++i) {
        shown.replies.push_back(
            {layout.replies[i].left, layout.replies[i].top, label.replies[layout.firstReply + i]});
    }
    return shown;
}

// --- ControlMarkupHost -----------------------------------------------------------

std::string ControlMarkupHost::userName() {
    // A label being written names the account its markup is stored under.
    return email_.empty() ? control_.site().userName() : email_;
}

// Modes and components come from the control, the camera only when there is a current viewport
// (otherwise the defaults stay), and the section from the tools.
MarkupView ControlMarkupHost::captureView() {
    MarkupView view;
    long displayType = 0, projectionMode = 0;
    control_.getDisplayType(&displayType);
    control_.getProjectionMode(&projectionMode);
    view.displayType = int(displayType);
    // The turntable is stored as 4 in place of the projection mode; restoreView maps it back.
    view.projectionMode = turntable_ ? 4 : int(projectionMode);

    auto& tools = control_.tools();
    if (!tools.selection().empty())
        view.component = tools.selection().front();
    // Components neither hidden nor transparent are not listed.
    for (const std::string& id : tools.componentIds()) {
        const ComponentEntry* entry = tools.component(id);
        if (!entry)
            continue;
        if (isHidden(*entry))
            view.hiddenComponents.push_back(id);
        else if (isTransparent(*entry))
            view.transparentComponents.push_back(id);
    }

    if (const CViewport* viewport = control_.currentViewport()) {
        view.scale = viewport->zoom;
        copyMatrix(viewport->modelView, view.modelViewMatrix);
        view.walkAngle = viewport->walkPitch;
        copyMatrix(viewport->walkMatrix, view.walkMatrix);
        copyMatrix(viewport->modelViewBackup, view.viewMatrixBackup);
        for (int i = 0; i < 3; ++i) {
            view.rotateCenter[i] = viewport->pivot[i];
            view.fixedAxisVector[i] = viewport->up[i];
        }
        view.fixedAxisAngle1 = viewport->fixedAxisAngle1;
        view.fixedAxisAngle2 = viewport->fixedAxisAngle2;
    }

    const auto& section = tools.section();
    view.sectionViewOn = section.on;
    view.sectionPlaneId = section.selectedPlane;
    for (int i = 0; i < 3; ++i)
        view.sectionPlaneOffset[i] = section.offsets[std::size_t(i)];
    return view;
}

// A buffer of kSnapshotBufferSize; on failure or zero bytes written an empty vector, else trimmed
// to the bytes written.
std::vector<std::uint8_t> ControlMarkupHost::snapshotJpeg() {
    std::vector<std::uint8_t> buffer(kSnapshotBufferSize);
    std::size_t written = 0;
    if (control_.snapshotJpeg(buffer.data(), buffer.size(), &written) != platform::S_OK ||
        written == 0)
        return {};
    buffer.resize(written);
    return buffer;
}

int ControlMarkupHost::connectionMode() {
    // Whichever viewport is current, the session is the control's.
    return control_.coViewing(control_.currentViewport()).connectionMode();
}

void ControlMarkupHost::markupPlacingEnded() {
    // Cleared before the callback, so placingEnded sees placing() false.
    placing_ = false;
    if (placingEnded)
        placingEnded();
}

void ControlMarkupHost::refresh() {
    // The tree is refreshed only once ready; a redraw is requested in any case.
    if (auto* tree = control_.treeView(); tree && tree->ready())
        tree->refresh();
    control_.redraw().request();
}

void ControlMarkupHost::labelChanged(const MarkupLabel* label) {
    // No label hides the shown one.
    if (label)
        control_.showMarkupLabel(labelContent(*label));
    else
        control_.showMarkupLabel(std::nullopt);
}

// Only components listed in the markup change, and only when there is a client; ids the tools do
// not know are skipped. The order is modes and their notifications, camera, section, pivot, then
// refresh.
void ControlMarkupHost::restoreView(const MarkupRecord& markup) {
    auto& tools = control_.tools();
    CViewport* viewport = control_.currentViewport();
    if (auto* client = control_.client()) {
        if (viewport)
            client->activateView(viewport->name.c_str());
        for (const std::string& id : markup.hiddenComponents) {
            ComponentEntry* entry = tools.component(id);
            if (!entry)
                continue;
            client->hideComponent(id.c_str());
            // Zero h0 makes captureView list the component as hidden again.
            entry->h0 = 0;
            control_.sendComponentVisible(id, kComponentHiddenValue);
        }
        for (const std::string& id : markup.transparentComponents) {
            ComponentEntry* entry = tools.component(id);
            if (!entry)
                continue;
            using Nimbrel::CFadeToTransparent;
            client->setComponentTransparency(id.c_str(), CFadeToTransparent::kOpacity);
            entry->h0 = CFadeToTransparent::kOpacity;
            ++entry->refreshes;
        }
    }

    control_.setDisplayType(markup.displayType);
    // The turntable's mode is stored as 4 and has no projection of its own;
    // the host hears 4 and takes its turntable keys.
    control_.setProjectionMode(markup.projectionMode == 4 ? 0 : markup.projectionMode);
    // Each notification carries the stored value, 4 for the turntable, as both integer and double.
    for (const auto& [code, value] : {std::pair{kNotifyDisplayType, markup.displayType},
                                      std::pair{kNotifyProjectionMode, markup.projectionMode}})
        control_.raiseNotification({code, std::string(), value, 0, 0, double(value), 0, 0});

    // After the projection mode: a first-person mode resets the camera.
    if (viewport) {
        copyMatrix(markup.walkMatrix, viewport->walkMatrix);
        viewport->walkPitch = float(markup.walkAngle);
        copyMatrix(markup.modelViewMatrix, viewport->modelView);
        // The zoom in use is kept in previousZoom before the stored scale replaces it.
        viewport->previousZoom = viewport->zoom;
        viewport->zoom = markup.scale;
        copyMatrix(markup.viewMatrixBackup, viewport->modelViewBackup);
        for (int i = 0; i < 3; ++i)
            viewport->up[i] = float(markup.fixedAxisVector[i]);
        viewport->fixedAxisAngle1 = float(markup.fixedAxisAngle1);
        viewport->fixedAxisAngle2 = float(markup.fixedAxisAngle2);
    }

    auto& section = tools.section();
    // Only planes 1 to 6 count: planeId 7 sets plane 0 and planeSelected false.
    const bool validPlane = markup.planeId >= 1 && markup.planeId <= 6;
    if (markup.sectionToolOn) {
        // The plane first, so that switching the section on cuts with it.
        section.selectedPlane = validPlane ? markup.planeId : 0;
        section.planeSelected = validPlane;
        for (int i = 0; i < 3; ++i)
            section.offsets[std::size_t(i)] = float(markup.planeOffset[i]);
        // Off: switching on cuts with the plane just set. Already on: a valid plane is applied
        // again; an invalid one leaves the cut as it was.
        if (!section.on)
            tools.enableSection();
        else if (section.planeSelected)
            tools.applyPlane();
        control_.notify(kNotifySectionEnabled, std::string());
    } else {
        // A markup written without the section leaves the section alone.
        control_.notify(kNotifySectionDisabled, std::string());
    }

    if (viewport) {
        for (int i = 0; i < 3; ++i)
            viewport->pivot[i] = markup.rotateCenter[i];
    }
    // Refreshes the frame copies, then the tree and a redraw.
    control_.refreshFrameCopies(true);
    refresh();
}

// --- ControlMarkupTree -----------------------------------------------------------

IMarkupTree::Item ControlMarkupTree::findOrCreateRoot(const std::string& name) {
    // A top-level item by name, made with image 0 only when none exists, so calls with the same
    // name return the same item.
    auto& model = tree_.model();
    if (const auto found = model.findChild(Nimbrel::kNoTreeItem, name);
        found != Nimbrel::kNoTreeItem)
        return found;
    return model.insert(Nimbrel::kNoTreeItem, name, 0);
}

void ControlMarkupTree::removeChildren(Item parent) {
    auto& model = tree_.model();
    // An unknown parent is ignored.
    if (!model.contains(Nimbrel::TreeItem(parent)))
        return;
    // A copy: removing changes the list.
    const std::vector<Nimbrel::TreeItem> children = model.children(Nimbrel::TreeItem(parent));
    for (const Nimbrel::TreeItem child : children)
        model.remove(child);
}

IMarkupTree::Item ControlMarkupTree::addItem(Item parent, const std::string& text, int image, int) {
    // Item 0 stands for no item: nothing is inserted and 0 comes back, so items under a failed
    // parent are skipped too.
    if (parent == 0)
        return 0;
    return tree_.model().insert(Nimbrel::TreeItem(parent), text, image);
}

void ControlMarkupTree::setItemImage(Item item, int image, int) {
    auto& model = tree_.model();
    if (!model.contains(Nimbrel::TreeItem(item)))
        return;
    model.setImage(Nimbrel::TreeItem(item), image);
    // Status from the image: kStatusImageBase + 1 gives 1, anything below the base 0, above base +
    // 2 gives 2.
    if (auto* entry = model.dataAs<Nimbrel::TreeMarkupEntry>(Nimbrel::TreeItem(item)))
        entry->status = std::clamp(image - kStatusImageBase, 0, 2);
}

// Appended last; the entry holds the annotation id as decimal text and the status clamped as in
// setItemImage.
IMarkupTree::Item ControlMarkupTree::addMarkupItem(Item parent, long long annotationId,
                                                   const std::string& text, int image) {
    if (parent == 0)
        return 0;
    return tree_.model().insert(
        Nimbrel::TreeItem(parent), text, image, Nimbrel::TreeInsert::Last,
        Nimbrel::TreeMarkupEntry{std::to_string(annotationId),
                                 std::clamp(image - kStatusImageBase, 0, 2)});
}

// --- opening ---------------------------------------------------------------------

bool openMarkupInControl(Markups& markups, ControlMarkupHost& host, CNimbrelCtl& control,
                         long long annotationId, ShownMarkupLabel* shown) {
    // Placing ends before the lock is taken.
    if (host.placing())
        host.markupPlacingEnded();
    // Held until return, across the restore and the label layout.
    korvala::platform::SyncGuard lock(control.renderingLock());
    const MarkupRecord* record = markups.openMarkup(annotationId);
    if (!record)
        return false;
    // The label still shows, so that the text can be read and answered.
    if (restorableView(*record))
        host.restoreView(*record);
    else
        markups.tell(kUnrestorableViewMessage);
    // Laid out only when the caller asks for it and a label is open; without a viewport the
    // rectangle is 0 x 0.
    if (shown && markups.openLabel()) {
        const CViewport* viewport = control.currentViewport();
        const int width = viewport ? viewport->currentRect.width() : 0;
        const int height = viewport ? viewport->currentRect.height() : 0;
        *shown = placeLabel(*markups.openLabel(), width, height);
    }
    // True once the record opened, whether or not its view was restored.
    return true;
}

// --- the markup menu -------------------------------------------------------------

ControlMarkupCommands::ControlMarkupCommands(CNimbrelCtl& control, Markups& markups,
                                             ControlMarkupHost* host)
    : control_(control), markups_(markups), host_(host) {
    // The control calls back into this object and the tools' callbacks capture this; the
    // destructor undoes both.
    control_.setMarkupCommands(this);
    auto& tools = control_.tools();
    tools.markupLabelOpen = [this] { return markups_.openLabel().has_value(); };
    // A stored markup's label is written in by a reply under it.
    tools.beginMarkupText = [this] {
        const auto& label = markups_.openLabel();
        // A new label is written directly; a stored one gets a reply, only if none is already in
        // progress.
        if (label && !label->isNew() && !label->replyInProgress)
            markups_.beginReply();
    };
}

ControlMarkupCommands::~ControlMarkupCommands() {
    auto& tools = control_.tools();
    tools.markupLabelOpen = nullptr;
    tools.beginMarkupText = nullptr;
    // Writing ends while this object is still registered, then it is unregistered.
    control_.endMarkupWriting();
    control_.setMarkupCommands(nullptr);
}

void ControlMarkupCommands::markupTextChanged(const std::string& text) {
    markups_.setLabelText(text);
}

void ControlMarkupCommands::markupCornerButton(bool submit) {
    // The button's other side cancels the markup.
    if (!submit) {
        markups_.cancelMarkup();
        return;
    }
    // A markup the service did not take stays open with its text; once sent,
    // the writing is over for the application too (a reply as well).
    if (markups_.submitMarkup() && host_)
        host_->markupPlacingEnded();
}

bool ControlMarkupCommands::openMarkup(long long annotationId) {
    // False without a host.
    return host_ && openMarkupInControl(markups_, *host_, control_, annotationId);
}

int ControlMarkupCommands::markupStatus(long long annotationId) {
    return markups_.markupStatus(annotationId);
}

namespace {
// MB_YESNO | MB_ICONQUESTION, and IDYES.
constexpr unsigned kDeleteQuestionFlags = 0x24;
constexpr int kDeleteYes = 6;
}  // namespace

// Any command outside these is ignored. The status range maps to 0-based status: kCommandMarkupNew
// gives 0.
void ControlMarkupCommands::markupCommand(int command, long long annotationId) {
    if (command == Nimbrel::kCommandOpenMarkup)
        openMarkup(annotationId);
    else if (command == Nimbrel::kCommandDeleteMarkup)
        markups_.deleteMarkup(annotationId, [this](const std::string& name) {
            // Nothing brings a removed markup back: the user says yes first.
            return control_.site().messageBox("Delete the markup " + name + "?", "Korvala",
                                              kDeleteQuestionFlags) == kDeleteYes;
        });
    else if (command >= Nimbrel::kCommandMarkupNew && command <= Nimbrel::kCommandMarkupCompleted)
        markups_.setMarkupStatus(annotationId, command - Nimbrel::kCommandMarkupNew);
}

void installCommentTool(CNimbrelCtl& control, Markups& markups, ControlMarkupHost& host) {
    // The tool captures the control, markups and host by reference; they must outlive it.
    control.setCommentTool([&control, &markups, &host](CViewport& viewport, int code) {
        // Normalised as the co-viewing pointer is, so that the label lands
        // on the same spot of the model in viewports of any shape.
        // Before any click in the view it starts at the view's centre.
        const auto& r = viewport.currentRect;
        double x = 0, y = 0;
        // x and y are computed only when a click is known.
        if (const auto& click = control.lastViewClick())
            Nimbrel::markupLabelPosition(Nimbrel::ScreenRect{r.left, r.top, r.right, r.bottom},
                                         (*click)[0], (*click)[1], x, y);
        // Passes whether a markup is being placed, read when the tool fires.
        markups.enableCommentTool(code, host.placing(), x, y);
    });
}

}  // namespace korvala::cloud

namespace korvala::cloud {

namespace {

// Null without a current viewport or without a co-viewing session on it.
Nimbrel::ICoViewingViewport* coViewingOf(CNimbrelCtl& control) {
    CViewport* viewport = control.currentViewport();
    return viewport && viewport->coViewing ? viewport->coViewing.get() : nullptr;
}

}  // namespace

void ControlCoViewingBroadcast::commentChanged() {
    // With no session the broadcast is dropped.
    if (auto* coViewing = coViewingOf(control_))
        coViewing->sendCommentChanged();
}

void ControlCoViewingBroadcast::showCommentLabel(long long annotationId) {
    if (auto* coViewing = coViewingOf(control_))
        coViewing->sendShowCommentLabel(annotationId);
}

void ControlCoViewingBroadcast::hideCommentLabel(long long annotationId) {
    if (auto* coViewing = coViewingOf(control_))
        coViewing->sendHideCommentLabel(annotationId);
}

void installMarkupMessages(CNimbrelCtl& control, Markups& markups, ControlMarkupHost& host) {
    using Nimbrel::PostedData;
    using Nimbrel::PostedMarkupId;
    // The markups in the tree are rebuilt first, then the tree and view are refreshed.
    control.setMessageHandler(Nimbrel::kMsgRefreshMarkups,
                              [&markups, &host](std::unique_ptr<PostedData>) {
                                  markups.updateAnnotationsInTree();
                                  host.refresh();
                              });
    control.setMessageHandler(Nimbrel::kMsgShowMarkupLabel, [&control, &markups, &host](
                                                                std::unique_ptr<PostedData> data) {
        // Posted data of any other type is ignored.
        if (const auto* posted = dynamic_cast<const PostedMarkupId*>(data.get()))
            openMarkupInControl(markups, host, control, posted->id);
    });
    control.setMessageHandler(
        Nimbrel::kMsgHideMarkupLabel, [&markups, &host](std::unique_ptr<PostedData> data) {
            const auto* posted = dynamic_cast<const PostedMarkupId*>(data.get());
            const auto& open = markups.openLabel();
            // Closes only when the open label is the one named; other ids leave it open.
            if (posted && open && open->annotationId == posted->id) {
                markups.closeMarkup();
                host.refresh();
            }
        });
    control.setMessageHandler(Nimbrel::kMsgEndMarkupPlacing, [&host](std::unique_ptr<PostedData>) {
        // Placing ends only if it is under way; the refresh happens in any case.
        if (host.placing())
            host.markupPlacingEnded();
        host.refresh();
    });
}

// Clears the four handlers installMarkupMessages set.
void removeMarkupMessages(CNimbrelCtl& control) {
    for (unsigned message : {Nimbrel::kMsgRefreshMarkups, Nimbrel::kMsgShowMarkupLabel,
                             Nimbrel::kMsgHideMarkupLabel, Nimbrel::kMsgEndMarkupPlacing})
        control.setMessageHandler(message, nullptr);
}

}  // namespace korvala::cloud
