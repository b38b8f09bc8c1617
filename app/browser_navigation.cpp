/*
 * Turns addresses seen by the embedded browser into decisions. Substring tests on fixed fragments
 * spot post-backs, sign-out and external sign-in, while pickedModelOf recognises the service's
 * comment page and extracts its id. A pick is held in picked_ with timerRunning_ set. It lasts
 * until pickTimerFired turns it into relaunch arguments, or until a post-back drops it.
 * pageComplete keeps no state and weighs the loaded page against the caller's PageState. The free
 * functions build the service origin and the start page, and test for the session cookie.
 */
#include "app/browser_navigation.h"

#include <algorithm>
#include <cctype>

#include "app/command_line.h"
#include "cloud/protocol/service_protocol.h"

namespace korvala::app {

namespace {

constexpr std::string_view kPostBack = "javascript:__doPostBack";
constexpr std::string_view kSignOut = "javascript:__doPostBack('LinkButton1','')";
constexpr std::string_view kOpenIdEmail = "openid.ax.required=email";
constexpr std::string_view kPassiveSts = "/PassiveSTS.aspx";
constexpr std::string_view kCommentsPage = "/KorvalaServices/CommentsOfModel.aspx";
constexpr std::string_view kLoginPage = "KorvalaServices/Login.aspx";

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Lengths must match first, so std::equal compares ranges of equal size; the cast to unsigned char
// keeps tolower defined for bytes above 127.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Cut to at most max bytes without splitting a UTF-8 sequence.
std::string truncatedUtf8(std::string text, std::size_t max) {
    if (text.size() <= max)
        return text;
    std::size_t end = max;
    // Steps back over continuation bytes (10xxxxxx) until the cut lands on a lead or ASCII byte,
    // which is dropped with the rest. For example, max 3 on "ab\xC3\xA9" starts at 0xA9, steps
    // back to 2 and keeps "ab".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

}  // namespace

std::string serviceOrigin(std::string_view host, int port) {
    if (port == 443)
        return "https://" + std::string(host);
    return "http://" + std::string(host) + ":" + std::to_string(port);
}

bool isServiceSessionCookie(std::string_view name, std::string_view domain, std::string_view path,
                            std::string_view serviceHost) {
    // An empty serviceHost is refused first, since an empty domain would otherwise compare equal
    // to it.
    return name == cloud::kSessionCookieName && !serviceHost.empty() &&
           equalsIgnoringCase(domain, serviceHost) && path == "/";
}

StartPage startPage(std::string_view host, int port, bool tutorialShown, bool offline,
                    bool modelPending) {
    StartPage page;
    const bool dashboard = tutorialShown || offline;
    std::string origin = serviceOrigin(host, port);
    // Before the tutorial has been shown, a port-443 origin is rewritten to plain http.
    if (!dashboard && port == 443)
        origin = "http://" + std::string(host);
    page.marksTutorialShown = !dashboard;
    if (modelPending)
        page.address = origin + "/KorvalaServices/Login.aspx";
    else
        page.address =
            origin + (dashboard ? "/KorvalaServices/Dashboard.aspx" : "/WelcomeTutorial.aspx");
    return page;
}

BrowserNavigation::BrowserNavigation(std::string origin,
                                     std::vector<std::string> identityProviderSignIns)
    : origin_(std::move(origin)), identityProviderSignIns_(std::move(identityProviderSignIns)) {}

std::optional<std::string> BrowserNavigation::pickedModelOf(std::string_view address) const {
    // The page must be the service's own: a link elsewhere that merely
    // mentions the path does not open anything.
    const std::string prefix = origin_ + std::string(kCommentsPage);
    // The origin is compared ignoring case but the page path exactly, so
    // ".../KorvalaServices/commentsofmodel.aspx" is not a comment page.
    if (address.size() < prefix.size() ||
        !equalsIgnoringCase(address.substr(0, origin_.size()), origin_) ||
        address.substr(origin_.size(), kCommentsPage.size()) != kCommentsPage)
        return std::nullopt;
    std::string_view rest = address.substr(prefix.size());
    // Right after the path, only '?', '#' or the end of the address is accepted. The end or a
    // fragment gives a comment page with an empty id; anything else, such as "/x", means another
    // page and gives nullopt.
    if (rest.empty() || rest.front() != '?')
        return rest.empty() || rest.front() == '#' ? std::optional<std::string>(std::string())
                                                   : std::nullopt;
    rest.remove_prefix(1);
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos)
        rest = rest.substr(0, hash);
    // The parameter named id, not the first "id=" anywhere ("modelid=", "guid=").
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && equalsIgnoringCase(pair.substr(0, eq), "id")) {
            const std::string_view value = pair.substr(eq + 1);
            // A present id with non-digits, such as "id=4a" or an empty "id=", gives an empty
            // result rather than falling through to later pairs.
            return isDecimalIdentifier(value) ? std::string(value) : std::string();
        }
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    // With no id parameter at all, the address is still a comment page, just one without an id.
    return std::string();
}

NavigationDecision BrowserNavigation::beforeNavigate(std::string_view address) {
    NavigationDecision decision;
    // The sign-out link itself contains this post-back prefix, so signing out also stops the pick
    // timer.
    if (contains(address, kPostBack)) {
        decision.stopPickTimer = true;
        timerRunning_ = false;
    }
    if (contains(address, kSignOut))
        decision.deleteCookies = true;
    else if (contains(address, kOpenIdEmail) || contains(address, kPassiveSts))
        decision.identityProvider = std::string(address);

    if (auto picked = pickedModelOf(address)) {
        // Every comment-page navigation is cancelled, whether or not it carries a pick. A new pick
        // replaces picked_ and restarts the timer.
        decision.cancel = true;
        // A malformed identifier is not passed on to a new process.
        if (!picked->empty()) {
            picked_ = *picked;
            timerRunning_ = true;
            decision.startPickTimer = true;
        }
    } else if (address == "about:blank" ||
               std::find(identityProviderSignIns_.begin(), identityProviderSignIns_.end(),
                         address) != identityProviderSignIns_.end()) {
        // Only addresses that are not comment pages get here: about:blank, or an exact match of a
        // configured external sign-in address.
        decision.hideBrowser = true;
    }
    return decision;
}

std::vector<std::string> BrowserNavigation::pickTimerFired(std::int64_t parent) {
    // If a post-back cleared timerRunning_, or the pick was already used, nothing is returned.
    if (!timerRunning_ || picked_.empty())
        return {};
    timerRunning_ = false;
    std::vector<std::string> args = relaunchArguments(parent, picked_);
    // Clearing picked_ makes a pick launch at most once.
    picked_.clear();
    return args;
}

PageCompleteActions BrowserNavigation::pageComplete(std::string_view address,
                                                    const std::optional<std::string>& emailField,
                                                    const PageState& state) {
    PageCompleteActions actions;
    // The pending model opens once the sign-in page has loaded; the browser is hidden only when
    // the model is already known.
    if (contains(address, kLoginPage) && state.modelPending) {
        actions.navigateToBlank = true;
        actions.openModel = true;
        if (state.modelKnown)
            actions.hideBrowser = true;
    }
    if (emailField) {
        // The pane text is built from the truncated address, so 600 bytes in gives at most 511
        // out.
        actions.accountEmail = truncatedUtf8(*emailField, kMaxEmailLength);
        actions.accountPaneText = "Account: " + *actions.accountEmail;
        if (state.filePending && !state.modelKnown) {
            actions.hideBrowser = true;
            actions.uploadPendingFile = true;
        }
    }
    return actions;
}

}  // namespace korvala::app
