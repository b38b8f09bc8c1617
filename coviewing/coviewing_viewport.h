#pragma once
// The co-viewing side of one viewport: its connection mode with the
// transition actions, one state object per mode (the current one answers
// every co-viewing operation), the co-viewers list, the remote pointers and
// the message panel.
//
// Threads: requests come from the user-interface thread, reactions to
// received frames from the receiving end's worker. Both take the viewport
// lock (recursive) for the length of a mode change or a reaction, so that
// a change never interleaves with another. Teardown joins that worker with
// the lock held; a reaction waiting for the lock meanwhile gives up (the
// connection is going), so the join cannot deadlock.

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "control/coviewing_viewport.h"
#include "control/nimbrel_ctl.h"
#include "coviewing/connection_mode.h"
#include "coviewing/coviewing_states.h"
#include "coviewing/frame_broadcaster.h"
#include "coviewing/guest_frames.h"
#include "platform/guid.h"

namespace Nimbrel {

// Viewer window messages the co-viewing layer posts to the control.
enum CoViewingMessage : unsigned {
    kMsgRefreshDisplay = 1030,  // labels and the message timer, on the window's thread
    kMsgApplyHostFrame = 1031,  // a host's tool frame carried out on the window's thread
    // 1034-1037 are the markups' (control/coviewing_viewport.h).
    kMsgResetSection = 1038,
    kMsgClearCoViewers = 1039,
    kMsgParticipantLeft = 1040,
    kMsgHostChanged = 1041,
    kMsgParticipantLoggedIn = 1042,
};

// Notification events raised to the application.
enum CoViewingEvent : long {
    kEventPresenceHeard = 8,
    kEventInvited = 9,
    kEventSessionStarted = 10,
    kEventHandOverRequested = 11,
    kEventHostChanged = 12,
    kEventHandOverDenied = 13,
    kEventCoViewingEnded = 14,
    kEventStartedWhileAsked = 18,
};

// The cloud service's startSession call (the service client implements it).
// Throws ServiceConnectionError when the service cannot be reached.
class ISessionReporter {
public:
    virtual ~ISessionReporter() = default;
    virtual void post(const std::string& path, const std::string& body) = 0;
};

struct ServiceConnectionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kStartSessionPath = "/KorvalaServices/InvokeService.aspx/startSession";

// The participants the viewer knows of, under the root "Co-viewers".
struct CoViewerEntry {
    std::string key;  // identity text immediately followed by the connection number
    std::string label;
    int mode = 0;
};

class CoViewersList {
public:
    static constexpr const char* kRoot = "Co-viewers";
    void clear() {
        entries.clear();
        hasRoot = false;
        expanded = false;
    }
    void clearWithRoot() {
        clear();
        hasRoot = true;
    }
    const CoViewerEntry* find(const std::string& key) const;
    bool remove(const std::string& key);
    void add(CoViewerEntry entry);

