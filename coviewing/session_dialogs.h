#pragma once
// What the host and join dialogs of a co-viewing session show and request,
// without a toolkit: the application's dialogs render these records and
// forward button presses, timers and control notifications to them.

#include <functional>
#include <string>

#include "control/nimbrel_ctl.h"
#include "coviewing/console.h"

namespace Nimbrel {

// Requests a connection mode of the first viewport (with the participant
// label); throws what the request throws.
using ModeRequest = std::function<void(int mode)>;

// A message box the dialog asks for.
struct DialogMessage {
    std::string text;
    std::string caption;
};

class HostSessionDialog {
public:
    static constexpr unsigned kTimerConnected = 1;
    static constexpr unsigned kTimerConnectedMs = 2000;

    // modeAtOpen: the first viewport's mode when the command ran.
    HostSessionDialog(ModeRequest request, int modeAtOpen)
        : request_(std::move(request)), modeAtOpen_(modeAtOpen) {}

    // Opening: requests HostCandidate. A failure is shown and the dialog
    // stays open.
    void open();
    // Timer 1: the connection settled; the client list is shown.
    void onConnectedTimer();
    // Control notifications while the dialog is open (events 8, 12, 13).
    void onNotification(const ControlNotification& n);
    void onStart();
    void onCancel();

    int state = 0;
    bool startEnabled = false;
    bool progressShown = true;
    bool clientsShown = false;  // the "Connected Clients" group
    bool timerRunning = false;
    std::string status = "Establishing connection, please wait...";
    std::string cancelText = "Cancel";
    std::vector<std::string> clients;  // newest first
    bool closed = false;
    bool accepted = false;  // closed as if OK
    std::vector<DialogMessage> messages;

private:
    // Runs a request; false after showing its failure.
    bool run(int mode, const char* general);

    ModeRequest request_;
    int modeAtOpen_;
};

class JoinSessionDialog {
public:
    enum Kind { kInvite = 0, kHandOver = 1, kTerminated = 2 };

    explicit JoinSessionDialog(ModeRequest request, std::function<void()> sectionOff = {})
        : request_(std::move(request)), sectionOff_(std::move(sectionOff)) {}

    void openInvite(const std::string& identity);
    void openHandOver(const std::string& identity);
    void openTerminated(const std::string& prompt);

    void onFirstButton();   // "Join", "Accept" or "OK"
    void onSecondButton();  // "Dismiss" or "Deny"
    // The close timer (timer 100) ran out: closes as if OK.
    void onCloseTimer();
    // Control notifications (events 9-14, 18), the dialog open or not.
    void onNotification(const ControlNotification& n);

    bool open = false;
    int kind = kInvite;
    std::string caption, prompt, firstText, secondText;
    bool firstShown = false, secondShown = false, progressShown = false;
    unsigned closeAfterMs = 0;  // 0: no close timer
    bool accepted = false;
    std::vector<DialogMessage> messages;
    // What event 14 carried, for the frame's state.
    long projectionMode = -1, drawingMode = -1;

private:
    void show(int kind, std::string caption, std::string prompt);
    void closingDisplay(const std::string& text);
    void close(bool ok);
    bool run(int mode);

    ModeRequest request_;
    std::function<void()> sectionOff_;
};

}  // namespace Nimbrel
