/*
 * Turns frames received during a co-viewing session into reactions on the owning
 * CoViewingViewport, with one class per connection mode. The viewport hands each frame to its
 * current state's applyFrame. User-info announcements reach onUserInfo, and every state switches
 * on the announcement kind held in the frame's arg; any kind a state does not take itself goes to
 * the base version. Reactions are panel messages, window messages posted with a copy of the frame,
 * raised notifications, and mode changes through the viewport's mode machine. The outgoing send
 * calls all pass straight to the viewport's broadcaster.
 */
#include "coviewing/coviewing_states.h"

#include "coviewing/coviewing_viewport.h"

namespace Nimbrel {

namespace {

// The announcement's fields.
int kindOf(const FrameEvent& f) {
    // The announcement kind, which every onUserInfo below switches on.
    return f.arg;
}
int senderMode(const FrameEvent& f) {
    // The sender's connection mode travels as a double in slot 35 and is truncated to an int here.
    return static_cast<int>(f.d[35]);
}
std::string senderText(const FrameEvent& f) {
    return std::string(f.textView());
}
// Names one participant's connection, as the co-viewers list does.
std::string senderKey(const FrameEvent& f) {
    // The name and the connection number are joined with no separator: sender text "abc" with slot
    // 34 holding 7 gives "abc7". addOwnEntry and onPosted build co-viewer keys in the same form,
    // so find and remove can match them.
    return senderText(f) + std::to_string(static_cast<int>(f.d[34]));
}
std::string bracketed(const FrameEvent& f) {
    // Used in every panel message that names the sender, for example "[abc] logged in".
    return "[" + senderText(f) + "]";
}

}  // namespace

// --- common behaviour -------------------------------------------------------

void InterfaceCoViewViewport::startDynamics(bool local) {
    // Only a host or a guest reacts; every other mode does nothing here. The viewport's
    // motionStarted passes false, so that path never reaches the guest branch.
    const int mode = owner.connectionMode();
    if (mode == kModeHost) {
        owner.broadcaster().startDynamics();
    } else if (mode == kModeGuest && local) {
        // Remote pointers are dropped before the redraw is queued, so the redraw no longer shows
        // them.
        owner.forgetRemotePointers();
        // The redraw state belongs to the window's thread.
        owner.onWindowThread([&owner = owner](CNimbrelCtl& control) {
            {
                // The redraw state is read and changed under the rendering lock. It is set back to
                // 0 only when it is 3; any other value is left as it is.
                korvala::platform::SyncGuard guard(control.renderingLock());
                if (control.redraw().state() == 3)
                    control.redraw().setState(0);
            }
            // The lambda captured the viewport reference itself, not this state object, so the
            // posted work does not depend on which state is current when it runs.
            owner.requestRedraw();
        });
    }
}

// Mirrors startDynamics. A guest sets the redraw state to 2 unconditionally, without first
// checking its current value.
void InterfaceCoViewViewport::stopDynamics(bool local) {
    const int mode = owner.connectionMode();
    if (mode == kModeHost) {
        owner.broadcaster().stopDynamics();
    } else if (mode == kModeGuest && local) {
        owner.onWindowThread([&owner = owner](CNimbrelCtl& control) {
            {
                korvala::platform::SyncGuard guard(control.renderingLock());
                // Written under the same rendering lock that startDynamics uses on the window
                // thread.
                control.redraw().setState(2);
            }
            owner.requestRedraw();
        });
    }
}

// Returns whether the frame was one of the two common types. Every caller here ignores the result,
// so any other frame type is simply dropped.
bool InterfaceCoViewViewport::applyCommonFrame(const FrameEvent& frame) {
    if (frame.type == kUserInfo) {
        onUserInfo(frame);
        return true;
    }
    if (frame.type == kCommentChanged) {
        // A comment change only shows a message and asks the markups to refresh. It carries no
        // markup data of its own.
        showMessage("Markup update from " + bracketed(frame));
        owner.post(kMsgRefreshMarkups);
        return true;
    }
    return false;
}

void InterfaceCoViewViewport::applyFrame(const FrameEvent& frame) {
    // The base state handles common frames only; guest and host states override this to handle
    // their own frame types.
    applyCommonFrame(frame);
}

// The reactions shared by all states. A derived onUserInfo calls this for the kinds it does not
// handle itself.
void InterfaceCoViewViewport::onUserInfo(const FrameEvent& frame) {
    switch (kindOf(frame)) {
        case 0:
            // The logged-in message names the role taken from the sender's mode: "as host" only
            // when that mode is kModeHost, otherwise "as guest".
            showMessage(bracketed(frame) + " logged in" +
                        (senderMode(frame) == kModeHost ? " as host" : " as guest"));
            // post copies the frame into the window message, so the co-viewers list is updated
            // later on the window thread even after this frame is gone.
            owner.post(kMsgParticipantLoggedIn, &frame);
            // Answers with a kind-1 announcement carrying this viewer's own mode. Kinds 0 and 2
            // both get this answer.
            owner.announce(1, owner.connectionMode());
            break;
        case 2:
            owner.announce(1, owner.connectionMode());
            break;
        case 3:
            // The leave message is shown only for a sender in guest mode, but the participant's
            // removal is posted whatever the sender's mode.
            if (senderMode(frame) == kModeGuest)
                showMessage(bracketed(frame) + " logged out");
            onParticipantLeft(frame);
            break;
        case 4:
            showMessage("Session host changed");
            // The window thread's kMsgHostChanged handler re-adds the sender's co-viewer entry
            // with the mode the frame carries.
            owner.post(kMsgHostChanged, &frame);
            break;
        default:
            break;
    }
}

// The only reaction is to post the removal. onPosted later drops the co-viewer entry and, if one
// was found, the sender's pointer.
void InterfaceCoViewViewport::onParticipantLeft(const FrameEvent& frame) {
    owner.post(kMsgParticipantLeft, &frame);
}

// This and every other send method below forwards unchanged to the owner's broadcaster. This class
// applies no mode check of its own.
void InterfaceCoViewViewport::sendFrame(bool force) {
    owner.broadcaster().sendFrame(force);
}
void InterfaceCoViewViewport::sendMouseMove() {
    owner.broadcaster().sendMouseMove();
}
void InterfaceCoViewViewport::sendGuestCursor() {
    owner.broadcaster().sendGuestCursor();
}
void InterfaceCoViewViewport::sendComponentVisible(std::string_view name, int value) {
    owner.broadcaster().sendComponentVisible(name, value);
}
void InterfaceCoViewViewport::sendComponentColour(std::string_view name, std::uint32_t rgb) {
    owner.broadcaster().sendComponentColour(name, rgb);
}
void InterfaceCoViewViewport::sendSectionAnnotations(bool show) {
    owner.broadcaster().sendSectionAnnotations(show);
}
void InterfaceCoViewViewport::sendSelectSectionPlane(int index) {
    owner.broadcaster().sendSelectSectionPlane(index);
}
void InterfaceCoViewViewport::sendMoveSectionPlane(double x, double y, double z) {
    owner.broadcaster().sendMoveSectionPlane(x, y, z);
}
void InterfaceCoViewViewport::sendDisableSectionview() {
    owner.broadcaster().sendDisableSectionview();
}
void InterfaceCoViewViewport::sendEnableSectionview() {
    owner.broadcaster().sendEnableSectionview();
}
void InterfaceCoViewViewport::sendSectionPlaneChanged(int value) {
    owner.broadcaster().sendSectionPlaneChanged(value);
}
void InterfaceCoViewViewport::sendProjectionMode() {
    owner.broadcaster().sendProjectionMode();
}
void InterfaceCoViewViewport::sendDrawingMode() {
    owner.broadcaster().sendDrawingMode();
}
void InterfaceCoViewViewport::sendResetSectionview() {
    owner.broadcaster().sendResetSectionview();
}
void InterfaceCoViewViewport::sendMeasurementEnable() {
    owner.broadcaster().sendMeasurementEnable();
}
void InterfaceCoViewViewport::sendMeasurementDisable() {
    owner.broadcaster().sendMeasurementDisable();
}
void InterfaceCoViewViewport::sendMeasurement(const double first[3], const double second[3]) {
    owner.broadcaster().sendMeasurement(first, second);
}
// Stores the pointer carried by a guest's cursor frame; only the host state's applyFrame calls it
// on receipt.
void InterfaceCoViewViewport::updateRemotePointer(const FrameEvent& frame) {
    owner.storeRemotePointer(frame);
}
void InterfaceCoViewViewport::sendCommentChanged() {
    owner.broadcaster().sendCommentChanged();
}
void InterfaceCoViewViewport::sendShowCommentLabel(int id) {
    owner.broadcaster().sendShowCommentLabel(id);
}
void InterfaceCoViewViewport::sendHideCommentLabel(int id) {
    owner.broadcaster().sendHideCommentLabel(id);
}

// Messages go to the viewport's panel, which keeps only the newest lines.
void InterfaceCoViewViewport::showMessage(const std::string& text) {
    owner.addMessage(text);
}

void InterfaceCoViewViewport::hideMessage() {
    owner.clearMessages();
}

// --- Idle -------------------------------------------------------------------

void CoViewingViewport_Idle::applyFrame(const FrameEvent& frame) {
    // Explicitly the same as the base: an idle viewer handles only user-info and comment-change
    // frames.
    applyCommonFrame(frame);
}

// For kinds 1 and 2, an idle viewer treats an announcement from a host candidate as an invitation.
void CoViewingViewport_Idle::onUserInfo(const FrameEvent& frame) {
    const int mode = senderMode(frame);
    switch (kindOf(frame)) {
        case 0:
            // A kind-0 announcement from a host or a guest returns early: no logged-in message, no
            // post and no answer. From any other mode it falls through to the base.
            if (mode == kModeHost || mode == kModeGuest)
                return;
            break;
        case 1:
            if (mode == kModeHostCandidate) {
                // The registered Idle to WaitingUserResponse transition runs
                // actUserDontConnectToSession, which does nothing but succeed. The notification
                // raised next carries the sender's name.
                owner.connectionModeMachine().changeMode(kModeWaitingUserResponseToJoinAsGuest);
                owner.raise(kEventInvited, 0, 0, 0, senderText(frame));
            }
            // Kind 1 never reaches the base, so an idle viewer never answers it.
            return;
        case 2:
            // Unlike kind 1, kind 2 then also falls through to the base, which answers with a
            // kind-1 announcement.
            if (mode == kModeHostCandidate) {
                owner.connectionModeMachine().changeMode(kModeWaitingUserResponseToJoinAsGuest);
                owner.raise(kEventInvited, 0, 0, 0, senderText(frame));
            } else if (mode == kModeIdle) {
                showMessage("Model Opened by " + bracketed(frame));
            }
            break;
        default:
            break;
    }
    InterfaceCoViewViewport::onUserInfo(frame);
}

// --- Guest ------------------------------------------------------------------

void CoViewingViewport_Guest::applyFrame(const FrameEvent& frame) {
    // Comment changes and user-info frames take the common path; every other type goes to
    // applyGuestFrame with the viewport.
    if (frame.type == kUserInfo || frame.type == kCommentChanged)
        applyCommonFrame(frame);
    else
        applyGuestFrame(frame, owner);
}

void CoViewingViewport_Guest::onUserInfo(const FrameEvent& frame) {
    switch (kindOf(frame)) {
        // A guest handles departures itself and never calls the base version for them, so the
        // leave message is not shown twice.
        case 3: {
            const int mode = senderMode(frame);
            if (mode == kModeGuest || mode == kModeHost)
                showMessage(bracketed(frame) + " logged out");
            // All remote pointers go, not just the sender's.
            owner.forgetRemotePointers();
            onParticipantLeft(frame);
            // When the host leaves, resetGuestUi ends co-viewing and sets the mode to Idle.
            if (mode == kModeHost)
                owner.resetGuestUi("0");
            return;
        }
        case 5:
            // Hides any markup label first. setMode then switches to waiting directly, without
            // going through changeMode.
            owner.hideMarkupLabel();
            owner.connectionModeMachine().setMode(kModeWaitingOthersToSwitchTheHost);
            return;
        default:
            InterfaceCoViewViewport::onUserInfo(frame);
    }
}

// --- Host -------------------------------------------------------------------

void CoViewingViewport_Host::applyFrame(const FrameEvent& frame) {
    // Guest cursor frames become remote pointers; all other types take the common path.
    if (frame.type == kSetGuestCursor)
        updateRemotePointer(frame);
    else
        applyCommonFrame(frame);
}

void CoViewingViewport_Host::onUserInfo(const FrameEvent& frame) {
    // A host reacts to kind 5 only when it comes from a host candidate. Kind 5 from any other mode
    // is ignored and does not reach the base.
    if (kindOf(frame) == 5 && senderMode(frame) == kModeHostCandidate) {
        // Every such request is answered, whether or not the sender is known.
        owner.announce(1, owner.connectionMode());
        // coViewers() returns a copy, so the pointer returned by find is only tested, never kept.
        // A sender whose key is not in the list gets nothing beyond the answer.
        if (owner.coViewers().find(senderKey(frame))) {
            owner.hideMarkupLabel();
            owner.connectionModeMachine().setMode(kModeWaitingPermissionToSwitchToGuest);
            owner.raise(kEventHandOverRequested, 0, 0, 0, senderText(frame));
        }
        return;
    }
    InterfaceCoViewViewport::onUserInfo(frame);
}

// --- HostCandidate ----------------------------------------------------------

void CoViewingViewport_HostCandidate::onUserInfo(const FrameEvent& frame) {
    // The mode of a host candidate gathering answers before it takes over.
    const int mode = senderMode(frame);
    switch (kindOf(frame)) {
        case 1:
            // Every kind-1 answer is reported with the sender's mode. Only guest candidates are
            // counted, by connection key, and countGuest counts a key that repeats only once.
            owner.raise(kEventPresenceHeard, mode, 0, 0, senderText(frame));
            if (mode == kModeGuestCandidate)
                owner.countGuest(senderKey(frame));
            return;
        case 3:
            // A guest who accepted and then left no longer counts.
            owner.uncountGuest(senderKey(frame));
            InterfaceCoViewViewport::onUserInfo(frame);
            return;
        // The base shows and posts the host change first. Setting Guest before changeMode(Host)
        // makes the change start from the guest mode, so it uses the Guest to Host transition
        // (actGuestToHost) instead of the default one.
        case 4:
            InterfaceCoViewViewport::onUserInfo(frame);
            owner.connectionModeMachine().setMode(kModeGuest);
            owner.connectionModeMachine().changeMode(kModeHost);
            owner.raise(kEventHostChanged, mode, 0, 0, senderText(frame));
            return;
        case 6:
            // A refusal counts only when it comes from a host or a viewer waiting for permission
            // to switch.
            if (mode == kModeWaitingPermissionToSwitchToGuest || mode == kModeHost)
                owner.raise(kEventHandOverDenied, 0, 0, 0, senderText(frame));
            return;
        default:
            InterfaceCoViewViewport::onUserInfo(frame);
    }
}

// --- GuestCandidate ---------------------------------------------------------

void CoViewingViewport_GuestCandidate::onUserInfo(const FrameEvent& frame) {
    switch (kindOf(frame)) {
        case 0:
            // The move to guest comes first, so by the time the base shows the logged-in message
            // and posts it, this viewer is already a guest.
            owner.connectionModeMachine().changeMode(kModeGuest);
            owner.raise(kEventSessionStarted);
            InterfaceCoViewViewport::onUserInfo(frame);
            return;
        case 3:
            // Only the host candidate's leaving ends the candidacy. For anyone else, the
            // participant's removal is the whole reaction.
            onParticipantLeft(frame);
            if (senderMode(frame) == kModeHostCandidate)
                owner.resetGuestUi("0");
            return;
        default:
            InterfaceCoViewViewport::onUserInfo(frame);
    }
}

// --- WaitingOthersToSwitchTheHost -------------------------------------------

void CoViewingViewport_WaitingOthersToSwitchTheHost::onUserInfo(const FrameEvent& frame) {
    switch (kindOf(frame)) {
        // Kind-1 announcements are ignored while waiting for the host to switch.
        case 1:
            return;
        case 4:
            // Becomes a guest again whether or not the host actually changed.
            owner.connectionModeMachine().setMode(kModeGuest);
            InterfaceCoViewViewport::onUserInfo(frame);
            // Unlike the host candidate's report, this notification carries 1 as its second value.
            owner.raise(kEventHostChanged, senderMode(frame), 1, 0, senderText(frame));
            return;
        case 6:
            // Kind 6 also returns this viewer to guest, without any message.
            owner.connectionModeMachine().setMode(kModeGuest);
            return;
        default:
            InterfaceCoViewViewport::onUserInfo(frame);
    }
}

// --- WaitingUserResponseToJoinSessionAsAGuest -------------------------------

void CoViewingViewport_WaitingUserResponseToJoinSessionAsAGuest::applyFrame(
    const FrameEvent& frame) {
    // Only user-info frames are handled while the user decides. Every other frame, comment changes
    // included, is dropped.
    if (frame.type == kUserInfo)
        onUserInfo(frame);
}

void CoViewingViewport_WaitingUserResponseToJoinSessionAsAGuest::onUserInfo(
    const FrameEvent& frame) {
    switch (kindOf(frame)) {
        case 0:
            // When a host has already started, changeMode goes through the registered transition,
            // whose action calls resetGuestUi("1"). Any other kind-0 sender only sets Idle, with
            // no action run.
            if (senderMode(frame) == kModeHost) {
                owner.raise(kEventStartedWhileAsked, kModeWaitingUserResponseToJoinAsGuest);
                showMessage("Session started already by " + bracketed(frame));
                owner.connectionModeMachine().changeMode(kModeIdle);
            } else {
                owner.connectionModeMachine().setMode(kModeIdle);
            }
            return;
        case 3:
            // Only the inviting host candidate's leaving ends the invitation;
            // anyone else leaving is just a participant gone.
            if (senderMode(frame) == kModeHostCandidate)
                owner.resetGuestUi("2");
            else
                onParticipantLeft(frame);
            return;
        default:
            InterfaceCoViewViewport::onUserInfo(frame);
    }
}

}  // namespace Nimbrel
