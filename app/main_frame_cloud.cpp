// The frame's part of the cloud client: cloud models are titled from the
// service, a file kept at start-up is uploaded once the account is known.

#include <QAction>
#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QTimer>

#include "app/cloud_ui.h"
#include "app/session_ui.h"
#include "app/main_frame.h"
#include "app/model_view.h"
#include "cloud/control_markup_host.h"
#include "cloud/markups.h"
#include "cloud/sender.h"
#include "cloud/upload_dialog.h"
#include "control/hv_viewport.h"
#include "control/nimbrel_ctl.h"
#include "platform/number_text.h"

namespace korvala::app {

namespace {

QtMessageBox& messageBoxes() {
    static QtMessageBox boxes;
    return boxes;
}

constexpr int kNotifyMarkupPlacing = 5;
constexpr int kNotifyMarkupPlacingEnded = 16;

}  // namespace

struct CMainFrame::CloudMarkups {
    CloudMarkups(Nimbrel::CNimbrelCtl& c, const cloud::ServiceConnection& connection)
        : control(c),
          host(c),
          tree(*c.treeView()),
          broadcast(c),
          markups(connection, host, tree, broadcast) {}

    Nimbrel::CNimbrelCtl& control;
    cloud::ControlMarkupHost host;
    cloud::ControlMarkupTree tree;
    // Co-viewers hear of new and opened markups through the viewport's state.
    cloud::ControlCoViewingBroadcast broadcast;
    cloud::Markups markups;
    // After markups: it leaves the control before them.
    std::unique_ptr<cloud::ControlMarkupCommands> commands;
};

CMainFrame::~CMainFrame() {
    // The control outlives the frame's members (the view is a child widget).
    releaseMarkups();
    // The view leaves its co-viewing session as it goes; nothing it reports
    // then reaches this half-destroyed frame.
    view_->notify = nullptr;
    view_->changed = nullptr;
    view_->controlGoing = nullptr;
    delete view_;
    view_ = nullptr;
}

cloud::Markups* CMainFrame::markups() const {
    return markups_ ? &markups_->markups : nullptr;
}

void CMainFrame::attachMarkups() {
    Nimbrel::CNimbrelCtl* control = view_->activeControl();
    if (!control || (markups_ && &markups_->control == control) || !control->treeView())
        return;
    releaseMarkups();
    markups_ = std::make_shared<CloudMarkups>(*control, cloud::processConnection(&messageBoxes()));
    cloud::ControlMarkupHost& host = markups_->host;
    const auto id = platform::parseInteger(startup_.modelId);
    // Markups belong to a model the service answered for (it has a GUID of
    // its own); the local parser's model and an unknown one have none.
    const bool cloudModel = id && *id > 1 && view_->sessionGuid() != kDefaultSessionGuid;
    host.setModelId(cloudModel ? *id : 0);
    host.setEmail(view_->accountEmail());
    host.setOffline(startup_.offline);
    host.placingEnded = [this] {
        onNotification(NotificationEvent{kNotifyMarkupPlacingEnded, {}, 0, 0, 0});
        updateCommandStates();
    };
    cloud::installCommentTool(*control, markups_->markups, host);
    cloud::installMarkupMessages(*control, markups_->markups, host);
    markups_->commands =
        std::make_unique<cloud::ControlMarkupCommands>(*control, markups_->markups, &host);
    if (host.isCloudModel()) {
        markups_->markups.updateAnnotationsInTree();
        if (!startup_.offline)
            publishPreviewOnceLoaded();
    }
}

void CMainFrame::publishPreviewOnceLoaded() {
    // The control loads at its next paints; the picture is taken of the
    // loaded model, once.
    auto* poll = new QTimer(this);
    std::weak_ptr<CloudMarkups> watched = markups_;
    connect(poll, &QTimer::timeout, this, [this, poll, watched] {
        const auto current = watched.lock();
        if (!current || current != markups_) {
            poll->deleteLater();
            return;
        }
        const long state = current->control.state();
        if (state != Nimbrel::kStateRunning && state != Nimbrel::kStateFailed)
            return;
        poll->deleteLater();
        if (state != Nimbrel::kStateRunning)
            return;
        const cloud::ServiceConnection connection = cloud::processConnection(&messageBoxes());
        cloud::Sender sender(connection);
        cloud::ensurePreview(sender, connection, current->host.modelId(),
                             [&current] { return current->host.snapshotJpeg(); });
    });
    poll->start(200);
}

void CMainFrame::releaseMarkups() {
    if (!markups_)
        return;
    markups_->control.setCommentTool({});
    cloud::removeMarkupMessages(markups_->control);
    markups_->commands.reset();
    markups_.reset();
}

void CMainFrame::toggleMarkup() {
    Nimbrel::CNimbrelCtl* control = view_->activeControl();
    if (!control || !markups_)
        return;
    try {
        Nimbrel::CViewport* first = control->viewport("View1");
        if (!first)
            return;
        cloud::ControlMarkupHost& host = markups_->host;
        const bool placing = !host.placing();
        if (placing) {
            int shown = 0;
            for (Nimbrel::CViewport* v : view_->viewportList())
                shown += v->visible ? 1 : 0;
            if (shown > 1)
                view_->layoutViewports(1);
            host.setPlacing(true);
            onNotification(NotificationEvent{kNotifyMarkupPlacing, {}, 0, 0, 0});
            control->viewportInterface(*first)->enableCommentTool(1, view_->sessionGuid());
            // The label's text is asked for once the click that placed it is over.
            QMetaObject::invokeMethod(
                this, [this] { askMarkupText(); }, Qt::QueuedConnection);
        } else {
            host.setPlacing(false);
            // The turntable is the frame's mode, not the control's.
            host.setTurntable(frameState().projectionMode == 4);
            control->viewportInterface(*first)->enableCommentTool(0, view_->sessionGuid());
            host.markupPlacingEnded();
        }
    } catch (const std::exception& e) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Korvala"),
                        QString::fromStdString(e.what()), QMessageBox::Ok);
        box.exec();
    } catch (...) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Korvala"),
                        QStringLiteral("General exception caught, cannot test connection."),
                        QMessageBox::Ok);
        box.exec();
    }
    updateCommandStates();
}

