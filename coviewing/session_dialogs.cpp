/*
 * Models the host and join dialogs as plain state: the application renders the public fields and
 * forwards button presses, timers and control notifications, and each handler updates those fields
 * and requests connection modes through the ModeRequest callback. Request failures are not shown
 * directly but queued in messages for the application to display. HostSessionDialog moves through
 * state 0 (connecting), 1 (waiting for clients, or refused) and 2 (hand-over denied).
 * JoinSessionDialog reuses one record for invite, hand-over and termination prompts, and each call
 * to show replaces the previous content.
 */
#include "coviewing/session_dialogs.h"

#include "coviewing/coviewing_viewport.h"
#include "platform/com/hresult_exception.h"

namespace Nimbrel {

namespace {

constexpr const char* kCaption = "Korvala";
constexpr const char* kServiceFailure =
    "General exception caught, cannot connect to Halvorn collaboration service. Please close "
    "the application and try again later.";

// Runs request(mode); a failure becomes a message and false.
bool runRequest(const ModeRequest& request, int mode, const char* general,
                std::vector<DialogMessage>& messages) {
    try {
        request(mode);
        return true;
    } catch (const korvala::platform::HResultException& e) {
        // HRESULT failures keep their own title and description; anything else is recorded with
        // the caller's general text.
        messages.push_back(
            {e.title() + e.description(), kCoViewingErrorCaption});
    } catch (...) {
        messages.push_back({general, kCaption});
    }
    return false;
}

}  // namespace

// --- host dialog ----------------------------------------------------------------

bool HostSessionDialog::run(int mode, const char* general) {
    return runRequest(request_, mode, general, messages);
}

void HostSessionDialog::open() {
    startEnabled = false;
    progressShown = true;
    // On failure the connected timer is never started, so the dialog stays on its connecting
    // status until cancelled.
    if (!run(kModeHostCandidate, "General exception caught, cannot start hosting."))
        return;
    state = 0;
    timerRunning = true;
}

void HostSessionDialog::onConnectedTimer() {
    timerRunning = false;
    state = 1;
    clientsShown = true;
    status = "Waiting clients to connect...";
}

void HostSessionDialog::onNotification(const ControlNotification& n) {
    // Notifications arriving after the dialog closed are ignored, so a late event cannot change
    // it.
    if (closed)
        return;
    switch (n.code) {
        case kEventPresenceHeard:
            if (n.a == kModeGuestCandidate) {
                startEnabled = true;
                // Each guest candidate heard also enables Start.
                clients.insert(clients.begin(), n.text);
            } else if (n.a == kModeHost) {
                // Another host is already present: a user who opened as guest waits for that
                // host's permission, and anyone else is told the session is already running.
                if (modeAtOpen_ == kModeGuest) {
                    status = "Waiting permission from previous host...";
                    cancelText = "Disconnect";
                } else {
                    progressShown = false;
                    status =
                        "You can not join to ongoing co-viewing session. You must be present when "
                        "session is about to start.";
                    cancelText = "Cancel";
                    state = 1;
                }
                timerRunning = false;
            } else if (n.a == kModeGuest || n.a == kModeNoConnection || n.a == kModeIdle ||
                       n.a == kModeHostCandidate) {
                timerRunning = false;
            }
            break;
        case kEventHandOverDenied:
            state = 2;
            // In state 2 the cancel button reads "Resume", and onCancel then requests the guest
            // mode back instead of idle.
            cancelText = "Resume";
            progressShown = false;
            status = "Current session host denied switching roles.";
            break;
        case kEventHostChanged:
            if (n.b == 0) {
                closed = true;
                accepted = true;
            }
            break;
        default:
            break;
    }
}

void HostSessionDialog::onStart() {
    // The dialog closes as accepted even if the request failed; the failure only appears in
    // messages.
    run(kModeHost, kServiceFailure);
    closed = true;
    accepted = true;
}

void HostSessionDialog::onCancel() {
    run(state == 2 ? kModeGuest : kModeIdle, kServiceFailure);
    closed = true;
}

// --- join dialog ----------------------------------------------------------------

bool JoinSessionDialog::run(int mode) {
    return runRequest(request_, mode, kServiceFailure, messages);
}

void JoinSessionDialog::show(int k, std::string cap, std::string text) {
    open = true;
    accepted = false;
    kind = k;
    caption = std::move(cap);
    prompt = std::move(text);
    progressShown = false;
    closeAfterMs = 0;
    // Every kind resets the close timer and progress; termination notices get a single OK and
    // close themselves after 1000 ms through onCloseTimer.
    switch (kind) {
        case kInvite:
            firstText = "Join";
            secondText = "Dismiss";
            firstShown = secondShown = true;
            break;
        case kHandOver:
            firstText = "Accept";
            secondText = "Deny";
            firstShown = secondShown = true;
            break;
        default:
            firstText = "OK";
            secondText.clear();
            firstShown = true;
            secondShown = false;
            closeAfterMs = 1000;
            break;
    }
}

void JoinSessionDialog::openInvite(const std::string& identity) {
    show(kInvite, "Invite to a Co-Viewing Session",
         "Do you want to join session hosted by " + identity + "?");
}

void JoinSessionDialog::openHandOver(const std::string& identity) {
    show(kHandOver, "New Host Asking Permission",
         "Do you allow \"" + identity + "\" become a new host to this session?");
}

void JoinSessionDialog::openTerminated(const std::string& text) {
    show(kTerminated, "Session terminated", text);
}

void JoinSessionDialog::close(bool ok) {
    open = false;
    accepted = ok;
    closeAfterMs = 0;
}

// Ignored when no dialog is shown; otherwise the open prompt becomes a button-less termination
// notice that onCloseTimer closes after 3000 ms.
void JoinSessionDialog::closingDisplay(const std::string& text) {
    if (!open)
        return;
    prompt = text;
    caption = "Closing...";
    firstShown = secondShown = false;
    progressShown = false;
    kind = kTerminated;
    closeAfterMs = 3000;
}

void JoinSessionDialog::onFirstButton() {
    if (!open)
        return;
    switch (kind) {
        case kInvite:
            firstShown = secondShown = false;
            // On failure the dialog closes unaccepted; on success it shows progress with both
            // buttons hidden until kEventSessionStarted closes it.
            if (!run(kModeGuestCandidate)) {
                close(false);
                return;
            }
            progressShown = true;
            prompt = "Waiting session to be started...";
            break;
        case kHandOver:
            // The guest request's result is not checked; sectionOff_, when set, runs and the
            // dialog closes accepted either way.
            run(kModeGuest);
            if (sectionOff_)
                sectionOff_();
            close(true);
            break;
        default:
            close(true);
            break;
    }
}

void JoinSessionDialog::onSecondButton() {
    if (!open)
        return;
    // Dismissing an invite requests idle; denying a hand-over requests the host mode.
    if (kind == kInvite)
        run(kModeIdle);
    else if (kind == kHandOver)
        run(kModeHost);
    close(false);
}

void JoinSessionDialog::onCloseTimer() {
    if (open)
        close(true);
}

void JoinSessionDialog::onNotification(const ControlNotification& n) {
    switch (n.code) {
        case kEventInvited:
            // Invites and hand-over requests open the dialog even when one is already shown,
            // overwriting its content.
            openInvite(n.text);
            break;
        case kEventHandOverRequested:
            openHandOver(n.text);
            break;
        case kEventSessionStarted:
            if (open)
                close(true);
            break;
        case kEventStartedWhileAsked:
            if (n.a == kModeWaitingUserResponseToJoinAsGuest)
                closingDisplay("The Session host started the session already.");
            break;
        case kEventCoViewingEnded:
            // The modes are recorded whether or not the dialog reacts.
            projectionMode = n.b;
            drawingMode = n.c;
            // A pending join (a guest candidate, or awaiting the user's answer with text "2") gets
            // a closing notice; otherwise text "0" opens a termination notice.
            if (open && (n.a == kModeGuestCandidate ||
                         (n.a == kModeWaitingUserResponseToJoinAsGuest && n.text == "2")))
                closingDisplay("The Session host canceled the session.");
            else if (n.text == "0")
                openTerminated("Terminated by the host.");
            break;
        case kEventHostChanged:
            if (n.b == 1)
                openTerminated("Host changed.\n");
            break;
        default:
            break;
    }
}

}  // namespace Nimbrel
