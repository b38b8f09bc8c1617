/*
 * Sets up the service world and the sign-in and co-viewing steps that journeys share, each step
 * returning a gtest AssertionResult whose failure message carries what the window or service
 * showed instead. ServiceWorld starts the service pointed at the session server's loopback port
 * and remembers each password it registers, so share can later act as the owner. openSignedIn and
 * openSharedModel bring one Journey's program up against that service. startSession and endSession
 * then drive a host and a guest through the co-viewing dialogs, waiting on what each window's
 * probe reports through dialogWith.
 */
#include "tests/journey/service_journey.h"

#include "tests/platform/scratch.h"

namespace korvala::test {

// The service's arguments use the session server's port, which works because sessions is declared
// before service in the class and members are initialised in declaration order.
ServiceWorld::ServiceWorld()
    : service({"--parser", KORVALA_PARSER, "--session-server",
               "127.0.0.1:" + std::to_string(sessions.port())}) {}

::testing::AssertionResult ServiceWorld::addAccount(const std::string& email,
                                                    const std::string& password) {
    // Registration posts the same sign-in form a user would, with Action set to Register; any
    // status other than 200 fails with the service's reply.
    const Reply registered =
        service.postSignInForm({{"Action", "Register"}, {"Email", email}, {"Password", password}});
    if (registered.status != 200)
        return ::testing::AssertionFailure() << "cannot register " << email << ": "
                                             << registered.status << " " << registered.body;
    // Kept so share can act as this account later; a second successful registration of the same
    // email replaces the stored password.
    passwords_[email] = password;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ServiceWorld::share(const std::string& owner, const QString& modelId,
                                               const std::string& with) {
    // The owner's password comes from passwords_, and the model id is parsed with toLongLong,
    // which yields 0 for text that is not a number.
    const Reply shared = service.share(owner, modelId.toLongLong(), with, passwords_[owner]);
    if (shared.status != 200)
        return ::testing::AssertionFailure()
               << owner << " cannot share model " << modelId.toStdString() << " with " << with
               << ": " << shared.status << " " << shared.body;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult openSignedIn(Journey& j, ServiceWorld& world, const std::string& model,
                                        const std::string& email, const std::string& password) {
    // Set before launch so the program started next talks to this world's service.
    j.useService(world.service.port());
    if (!j.launch(model))
        return ::testing::AssertionFailure() << j.why().toStdString();
    // The dashboard and a model to upload wait for the user to sign in.
    if (!j.waitFor([](const Probe& p) { return p.page.contains(QStringLiteral("/Login.aspx")); },
                   90000))
        return ::testing::AssertionFailure()
               << "no sign-in page; the browser shows '" << j.probe().page.toStdString() << "'";
    // A click near the window's top left corner puts focus in the page; each Tab then steps to the
    // field the email or the password is typed into, and Return submits the form.
    j.click(QPoint(4, 4));
    j.key("Tab");
    j.type(email);
    j.key("Tab");
    j.type(password);
    j.key("Return");
    const QString account = QString::fromStdString(email);
    // The user counts as signed in once the probe's account text contains the email.
    if (!j.waitFor([&](const Probe& p) { return p.account.contains(account); }, 30000))
        return ::testing::AssertionFailure()
               << "not signed in: '" << j.probe().account.toStdString() << "'";
    // With no model only the dashboard opens, so there is no frame to wait for; otherwise upload,
    // conversion and the first frame get four minutes.
    if (!model.empty() && !j.modelShown(240000))
        return ::testing::AssertionFailure() << j.why().toStdString();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult openSharedModel(Journey& j, ServiceWorld& world, const QString& modelId,
                                           const std::string& owner, const std::string& email,
                                           const std::string& password) {
    // A failed share is passed back unchanged, with its own message.
    if (auto shared = world.share(owner, modelId, email); !shared)
        return shared;
    // The session token comes from the service directly, not through the page; an empty token
    // means sign-in failed.
    const std::string token = world.service.signIn(email, password);
    if (token.empty())
        return ::testing::AssertionFailure() << email << " cannot sign in";
    j.useService(world.service.port());
    bool launched = false;
    {
        // ScopedEnv lives only for this block, so KORVALA_TOKEN is in the environment while launch
        // runs.
        ScopedEnv session("KORVALA_TOKEN", token);
        launched = j.launch("korvala://" + modelId.toStdString());
    }
    if (!launched)
        return ::testing::AssertionFailure() << j.why().toStdString();
    const QString account = QString::fromStdString(email);
    if (!j.waitFor([&](const Probe& p) { return p.account.contains(account); }, 90000))
        return ::testing::AssertionFailure() << "the link's window does not know the account: '"
                                             << j.probe().account.toStdString() << "'";
    if (!j.modelShown(240000))
        return ::testing::AssertionFailure() << j.why().toStdString();
    // The link must open the very model that was shared, not merely some model.
    if (j.probe().modelId != modelId)
        return ::testing::AssertionFailure() << "model " << j.probe().modelId.toStdString()
                                             << " opened instead of " << modelId.toStdString();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult shows(Journey& j, const QString& text, int timeoutMs) {
    // Polls the probe until the message panel shows text; on timeout the message lists every shown
    // text, joined with " | ".
    if (j.waitFor([&](const Probe& p) { return p.showing(text); }, timeoutMs))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the view does not show '" << text.toStdString()
           << "'; it shows: " << j.probe().shown.join(QStringLiteral(" | ")).toStdString();
}

::testing::AssertionResult dialogWith(Journey& j, const QString& title, const QString& label,
                                      int timeoutMs) {
    // The title and the label are looked for across the whole probe, so the label may belong to
    // any open dialog.
    if (j.waitFor(
            [&](const Probe& p) { return p.dialogs.contains(title) && p.labels.contains(label); },
            timeoutMs))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "no dialog '" << title.toStdString() << "' saying '" << label.toStdString()
           << "'; dialogs: " << j.probe().dialogs.join(QStringLiteral(" | ")).toStdString()
           << "; their texts: " << j.probe().labels.join(QStringLiteral(" | ")).toStdString();
}

::testing::AssertionResult startSession(Journey& host, Journey& guest, const QString& hostAccount,
                                        const QString& modelTitle, const QString& shotSuffix) {
    // The host's dialog is awaited first; only then is the guest checked, with 15 seconds for the
    // invitation to arrive.
    if (!host.clickButton("Host Session"))
        return ::testing::AssertionFailure() << host.why().toStdString();
    const QString session = QStringLiteral("Session: ") + modelTitle;
    if (auto asked = dialogWith(host, QStringLiteral("Hosting Co-Viewing Session"), session);
        !asked)
        return asked;
    // Asked by the host's account, not by a user of the host's system.
    if (auto invited = dialogWith(
            guest, QStringLiteral("Invite to a Co-Viewing Session"),
            QStringLiteral("Do you want to join session hosted by %1?").arg(hostAccount), 15000);
        !invited)
        return invited;
    guest.screenshotWindow(QStringLiteral("invited") + shotSuffix);
    if (!guest.clickButton("Join"))
        return ::testing::AssertionFailure() << guest.why().toStdString();
    // Start Session is clicked only after the guest has joined, so a failure here is reported as
    // the acceptance not reaching the host.
    if (!host.clickButton("Start Session"))
        return ::testing::AssertionFailure()
               << host.why().toStdString() << ": the guest's acceptance did not reach the host";
    host.screenshotWindow(QStringLiteral("asked") + shotSuffix);
    // The session counts as started once every dialog in the host's window has closed.
    if (!host.waitFor([](const Probe& p) { return p.dialogs.isEmpty(); }))
        return ::testing::AssertionFailure() << "the host dialog stays";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult endSession(Journey& host) {
    if (!host.clickButton("Host Session"))
        return ::testing::AssertionFailure() << host.why().toStdString();
    // The confirmation is matched by its full text, line break included, so any change to its
    // wording fails here.
    const QString question = QStringLiteral(
        "This will terminate the whole co-viewing session.\nAre you sure you want to do that?");
    if (!host.waitFor([&](const Probe& p) { return p.messages.contains(question); }))
        return ::testing::AssertionFailure()
               << "ending the session does not ask; messages: "
               << host.probe().messages.join(QStringLiteral(" | ")).toStdString();
    // Success means only that Yes was clicked; the end of the session is not awaited.
    if (!host.clickButton("Yes"))
        return ::testing::AssertionFailure() << host.why().toStdString();
    return ::testing::AssertionSuccess();
}

}  // namespace korvala::test