void CMainFrame::askMarkupText() {
    if (!markups_ || !markups_->host.placing())
        return;
    const auto& label = markups_->markups.openLabel();
    if (!label || !label->isNew())
        return;
    bool ok = false;
    const QString text = QInputDialog::getMultiLineText(
        this, QStringLiteral("Add Markup"), QString::fromStdString(label->markup.header), {}, &ok);
    if (!markups_ || !markups_->markups.openLabel())
        return;
    Nimbrel::CViewport* first = markups_->control.viewport("View1");
    if (ok && !text.trimmed().isEmpty()) {
        markups_->markups.setLabelText(text.toStdString());
        toggleMarkup();  // placing off sends the label
    } else if (first) {
        markups_->control.viewportInterface(*first)->enableCommentTool(2, view_->sessionGuid());
        if (markups_->host.placing())
            markups_->host.markupPlacingEnded();
    }
}

void CMainFrame::wireCloud() {
    view_->modelLookup = [](const std::string& modelId) {
        return lookupCloudModel(cloud::processConnection(&messageBoxes()), modelId);
    };
    view_->controlGoing = [this] { releaseMarkups(); };
    auto changed = view_->changed;
    view_->changed = [this, changed] {
        attachMarkups();
        if (changed)
            changed();
    };
    connect(action(cmd::kAddMarkup), &QAction::triggered, this, [this] { toggleMarkup(); });
    view_->accountFound = [this](const QString& pane, const QString& email, bool uploadFile) {
        setAccountText(pane);
        if (markups_)
            markups_->host.setEmail(email.toStdString());
        if (!uploadFile)
            return;
        // Posted: the page that reported the account is still in its load
        // handler, and the upload runs a dialog of its own.
        QMetaObject::invokeMethod(
            this, [this, address = email.toStdString()] { uploadPendingFile(address); },
            Qt::QueuedConnection);
    };
}

void CMainFrame::uploadPendingFile(const std::string& email) {
    // A page that loads again while the dialog runs reports the account again.
    if (uploading_ || startup_.sourceFile.empty() || startup_.modelKnown)
        return;
    uploading_ = true;
    long long modelId = 0;
    {
        cloud::Sender sender(cloud::processConnection(&messageBoxes()));
        modelId =
            cloud::sendFileToCloud(sender, &messageBoxes(), startup_.fingerprint, email,
                                   startup_.sourceFile, [this](cloud::UploadDialogState& state) {
                                       UploadDialog dialog(state, this);
                                       dialog.run();
                                   });
    }
    uploading_ = false;
    if (modelId > 0) {
        startup_.modelId = std::to_string(modelId);
        startup_.modelKnown = true;
        view_->post(CZENTAROView::kOpenModel);
        return;
    }
    startup_.sourceFile.clear();
    view_->navigateBrowser();
}

}  // namespace korvala::app
