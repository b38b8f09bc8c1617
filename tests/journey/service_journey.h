#pragma once
// Journeys against the real service on loopback with its session server:
// accounts are made on the service, and each program signs in on the
// service's page shown in its own window, as its user would. Several
// programs in one journey are several Journeys, each on an X server, with
// settings, data and a probe of its own.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/coviewing/loopback.h"
#include "tests/journey/journey.h"
#include "tests/service/service_fixture.h"

namespace korvala::test {

// The session server and the service that names it, converting uploads
// with the parser.
class ServiceWorld {
public:
    ServiceWorld();
    bool running() { return sessions.running() && service.running(); }
    // Registers an account through the sign-in page's form.
    ::testing::AssertionResult addAccount(const std::string& email, const std::string& password);
    // The owner shares a model with another account on the dashboard's form.
    ::testing::AssertionResult share(const std::string& owner, const QString& modelId,
                                     const std::string& with);

    SessionServerProcess sessions;
    ServiceProcess service;

private:
    std::map<std::string, std::string> passwords_;
};

// Starts j's program against the world's service on model (a STEP file,
// uploaded once signed in; none for the dashboard), signs in on the page
// the window asks with, and waits until the model's first frame has
// settled.
::testing::AssertionResult openSignedIn(Journey& j, ServiceWorld& world, const std::string& model,
                                        const std::string& email, const std::string& password);

// A model its owner shares with the user, opened by its link: the owner
// shares it on the dashboard, and the program starts on "korvala://ID" with
// the user's session handed over, as a script or a dashboard pick in a
// signed-in window hands it over.
::testing::AssertionResult openSharedModel(Journey& j, ServiceWorld& world, const QString& modelId,
                                           const std::string& owner, const std::string& email,
                                           const std::string& password);

// --- co-viewing between two such windows ---

// What "at once" allows: the probe's look and the session server's round trip.
inline constexpr int kAtOnceMs = 3000;

// The view's message panel shows text within timeoutMs.
::testing::AssertionResult shows(Journey& j, const QString& text, int timeoutMs = kAtOnceMs);
// A dialog of that title shows the text within timeoutMs.
::testing::AssertionResult dialogWith(Journey& j, const QString& title, const QString& text,
                                      int timeoutMs = kAtOnceMs);

// Host Session in host's window, whose dialog names the session to share
// ("Session: " and the model's title); the guest is invited by the host's
// account and joins; Start Session. Screenshots of the invitation and of
// the host's dialog carry shotSuffix.
::testing::AssertionResult startSession(Journey& host, Journey& guest, const QString& hostAccount,
                                        const QString& modelTitle, const QString& shotSuffix = {});
// Host Session while hosting asks first; Yes ends the session.
::testing::AssertionResult endSession(Journey& host);

}  // namespace korvala::test
