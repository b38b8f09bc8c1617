#include "tests/journey/service_journey.h"

namespace korvala::test {

ServiceWorld::ServiceWorld()
    : service({"--parser", KORVALA_PARSER, "--session-server",
               "127.0.0.1:" + std::to_string(sessions.port())}) {}

::testing::AssertionResult ServiceWorld::addAccount(const std::string& email,
                                                    const std::string& password) {
    const Reply registered =
        service.postSignInForm({{"Action", "Register"}, {"Email", email}, {"Password", password}});
    if (registered.status != 200)
        return ::testing::AssertionFailure() << "cannot register " << email << ": "
                                             << registered.status << " " << registered.body;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult openSignedIn(Journey& j, ServiceWorld& world, const std::string& model,
                                        const std::string& email, const std::string& password) {
    j.useService(world.service.port());
    if (!j.launch(model))
        return ::testing::AssertionFailure() << j.why().toStdString();
    // The dashboard and a model to upload wait for the user to sign in.
    if (!j.waitFor([](const Probe& p) { return p.page.contains(QStringLiteral("/Login.aspx")); },
                   90000))
        return ::testing::AssertionFailure()
               << "no sign-in page; the browser shows '" << j.probe().page.toStdString() << "'";
    j.click(QPoint(4, 4));
    j.key("Tab");
    j.type(email);
    j.key("Tab");
    j.type(password);
    j.key("Return");
    const QString account = QString::fromStdString(email);
    if (!j.waitFor([&](const Probe& p) { return p.account.contains(account); }, 30000))
        return ::testing::AssertionFailure()
               << "not signed in: '" << j.probe().account.toStdString() << "'";
    if (!model.empty() && !j.modelShown(240000))
        return ::testing::AssertionFailure() << j.why().toStdString();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult openSharedModel(Journey& j, ServiceWorld& world, const QString& modelId,
                                           const std::string& email, const std::string& password) {
    if (auto signedIn = openSignedIn(j, world, {}, email, password); !signedIn)
        return signedIn;
    // Quit as the user does, so that the browser keeps its sign-in.
    j.key("q", true);
    if (j.waitForExit(20000) != 0)
        return ::testing::AssertionFailure() << "Ctrl+Q did not end the dashboard's program";
    if (!j.launch("korvala://" + modelId.toStdString()))
        return ::testing::AssertionFailure() << j.why().toStdString();
    const QString account = QString::fromStdString(email);
    if (!j.waitFor([&](const Probe& p) { return p.account.contains(account); }, 90000))
        return ::testing::AssertionFailure() << "the link's window does not know the account: '"
                                             << j.probe().account.toStdString() << "'";
    if (!j.modelShown(240000))
        return ::testing::AssertionFailure() << j.why().toStdString();
    if (j.probe().modelId != modelId)
        return ::testing::AssertionFailure() << "model " << j.probe().modelId.toStdString()
                                             << " opened instead of " << modelId.toStdString();
    return ::testing::AssertionSuccess();
}

}  // namespace korvala::test
