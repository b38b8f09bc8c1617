/*
 * Implements the Host Session, Disconnect and Test Session commands against ISessionCommandHost,
 * so their decisions run without a toolkit. Each command body runs inside guardedCommand, which
 * turns any exception into a message box instead of letting it reach the caller.
 */
#include "coviewing/session_commands.h"

#include "coviewing/console.h"
#include "coviewing/frame_broadcaster.h"
#include "platform/com/hresult_exception.h"

namespace Nimbrel {

namespace {

constexpr const char* kCaption = "Korvala";

// Runs body; a failure is shown (server errors with their own caption).
template <class Body>
void guardedCommand(ISessionCommandHost& host, const char* general, Body&& body) {
    try {
        body();
    } catch (const korvala::platform::HResultException& e) {
        // Exceptions carrying an HRESULT show their own title and description under the co-viewing
        // error caption; anything else shows the command's general text.
        host.showMessage(e.title() + e.description(),
                         kCoViewingErrorCaption);
    } catch (...) {
        host.showMessage(general, kCaption);
    }
}

constexpr const char* kNoSessionServer =
    "Co-viewing is not available: there is no connection to the co-viewing server.\nPlease "
    "check your internet connection, close the model file and try again.";

constexpr const char* kCannotDisconnect =
    "General exception caught, cannot disconnect from session.";

}  // namespace

std::string participantLabelFor(ISessionCommandHost& host) {
    std::string first, second;
    host.location(first, second);
    if (first.empty() && second.empty())
        return {};
    // Joined whenever either part is known, so a first part "A" alone yields "A, ".
    return first + ", " + second;
}

void hostSessionCommand(ISessionCommandHost& host) {
    guardedCommand(host, kCannotDisconnect, [&] {
        const std::string label = participantLabelFor(host);
        const int mode = host.firstViewportMode();
        // Running the command while already hosting asks to end the session; declining leaves the
        // mode unchanged.
        if (mode == kModeHost) {
            if (host.askYesNo("This will terminate the whole co-viewing session.\nAre you sure "
                              "you want to do that?",
                              kCaption))
                host.requestMode(kModeIdle, label);
            return;
        }
        // Without a connection to the session server nobody could hear the
        // invitation: say so now rather than fail on the first send.
        if (mode == kModeNoConnection) {
            host.showMessage(kNoSessionServer, kCaption);
            return;
        }
        // Before the host dialog opens, the layout collapses to one viewport and any open markup
        // label or markup placement is ended.
        host.switchToOneViewport();
        host.closeMarkupLabel();
        host.endMarkupPlacing();
        host.showHostDialog(mode, label);
    });
}

void disconnectCommand(ISessionCommandHost& host) {
    guardedCommand(host, kCannotDisconnect, [&] {
        const int mode = host.firstViewportMode();
        // Only a guest or host has a session to leave; other modes do nothing.
        if (mode != kModeGuest && mode != kModeHost)
            return;
        // Navigation is reset to orbit first, so it changes even if the idle request throws.
        host.useOrbitNavigation();
        host.requestMode(kModeIdle, participantLabelFor(host));
    });
}

void testSessionCommand(ISessionCommandHost& host) {
    guardedCommand(host, "General exception caught, cannot test connection.",
                   [&] { host.requestMode(kModeNoConnection, participantLabelFor(host)); });
}

}  // namespace Nimbrel
