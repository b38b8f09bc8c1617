/*
 * Connects the co-viewing layer to Qt. Free functions load the session server address once per
 * process, post service reports, and attach co-viewing to a new control, putting its first
 * viewport into idle or no-connection mode. Each dialog widget wraps a toolkit-free record. A
 * button, timer or notification calls into the record, then render copies the record's fields onto
 * the widgets, shows its pending messages and closes or hides the window when the record says so.
 * SessionUi implements the session-command host over the view. It owns the join dialog for the
 * frame's lifetime and points hostDialog_ at the host dialog only while that dialog runs modally.
 */
#include "app/session_ui.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QTimer>

#include "app/model_view.h"
#include "cloud/service_client.h"
#include "control/hv_viewport.h"
#include "control/nimbrel_ctl.h"
#include "coviewing/session_server_settings.h"
#include "platform/com/hresult_exception.h"
#include "platform/guid.h"
#include "platform/log.h"

namespace korvala::app {

namespace {

QString qstr(const std::string& text) {
    // The size is passed explicitly, so the conversion takes all the string's bytes, embedded
    // nulls included.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void messageBox(QWidget* parent, const std::string& text, const std::string& caption) {
    QMessageBox box(QMessageBox::NoIcon, qstr(caption), qstr(text), QMessageBox::Ok, parent);
    box.exec();
}

// Shows a record's pending messages, oldest first, and forgets them.
void showPending(QWidget* parent, std::vector<Nimbrel::DialogMessage>& messages) {
    // Messages are moved out and the record's vector cleared before any box runs, because exec
    // spins an event loop in which another render may add messages; those land in the emptied
    // vector and are shown by that render, not twice.
    const std::vector<Nimbrel::DialogMessage> pending = std::move(messages);
    messages.clear();
    for (const Nimbrel::DialogMessage& m : pending)
        messageBox(parent, m.text, m.caption);
}

Nimbrel::ControlNotification toControl(const NotificationEvent& event) {
    Nimbrel::ControlNotification n;
    n.code = event.code;
    n.text = event.text;
    // Each coordinate is carried twice: converted by notificationInt into a, b and c, and
    // unchanged in x, y and z.
    n.a = notificationInt(event.x);
    n.b = notificationInt(event.y);
    n.c = notificationInt(event.z);
    n.x = event.x;
    n.y = event.y;
    n.z = event.z;
    return n;
}

}  // namespace

// --- services -------------------------------------------------------------------

void CoViewingMessageBox::showMessage(const std::string& text, const std::string& caption) {
    // A QPointer becomes null if the widget is destroyed before a queued box comes up, so the box
    // then has no parent instead of a dangling one.
    QPointer<QWidget> parent(parent_);
    // On the user-interface thread the box is modal, and the call returns only after the user
    // presses OK.
    if (QThread::currentThread() == qApp->thread()) {
        messageBox(parent, text, caption);
        return;
    }
    // A worker must not wait for the user: the box comes up later.
    QMetaObject::invokeMethod(
        qApp, [parent, text, caption] { messageBox(parent, text, caption); }, Qt::QueuedConnection);
}

void ServiceSessionReporter::post(const std::string& path, const std::string& body) {
    cloud::ServiceCallStatus status;
    cloud::invokeService(cloud::processConnection(nullptr), path, body, &status);
    // A failure with no HTTP status means no response arrived at all; it is raised as a connection
    // error, distinct from a failure the server answered.
    if (status.failed && status.httpStatus == 0)
        throw Nimbrel::ServiceConnectionError(status.error);
    if (status.failed)
        throw std::runtime_error(status.error);
}

bool loadSessionServerSettings() {
    // Only a success is remembered; after a failure every later call asks the service again.
    static bool loaded = false;
    if (loaded)
        return true;
    // A service that cannot be reached only means no co-viewing: the model
    // opens all the same, without a message.
    cloud::ServiceRecords records = cloud::service::getSettings(cloud::processConnection(nullptr));
    if (records.empty())
        return false;
    // Only the first record's address and port are used, and loaded becomes whatever
    // setFromServiceValues answers.
    loaded = Nimbrel::SessionServerSettings::instance().setFromServiceValues(
        cloud::recordValue(records[0], "ConnectionServerAddress"),
        cloud::recordValue(records[0], "ConnectionServerPort"));
    return loaded;
}

Nimbrel::CoViewingViewport* firstCoViewing(const std::vector<Nimbrel::CViewport*>& viewports) {
    // Co-viewing is carried only by the first viewport, so an empty list or a null first entry
    // means none.
    if (viewports.empty() || !viewports.front())
        return nullptr;
    return dynamic_cast<Nimbrel::CoViewingViewport*>(viewports.front()->coViewing.get());
}

int attachCoViewing(Nimbrel::CNimbrelCtl& control,
                    const std::vector<Nimbrel::CViewport*>& viewports,
                    const CoViewingSetup& setup) {
    // A GUID that does not parse leaves the session identifier unset instead of failing the
    // attach.
    const auto session = platform::Guid::parse(setup.sessionGuid);
    const auto first = Nimbrel::CoViewingViewport::attach(control, viewports);
    // attach answers null when co-viewing could not be set up; the caller then sees mode 3 (no
    // connection).
    if (!first)
        return Nimbrel::kModeNoConnection;
    if (session)
        first->setSessionIdentifier(*session);
    first->setUserName(setup.userName);
    first->setOffline(setup.offline);
    first->setMessageBox(setup.messages);
    first->setSessionReporter(setup.reporter);
    // The server counts as known only with a non-empty host and a positive port, for example after
    // loadSessionServerSettings succeeded.
    const bool serverKnown = !Nimbrel::SessionServerSettings::instance().host().empty() &&
                             Nimbrel::SessionServerSettings::instance().port() > 0;
    if (setup.offline || !serverKnown) {
        first->requestMode(Nimbrel::kModeNoConnection, {});
    } else {
        // A server that cannot be reached is only traced, not reported to the user; the mode
        // returned below shows where the viewport ended up.
        try {
            first->requestMode(Nimbrel::kModeIdle, {});
        } catch (const std::exception& e) {
            platform::trace(std::string("|Nimbrel: session server not reached: ") + e.what());
        } catch (...) {
            platform::trace("|Nimbrel: session server not reached");
        }
    }
    return first->connectionMode();
}

// --- host dialog ----------------------------------------------------------------

HostSessionDialogWidget::HostSessionDialogWidget(Nimbrel::ModeRequest request, int modeAtOpen,
                                                 QWidget* parent, const QString& session)
    : QDialog(parent), record_(std::move(request), modeAtOpen) {
    setObjectName(QStringLiteral("hostSessionDialog"));
    setWindowTitle(QStringLiteral("Hosting Co-Viewing Session"));
    auto* layout = new QVBoxLayout(this);
    session_ = new QLabel(QStringLiteral("Session: ") + session, this);
    session_->setWordWrap(true);
    session_->setVisible(!session.isEmpty());
    layout->addWidget(session_);

    auto* statusGroup = new QGroupBox(QStringLiteral("Connection Status"), this);
    auto* statusLayout = new QVBoxLayout(statusGroup);
    status_ = new QLabel(statusGroup);
    status_->setWordWrap(true);
    progress_ = new QProgressBar(statusGroup);
    // A range of 0 to 0 gives a busy indicator with no percentage.
    progress_->setRange(0, 0);  // marquee
    progress_->setTextVisible(false);
    statusLayout->addWidget(status_);
    statusLayout->addWidget(progress_);
    layout->addWidget(statusGroup);

    clientsGroup_ = new QGroupBox(QStringLiteral("Connected Clients"), this);
    auto* clientsLayout = new QVBoxLayout(clientsGroup_);
    clients_ = new QListWidget(clientsGroup_);
    clients_->setIconSize(QSize(32, 32));
    clientsLayout->addWidget(clients_);
    layout->addWidget(clientsGroup_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    start_ = new QPushButton(QStringLiteral("Start Session"), this);
    cancel_ = new QPushButton(this);
    buttons->addWidget(start_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    // SetFixedSize makes the dialog follow its contents as the client list and progress bar are
    // shown or hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connectedTimer_ = new QTimer(this);
    connectedTimer_->setSingleShot(true);
    connectedTimer_->setInterval(int(Nimbrel::HostSessionDialog::kTimerConnectedMs));
    // Each handler updates the record first and then renders, so the widgets always show the
    // record's latest state.
    connect(connectedTimer_, &QTimer::timeout, this, [this] {
        record_.onConnectedTimer();
        render();
    });
    connect(start_, &QPushButton::clicked, this, [this] {
        record_.onStart();
        render();
    });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        record_.onCancel();
        render();
    });
}

int HostSessionDialogWidget::run() {
    record_.open();
    render();
    // Opening may already close the record; render has then called accept or reject, so result()
    // is returned without entering the modal loop.
    if (record_.closed)
        return result();
    return exec();
}

void HostSessionDialogWidget::reject() {
    // Closing the window is the Cancel button.
    if (closing_ || record_.closed)
        return QDialog::reject();
    record_.onCancel();
    render();
}

void HostSessionDialogWidget::showMessages() {
    showPending(this, record_.messages);
}

void HostSessionDialogWidget::render() {
    status_->setText(qstr(record_.status));
    cancel_->setText(qstr(record_.cancelText));
    start_->setEnabled(record_.startEnabled);
    progress_->setVisible(record_.progressShown);
    clientsGroup_->setVisible(record_.clientsShown);
    // The list is rebuilt only when the number of clients changes, for example from 2 to 3; while
    // the count stays the same, the entries are kept as they are.
    if (clients_->count() != int(record_.clients.size())) {
        clients_->clear();
        const QIcon icon = style()->standardIcon(QStyle::SP_ComputerIcon);
        for (const std::string& c : record_.clients)
            clients_->addItem(new QListWidgetItem(icon, qstr(c)));
    }
    // A running timer is not restarted, so repeated renders do not postpone the connected timeout.
    if (record_.timerRunning && !connectedTimer_->isActive())
        connectedTimer_->start();
    else if (!record_.timerRunning)
        connectedTimer_->stop();
    showMessages();
    // closing_ is set before closing, so later renders and reject do not close the dialog a second
    // time.
    if (record_.closed && !closing_) {
        closing_ = true;
        if (record_.accepted)
            accept();
        else
            QDialog::reject();
    }
}

// --- join dialog ----------------------------------------------------------------

JoinSessionDialogWidget::JoinSessionDialogWidget(Nimbrel::ModeRequest request,
                                                 std::function<void()> sectionOff, QWidget* parent)
    : QDialog(parent), record_(std::move(request), std::move(sectionOff)) {
    setObjectName(QStringLiteral("joinSessionDialog"));
    auto* layout = new QVBoxLayout(this);
    prompt_ = new QLabel(this);
    prompt_->setWordWrap(true);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->hide();
    layout->addWidget(prompt_);
    layout->addWidget(progress_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    first_ = new QPushButton(this);
    second_ = new QPushButton(this);
    buttons->addWidget(first_);
    buttons->addWidget(second_);
    layout->addLayout(buttons);
    closeTimer_ = new QTimer(this);
    closeTimer_->setSingleShot(true);
    connect(closeTimer_, &QTimer::timeout, this, [this] {
        // Cleared before the record acts, so the next render starts any new close time afresh.
        timerFor_ = 0;
        record_.onCloseTimer();
        render();
    });
    connect(first_, &QPushButton::clicked, this, [this] {
        // Joining shows the host's one view.
        if (record_.open && record_.kind == Nimbrel::JoinSessionDialog::kInvite && beforeJoin)
            beforeJoin();
        record_.onFirstButton();
        render();
    });
    connect(second_, &QPushButton::clicked, this, [this] {
        record_.onSecondButton();
        render();
    });
}

void JoinSessionDialogWidget::reject() {
    // Escape or the window's close box answer like the second button, or
    // like OK where there is only one.
    if (record_.open && record_.secondShown)
        record_.onSecondButton();
    else if (record_.open)
        record_.onCloseTimer();
    render();
}

void JoinSessionDialogWidget::showMessages() {
    showPending(this, record_.messages);
}

void JoinSessionDialogWidget::render() {
    setWindowTitle(qstr(record_.caption));
    prompt_->setText(qstr(record_.prompt));
    first_->setText(qstr(record_.firstText));
    second_->setText(qstr(record_.secondText));
    first_->setVisible(record_.firstShown);
    second_->setVisible(record_.secondShown);
    progress_->setVisible(record_.progressShown);
    // A new close time (kind 2, or the closing display) restarts the timer.
    if (record_.closeAfterMs == 0) {
        closeTimer_->stop();
        timerFor_ = 0;
    } else if (timerFor_ != record_.closeAfterMs || !closeTimer_->isActive()) {
        timerFor_ = record_.closeAfterMs;
        closeTimer_->start(int(record_.closeAfterMs));
    }
    showMessages();
    // The dialog is not modal: it is shown or hidden to follow record_.open, and raised on every
    // render while open.
    if (record_.open && !isVisible())
        show();
    else if (!record_.open && isVisible())
        hide();
    if (record_.open)
        raise();
}

// --- the frame's session commands -----------------------------------------------

SessionUi::SessionUi(CZENTAROView& view, QWidget* parent) : view_(view), parent_(parent) {
    // label_ is read when the request is made, so join requests carry the label of the most recent
    // showHostDialog.
    auto request = [this](int mode) { requestMode(mode, label_); };
    // Created once, with the frame as Qt parent; the notifications feed it from then on.
    joinDialog_ = new JoinSessionDialogWidget(
        request,
        [this] {
            if (Nimbrel::CNimbrelCtl* control = view_.activeControl())
                control->disableSectionView();
        },
        parent);
    joinDialog_->beforeJoin = [this] { switchToOneViewport(); };
}

SessionUi::~SessionUi() = default;

int SessionUi::firstViewportMode() {
    if (!view_.activeControl())
        return Nimbrel::kModeNoConnection;
    Nimbrel::CoViewingViewport* first = firstCoViewing(view_.viewportList());
    return first ? first->connectionMode() : Nimbrel::kModeNoConnection;
}

void SessionUi::requestMode(int mode, const std::string& label) {
    Nimbrel::CoViewingViewport* first =
        view_.activeControl() ? firstCoViewing(view_.viewportList()) : nullptr;
    if (!first)
        throw std::runtime_error("no co-viewing viewport");
    first->requestMode(mode, label);
    // Runs after each mode this object requests, including those made from the host and join
    // dialogs.
    if (modeRequested)
        modeRequested();
}

bool SessionUi::askYesNo(const std::string& text, const std::string& caption) {
    return QMessageBox::question(parent_, qstr(caption), qstr(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void SessionUi::showMessage(const std::string& text, const std::string& caption) {
    messageBox(parent_, text, caption);
}

void SessionUi::switchToOneViewport() {
    view_.layoutViewports(1);
}

void SessionUi::closeMarkupLabel() {
    Nimbrel::CNimbrelCtl* control = view_.activeControl();
    if (!control || view_.viewportList().empty())
        return;
    control->viewportInterface(*view_.viewportList().front())->enableCommentTool(3, {});
}

void SessionUi::endMarkupPlacing() {
    if (Nimbrel::CNimbrelCtl* control = view_.activeControl())
        control->postMessage(Nimbrel::kMsgEndMarkupPlacing, nullptr);
}

void SessionUi::showHostDialog(int mode, const std::string& label) {
    label_ = label;
    // The dialog lives on this stack frame; hostDialog_ points at it only while run executes, so
    // onNotification never reaches a destroyed dialog.
    HostSessionDialogWidget dialog([this](int m) { requestMode(m, label_); }, mode, parent_,
                                   view_.titleText());
    hostDialog_ = &dialog;
    dialog.run();
    hostDialog_ = nullptr;
}

void SessionUi::useOrbitNavigation() {
    view_.setMouseLogic(MouseLogic::Orbit);
}

void SessionUi::location(std::string& first, std::string& second) {
    // No location service here: the label stays empty.
    first.clear();
    second.clear();
}

void SessionUi::onNotification(const NotificationEvent& event) {
    // Only events 8 to 18 concern the session dialogs; all others return here.
    if (event.code < 8 || event.code > 18)
        return;
    const Nimbrel::ControlNotification n = toControl(event);
    // The host dialog gets the notification only while it runs modally, while the join dialog gets
    // every notification and decides itself whether to show.
    if (hostDialog_) {
        hostDialog_->record().onNotification(n);
        hostDialog_->render();
    }
    joinDialog_->record().onNotification(n);
    joinDialog_->render();
}

}  // namespace korvala::app
