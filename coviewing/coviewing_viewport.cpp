/*
 * Connects one viewer's viewport to a co-viewing session. A connection-mode machine runs the
 * transition actions registered here, which connect, announce, reset tools and tear down; each
 * mode change swaps the current state object that every frame and every send goes through. Frames
 * from the receiving worker take the viewport's recursive lock through lockForReaction before
 * reaching that state. Records shared with the window thread (co-viewers, pointers, messages,
 * effects) are guarded by dataMutex_ and handed out as copies. Anything touching the control's
 * tools or client document runs on the window thread, through posted messages whose handlers the
 * constructor installs and the destructor removes.
 */
#include "coviewing/coviewing_viewport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "coviewing/frame_builders.h"
#include "control/inspection_tools.h"
#include "control/viewport_camera.h"
#include "model/client_document.h"
#include "platform/math/glu.h"
#include "platform/com/error_info.h"

namespace Nimbrel {

using korvala::platform::SyncGuard;

namespace {

// A transition action that runs one member of the viewport.
template <bool (CoViewingViewport::*Body)(int, int)>
class ViewportAction final : public StateTransitionAction {
public:
    explicit ViewportAction(CoViewingViewport& viewport) : viewport_(viewport) {}
    bool act(int from, int to) override { return (viewport_.*Body)(from, to); }

private:
    CoViewingViewport& viewport_;
};

// Work for the window's thread; dropped unrun when the viewport went first
// (its handler is gone then).
struct PostedWork final : PostedData {
    // Carries the work to the window thread's kMsgApplyHostFrame handler.
    explicit PostedWork(std::function<void(CNimbrelCtl&)> w) : run(std::move(w)) {}
    std::function<void(CNimbrelCtl&)> run;
};

// The message panel's left edge is this many pixels left of the viewport's right edge.
constexpr int kPanelWidth = 516;
// The host's pointer as a guest sees it: the tip of the arrow at the
// marker's corner.
constexpr const char* kHostPointerMarker = "^ host";
// addMessage keeps at most this many messages, dropping the oldest.
constexpr int kPanelLines = 10;

}  // namespace

// --- co-viewers list ---------------------------------------------------------

const CoViewerEntry* CoViewersList::find(const std::string& key) const {
    // A linear search that returns the first entry with an equal key. The pointer is valid only
    // while this list is unchanged and alive.
    for (const auto& e : entries) {
        if (e.key == key)
            return &e;
    }
    return nullptr;
}

// Removes only the first matching entry and reports whether there was one.
bool CoViewersList::remove(const std::string& key) {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const CoViewerEntry& e) { return e.key == key; });
    if (it == entries.end())
        return false;
    entries.erase(it);
    return true;
}

// Does not check for duplicates; callers that need a single entry per key call find or remove
// first.
void CoViewersList::add(CoViewerEntry entry) {
    hasRoot = true;
    entries.push_back(std::move(entry));
}

// --- the transition actions ------------------------------------------------

bool CoViewingViewport::actGuestToHost(int, int) {
    // setMode comes first, because readdOwnEntry records mode_.mode() in the viewer's own entry.
    mode_.setMode(kModeHost);
    resetSectionOff();
    announce(4, kModeHost);
    readdOwnEntry();
    return true;
}

// Creates the connection ends, then sends the kind-5 request that a host's onUserInfo treats as a
// hand-over request.
bool CoViewingViewport::actGuestToHostCandidate(int, int) {
    mode_.setMode(kModeHostCandidate);
    ensureEnds();
    announce(5, kModeHostCandidate);
    return true;
}

// Also registered for WaitingPermission to Guest. resetSection resets offsets and plane but,
// unlike resetSectionOff, does not switch the section view off.
bool CoViewingViewport::actHostToGuest(int, int) {
    mode_.setMode(kModeGuest);
    resetSection();
    announce(4, kModeGuest);
    readdOwnEntry();
    return true;
}

// Also registered for WaitingPermission to Host. A host candidate takes the kind-6 announcement as
// a refusal, and a viewer waiting for the switch returns to guest on it.
bool CoViewingViewport::actHostToHost(int, int) {
    mode_.setMode(kModeHost);
    ensureEnds();
    announce(6, kModeHost);
    return true;
}

// The departure goes out while still a host, so guests see a host leaving and reset their
// interface. waitDrained runs before the section is reset.
bool CoViewingViewport::actHostToGuestCandidate(int, int) {
    announce(3, kModeHost);
    mode_.setMode(kModeGuestCandidate);
    waitDrained();
    resetSectionOff();
    return true;
}

// Connects first, so the kind-2 announcement can go out; an idle receiver shows "Model Opened by"
// for it.
bool CoViewingViewport::actNoConnectionToIdle(int, int) {
    connect();
    mode_.setMode(kModeIdle);
    announce(2, kModeIdle);
    return true;
}

bool CoViewingViewport::actIdleToNoConnection(int, int) {
    mode_.setMode(kModeNoConnection);
    teardown();
    return true;
}

// Succeeds without doing anything; the idle state has already raised the invitation.
bool CoViewingViewport::actUserDontConnectToSession(int, int) {
    return true;
}

bool CoViewingViewport::actHostCandidateToGuest(int, int) {
    mode_.setMode(kModeGuest);
    return true;
}

bool CoViewingViewport::actHostStartedSessionBeforeUserAcceptedToJoin(int, int) {
    // resetGuestUi ends by setting the mode to Idle itself.
    resetGuestUi("1");
    return true;
}

// Runs for any change to Guest without a specific registration. The list is cleared before the own
// entry is added, and the kind-0 announcement makes a host answer and add this viewer.
bool CoViewingViewport::actDefaultToGuest(int, int) {
    ensureEnds();
    clearCoViewersWithRoot();
    mode_.setMode(kModeGuest);
    announce(0, kModeGuest);
    addOwnEntry();
    return true;
}

// Projection and drawing mode are sent right after the mode becomes host, so joining guests take
// this viewer's current settings.
bool CoViewingViewport::actDefaultToHost(int, int) {
    post(kMsgEndMarkupPlacing);
    mode_.setMode(kModeHost);
    resetSectionOff();
    clearCoViewersWithRoot();
    announce(0, kModeHost);
    addOwnEntry();
    state().sendProjectionMode();
    state().sendDrawingMode();
    reportSession();
    return true;
}

