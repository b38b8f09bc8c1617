/*
 * Hosts either the dashboard browser or a model control, switched by messages that are posted to
 * the event loop. The first paint posts either the model's open or the browser's navigation; each
 * completed page goes through BrowserNavigation, whose actions can hide the browser, record the
 * account and post the open. openModel builds a new host and control with four viewports, replaces
 * the previous pair and joins co-viewing, and control_, host_ and viewports_ always change
 * together. Control notifications are moved to the GUI thread and answered through the frame's
 * notify callback, whose effects the view applies.
 */
#include "app/model_view.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <QPainter>
#include <QResizeEvent>
#include <QUrl>

#include "app/browser_events.h"
#include "app/browser_navigation.h"
#include "app/control_host.h"
#include "app/session_ui.h"
#include "app/simple_browser.h"
#include "control/hv_viewport.h"
#include "control/mouse_button_logic.h"
#include "control/nimbrel_ctl.h"

namespace korvala::app {

namespace {

// The length is passed explicitly, so a string_view that is not null-terminated converts
// correctly.
QString qstr(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Each entry of mouseBindings sets its input to either its turntable action or its orbit action,
// depending on the table being filled.
void bindInputs(Nimbrel::CHV_MouseButtonLogic& logic, bool turntable) {
    for (const MouseBinding& b : mouseBindings())
        logic.set(b.input, turntable ? b.turntableAction : b.orbitAction);
}

// Function-local statics: each table is made once per process on first use and shared by every
// control, so binding it again changes it for all of them.
const std::shared_ptr<Nimbrel::CHV_MouseButtonLogic>& sharedOrbitLogic() {
    static const std::shared_ptr<Nimbrel::CHV_MouseButtonLogic> logic =
        Nimbrel::makeOrbitMouseButtonLogic();
    return logic;
}

const std::shared_ptr<Nimbrel::CHV_MouseButtonLogic>& sharedTurntableLogic() {
    static const std::shared_ptr<Nimbrel::CHV_MouseButtonLogic> logic =
        Nimbrel::makeTurntableMouseButtonLogic();
    return logic;
}

}  // namespace

Nimbrel::CHV_MouseButtonLogic& CZENTAROView::orbitLogic() {
    return *sharedOrbitLogic();
}

Nimbrel::CHV_MouseButtonLogic& CZENTAROView::turntableLogic() {
    return *sharedTurntableLogic();
}

// The choice is recorded even without a control, but openModel resets it to Orbit for each new
// control.
void CZENTAROView::setMouseLogic(MouseLogic logic) {
    mouseLogic_ = logic;
    if (control_)
        control_->installMouseButtonLogic(logic == MouseLogic::Turntable ? sharedTurntableLogic()
                                                                         : sharedOrbitLogic());
}

CZENTAROView::CZENTAROView(const StartupState& state, Settings& settings, ProcessLauncher& launcher,
                           QWidget* parent)
    : QWidget(parent), state_(state), settings_(settings), launcher_(launcher) {
    setObjectName(QStringLiteral("modelView"));
    setAutoFillBackground(true);
    setMinimumSize(320, 240);
}

// leaveSession returns at once without a control, so it must run before control_ is reset.
CZENTAROView::~CZENTAROView() {
    leaveSession();
    control_.reset();
    delete host_;
}

// handle runs from the event loop after the caller returns; a view destroyed first drops the call,
// since it is the context object.
void CZENTAROView::post(int message) {
    QMetaObject::invokeMethod(
        this, [this, message] { handle(message); }, Qt::QueuedConnection);
}

// Unknown message numbers are ignored.
void CZENTAROView::handle(int message) {
    switch (message) {
        case kNavigateBrowser:
            navigateBrowser();
            break;
        case kReloadDashboard:
            reloadDashboard();
            break;
        case kOpenModel:
            openModel();
            break;
        default:
            break;
    }
}

// Builds the browser only once; later calls return at once.
void CZENTAROView::ensureBrowser() {
    if (browser_)
        return;
    const std::string origin = serviceOrigin(state_.host, state_.port);
    SimpleBrowser::Events events;
    // Until events_ exists, which is only after the browser is built, every navigation is refused.
    events.beforeNavigate = [this](const QString& address) {
        return events_ && events_->beforeNavigate(address);
    };
    events.pageComplete = [this](const QString& address, const std::optional<QString>& email) {
        pageComplete(address, email);
    };
    SimpleBrowser::followServiceSession(browserProfile, state_.host, state_.port);
    browser_ = new SimpleBrowser(std::move(events), browserProfile, this);
    BrowserEvents::Hooks hooks;
    hooks.hideBrowser = [this] {
        browser_->hide();
        if (changed)
            changed();
    };
    hooks.focusBrowser = [this] { browser_->setFocus(); };
    hooks.deleteCookies = [this] { browser_->deleteAllCookies(); };
    // The new process is told this window's process as its parent.
    events_ = std::make_unique<BrowserEvents>(origin, settings_, launcher_, std::move(hooks));
    browser_->setGeometry(rect());
}

bool CZENTAROView::dashboardVisible() const {
    return browser_ && !browser_->isHidden();
}

// A missing tutorial setting counts as not shown; when startPage marks the tutorial shown, "Yes"
// is stored before navigating, so later starts see it as shown.
void CZENTAROView::navigateBrowser() {
    const bool tutorialShown =
        settings_.value(keys::kWelcomeTutorialShown).value_or(QString()) == QStringLiteral("Yes");
    const StartPage page =
        startPage(state_.host, state_.port, tutorialShown, state_.offline, !state_.modelId.empty());
    if (page.marksTutorialShown)
        settings_.setValue(keys::kWelcomeTutorialShown, QStringLiteral("Yes"));
    ensureBrowser();
    browser_->setGeometry(rect());
    browser_->show();
    browser_->raise();
    browser_->setUrl(QUrl(qstr(page.address)));
    if (changed)
        changed();
}

// Does nothing without a browser or when the current address is not the dashboard page.
void CZENTAROView::reloadDashboard() {
    if (browser_ &&
        browser_->url().toString().contains(QStringLiteral("KorvalaServices/Dashboard.aspx")))
        browser_->reload();
}

// The actions are applied in this order: go to a blank page, post the open (it runs after this
// handler), hide the browser, then take the account e-mail.
void CZENTAROView::pageComplete(const QString& address, const std::optional<QString>& emailField) {
    PageState page;
    page.modelPending = !state_.modelId.empty();
    page.modelKnown = state_.modelKnown;
    page.filePending = !state_.sourceFile.empty();
    std::optional<std::string> email;
    if (emailField)
        email = emailField->toStdString();
    const PageCompleteActions a =
        BrowserNavigation::pageComplete(address.toStdString(), email, page);
    if (a.navigateToBlank && browser_)
        browser_->setUrl(QUrl(QStringLiteral("about:blank")));
    if (a.openModel)
        post(kOpenModel);
    if (a.hideBrowser && browser_) {
        browser_->hide();
        if (changed)
            changed();
    }
    if (a.accountEmail) {
        accountEmail_ = *a.accountEmail;
        // The others know this participant by the account from now on.
        if (Nimbrel::CoViewingViewport* first = control_ ? firstCoViewing(viewports_) : nullptr)
            first->setUserName(accountEmail_);
        if (accountFound)
            accountFound(qstr(a.accountPaneText), qstr(accountEmail_), a.uploadPendingFile);
    }
}

// Returns false and changes nothing when no model is asked for or no OpenGL context can be had;
// returns true once the new control has replaced the previous one.
bool CZENTAROView::openModel() {
    const std::string& id = state_.modelId;
    if (id.empty())
        return false;

    // 1. The title and the co-viewing session of the model.
    std::string guid(kDefaultSessionGuid);
    std::string friendlyName;
    if (id != kLocalModelId && modelLookup) {
        if (const auto info = modelLookup(id)) {
            friendlyName = info->friendlyName;
            guid = "{" + info->modelGuid + "}";
        }
    }

    // 2. A new control in a window of its own. Without an OpenGL context the
    // renderer cannot start: the open stops and the previous control stays.
    auto* host = new CControlHost(this);
    // The rejected host is deleted here; rendererFailed_ turns the next paint into the failure
    // notice while the previous host and control stay in place.
    if (!host->contextReady()) {
        delete host;
        rendererFailed_ = true;
        update();
        return false;
    }
    rendererFailed_ = false;
    host->setGeometry(rect());
    auto control = std::make_unique<Nimbrel::CNimbrelCtl>(*host);
    // The control does not know offline operation yet: it reads no service
    // during a local open, so nothing is lost until it does.
    host->show();
    host->raise();
    // A failed creation leaves the control's own notice in its window.
    control->onCreate();

    // 3. Both tables bound; the control starts on the orbit table.
    bindInputs(orbitLogic(), false);
    bindInputs(turntableLogic(), true);
    mouseLogic_ = MouseLogic::Orbit;
    control->installMouseButtonLogic(sharedOrbitLogic());
    // Co-viewing raises its events on its receiving worker; they are
    // handled on this thread, in order.
    QPointer<CZENTAROView> self(this);
    // The event is copied out of the notification at once; self turns null when the view is gone,
    // so late notifications are dropped, and those from other threads are queued on qApp so they
    // run on the GUI thread in their order.
    control->setNotificationSink([self](const Nimbrel::ControlNotification& n) {
        const NotificationEvent event{int(n.code), n.text, double(n.a), double(n.b), double(n.c)};
        if (QThread::currentThread() == qApp->thread()) {
            if (self)
                self->onControlNotification(event);
            return;
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, event] {
                if (self)
                    self->onControlNotification(event);
            },
            Qt::QueuedConnection);
    });

