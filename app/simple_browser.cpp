/*
 * Wraps QWebEngineView with a custom page that reports main-frame navigations and script-link
 * clicks to the owner's Events callbacks, and that reads the EmailField element after each load. A
 * click watcher is injected at document creation and logs javascript: links to the console with a
 * prefix; the page turns those console lines back into beforeNavigate calls. followServiceSession
 * ties a profile's cookie store to the process's service credential, once per profile. It first
 * seeds the store from KORVALA_TOKEN and then replays the stored cookies.
 */
#include "app/simple_browser.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QNetworkCookie>

#include "app/browser_navigation.h"
#include "cloud/service_client.h"
#include "model/halvorn_stream_bridge.h"

namespace korvala::app {

namespace {

// Script links do not navigate, so the page reports their clicks on the
// console under this prefix.
constexpr const char* kLinkPrefix = "korvala-link:";

// The listener runs in the capture phase (the final true), so it sees clicks before page handlers
// can stop them. closest finds the anchor when the click lands on one of its child elements.
QString linkWatcher() {
    return QStringLiteral(
               "document.addEventListener('click', function (e) {"
               "  var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;"
               "  if (a && a.getAttribute('href').indexOf('javascript:') === 0)"
               "    console.info('%1' + a.getAttribute('href'));"
               "}, true);")
        .arg(QLatin1String(kLinkPrefix));
}

// The "EmailField" element's text, null when the page has none.
const char* const kEmailFieldScript =
    "(function () {"
    "  var e = document.getElementsByName('EmailField')[0] ||"
    "          document.getElementById('EmailField');"
    "  if (!e) return null;"
    "  return e.value !== undefined && e.tagName === 'INPUT' ? e.value : e.textContent;"
    "})()";

}  // namespace

class SimpleBrowser::Page final : public QWebEnginePage {
public:
    Page(QWebEngineProfile* profile, SimpleBrowser& owner)
        : QWebEnginePage(profile, &owner), owner_(owner) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        // Subframe navigations, and all navigations when no callback is set, are allowed.
        // Otherwise the callback's true means cancel, so its result is inverted.
        if (!isMainFrame || !owner_.events_.beforeNavigate)
            return true;
        return !owner_.events_.beforeNavigate(url.toString(QUrl::FullyEncoded));
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                  const QString&) override {
        // Every other console message is ignored. The prefix is cut off, so the callback gets the
        // link's href, for example "javascript:go()". Its return value is dropped because such
        // links cannot be cancelled.
        const QLatin1String prefix(kLinkPrefix);
        if (message.startsWith(prefix) && owner_.events_.beforeNavigate)
            owner_.events_.beforeNavigate(message.mid(prefix.size()));
    }

private:
    SimpleBrowser& owner_;
};

QWebEngineProfile* SimpleBrowser::applicationProfile() {
    // A QPointer, so if the profile has been destroyed the next call makes a new one instead of
    // returning a dangling pointer.
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        // A named profile keeps its cookies and cache on disk between runs, and qApp owns it.
        profile = new QWebEngineProfile(QStringLiteral("Korvala"), qApp);
        profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    }
    return profile;
}

SimpleBrowser::SimpleBrowser(Events events, QWebEngineProfile* profile, QWidget* parent)
    : QWebEngineView(parent), events_(std::move(events)) {
    setObjectName(QStringLiteral("simpleBrowser"));
    // Page passes this view as its QObject parent, so the page is destroyed with the view.
    auto* page = new Page(profile ? profile : applicationProfile(), *this);
    QWebEngineScript watcher;
    watcher.setName(QStringLiteral("korvala-links"));
    watcher.setSourceCode(linkWatcher());
    // Injected at document creation in the main world, so the listener is in place before any page
    // script runs and sees the page's own DOM. Subframes are left out.
    watcher.setInjectionPoint(QWebEngineScript::DocumentCreation);
    watcher.setWorldId(QWebEngineScript::MainWorld);
    watcher.setRunsOnSubFrames(false);
    page->scripts().insert(watcher);
    setPage(page);
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) { loaded(ok); });
}

void SimpleBrowser::followServiceSession(QWebEngineProfile* profile, const std::string& host,
                                         int port) {
    profile = profile ? profile : applicationProfile();
    // A dynamic property marks the profile, so a second call for the same profile does not connect
    // the handlers twice.
    if (profile->property("korvalaFollowed").toBool())
        return;
    profile->setProperty("korvalaFollowed", true);
    QWebEngineCookieStore* store = profile->cookieStore();
    // The host is captured by value because the handlers outlive this call.
    const auto session = [host](const QNetworkCookie& c) {
        return isServiceSessionCookie(c.name().toStdString(), c.domain().toStdString(),
                                      c.path().toStdString(), host);
    };
    // The profile is the connection context, so the handlers are disconnected when the profile is
    // destroyed.
    QObject::connect(store, &QWebEngineCookieStore::cookieAdded, profile,
                     [session](const QNetworkCookie& c) {
                         if (session(c))
                             model::setServiceCredential(
                                 cloud::sessionCookieCredential(c.value().toStdString()));
                     });
    QObject::connect(
        store, &QWebEngineCookieStore::cookieRemoved, profile, [session](const QNetworkCookie& c) {
            const std::string gone = cloud::sessionCookieCredential(c.value().toStdString());
            // The credential is cleared only when the removed cookie is the one in use, so
            // removing an older session cookie leaves a newer credential alone.
            if (session(c) && model::serviceCredential() == gone)
                model::setServiceCredential({});
        });
    // A session given to the program (a script that signed in) is the
    // browser's as well, so that its pages show the same account.
    const QByteArray token = qgetenv("KORVALA_TOKEN");
    if (!token.isEmpty()) {
        QNetworkCookie cookie(QByteArray(cloud::kSessionCookieName), token);
        // With path "/" every page of the origin sends the cookie. HttpOnly keeps it away from
        // page scripts.
        cookie.setPath(QStringLiteral("/"));
        cookie.setHttpOnly(true);
        store->setCookie(cookie, QUrl(QString::fromStdString(serviceOrigin(host, port))));
    }
    // The session kept from an earlier run is reported as added.
    store->loadAllCookies();
}

void SimpleBrowser::deleteAllCookies() {
    // This is the page's profile, which may be shared with other views (the application profile),
    // so they lose their cookies as well.
    page()->profile()->cookieStore()->deleteAllCookies();
}

void SimpleBrowser::loaded(bool) {
    if (!events_.pageComplete)
        return;
    const QString address = url().toString(QUrl::FullyEncoded);
    // The script's answer arrives later. The QPointer covers a view destroyed in the meantime, and
    // the address is taken now because the view may have navigated by then.
    QPointer<SimpleBrowser> self(this);
    page()->runJavaScript(QString::fromLatin1(kEmailFieldScript),
                          [self, address](const QVariant& v) {
                              if (!self || !self->events_.pageComplete)
                                  return;
                              std::optional<QString> email;
                              // A page without the element gives null, which is reported as
                              // nullopt. An element with empty text gives an empty string.
                              if (v.isValid() && !v.isNull())
                                  email = v.toString();
                              self->events_.pageComplete(address, email);
                          });
}

}  // namespace korvala::app
