#pragma once
// What the embedded browser's navigations mean to the viewer: the service's
// pages sign the user in, name the account, and hand over the model picked on
// the dashboard. Decisions only; the browser widget carries them out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvala::app {

// "https://host" for port 443, "http://host:port" for any other port (the
// reference service on loopback).
std::string serviceOrigin(std::string_view host, int port);

// Whether a cookie of the browser is the service's sign-in session: its name,
// set by the service's own host (not a parent domain's, nor another site's)
// for all of its paths.
bool isServiceSessionCookie(std::string_view name, std::string_view domain, std::string_view path,
                            std::string_view serviceHost);

struct StartPage {
    std::string address;
    bool marksTutorialShown = false;  // "WelcomeTutorial"/"IsShown" becomes "Yes"
};
// The first page of a new view: the sign-in page when a model is pending,
// else the dashboard once the welcome tutorial was shown (or offline), else
// the tutorial. The tutorial is served over plain HTTP.
StartPage startPage(std::string_view host, int port, bool tutorialShown, bool offline,
                    bool modelPending);

struct NavigationDecision {
    bool stopPickTimer =
        false;  // a post-back: the pending pick is dropped, the browser takes focus
    bool deleteCookies = false;                   // the sign-out link
    std::optional<std::string> identityProvider;  // store as "Account"/"IdentityProvider"
    bool cancel = false;
    bool startPickTimer = false;  // a dashboard pick: open it after kPickDelayMs
    bool hideBrowser = false;
};

struct PageState {
    bool modelPending = false;  // the application holds a model identifier
    bool modelKnown = false;
    bool filePending = false;  // a STEP/IGES file waits for the account to upload with
};

struct PageCompleteActions {
    bool navigateToBlank = false;
    bool openModel = false;  // message 1032 to the view
    bool hideBrowser = false;
    std::optional<std::string> accountEmail;  // at most kMaxEmailLength bytes
    std::string accountPaneText;              // "Account: ..." when an address was found
    bool uploadPendingFile = false;           // message 1029 with the address
};

class BrowserNavigation {
public:
    static constexpr int kPickDelayMs = 500;
    static constexpr std::size_t kMaxEmailLength = 511;

    // origin: serviceOrigin() of the configured endpoint. identityProviderSignIns:
    // addresses of external sign-in pages that hide the browser.
    explicit BrowserNavigation(std::string origin,
                               std::vector<std::string> identityProviderSignIns = {});

    NavigationDecision beforeNavigate(std::string_view address);

    // The pick timer fired: the arguments of the process that opens the
    // picked model ("-D", "-W<parent>", "korvala://<id>"); empty when no pick
    // is waiting. The timer fires once.
    std::vector<std::string> pickTimerFired(std::int64_t parent);
    bool pickTimerRunning() const { return timerRunning_; }
    const std::string& pickedModel() const { return picked_; }

    // emailField: the text of the page element "EmailField" when the page has one.
    static PageCompleteActions pageComplete(std::string_view address,
                                            const std::optional<std::string>& emailField,
                                            const PageState& state);

    // The model identifier of a dashboard comment-page address, or nullopt
    // when address is not one; empty when it is one without a decimal id.
    std::optional<std::string> pickedModelOf(std::string_view address) const;

private:
    std::string origin_;
    std::vector<std::string> identityProviderSignIns_;
    std::string picked_;
    bool timerRunning_ = false;
};

}  // namespace korvala::app