    // 4. Four viewports over the whole client area, the first one shown.
    int width = 0, height = 0;
    host->clientSize(width, height);
    std::vector<Nimbrel::CViewport*> viewports;
    for (int i = 0; i < 4; ++i) {
        Nimbrel::CViewport* v = nullptr;
        if (control->createViewport(0, 0, width, height, &v) == korvala::platform::S_OK && v)
            viewports.push_back(v);
    }
    for (std::size_t i = 1; i < viewports.size(); ++i)
        viewports[i]->visible = 0;
    if (!viewports.empty())
        control->makeCurrent(*viewports.front());

    // 5. The model; it loads at the control's next paint. Its tree names it
    // as the user knows it, not by its number.
    if (!friendlyName.empty())
        control->setModelDisplayName(friendlyName);
    else if (id == kLocalModelId && !state_.localFile.empty())
        control->setModelDisplayName(Nimbrel::modelDisplayName(state_.localFile));
    // The identifier is set only after the display name.
    control->put_ModelID(id);
    // The previous control leaves its session and goes now, before its
    // window.
    if (browser_)
        browser_->hide();
    if (control_ && controlGoing)
        controlGoing();
    leaveSession();
    control_.reset();
    delete host_;
    host_ = host;
    control_ = std::move(control);
    viewports_ = std::move(viewports);
    // The callbacks go through control_ and the frame's hooks at call time, so they follow later
    // replacements.
    host_->resized = [this] {
        if (control_)
            control_->onSize();
    };
    host_->presented = [this] {
        if (framePresented)
            framePresented();
    };
    sessionGuid_ = guid;

