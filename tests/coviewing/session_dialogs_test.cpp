/*
 * Exercises HostSessionDialog and JoinSessionDialog as plain state objects. The tests feed them
 * ControlNotification events, button callbacks and timer callbacks, then read their public fields:
 * status and prompt text, button labels, enabled and shown flags, open or closed, and queued
 * messages. Every mode change a dialog asks for goes through the ModeRequest built by Requests.
 * Requests records each requested mode and can throw either kind of exception, so a test sees both
 * what a dialog asked for and how it reports a failure.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "coviewing/coviewing_viewport.h"
#include "coviewing/session_dialogs.h"
#include "platform/com/hresult_exception.h"

namespace {

using namespace Nimbrel;

// fn returns a lambda that captures this, so a Requests object must outlive any dialog holding its
// callback; each test therefore declares r before its dialog.
struct Requests {
    std::vector<int> modes;
    int failWith = 0;  // 1: HResultException, 2: anything else
    ModeRequest fn() {
        return [this](int mode) {
            // The mode is recorded before any throw, so a failed request still appears in modes.
            modes.push_back(mode);
            if (failWith == 1)
                throw korvala::platform::HResultException(korvala::platform::E_FAIL,
                                                          "Connection refused", "Server");
            if (failWith == 2)
                throw std::runtime_error("boom");
        };
    }
};

// The helper takes the text last while ControlNotification stores it second, so most calls only
// need a code and a mode in a.
ControlNotification event(long code, long a = 0, long b = 0, long c = 0, std::string text = {}) {
    return ControlNotification{code, std::move(text), a, b, c};
}

// Opening asks for host-candidate mode at once, keeps Start disabled and starts a timer. The first
// timer tick shows the client list and the waiting status.
TEST(HostSessionDialog, ListsAcceptedGuestsAndStarts) {
    Requests r;
    HostSessionDialog dialog(r.fn(), kModeIdle);
    dialog.open();
    EXPECT_EQ(r.modes, std::vector<int>{kModeHostCandidate});
    EXPECT_FALSE(dialog.startEnabled);
    EXPECT_TRUE(dialog.timerRunning);
    dialog.onConnectedTimer();
    EXPECT_TRUE(dialog.clientsShown);
    EXPECT_EQ(dialog.status, "Waiting clients to connect...");

    // Idle participants answering the hello are not guests yet.
    dialog.onNotification(
        event(kEventPresenceHeard, kModeWaitingUserResponseToJoinAsGuest, 0, 0, "gia"));
    EXPECT_FALSE(dialog.startEnabled);
    // Only presence from a guest candidate counts as an accepted guest. The first such presence
    // enables Start.
    dialog.onNotification(event(kEventPresenceHeard, kModeGuestCandidate, 0, 0, "gia"));
    dialog.onNotification(event(kEventPresenceHeard, kModeGuestCandidate, 0, 0, "gus"));
    EXPECT_TRUE(dialog.startEnabled);
    // The newest arrival is listed first: "gus" was heard after "gia" but comes before her.
    EXPECT_EQ(dialog.clients, (std::vector<std::string>{"gus", "gia"}));
    dialog.onStart();
    EXPECT_EQ(r.modes.back(), kModeHost);
    EXPECT_TRUE(dialog.closed);
}

// A presence heard from someone already hosting stops the timer. The status and the cancel label
// depend on the mode at opening: from idle joining is refused, and a guest is told to wait for the
// previous host.
TEST(HostSessionDialog, RunningSessionAndDenialByState) {
    struct Case {
        int modeAtOpen;
        std::string status, cancel;
    } cases[] = {
        {kModeIdle,
         "You can not join to ongoing co-viewing session. You must be present when session is "
         "about to start.",
         "Cancel"},
        {kModeGuest, "Waiting permission from previous host...", "Disconnect"},
    };
    for (const auto& c : cases) {
        Requests r;
        HostSessionDialog dialog(r.fn(), c.modeAtOpen);
        dialog.open();
        dialog.onNotification(event(kEventPresenceHeard, kModeHost, 0, 0, "hank"));
        EXPECT_EQ(dialog.status, c.status);
        EXPECT_EQ(dialog.cancelText, c.cancel);
        EXPECT_FALSE(dialog.timerRunning);
    }

    Requests r;
    HostSessionDialog dialog(r.fn(), kModeGuest);
    dialog.open();
    // A denial turns the cancel button into "Resume", and pressing it requests guest mode and
    // closes the dialog.
    dialog.onNotification(event(kEventHandOverDenied, 0, 0, 0, "hank"));
    EXPECT_EQ(dialog.cancelText, "Resume");
    EXPECT_EQ(dialog.status, "Current session host denied switching roles.");
    dialog.onCancel();  // Resume
    EXPECT_EQ(r.modes.back(), kModeGuest);
    EXPECT_TRUE(dialog.closed);
}

// An HResultException is shown under the server-error caption, with source and message joined
// without a separator ("Server" + "Connection refused"), and the dialog stays open. Any other
// exception, here from onCancel, adds a generic message with its own caption.
TEST(HostSessionDialog, FailuresAreShownWithTheirCaptions) {
    Requests r;
    r.failWith = 1;
    HostSessionDialog dialog(r.fn(), kModeIdle);
    dialog.open();
    ASSERT_EQ(dialog.messages.size(), 1u);
    EXPECT_EQ(dialog.messages[0].caption, "Halvorn Co-Viewing Server Error");
    EXPECT_EQ(dialog.messages[0].text, "ServerConnection refused");
    EXPECT_FALSE(dialog.closed);  // stays open with the error shown
    r.failWith = 2;
    dialog.onCancel();
    ASSERT_EQ(dialog.messages.size(), 2u);
    EXPECT_EQ(dialog.messages[1].caption, "Korvala");
    EXPECT_EQ(dialog.messages[1].text,
              "General exception caught, cannot connect to Halvorn collaboration service. Please "
              "close the application and try again later.");
}

// An invitation opens the dialog naming the host. The first button requests guest-candidate mode,
// hides both buttons and waits; the session-started event then closes it with accepted set.
TEST(JoinSessionDialog, InvitationJoinThenStart) {
    Requests r;
    JoinSessionDialog dialog(r.fn());
    dialog.onNotification(event(kEventInvited, 0, 0, 0, "hank"));
    ASSERT_TRUE(dialog.open);
    EXPECT_EQ(dialog.caption, "Invite to a Co-Viewing Session");
    EXPECT_EQ(dialog.prompt, "Do you want to join session hosted by hank?");
    dialog.onFirstButton();
    EXPECT_EQ(r.modes, std::vector<int>{kModeGuestCandidate});
    EXPECT_TRUE(dialog.open);
    EXPECT_FALSE(dialog.firstShown || dialog.secondShown);
    EXPECT_EQ(dialog.prompt, "Waiting session to be started...");
    dialog.onNotification(event(kEventSessionStarted));
    EXPECT_FALSE(dialog.open);
    EXPECT_TRUE(dialog.accepted);
}

// The second constructor argument runs only on accept. Accept requests guest mode and runs it
// once, deny requests host mode and never runs it, and both close the dialog.
TEST(JoinSessionDialog, HandOverAcceptAndDeny) {
    for (bool accept : {true, false}) {
        Requests r;
        int sectionOff = 0;
        JoinSessionDialog dialog(r.fn(), [&] { ++sectionOff; });
        dialog.onNotification(event(kEventHandOverRequested, 0, 0, 0, "gia"));
        EXPECT_EQ(dialog.prompt, "Do you allow \"gia\" become a new host to this session?");
        EXPECT_EQ(dialog.firstText, "Accept");
        if (accept)
            dialog.onFirstButton();
        else
            dialog.onSecondButton();
        EXPECT_EQ(r.modes, std::vector<int>{accept ? kModeGuest : kModeHost});
        EXPECT_EQ(sectionOff, accept ? 1 : 0);
        EXPECT_FALSE(dialog.open);
    }
}

// The notification text carries the reason of an ending. The "left locally" case closes silently;
// every other ending shows a kTerminated prompt that onCloseTimer closes after closeAfterMs. For
// coviewing-ended events, b and c are copied into projectionMode and drawingMode.
TEST(JoinSessionDialog, EndingsByEvent) {
    struct Case {
        const char* name;
        bool invitedFirst;
        ControlNotification n;
        bool open;
        std::string prompt;
        unsigned closeAfter;
    } cases[] = {
        {"host left", false, event(kEventCoViewingEnded, kModeGuest, 1, 2, "0"), true,
         "Terminated by the host.", 1000},
        {"left locally", false, event(kEventCoViewingEnded, kModeIdle, 1, 2, "1"), false, "", 0},
        {"candidate cancelled", true, event(kEventCoViewingEnded, kModeGuestCandidate, 1, 2, "0"),
         true, "The Session host canceled the session.", 3000},
        {"inviter left", true,
         event(kEventCoViewingEnded, kModeWaitingUserResponseToJoinAsGuest, 1, 2, "2"), true,
         "The Session host canceled the session.", 3000},
        {"started already", true,
         event(kEventStartedWhileAsked, kModeWaitingUserResponseToJoinAsGuest), true,
         "The Session host started the session already.", 3000},
        {"host changed", false, event(kEventHostChanged, kModeGuest, 1, 0, "gia"), true,
         "Host changed.\n", 1000},
    };
    for (const auto& c : cases) {
        Requests r;
        JoinSessionDialog dialog(r.fn());
        // These cases start from a shown invitation, as when the ending arrives while the user is
        // still being asked.
        if (c.invitedFirst)
            dialog.openInvite("hank");
        dialog.onNotification(c.n);
        EXPECT_EQ(dialog.open, c.open) << c.name;
        if (c.open) {
            EXPECT_EQ(dialog.prompt, c.prompt) << c.name;
            EXPECT_EQ(dialog.closeAfterMs, c.closeAfter) << c.name;
            EXPECT_EQ(dialog.kind, JoinSessionDialog::kTerminated) << c.name;
            // The close timer is driven by hand here; it is what finally closes a terminated
            // dialog.
            dialog.onCloseTimer();
            EXPECT_FALSE(dialog.open) << c.name;
        }
        if (c.n.code == kEventCoViewingEnded) {
            EXPECT_EQ(dialog.projectionMode, 1) << c.name;
            EXPECT_EQ(dialog.drawingMode, 2) << c.name;
        }
    }
}

}  // namespace