    bool hasRoot = false;
    bool expanded = false;
    std::vector<CoViewerEntry> entries;
};

struct RemotePointer {
    std::string name;  // the participant, up to the first blank of the key
    int x = 0, y = 0;
    std::string labelId;
};

// A frame travelling to the viewer window with a posted message.
struct PostedFrame final : PostedData {
    explicit PostedFrame(const FrameEvent& f) : frame(f) {}
    FrameEvent frame;
};

class CoViewingViewport final : public ICoViewingViewport,
                                public IFrameReceiver,
                                public IBroadcastSource,
                                public IGuestView,
                                public IConnectionModeListener {
public:
    // Made on the window's thread. Handles the viewer window messages of
    // control; the control must outlive it (the control lets its
    // viewports' states go first).
    CoViewingViewport(CNimbrelCtl& control, CViewport& viewport);
    // A new state made viewport's co-viewing state.
    static std::shared_ptr<CoViewingViewport> attach(CNimbrelCtl& control, CViewport& viewport) {
        auto state = std::make_shared<CoViewingViewport>(control, viewport);
        viewport.coViewing = state;
        return state;
    }
    // One session for all of a control's viewports: the first carries it,
    // the others share its state (a participant is one window, and the
    // control's window messages have one handler each). Null without
    // viewports.
    static std::shared_ptr<CoViewingViewport> attach(CNimbrelCtl& control,
                                                     const std::vector<CViewport*>& viewports);
    ~CoViewingViewport() override;
    CoViewingViewport(const CoViewingViewport&) = delete;
    CoViewingViewport& operator=(const CoViewingViewport&) = delete;

    // --- scripting (the viewport's getConnectionMode / setConnectionMode) ---
    HRESULT getConnectionMode(long* mode);
    // Errors from the actions (a server that cannot be reached) answer a
    // failure with the error information set.
    HRESULT setConnectionMode(long mode, const std::string& guid, const std::string& label);
    // The same without the HRESULT wrapping: failures throw.
    void requestMode(int mode, const std::string& label);

    void setSessionIdentifier(const korvala::platform::Guid& session) { session_ = session; }
    // The name the others know this participant by: the signed-in account;
    // empty falls back to the system's user. Takes effect with the next
    // announcement.
    void setUserName(std::string name);
    const korvala::platform::Guid& sessionIdentifier() const { return session_; }
    void setSessionReporter(ISessionReporter* reporter) { reporter_ = reporter; }
    void setMessageBox(IMessageBox* box) { messageBox_ = box; }
    void setOffline(bool offline) { offline_ = offline; }
    // Settle time after connecting (tests shorten it).
    void setSettleMs(long ms) { settleMs_ = ms; }
    // Connects without asking the system for a proxy.
    void setDirectConnection(bool direct) { directConnection_ = direct; }

    ConnectionMode& connectionModeMachine() { return mode_; }
    InterfaceCoViewViewport& state() { return *current_.load(); }
    CoViewingConnection& connection() { return connection_; }
    FrameBroadcaster& broadcaster() { return broadcaster_; }
    CNimbrelCtl& control() { return control_; }
    CViewport& viewport() { return viewport_; }
    std::recursive_mutex& lock() { return lock_; }

    // Takes the viewport lock unless a teardown is waiting for this thread.
    bool lockForReaction(std::unique_lock<std::recursive_mutex>& lock);

    // --- pointer input ---
    // A left-button release at (x, y) in client pixels.
    void onLeftButtonUp(int x, int y);
    void onMouseMove(int x, int y);

    // --- common procedures of the mode actions ---
    void announce(int kind, int mode);
    void ensureEnds();
    void connect();
    void waitDrained();
    void teardown();
    void resetGuestUi(const char* reason);
    void resetSection();
    void resetSectionOff();

    // --- viewer-side data (copies, for the user interface and tests) ---
    std::string identity() const;
    int connectionNumber() const { return connection_.connectionNumber(); }
    CoViewersList coViewers() const;
    std::map<std::string, RemotePointer> remotePointers() const;
    std::deque<std::string> messages() const;
    // The texts the viewer shows (pointers, the message panel) by their
    // label identifiers.
    std::map<std::string, std::string> shownLabels() const;
    int guestCount() const { return guestCount_.load(); }
    void setGuestCount(int n) { guestCount_ = n; }
    // Counts each accepting participant once: an accepted guest answers every
    // later hello with the same presence, and a sender's lines may overtake
    // another's on the way.
    void countGuest(const std::string& key);
    void uncountGuest(const std::string& key);
    struct GuestEffects {
        std::map<std::string, double> components;      // 0 hidden, 1 shown, opacity otherwise
        std::map<std::string, std::uint32_t> colours;  // 0xRRGGBB
        int projectionMode = -1, drawingMode = -1;
        int hostPointerX = -1, hostPointerY = -1;
        bool sectionView = false, measurement = false;
    };
    GuestEffects guestEffects() const;
    // The text label that shows the host's pointer on a guest.
    const std::string& hostPointerLabel() const { return hostPointerLabelId_; }

    // Co-viewers list, remote pointers and the message panel.
    void clearCoViewersWithRoot();
    void addOwnEntry();
    void readdOwnEntry();
    void forgetRemotePointers();
    void storeRemotePointer(const FrameEvent& frame);
    void addMessage(const std::string& text);
    void clearMessages();
    void hideMarkupLabel();
    void raise(long code, long a = 0, long b = 0, long c = 0, const std::string& text = {});
    void post(unsigned message, const FrameEvent* frame = nullptr);
    void requestRedraw();
    void reportSession();
    int projectionMode() const;

    // --- ICoViewingViewport ---
    void startDynamicSequence() override {}
    void motionStarted() override;
    void motionEnded() override;
    void offerFrame() override;
    bool isGuest() const override { return mode_.mode() == kModeGuest; }
    void pointerMoved(int x, int y) override { onMouseMove(x, y); }
    bool guestLeftButtonUp(int x, int y) override;
    void rotationCentreChanged(double x, double y, double z) override;
    void sendMeasurementEnable() override;
    void sendMeasurementDisable() override;
    void sendMeasurement(const double (&first)[3], const double (&second)[3]) override;
    void sendEnableSectionview() override;
    void sendDisableSectionview() override;
    void sendResetSectionview() override;
    void sendSectionAnnotations(int shown) override;
    void sendSectionPlaneChanged(int plane) override;
    void sendSelectSectionPlane(int plane) override;
    void sendMoveSectionPlane(const float (&offsets)[3]) override;
    void sendCommentChanged() override;
    void sendShowCommentLabel(long long annotationId) override;
    void sendHideCommentLabel(long long annotationId) override;
    void projectionModeChanged(std::int32_t) override;
    void displayTypeChanged(std::int32_t) override;
    void componentVisibilityChanged(const std::string& component, long value) override;
    void componentColourChanged(const std::string& component, std::uint32_t rgb) override;
    void timedNotification() override;
    bool followsHost() const override { return mode_.mode() == kModeGuest; }
    bool framesFrom(const CViewport& drawn) const override { return &drawn == &viewport_; }

    // --- IFrameReceiver (receiving worker) ---
    void startDynamics(bool local) override;
    void stopDynamics(bool local) override;
    void applyFrame(const FrameEvent& frame) override;

    // --- IBroadcastSource ---
    int connectionMode() const override { return mode_.mode(); }
    bool planeMoving() const override;
    ViewSnapshot viewSnapshot() const override;
    std::string participantLabel() const override;
    std::string userName() const override;
    int projectionModeForFrames() const override { return projectionMode(); }
    int drawingMode() const override;
    void updateRemotePointer(const FrameEvent& frame) override;

    // --- IGuestView (receiving worker, viewport lock held) ---
    ViewportRect viewportRect() const override;
    void setView(const float modelView[16], const float walk[16], float walkAngle,
                 double scale) override;
    void showHostPointer(int x, int y) override;
    void setComponentVisible(std::string_view name, bool visible) override;
    void setComponentOpacity(std::string_view name, double opacity) override;
    void setComponentColour(std::string_view name, std::uint32_t rgb) override;
    void setSectionHandle(int handle) override;
    void setSectionAnnotations(bool shown) override;
    void setSectionView(bool enabled) override;
    void selectSectionPlane(int index) override;
    void moveSectionPlane(double x, double y, double z) override;
    void setProjectionMode(int applied, int announced) override;
    void setDrawingMode(int mode) override;
    void resetSectionView() override;
    void setMeasurement(bool enabled) override;
    void setMeasurementPoints(const double first[3], const double second[3]) override;
    void showCommentLabel(int id, bool shown) override;
    void setRotationCenter(double x, double y, double z) override;
    void commonFrame(const FrameEvent& frame) override;

    // --- IConnectionModeListener ---
    void modeChanged(int mode) override;

    // The transition actions' bodies (from, to); true accepts.
    bool actGuestToHost(int, int);
    bool actGuestToHostCandidate(int, int);
    bool actHostToGuest(int, int);
    bool actHostToHost(int, int);
    bool actHostToGuestCandidate(int, int);
    bool actNoConnectionToIdle(int, int);
    bool actIdleToNoConnection(int, int);
    bool actUserDontConnectToSession(int, int);
    bool actHostCandidateToGuest(int, int);
    bool actHostStartedSessionBeforeUserAcceptedToJoin(int, int);
    bool actDefaultToGuest(int, int);
    bool actDefaultToHost(int, int);
    bool actDefaultToNoConnection(int from, int);
    bool actDefaultTransitionToIdle(int from, int);
    bool actDefaultToHostCandidate(int, int);
    bool actDefaultToGuestCandidate(int, int);

    // Runs work on the window's thread, where the control's tools and its
    // redraw state live; dropped when the viewport goes first.
    void onWindowThread(std::function<void(CNimbrelCtl&)> work);
    // The same, at once when called on the window's thread.
    void onWindowThreadOrNow(std::function<void(CNimbrelCtl&)> work);

private:
    void registerActions();
    void onPosted(unsigned message, std::unique_ptr<PostedData> data);
    // Brings the client document's labels and the message timer up to date
    // with the records; from another thread it asks the window to.
    void refreshDisplay();

    CNimbrelCtl& control_;
    CViewport& viewport_;
    std::string userName_;  // under dataMutex_
    const std::thread::id windowThread_ = std::this_thread::get_id();
    korvala::platform::Guid session_{};
    long settleMs_ = 200;
    bool directConnection_ = false;

    mutable std::recursive_mutex lock_;
    std::atomic<bool> detaching_{false};

    CoViewingConnection connection_;
    FrameBroadcaster broadcaster_{connection_, *this};
    ConnectionMode mode_;
    std::vector<std::unique_ptr<StateTransitionAction>> actions_;

    CoViewingViewport_NoConnection noConnection_{*this};
    CoViewingViewport_Idle idle_{*this};
    CoViewingViewport_Guest guest_{*this};
    CoViewingViewport_Host host_{*this};
    CoViewingViewport_HostCandidate hostCandidate_{*this};
    CoViewingViewport_GuestCandidate guestCandidate_{*this};
    CoViewingViewport_WaitingOthersToSwitchTheHost waitingOthers_{*this};
    CoViewingViewport_WaitingPermissionFromTheUserToSwitchFromTheHostToTheGuest waitingPermission_{
        *this};
    CoViewingViewport_WaitingUserResponseToJoinSessionAsAGuest waitingUser_{*this};
    std::atomic<InterfaceCoViewViewport*> current_{&noConnection_};

    mutable std::mutex dataMutex_;  // label, lists, pointers, messages, effects
    std::string label_;
    CoViewersList coViewers_;
    std::map<std::string, RemotePointer> pointers_;
    std::deque<std::string> messages_;
    std::array<std::string, 10> messageLineIds_;
    const std::string hostPointerLabelId_ = korvala::platform::Guid::generate().toString();
    struct ShownLabel {
        std::string text;
        int x = 0, y = 0;
        bool operator==(const ShownLabel&) const = default;
    };
    std::map<std::string, ShownLabel> shownLabels_;  // by label identifier
    std::atomic<bool> restartTimer_{false};
    bool panelCreated_ = false;
    GuestEffects effects_;
    int shownMarkupLabel_ = -1;
    std::atomic<int> guestCount_{0};
    std::set<std::string> countedGuests_;  // under dataMutex_

    ISessionReporter* reporter_ = nullptr;
    IMessageBox* messageBox_ = nullptr;
    bool offline_ = false;
    std::vector<std::thread> reports_;
};

}  // namespace Nimbrel