    // 6. Co-viewing on every viewport; the first one idles in the model's
    // session (mode 4), or has no connection (3) offline.
    if (!coViewingMessages_)
        coViewingMessages_ = std::make_unique<CoViewingMessageBox>(window());
    if (!sessionReporter_)
        sessionReporter_ = std::make_unique<ServiceSessionReporter>();
    CoViewingSetup setup;
    setup.sessionGuid = sessionGuid_;
    setup.userName = accountEmail_;
    setup.offline = state_.offline;
    setup.messages = coViewingMessages_.get();
    setup.reporter = sessionReporter_.get();
    if (!state_.offline)
        loadSessionServerSettings();
    attachCoViewing(*control_, viewports_, setup);

    title_ = qstr(windowTitleText(id, friendlyName));
    // The title goes to the top-level window only when the view is not itself the top-level
    // window.
    if (QWidget* top = window(); top && top != this)
        top->setWindowTitle(title_);
    host_->invalidate();
    // The view's keys work from the start, without a click into the model.
    host_->setFocus();
    if (changed)
        changed();
    return true;
}

// An exception from the mode request is swallowed so that the destructor and openModel can go on
// with the replacement.
void CZENTAROView::leaveSession() {
    if (!control_)
        return;
    // The other participants hear this one leave.
    if (Nimbrel::CoViewingViewport* first = firstCoViewing(viewports_)) {
        try {
            first->requestMode(Nimbrel::kModeNoConnection, {});
        } catch (...) {
        }
    }
}

// Without a notify callback every notification is ignored; each effect the frame returns is
// applied in turn.
void CZENTAROView::onControlNotification(const NotificationEvent& event) {
    if (!notify)
        return;
    const NotificationEffect effect = notify(event);
    if (effect.contextMenu)
        showComponentMenu(effect.menuX, effect.menuY);
    if (effect.mouseLogic)
        setMouseLogic(*effect.mouseLogic);
    if (effect.oneViewport)
        layoutViewports(1);
}

void CZENTAROView::showComponentMenu(int x, int y) {
    // No menu is shown without a host or while KORVALA_SMOKE_REPORT is set to a non-empty value;
    // exec blocks until the user chooses, and the chosen action's data is the command number.
    if (!host_ || !qEnvironmentVariableIsEmpty("KORVALA_SMOKE_REPORT"))
        return;
    QMenu menu(this);
    for (const ContextMenuItem& item : componentMenu())
        menu.addAction(qstr(item.text))->setData(item.id);
    if (const QAction* chosen = menu.exec(QPoint(x, y)); chosen && runCommand)
        runCommand(chosen->data().toInt());
}

// Does nothing until a control exists; viewports without a visible rectangle are hidden.
void CZENTAROView::layoutViewports(int count) {
    if (!host_ || !control_)
        return;
    int width = 0, height = 0;
    host_->clientSize(width, height);
    const auto rects = viewportLayout(count, width, height);
    Nimbrel::CViewport* first = nullptr;
    // The viewports are found by name: the list's order is not the layout's.
    for (Nimbrel::CViewport* v : viewports_) {
        const auto r = std::find_if(rects.begin(), rects.end(), [&](const ViewportRect& candidate) {
            return candidate.name == v->name;
        });
        const bool visible = r != rects.end() && r->visible;
        const auto handle = control_->viewportInterface(*v);
        handle->setShown(visible ? 1 : 0);
        v->visible = visible ? 1 : 0;
        // The rectangle is turned into position and size: left 0, right 400, top 0, bottom 300
        // gives 400 by 300 at the origin.
        if (visible)
            handle->setRectangle(r->left, r->top, r->right - r->left, r->bottom - r->top);
        if (v->name == "View1")
            first = v;
    }
    // Without a viewport named "View1" the current viewport stays as it was.
    if (first)
        control_->makeCurrent(*first);
    host_->invalidate();
}

// Both children always cover the whole view.
void CZENTAROView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (browser_)
        browser_->setGeometry(rect());
    if (host_)
        host_->setGeometry(rect());
}