// Leaving NoConnection for NoConnection changes nothing and announces nothing.
bool CoViewingViewport::actDefaultToNoConnection(int from, int) {
    if (from == kModeNoConnection)
        return true;
    // Announced with the old mode, so receivers that check the sender's mode see the mode being
    // left, for example a host candidate.
    announce(3, from);
    mode_.setMode(kModeNoConnection);
    waitDrained();
    resetSectionOff();
    teardown();
    return true;
}

// Any mode reaching Idle without a specific transition leaves the session and reconnects fresh.
bool CoViewingViewport::actDefaultTransitionToIdle(int from, int) {
    forgetRemotePointers();
    announce(3, from);
    mode_.setMode(kModeIdle);
    // A positive settle time blocks the calling thread for that many milliseconds before draining.
    if (settleMs_ > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(settleMs_));
    waitDrained();
    resetSectionOff();
    teardown();
    connect();
    // A former guest also gets resetGuestUi("1"), which raises the end notification and sets Idle
    // again; any other mode only ends markup placing.
    if (from == kModeGuest)
        resetGuestUi("1");
    else
        post(kMsgEndMarkupPlacing);
    return true;
}

bool CoViewingViewport::actDefaultToHostCandidate(int, int) {
    {
        // The count starts from zero each time this viewer becomes a candidate, so guests heard in
        // an earlier round are not counted again.
        std::lock_guard<std::mutex> data(dataMutex_);
        countedGuests_.clear();
        guestCount_ = 0;
    }
    hideMarkupLabel();
    mode_.setMode(kModeHostCandidate);
    ensureEnds();
    announce(2, kModeHostCandidate);
    return true;
}

bool CoViewingViewport::actDefaultToGuestCandidate(int, int) {
    hideMarkupLabel();
    post(kMsgEndMarkupPlacing);
    resetSectionOff();
    mode_.setMode(kModeGuestCandidate);
    // A host candidate counts viewers that answer with kind 1 in guest-candidate mode.
    announce(1, kModeGuestCandidate);
    return true;
}

void CoViewingViewport::registerActions() {
    // Stores each new action in actions_ and returns it, so one object can be registered for more
    // than one transition.
    auto make = [&](StateTransitionAction* action) {
        actions_.emplace_back(action);
        return action;
    };
    using GuestToHost = ViewportAction<&CoViewingViewport::actGuestToHost>;
    using GuestToHostCandidate = ViewportAction<&CoViewingViewport::actGuestToHostCandidate>;
    using HostToGuest = ViewportAction<&CoViewingViewport::actHostToGuest>;
    using HostToHost = ViewportAction<&CoViewingViewport::actHostToHost>;
    using HostToGuestCandidate = ViewportAction<&CoViewingViewport::actHostToGuestCandidate>;
    using NoConnectionToIdle = ViewportAction<&CoViewingViewport::actNoConnectionToIdle>;
    using IdleToNoConnection = ViewportAction<&CoViewingViewport::actIdleToNoConnection>;
    using UserDontConnectToSession =
        ViewportAction<&CoViewingViewport::actUserDontConnectToSession>;
    using HostCandidateToGuest = ViewportAction<&CoViewingViewport::actHostCandidateToGuest>;
    using HostStartedSessionBeforeUserAcceptedToJoin =
        ViewportAction<&CoViewingViewport::actHostStartedSessionBeforeUserAcceptedToJoin>;
    using DefaultToGuest = ViewportAction<&CoViewingViewport::actDefaultToGuest>;
    using DefaultToHost = ViewportAction<&CoViewingViewport::actDefaultToHost>;
    using DefaultToNoConnection = ViewportAction<&CoViewingViewport::actDefaultToNoConnection>;
    using DefaultTransitionToIdle = ViewportAction<&CoViewingViewport::actDefaultTransitionToIdle>;
    using DefaultToHostGandidate = ViewportAction<&CoViewingViewport::actDefaultToHostCandidate>;
    using DefaultToGuestCandidate = ViewportAction<&CoViewingViewport::actDefaultToGuestCandidate>;

    mode_.registerTransition(kModeGuest, kModeHost, make(new GuestToHost(*this)));
    mode_.registerTransition(kModeGuest, kModeHostCandidate, make(new GuestToHostCandidate(*this)));
    auto* hostToGuest = make(new HostToGuest(*this));
    mode_.registerTransition(kModeHost, kModeGuest, hostToGuest);
    mode_.registerTransition(kModeWaitingPermissionToSwitchToGuest, kModeGuest, hostToGuest);
    auto* hostToHost = make(new HostToHost(*this));
    mode_.registerTransition(kModeHost, kModeHost, hostToHost);
    mode_.registerTransition(kModeWaitingPermissionToSwitchToGuest, kModeHost, hostToHost);
    mode_.registerTransition(kModeHost, kModeGuestCandidate, make(new HostToGuestCandidate(*this)));
    mode_.registerTransition(kModeNoConnection, kModeIdle, make(new NoConnectionToIdle(*this)));
    mode_.registerTransition(kModeIdle, kModeNoConnection, make(new IdleToNoConnection(*this)));
    mode_.registerTransition(kModeIdle, kModeWaitingUserResponseToJoinAsGuest,
                             make(new UserDontConnectToSession(*this)));
    mode_.registerTransition(kModeHostCandidate, kModeGuest, make(new HostCandidateToGuest(*this)));
    mode_.registerTransition(kModeWaitingUserResponseToJoinAsGuest, kModeIdle,
                             make(new HostStartedSessionBeforeUserAcceptedToJoin(*this)));

    // Defaults are keyed only by the target mode and serve every source without a specific
    // registration.
    mode_.registerDefault(kModeGuest, make(new DefaultToGuest(*this)));
    mode_.registerDefault(kModeHost, make(new DefaultToHost(*this)));
    mode_.registerDefault(kModeNoConnection, make(new DefaultToNoConnection(*this)));
    mode_.registerDefault(kModeIdle, make(new DefaultTransitionToIdle(*this)));
    mode_.registerDefault(kModeHostCandidate, make(new DefaultToHostGandidate(*this)));
    mode_.registerDefault(kModeGuestCandidate, make(new DefaultToGuestCandidate(*this)));
}

