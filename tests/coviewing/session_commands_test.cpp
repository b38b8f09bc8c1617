/*
 * Drives hostSessionCommand, disconnectCommand and testSessionCommand against FrameHost, a
 * recording fake of ISessionCommandHost, and compares the ordered log of host calls with an
 * expected list. The fake reports one preset first-viewport mode and answers every yes/no question
 * with one preset value. It can make requestMode throw either an HResultException or a
 * std::runtime_error. Each case therefore pins down which dialogs, messages and mode requests a
 * command produces for a given mode and kind of failure.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "coviewing/frame_broadcaster.h"
#include "coviewing/session_commands.h"
#include "platform/com/hresult_exception.h"

namespace {

using namespace Nimbrel;

// Every override appends one tagged string to log, so a single vector comparison checks both which
// callbacks ran and in what order.
struct FrameHost final : ISessionCommandHost {
    int mode = kModeIdle;
    bool yes = false;
    int fail = 0;  // 1: server error, 2: anything else
    std::string city, country;
    std::vector<std::string> log;

    int firstViewportMode() override { return mode; }
    void requestMode(int m, const std::string& label) override {
        // The request is logged before any throw, so a failed request still shows in the expected
        // log ahead of the error message it causes.
        log.push_back("request " + std::to_string(m) + " [" + label + "]");
        if (fail == 1)
            throw korvala::platform::HResultException(korvala::platform::E_FAIL, "refused",
                                                      "Server\n");
        if (fail == 2)
            throw std::runtime_error("boom");
    }
    bool askYesNo(const std::string& text, const std::string& caption) override {
        log.push_back("ask " + caption + ": " + text);
        return yes;
    }
    void showMessage(const std::string& text, const std::string& caption) override {
        log.push_back("show " + caption + ": " + text);
    }
    void switchToOneViewport() override { log.push_back("one viewport"); }
    void closeMarkupLabel() override { log.push_back("close label"); }
    void endMarkupPlacing() override { log.push_back("end placing"); }
    void showHostDialog(int m, const std::string& label) override {
        log.push_back("host dialog " + std::to_string(m) + " [" + label + "]");
    }
    void useOrbitNavigation() override { log.push_back("orbit"); }
    // Fills the two out-parameters from city and country; the hosting cases expect the label
    // "Oslo, Norway", so the command joins them with ", ".
    void location(std::string& first, std::string& second) override {
        first = city;
        second = country;
    }
};

// The whole log line that askYesNo produces (caption, colon, text), shared by both host-mode
// cases.
const std::string kAsk =
    "ask Korvala: This will terminate the whole co-viewing session.\nAre you sure you want to "
    "do that?";

// Each case uses a fresh host. From idle, the command first tidies the view (one viewport, label
// closed, placing ended) and then opens the host dialog with the location label. From host mode it
// asks first and requests only on a yes.
TEST(SessionCommands, HostSessionByMode) {
    struct Case {
        int mode;
        bool yes;
        std::vector<std::string> log;
    } cases[] = {
        {kModeIdle,
         false,
         {"one viewport", "close label", "end placing", "host dialog 4 [Oslo, Norway]"}},
        {kModeHost, true, {kAsk, "request 4 [Oslo, Norway]"}},
        {kModeHost, false, {kAsk}},
        // Offline or with the server gone: told at once, no dialog, no request.
        {kModeNoConnection,
         false,
         {"show Korvala: Co-viewing is not available: there is no connection to the co-viewing "
          "server.\nPlease check your internet connection, close the model file and try again."}},
    };
    for (const auto& c : cases) {
        FrameHost host;
        host.mode = c.mode;
        host.yes = c.yes;
        host.city = "Oslo";
        host.country = "Norway";
        hostSessionCommand(host);
        EXPECT_EQ(host.log, c.log) << c.mode << c.yes;
    }
}

// Disconnecting from idle does nothing. Otherwise the command switches to orbit navigation before
// requesting with an empty label, and the kind of exception decides the caption and text of the
// message shown.
TEST(SessionCommands, DisconnectOnlyInASessionAndFailuresShown) {
    struct Case {
        int mode, fail;
        std::vector<std::string> log;
    } cases[] = {
        {kModeIdle, 0, {}},
        {kModeGuest, 0, {"orbit", "request 4 []"}},
        {kModeHost,
         1,
         {"orbit", "request 4 []", "show Halvorn Co-Viewing Server Error: Server\nrefused"}},
        {kModeHost,
         2,
         {"orbit", "request 4 []",
          "show Korvala: General exception caught, cannot disconnect from session."}},
    };
    for (const auto& c : cases) {
        FrameHost host;
        host.mode = c.mode;
        host.fail = c.fail;
        disconnectCommand(host);
        EXPECT_EQ(host.log, c.log) << c.mode << c.fail;
    }
    // A host with the default idle mode checks that testSessionCommand requests with an empty
    // label and reports a generic failure with its own wording.
    FrameHost host;
    host.fail = 2;
    testSessionCommand(host);
    EXPECT_EQ(host.log, (std::vector<std::string>{
                            "request 3 []",
                            "show Korvala: General exception caught, cannot test connection."}));
}

}  // namespace