void CZENTAROView::paintEvent(QPaintEvent*) {
    // The first paint only posts the message, so the open or the navigation runs after painting,
    // not inside it.
    if (firstPaint_) {
        firstPaint_ = false;
        // A model converted on this machine needs no account: it opens at
        // once, also offline, where no sign-in page could ever complete.
        if (state_.modelId == kLocalModelId && state_.modelKnown)
            post(kOpenModel);
        else
            post(kNavigateBrowser);
    }
    QPainter painter(this);
    painter.setPen(QColor(100, 100, 100));
    QFont font(QStringLiteral("Verdana"));
    font.setPointSize(24);
    painter.setFont(font);
    if (!rendererFailed_) {
        // Without a renderer failure the loading text is drawn, just above and left of the centre;
        // the children cover it once they are shown.
        painter.drawText(rect().center() - QPoint(50, 30), QString::fromLatin1(kLoadingText));
        return;
    }
    const QFontMetrics big(font);
    // Lines are stacked downward from the top edge: the heading's baseline is its ascent below y =
    // 10, and each smaller line goes one line height lower.
    int y = 10 + big.ascent();
    painter.drawText(10, y, QStringLiteral("System Notification:"));
    y += big.height();
    font.setPointSize(18);
    painter.setFont(font);
    const QFontMetrics small(font);
    for (const char* line :
         {"Starting renderer for Korvala failed. Application registry may be corrupted.",
          "Please select another renderer from About Box or from Zentaro Preferences.",
          "If problem persists, please re-install Zentaro."}) {
        y += small.height();
        painter.drawText(10, y, QString::fromLatin1(line));
    }
}

}  // namespace korvala::app
