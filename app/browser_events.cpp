/*
 * Binds the toolkit-free BrowserNavigation rules to Qt. Each navigation becomes a
 * NavigationDecision, whose flags are carried out through Settings, the hooks and a single-shot
 * QTimer. When that timer fires, the rules hand back the arguments that ProcessLauncher starts as
 * a detached process.
 */
#include "app/browser_events.h"

#include <QCoreApplication>

namespace korvala::app {

BrowserEvents::BrowserEvents(std::string origin, Settings& settings, ProcessLauncher& launcher,
                             Hooks hooks, QString program, std::int64_t parent)
    : rules_(std::move(origin)),
      settings_(settings),
      launcher_(launcher),
      hooks_(std::move(hooks)),
      program_(program.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(program)),
      parent_(parent != 0 ? parent : QCoreApplication::applicationPid()) {
    // Because the timer is single-shot, a second pick restarts the delay rather than queueing
    // another launch.
    timer_.setSingleShot(true);
    timer_.setInterval(BrowserNavigation::kPickDelayMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { pickTimerFired(); });
}

bool BrowserEvents::beforeNavigate(const QString& address) {
    const NavigationDecision d = rules_.beforeNavigate(address.toStdString());
    // Stopping comes before starting, so a decision that asks for both leaves the timer running.
    if (d.stopPickTimer) {
        timer_.stop();
        if (hooks_.focusBrowser)
            hooks_.focusBrowser();
    }
    if (d.deleteCookies && hooks_.deleteCookies)
        hooks_.deleteCookies();
    if (d.identityProvider)
        settings_.setValue(keys::kIdentityProvider, QString::fromStdString(*d.identityProvider));
    if (d.startPickTimer)
        timer_.start();
    if (d.hideBrowser && hooks_.hideBrowser)
        hooks_.hideBrowser();
    return d.cancel;
}

void BrowserEvents::pickTimerFired() {
    const std::vector<std::string> args = rules_.pickTimerFired(parent_);
    // Empty arguments mean either no pick is waiting or the id is not decimal, and nothing is
    // launched.
    if (!args.empty())
        launcher_.startDetached(program_, toQStringList(args));
}

}  // namespace korvala::app
