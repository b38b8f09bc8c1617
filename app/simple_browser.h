#pragma once
// SimpleBrowser: the embedded web browser of the model view that shows the
// service's dashboard, tutorial and sign-in pages. It reports every
// navigation before it happens (the owner may cancel it) and every completed
// page with the text of its "EmailField" element, and it can empty its
// profile's cookie store (signing out).

#include <QWebEngineView>
#include <functional>
#include <optional>

class QWebEngineProfile;

namespace korvala::app {

class SimpleBrowser final : public QWebEngineView {
public:
    struct Events {
        // True cancels the navigation. Links that run script
        // ("javascript:...") are reported when clicked; they cannot be
        // cancelled.
        std::function<bool(const QString& address)> beforeNavigate;
        // emailField: the text of the page's "EmailField" element, when it
        // has one.
        std::function<void(const QString& address, const std::optional<QString>& emailField)>
            pageComplete;
    };

    // profile: the browser's cookie store and cache; null for the
    // application's own persistent profile.
    explicit SimpleBrowser(Events events, QWebEngineProfile* profile = nullptr,
                           QWidget* parent = nullptr);

    // Deletes every cookie of the profile, in memory and on disk.
    void deleteAllCookies();

    static QWebEngineProfile* applicationProfile();

    // Keeps the process's service credential in step with the session cookie
    // the service at host:port sets in profile (null: the application's);
    // once per profile. A token in KORVALA_TOKEN signs the profile in first.
    static void followServiceSession(QWebEngineProfile* profile, const std::string& host, int port);

private:
    class Page;
    void loaded(bool ok);

    Events events_;
};

}  // namespace korvala::app