// --- life ------------------------------------------------------------------

CoViewingViewport::CoViewingViewport(CNimbrelCtl& control, CViewport& viewport)
    : control_(control), viewport_(viewport) {
    // An empty name makes setUserName pick its fallbacks.
    setUserName({});
    mode_.setListener(this);
    registerActions();
    // The markup messages (1034-1037) belong to the markups.
    control_.setMessageHandler(kMsgRefreshDisplay,
                               [this](std::unique_ptr<PostedData>) { refreshDisplay(); });
    // Runs work queued by onWindowThread. Data of any other type is ignored.
    control_.setMessageHandler(kMsgApplyHostFrame, [this](std::unique_ptr<PostedData> data) {
        if (auto* work = dynamic_cast<PostedWork*>(data.get()))
            work->run(control_);
    });
    // Every message from kMsgResetSection to kMsgParticipantLoggedIn goes to onPosted; those it
    // does not list are ignored.
    for (unsigned m = kMsgResetSection; m <= kMsgParticipantLoggedIn; ++m) {
        control_.setMessageHandler(
            m, [this, m](std::unique_ptr<PostedData> data) { onPosted(m, std::move(data)); });
    }
}

std::shared_ptr<CoViewingViewport> CoViewingViewport::attach(
    CNimbrelCtl& control, const std::vector<CViewport*>& viewports) {
    // Returns null when the list is empty or its first entry is null.
    if (viewports.empty() || !viewports.front())
        return nullptr;
    auto state = attach(control, *viewports.front());
    for (CViewport* v : viewports) {
        // The first viewport and every other non-null one share the same object.
        if (v)
            v->coViewing = state;
    }
    return state;
}

CoViewingViewport::~CoViewingViewport() {
    // Handlers are removed first, so messages still queued are dropped rather than run on a
    // destroyed object.
    control_.setMessageHandler(kMsgRefreshDisplay, nullptr);
    control_.setMessageHandler(kMsgApplyHostFrame, nullptr);
    for (unsigned m = kMsgResetSection; m <= kMsgParticipantLoggedIn; ++m)
        control_.setMessageHandler(m, nullptr);
    {
        std::unique_lock<std::recursive_mutex> guard(lock_);
        // Set under lock_, so a worker polling in lockForReaction gives up instead of waiting
        // forever.
        detaching_ = true;
        connection_.teardown();
    }
    // Waits for every report thread started by reportSession.
    for (auto& t : reports_) {
        if (t.joinable())
            t.join();
    }
}

void CoViewingViewport::setUserName(std::string name) {
    // The fallback order is the given name, then the site user name, then the current user name.
    if (name.empty())
        name = control_.siteUserName();
    if (name.empty())
        name = currentUserName();
    // Cut to 512 characters: a 600-character name keeps its first 512.
    if (name.size() > 512)
        name.resize(512);
    std::lock_guard<std::mutex> data(dataMutex_);
    userName_ = std::move(name);
}

std::string CoViewingViewport::userName() const {
    std::lock_guard<std::mutex> data(dataMutex_);
    return userName_;
}

// --- scripting -------------------------------------------------------------

HRESULT CoViewingViewport::getConnectionMode(long* mode) {
    // A null pointer returns E_POINTER and nothing is written.
    if (!mode)
        return korvala::platform::E_POINTER;
    *mode = mode_.mode();
    return korvala::platform::S_OK;
}

// The second parameter is unused. std::exception errors and their HRESULT subtype become error
// returns instead of escaping.
HRESULT CoViewingViewport::setConnectionMode(long mode, const std::string&,
                                             const std::string& label) {
    try {
        requestMode(static_cast<int>(mode), label);
        return korvala::platform::S_OK;
    } catch (const korvala::platform::HResultException& e) {
        return korvala::platform::reportError(e.code(), e.description());
    } catch (const std::exception& e) {
        return korvala::platform::reportError(korvala::platform::E_FAIL, e.what());
    }
}

void CoViewingViewport::requestMode(int mode, const std::string& label) {
    // Holding lock_ across the change keeps frame reactions on the worker out until the transition
    // actions finish.
    std::unique_lock<std::recursive_mutex> guard(lock_);
    {
        std::lock_guard<std::mutex> data(dataMutex_);
        // Stored before the change, so the announcements and own entries the transition makes use
        // the new label through identity().
        label_ = label;
    }
    mode_.changeMode(mode);
}

