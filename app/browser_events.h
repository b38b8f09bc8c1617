#pragma once
// Carries out the navigation rules for the dashboard browser: the widget that
// shows the service's pages calls beforeNavigate for every navigation and
// does what the hooks ask. A model picked on the dashboard opens in a new
// process of this program half a second later; the current window stays as
// it is.

#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>

#include "app/browser_navigation.h"
#include "app/settings.h"
#include "app/startup.h"

namespace korvala::app {

class BrowserEvents {
public:
    struct Hooks {
        std::function<void()> hideBrowser;
        std::function<void()> focusBrowser;
        std::function<void()> deleteCookies;  // empties the browser's cookie store
    };

    // program and parent: what the new process runs and the parent it is
    // told about (this program and this process by default).
    BrowserEvents(std::string origin, Settings& settings, ProcessLauncher& launcher, Hooks hooks,
                  QString program = {}, std::int64_t parent = 0);

    // True when the navigation must be cancelled.
    bool beforeNavigate(const QString& address);

    bool pickPending() const { return timer_.isActive(); }

private:
    void pickTimerFired();

    BrowserNavigation rules_;
    Settings& settings_;
    ProcessLauncher& launcher_;
    Hooks hooks_;
    QString program_;
    std::int64_t parent_;
    QTimer timer_;
};

}  // namespace korvala::app