// Returns true with the lock held. Returns false without it once detaching_ is set, and the caller
// then skips its reaction.
bool CoViewingViewport::lockForReaction(std::unique_lock<std::recursive_mutex>& lock) {
    // lock_ is recursive, so a thread already holding it succeeds at once.
    lock = std::unique_lock<std::recursive_mutex>(lock_, std::defer_lock);
    // Polled rather than a timed wait, which thread checkers cannot follow.
    while (!lock.try_lock()) {
        if (detaching_.load())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void CoViewingViewport::modeChanged(int mode) {
    // Any mode not listed below maps to the no-connection state.
    InterfaceCoViewViewport* next = &noConnection_;
    switch (mode) {
        case kModeGuest:
            next = &guest_;
            break;
        case kModeHost:
            next = &host_;
            break;
        case kModeIdle:
            next = &idle_;
            break;
        case kModeHostCandidate:
            next = &hostCandidate_;
            break;
        case kModeGuestCandidate:
            next = &guestCandidate_;
            break;
        case kModeWaitingOthersToSwitchTheHost:
            next = &waitingOthers_;
            break;
        case kModeWaitingPermissionToSwitchToGuest:
            next = &waitingPermission_;
            break;
        case kModeWaitingUserResponseToJoinAsGuest:
            next = &waitingUser_;
            break;
        default:
            break;
    }
    InterfaceCoViewViewport* const previous = current_.exchange(next->self);
    // The host's pointer shows only while this viewer follows a host.
    if (previous == guest_.self && next != &guest_) {
        {
            std::lock_guard<std::mutex> data(dataMutex_);
            // -1 hides the host pointer, because refreshDisplay draws it only at a non-negative
            // position.
            effects_.hostPointerX = effects_.hostPointerY = -1;
        }
        refreshDisplay();
    }
}

// --- common procedures -------------------------------------------------------

std::string CoViewingViewport::identity() const {
    return senderIdentity(userName(), participantLabel(), false);
}

void CoViewingViewport::announce(int kind, int mode) {
    broadcaster_.announce(kind, mode);
}

void CoViewingViewport::ensureEnds() {
    const bool had = connection_.hasEnds();
    // Proxy discovery is switched off only for ends created by this call, and only on a direct
    // connection.
    connection_.ensureEnds();
    if (!had && directConnection_)
        connection_.sending()->proxyDiscovery = nullptr;
}

void CoViewingViewport::connect() {
    ensureEnds();
    connection_.connect(session_, this, settleMs_);
}

void CoViewingViewport::waitDrained() {
    connection_.waitDrained();
}

void CoViewingViewport::teardown() {
    // The receiving worker may be waiting for the viewport lock this thread
    // holds; it gives up once it sees the flag.
    detaching_ = true;
    // Cleared again straight after, so a later reaction is not refused.
    connection_.teardown();
    detaching_ = false;
    post(kMsgEndMarkupPlacing);
    {
        std::lock_guard<std::mutex> data(dataMutex_);
        coViewers_.clear();
    }
    requestRedraw();
}

void CoViewingViewport::countGuest(const std::string& key) {
    std::lock_guard<std::mutex> data(dataMutex_);
    // A set holds the keys, so a repeated key counts once: countGuest("a1") twice gives 1.
    if (countedGuests_.insert(key).second)
        ++guestCount_;
}

void CoViewingViewport::uncountGuest(const std::string& key) {
    std::lock_guard<std::mutex> data(dataMutex_);
    // Removing an unknown key leaves the count unchanged.
    if (countedGuests_.erase(key) != 0)
        --guestCount_;
}

void CoViewingViewport::resetGuestUi(const char* reason) {
    post(kMsgEndMarkupPlacing);
    post(kMsgClearCoViewers);
    {
        // The control's tool flags are cleared at once under the rendering lock; the tools'
        // switches follow later on the window thread.
        SyncGuard guard(control_.renderingLock());
        control_.clearCoViewingToolFlags();
    }
    // The tools' own switches follow on the window's thread, where the
    // tools live; a measurement the host had on also gave back the keys.
    onWindowThread([](CNimbrelCtl& control) {
        auto& tools = control.tools();
        if (tools.measurement().on)
            control.useMouseButtonLogic(nullptr);
        tools.measurement().on = false;
        tools.measurement().clearPoints();
        tools.section().on = false;
        tools.section().dragging = false;
    });
    {
        std::lock_guard<std::mutex> data(dataMutex_);
        effects_.measurement = false;
        effects_.sectionView = false;
    }
    // Raised before setMode, so the notification reports the mode being left, along with the
    // current projection and drawing mode.
    raise(kEventCoViewingEnded, mode_.mode(), projectionMode(), drawingMode(), reason);
    mode_.setMode(kModeIdle);
}

// On the window thread the work runs before this returns; from any other thread it is queued.
void CoViewingViewport::onWindowThreadOrNow(std::function<void(CNimbrelCtl&)> work) {
    if (std::this_thread::get_id() == windowThread_)
        work(control_);
    else
        onWindowThread(std::move(work));
}

void CoViewingViewport::resetSection() {
    // The section tool, the navigation and their timers belong to the
    // window's thread; a reaction on the receiving worker leaves it to it.
    onWindowThreadOrNow([](CNimbrelCtl& control) {
        SyncGuard guard(control.renderingLock());
        // Offsets, plane and annotations back, the engine told; a host's
        // guests hear of it.
        control.tools().resetSection();
        control.resetSectionForCoViewing();
    });
}

void CoViewingViewport::resetSectionOff() {
    {
        std::lock_guard<std::mutex> data(dataMutex_);
        effects_.sectionView = false;
    }
    onWindowThreadOrNow([this](CNimbrelCtl& control) {
        SyncGuard guard(control.renderingLock());
        control.tools().resetSection();
        control.resetSectionForCoViewing();
        // Switching it off tells a host's guests; when it is off already
        // they are told all the same.
        if (control.tools().section().on)
            control.tools().disableSection();
        else
            state().sendDisableSectionview();
    });
}

// --- viewer-side data --------------------------------------------------------

CoViewersList CoViewingViewport::coViewers() const {
    // This getter and the ones below return copies taken under dataMutex_, safe to read without
    // the lock.
    std::lock_guard<std::mutex> data(dataMutex_);
    return coViewers_;
}

std::map<std::string, RemotePointer> CoViewingViewport::remotePointers() const {
    std::lock_guard<std::mutex> data(dataMutex_);
    return pointers_;
}

std::deque<std::string> CoViewingViewport::messages() const {
    std::lock_guard<std::mutex> data(dataMutex_);
    return messages_;
}

CoViewingViewport::GuestEffects CoViewingViewport::guestEffects() const {
    std::lock_guard<std::mutex> data(dataMutex_);
    return effects_;
}

void CoViewingViewport::clearCoViewersWithRoot() {
    std::lock_guard<std::mutex> data(dataMutex_);
    coViewers_.clearWithRoot();
}

void CoViewingViewport::addOwnEntry() {
    // identity() locks dataMutex_ itself, so it is called before the lock is taken here.
    const std::string id = identity();
    std::lock_guard<std::mutex> data(dataMutex_);
    // The key has the same form as senderKey, for example "abc7", so others' announcements about
    // this connection match it.
    coViewers_.add(
        {id + std::to_string(connection_.connectionNumber()), id + " (me)", mode_.mode()});
    coViewers_.expanded = true;
}

// Removing and re-adding updates the stored mode and moves the entry to the end of the list.
void CoViewingViewport::readdOwnEntry() {
    const std::string id = identity();
    const std::string key = id + std::to_string(connection_.connectionNumber());
    std::lock_guard<std::mutex> data(dataMutex_);
    coViewers_.remove(key);
    coViewers_.add({key, id + " (me)", mode_.mode()});
}

void CoViewingViewport::forgetRemotePointers() {
    {
        std::lock_guard<std::mutex> data(dataMutex_);
        pointers_.clear();
    }
    refreshDisplay();
}

void CoViewingViewport::storeRemotePointer(const FrameEvent& frame) {
    const std::string key(frame.textView());
    const ViewportRect rect = viewportRect();
    {
        std::lock_guard<std::mutex> data(dataMutex_);
        // Erased first, so a pointer that now falls outside the viewport disappears rather than
        // staying at its old place.
        pointers_.erase(key);
        const int cx = rect.left + rect.width() / 2;
        const int cy = rect.top + rect.height() / 2;
        // Offsets are scaled by the shorter side around the centre. For a rect at (0,0) sized
        // 800x600 with slots 0.1 and -0.2, cx=400, cy=300, s=600, giving fx=455 and fy=165.
        const int s = std::min(rect.width(), rect.height());
        const double fx = cx + s * frame.d[34] - 5;
        const double fy = cy + s * frame.d[35] - 15;
        // Numbers from the wire: whatever is no point of the viewport is not shown.
        if (std::isfinite(fx) && std::isfinite(fy) && std::fabs(fx) < 1e9 && std::fabs(fy) < 1e9 &&
            rect.contains(int(fx), int(fy))) {
            RemotePointer p;
            // The label shows the key only up to its first space.
            p.name = key.substr(0, key.find(' '));
            p.x = int(fx);
            p.y = int(fy);
            // Each update gets a new label id, so refreshDisplay removes the old annotation and
            // adds a new one.
            p.labelId = korvala::platform::Guid::generate().toString();
            pointers_.emplace(key, std::move(p));
        }
    }
    refreshDisplay();
}

std::map<std::string, std::string> CoViewingViewport::shownLabels() const {
    std::lock_guard<std::mutex> data(dataMutex_);
    std::map<std::string, std::string> out;
    for (const auto& [id, label] : shownLabels_)
        out[id] = label.text;
    return out;
}

void CoViewingViewport::refreshDisplay() {
    // The client document and the timers belong to the window's thread (and
    // the renderer's state is shared by every control of the process); the
    // receiving worker only changes the records and asks the window.
    if (std::this_thread::get_id() != windowThread_) {
        post(kMsgRefreshDisplay);
        return;
    }
    // The exchange restarts the notify timer once per addMessage, not on every refresh.
    if (restartTimer_.exchange(false)) {
        control_.stopTimer(kTimerViewportNotify);
        control_.startTimer(kTimerViewportNotify);
    }
    SyncGuard guard(control_.renderingLock());
    auto* client = control_.client();
    // Taken after the rendering lock, in the same order as elsewhere in this file.
    std::lock_guard<std::mutex> data(dataMutex_);
    // What should be shown: remote pointers and the message panel's lines.
    std::map<std::string, ShownLabel> wanted;
    for (const auto& [key, p] : pointers_)
        wanted[p.labelId] = ShownLabel{p.name, p.x, p.y};
    // The host's pointer, while this viewer follows a host.
    if (mode_.mode() == kModeGuest && effects_.hostPointerX >= 0)
        wanted[hostPointerLabelId_] =
            ShownLabel{kHostPointerMarker, effects_.hostPointerX, effects_.hostPointerY};
    if (panelCreated_) {
        const ViewportRect rect = viewport_.currentRect;
        for (std::size_t i = 0; i < messages_.size() && i < messageLineIds_.size(); ++i) {
            wanted[messageLineIds_[i]] = ShownLabel{messages_[i], rect.width() - kPanelWidth,
                                                    rect.height() - 19 - 15 * static_cast<int>(i)};
        }
    }
    if (client) {
        for (const auto& [id, label] : shownLabels_) {
            auto it = wanted.find(id);
            // Changed labels are removed here and added again below.
            if (it == wanted.end() || !(it->second == label))
                client->removeTextAnnotation(id.c_str());
        }
        for (const auto& [id, label] : wanted) {
            auto it = shownLabels_.find(id);
            if (it == shownLabels_.end() || !(it->second == label))
                client->addTextAnnotation(id.c_str(), label.text.c_str(), label.x, label.y);
        }
        // Without a client document nothing is recorded as shown, so the next refresh with one
        // adds every label.
        shownLabels_ = std::move(wanted);
    }
    control_.postMessage(kWmPaint, nullptr);
}

void CoViewingViewport::addMessage(const std::string& text) {
    {
        std::lock_guard<std::mutex> data(dataMutex_);
        // Line ids are created on the first message; until then no panel lines are drawn.
        if (!panelCreated_) {
            for (auto& id : messageLineIds_)
                id = korvala::platform::Guid::generate().toString();
            panelCreated_ = true;
        }
        // With 10 messages stored, the oldest at the back goes and the new one goes to the front.
        if (messages_.size() >= std::size_t(kPanelLines))
            messages_.pop_back();
        messages_.push_front(text);
    }
    restartTimer_ = true;
    refreshDisplay();
}

void CoViewingViewport::clearMessages() {
    {
        std::lock_guard<std::mutex> data(dataMutex_);
        messages_.clear();
    }
    refreshDisplay();
}

void CoViewingViewport::hideMarkupLabel() {
    int shown = -1;
    {
        std::lock_guard<std::mutex> data(dataMutex_);
        // The swap takes the shown id and clears it in one step, so a hide is posted at most once
        // per shown label.
        std::swap(shown, shownMarkupLabel_);
    }
    if (shown >= 0)
        control_.postMessage(kMsgHideMarkupLabel, std::make_unique<PostedMarkupId>(shown));
}

void CoViewingViewport::raise(long code, long a, long b, long c, const std::string& text) {
    control_.raiseNotification(ControlNotification{code, text, a, b, c});
}

void CoViewingViewport::post(unsigned message, const FrameEvent* frame) {
    // The frame is copied into the message, so the caller's frame need not outlive it.
    control_.postMessage(message, frame ? std::make_unique<PostedFrame>(*frame) : nullptr);
}

void CoViewingViewport::requestRedraw() {
    control_.postMessage(kWmPaint, nullptr);
}

int CoViewingViewport::projectionMode() const {
    // Stays 0 if the control leaves it unset; the same holds for drawingMode.
    long mode = 0;
    control_.getProjectionMode(&mode);
    return int(mode);
}

int CoViewingViewport::drawingMode() const {
    long type = 0;
    control_.getDisplayType(&type);
    return int(type);
}

void CoViewingViewport::reportSession() {
    // Offline, or without a reporter, no report is sent and no thread is started.
    if (offline_ || !reporter_)
        return;
    char body[128];
    std::snprintf(body, sizeof body, "GUID=%s&UserCount=%d", session_.toString().c_str(),
                  guestCount_.load() + 1);
    // The thread captures copies of the reporter and message box, not this viewport, and the
    // destructor joins it.
    reports_.emplace_back([reporter = reporter_, box = messageBox_, text = std::string(body)] {
        try {
            reporter->post(kStartSessionPath, text);
        } catch (const ServiceConnectionError& e) {
            if (box) {
                char message[1024];
                std::snprintf(message, sizeof message,
                              "Internet connection failed while connecting Halvorn Cloud "
                              "Service: %s\nPlease check your internet connection, close the "
                              "model file and try again.",
                              e.what());
                box->showMessage(message, "Korvala");
            }
        } catch (...) {
            if (box)
                box->showMessage(
                    "Unknown error occurred while connecting Halvorn Cloud Service\nPlease check "
                    "your internet connection, close the model file and try again.",
                    "Korvala");
        }
    });
}

// --- posted messages (user-interface thread) ---------------------------------

void CoViewingViewport::onPosted(unsigned message, std::unique_ptr<PostedData> data) {
    // Null for messages that carry no frame; each frame case checks it before use.
    const auto* posted = dynamic_cast<const PostedFrame*>(data.get());
    switch (message) {
        case kMsgClearCoViewers: {
            std::lock_guard<std::mutex> guard(dataMutex_);
            coViewers_.clear();
            requestRedraw();
            break;
        }
        case kMsgResetSection:
            resetSection();
            break;
        case kMsgParticipantLeft:
            if (posted) {
                const std::string text(posted->frame.textView());
                const int number = static_cast<int>(posted->frame.d[34]);
                bool found = false;
                {
                    std::lock_guard<std::mutex> guard(dataMutex_);
                    // Removed by the same no-space key as senderKey; the remote pointer is keyed
                    // with a space.
                    found = coViewers_.remove(text + std::to_string(number));
                }
                if (found) {
                    {
                        std::lock_guard<std::mutex> guard(dataMutex_);
                        pointers_.erase(text + " " + std::to_string(number));
                    }
                    refreshDisplay();
                }
            }
            break;
        case kMsgHostChanged:
            if (posted) {
                const std::string text(posted->frame.textView());
                const std::string key = text + std::to_string(int(posted->frame.d[34]));
                std::lock_guard<std::mutex> guard(dataMutex_);
                // An entry is replaced only if it exists; an unknown key adds nothing.
                if (coViewers_.remove(key))
                    coViewers_.add({key, text, int(posted->frame.d[35])});
            }
            break;
        case kMsgParticipantLoggedIn:
            if (posted) {
                const std::string text(posted->frame.textView());
                const std::string key = text + std::to_string(int(posted->frame.d[34]));
                {
                    std::lock_guard<std::mutex> guard(dataMutex_);
                    // Added only when absent, so repeated logged-in announcements leave one entry.
                    if (!coViewers_.find(key)) {
                        coViewers_.add({key, text, int(posted->frame.d[35])});
                        coViewers_.expanded = true;
                    }
                }
                requestRedraw();
            }
            break;
        default:
            break;
    }
}

// --- pointer input ----------------------------------------------------------

void CoViewingViewport::onLeftButtonUp(int x, int y) {
    {
        // The position is stored in every mode; only a guest goes further.
        SyncGuard guard(control_.renderingLock());
        viewport_.lastX = x;
        viewport_.lastY = y;
    }
    if (mode_.mode() != kModeGuest)
        return;
    // A click in the top-left 30x30 corner toggles the list: (10,20) toggles it, (40,10) sends the
    // cursor.
    if (x < 30 && y < 30) {
        {
            std::lock_guard<std::mutex> guard(dataMutex_);
            coViewers_.expanded = !coViewers_.expanded;
        }
        requestRedraw();
        return;
    }
    state().sendGuestCursor();
}

void CoViewingViewport::onMouseMove(int x, int y) {
    // A guest's pointer moves are not processed at all.
    if (mode_.mode() == kModeGuest)
        return;
    {
        SyncGuard guard(control_.renderingLock());
        viewport_.lastX = x;
        viewport_.lastY = y;
    }
    state().sendMouseMove();
}

// --- ICoViewingViewport -------------------------------------------------------

void CoViewingViewport::motionStarted() {
    // Local input passes false; a guest's startDynamics acts only on true.
    state().startDynamics(false);
}

void CoViewingViewport::motionEnded() {
    state().stopDynamics(false);
}

bool CoViewingViewport::guestLeftButtonUp(int x, int y) {
    // Returns false without storing anything when not a guest.
    if (mode_.mode() != kModeGuest)
        return false;
    onLeftButtonUp(x, y);
    return true;
}

void CoViewingViewport::rotationCentreChanged(double x, double y, double z) {
    // Only a host sends its rotation centre.
    if (mode_.mode() == kModeHost)
        broadcaster_.sendRotationCenter(x, y, z);
}

void CoViewingViewport::sendMeasurementEnable() {
    state().sendMeasurementEnable();
}
void CoViewingViewport::sendMeasurementDisable() {
    state().sendMeasurementDisable();
}
void CoViewingViewport::sendMeasurement(const double (&first)[3], const double (&second)[3]) {
    state().sendMeasurement(first, second);
}
void CoViewingViewport::sendEnableSectionview() {
    state().sendEnableSectionview();
}
void CoViewingViewport::sendDisableSectionview() {
    state().sendDisableSectionview();
}
void CoViewingViewport::sendResetSectionview() {
    state().sendResetSectionview();
}
void CoViewingViewport::sendSectionAnnotations(int shown) {
    state().sendSectionAnnotations(shown != 0);
}
void CoViewingViewport::sendSectionPlaneChanged(int plane) {
    state().sendSectionPlaneChanged(plane);
}
void CoViewingViewport::sendSelectSectionPlane(int plane) {
    state().sendSelectSectionPlane(plane);
}
void CoViewingViewport::sendMoveSectionPlane(const float (&offsets)[3]) {
    state().sendMoveSectionPlane(offsets[0], offsets[1], offsets[2]);
}
void CoViewingViewport::sendCommentChanged() {
    state().sendCommentChanged();
}
void CoViewingViewport::sendShowCommentLabel(long long annotationId) {
    state().sendShowCommentLabel(static_cast<int>(annotationId));
}
void CoViewingViewport::sendHideCommentLabel(long long annotationId) {
    state().sendHideCommentLabel(static_cast<int>(annotationId));
}

bool CoViewingViewport::planeMoving() const {
    return control_.tools().section().dragging;
}

void CoViewingViewport::offerFrame() {
    // Only a host offers frames, always unforced.
    if (mode_.mode() == kModeHost)
        state().sendFrame(false);
}

void CoViewingViewport::projectionModeChanged(std::int32_t) {
    state().sendProjectionMode();
}

void CoViewingViewport::displayTypeChanged(std::int32_t) {
    state().sendDrawingMode();
}

void CoViewingViewport::componentVisibilityChanged(const std::string& component, long value) {
    state().sendComponentVisible(component, int(value));
}

void CoViewingViewport::componentColourChanged(const std::string& component, std::uint32_t rgb) {
    state().sendComponentColour(component, rgb);
}

void CoViewingViewport::timedNotification() {
    state().hideMessage();
}

// --- IFrameReceiver -----------------------------------------------------------

void CoViewingViewport::startDynamics(bool local) {
    std::unique_lock<std::recursive_mutex> guard;
    // While detaching, the reaction is skipped; the lock is released when the guard goes out of
    // scope.
    if (lockForReaction(guard))
        state().startDynamics(local);
}

void CoViewingViewport::stopDynamics(bool local) {
    std::unique_lock<std::recursive_mutex> guard;
    if (lockForReaction(guard))
        state().stopDynamics(local);
}

void CoViewingViewport::applyFrame(const FrameEvent& frame) {
    std::unique_lock<std::recursive_mutex> guard;
    if (lockForReaction(guard))
        state().applyFrame(frame);
}

// --- IBroadcastSource -----------------------------------------------------------

ViewSnapshot CoViewingViewport::viewSnapshot() const {
    // The view is read under the rendering lock, so it is never copied half-updated.
    SyncGuard guard(control_.renderingLock());
    ViewSnapshot v;
    std::memcpy(v.modelView, viewport_.modelView, sizeof v.modelView);
    std::memcpy(v.walk, viewport_.walkMatrix, sizeof v.walk);
    v.walkAngle = viewport_.walkPitch;
    v.scale = viewport_.zoom;
    v.rect = viewport_.currentRect;
    v.pointerX = int(viewport_.lastX);
    v.pointerY = int(viewport_.lastY);
    return v;
}

std::string CoViewingViewport::participantLabel() const {
    std::lock_guard<std::mutex> data(dataMutex_);
    return label_;
}

void CoViewingViewport::updateRemotePointer(const FrameEvent& frame) {
    state().updateRemotePointer(frame);
}

// --- IGuestView ------------------------------------------------------------------

ViewportRect CoViewingViewport::viewportRect() const {
    SyncGuard guard(control_.renderingLock());
    return viewport_.currentRect;
}

void CoViewingViewport::setView(const float modelView[16], const float walk[16], float walkAngle,
                                double scale) {
    {
        SyncGuard guard(control_.renderingLock());
        std::memcpy(viewport_.modelView, modelView, sizeof viewport_.modelView);
        std::memcpy(viewport_.walkMatrix, walk, sizeof viewport_.walkMatrix);
        viewport_.walkPitch = walkAngle;
        viewport_.zoom = scale;
    }
    requestRedraw();
}

void CoViewingViewport::showHostPointer(int x, int y) {
    {
        std::lock_guard<std::mutex> data(dataMutex_);
        // A negative position hides the pointer; it is shown only while this viewer is a guest.
        effects_.hostPointerX = x;
        effects_.hostPointerY = y;
    }
    refreshDisplay();
}

void CoViewingViewport::onWindowThread(std::function<void(CNimbrelCtl&)> work) {
    // Always queued, even on the window thread; use onWindowThreadOrNow to run at once there.
    control_.postMessage(kMsgApplyHostFrame, std::make_unique<PostedWork>(std::move(work)));
}

void CoViewingViewport::setComponentVisible(std::string_view name, bool visible) {
    {
        std::lock_guard<std::mutex> data(dataMutex_);
        // Visibility is recorded as opacity 1.0 or 0.0 in the same map setComponentOpacity writes.
        effects_.components[std::string(name)] = visible ? 1.0 : 0.0;
    }
    onWindowThread([this, id = std::string(name), visible](CNimbrelCtl& control) {
        if (auto* client = control.client()) {
            SyncGuard guard(control.renderingLock());
            if (visible)
                client->showComponent(id.c_str());
            else
                client->hideComponent(id.c_str());
        }
        requestRedraw();
    });
}

void CoViewingViewport::setComponentOpacity(std::string_view name, double opacity) {
    {
        std::lock_guard<std::mutex> data(dataMutex_);
        effects_.components[std::string(name)] = opacity;
    }
    onWindowThread([this, id = std::string(name), opacity](CNimbrelCtl& control) {
        if (auto* client = control.client()) {
            SyncGuard guard(control.renderingLock());
            client->setComponentTransparency(id.c_str(), opacity);
        }
        requestRedraw();
    });
}

void CoViewingViewport::setComponentColour(std::string_view name, std::uint32_t rgb) {
    {
        std::lock_guard<std::mutex> data(dataMutex_);
        effects_.colours[std::string(name)] = rgb;
    }
    onWindowThread([this, id = std::string(name), rgb](CNimbrelCtl& control) {
        {
            SyncGuard guard(control.renderingLock());
            control.tools().setComponentColour(id, rgb);
        }
        requestRedraw();
    });
}

void CoViewingViewport::setSectionHandle(int handle) {
    // A handle from the wire that names no plane shows none.
    if (handle < 0 || handle > 6)
        handle = 0;
    // Handle 7 becomes 0 here; 0 through 6 are applied unchanged.
    onWindowThread([this, handle](CNimbrelCtl& control) {
        control.tools().section().hoveredPlane = handle;
        requestRedraw();
    });
}

void CoViewingViewport::setSectionAnnotations(bool shown) {
    onWindowThread([this, shown](CNimbrelCtl& control) {
        control.tools().section().annotationsShown = shown;
        requestRedraw();
    });
}

void CoViewingViewport::setSectionView(bool enabled) {
    {
        std::lock_guard<std::mutex> data(dataMutex_);
        effects_.sectionView = enabled;
    }
    onWindowThread([this, enabled](CNimbrelCtl& control) {
        // The view is switched only when it differs; the notification is raised and the redraw
        // requested either way.
        if (control.tools().section().on != enabled) {
            if (enabled)
                control.enableSectionView();
            else
                control.disableSectionView();
            // Applying a plane leaves it held; a guest holds nothing.
            control.tools().section().dragging = false;
        }
        raise(enabled ? 20 : 19);
        requestRedraw();
    });
}

void CoViewingViewport::selectSectionPlane(int index) {
    // Only 1 through 6 are accepted; 0 or 7 are ignored, unlike setSectionHandle, which maps them
    // to 0.
    if (index < 1 || index > 6)
        return;
    onWindowThread([index](CNimbrelCtl& control) {
        auto& section = control.tools().section();
        section.planeSelected = true;
        section.selectedPlane = index;
    });
}

void CoViewingViewport::moveSectionPlane(double x, double y, double z) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return;
    onWindowThread([this, x, y, z](CNimbrelCtl& control) {
        auto& section = control.tools().section();
        // The offsets are always stored but applied only when the section is on and a plane is
        // selected.
        section.offsets = {float(x), float(y), float(z)};
        if (section.on && section.planeSelected) {
            SyncGuard guard(control.renderingLock());
            control.tools().applyPlane();
            section.dragging = false;
        }
        requestRedraw();
    });
}

void CoViewingViewport::setProjectionMode(int applied, int announced) {
    {
        std::lock_guard<std::mutex> data(dataMutex_);
        effects_.projectionMode = applied;
    }
    onWindowThread([this, applied, announced](CNimbrelCtl& control) {
        control.setProjectionMode(applied);
        // The notification carries the announced value, which may differ from the applied one.
        raise(7, announced);
        hideMarkupLabel();
    });
}

void CoViewingViewport::setDrawingMode(int mode) {
    {
        std::lock_guard<std::mutex> data(dataMutex_);
        effects_.drawingMode = mode;
    }
    onWindowThread([this, mode](CNimbrelCtl& control) {
        control.setDisplayType(mode);
        raise(6, mode);
    });
}

void CoViewingViewport::resetSectionView() {
    onWindowThread([this](CNimbrelCtl& control) {
        if (control.tools().section().on)
            control.tools().resetSection();
        requestRedraw();
    });
}

void CoViewingViewport::setMeasurement(bool enabled) {
    {
        std::lock_guard<std::mutex> data(dataMutex_);
        effects_.measurement = enabled;
    }
    onWindowThread([this, enabled](CNimbrelCtl& control) {
        control.enableMeasurement(enabled ? 1 : 0);
        raise(enabled ? 21 : 22);
    });
}

void CoViewingViewport::setMeasurementPoints(const double first[3], const double second[3]) {
    // Copied so the queued work does not depend on the caller's buffers; any non-finite coordinate
    // drops both points.
    std::array<double, 3> a{first[0], first[1], first[2]}, b{second[0], second[1], second[2]};
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(a[i]) || !std::isfinite(b[i]))
            return;
    }
    onWindowThread([this, a, b](CNimbrelCtl&) {
        // Window positions in this viewer's view of the points.
        const auto window = [this](const std::array<double, 3>& p) {
            SyncGuard guard(control_.renderingLock());
            const ViewportRect r = viewport_.currentRect;
            double view[16], projection[16];
            for (int i = 0; i < 16; ++i) {
                view[i] = viewport_.lastView[i];
                projection[i] = viewport_.lastProjection[i];
            }
            const int box[4] = {0, 0, r.width(), r.height()};
            double wx = 0, wy = 0, wz = 0;
            // If projection fails or gives a huge or non-finite position, the point is placed at
            // the viewport's top-left corner.
            if (!korvala::platform::math::gluProject(p[0], p[1], p[2], view, projection, box, &wx,
                                                     &wy, &wz) ||
                !std::isfinite(wx) || !std::isfinite(wy) || std::fabs(wx) > 1e6 ||
                std::fabs(wy) > 1e6)
                return std::array<int, 2>{r.left, r.top};
            // The window's y axis is flipped: with height 600 and wy=100 the point lands at
            // top+500.
            return std::array<int, 2>{r.left + int(wx), r.top + r.height() - int(wy)};
        };
        const auto wa = window(a), wb = window(b);
        auto& measurement = control_.tools().measurement();
        measurement.setFirst(a, wa[0], wa[1]);
        measurement.setSecond(b, wb[0], wb[1]);
        measurement.fixed = true;
        requestRedraw();
    });
}

void CoViewingViewport::setRotationCenter(double x, double y, double z) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return;
    onWindowThread([this, x, y, z](CNimbrelCtl& control) {
        SyncGuard guard(control.renderingLock());
        Nimbrel::setPivot(viewport_, x, y, z);
    });
}

void CoViewingViewport::showCommentLabel(int id, bool shown) {
    {
        std::lock_guard<std::mutex> data(dataMutex_);
        // Remembers the shown id, or -1 when hidden, so hideMarkupLabel knows whether a hide is
        // needed.
        shownMarkupLabel_ = shown ? id : -1;
    }
    control_.postMessage(shown ? kMsgShowMarkupLabel : kMsgHideMarkupLabel,
                         std::make_unique<PostedMarkupId>(id));
}

void CoViewingViewport::commonFrame(const FrameEvent& frame) {
    // The qualified call skips the current state's override, so comment and user-info frames get
    // common handling even in a state whose applyFrame would drop them.
    state().InterfaceCoViewViewport::applyFrame(frame);
}

}  // namespace Nimbrel
