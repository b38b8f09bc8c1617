/*
 * Qt side of the cloud client: a warning message box, a model lookup, and UploadDialog. The lookup
 * calls getModelGUID to turn a model identifier into its GUID and friendly name. UploadDialog only
 * mirrors cloud::UploadDialogState: mirror reads state_.view() and starts the single-shot timer
 * the view asks for. On timeout, the remembered timer id goes back to tick before the view is
 * mirrored again. Cancel goes to state_.cancel, and mirror closes the dialog once the view has
 * ended.
 */
#include "app/cloud_ui.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "platform/number_text.h"

namespace korvala::app {

namespace {

QString qstr(std::string_view text) {
    // The explicit length means text need not be NUL-terminated.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void QtMessageBox::showMessage(const std::string& text, const std::string& caption) {
    // exec blocks until the user presses OK.
    QMessageBox box(QMessageBox::Warning, qstr(caption), qstr(text), QMessageBox::Ok);
    box.exec();
}

std::optional<CloudModelInfo> lookupCloudModel(const cloud::ServiceConnection& connection,
                                               const std::string& modelId) {
    const auto id = platform::parseInteger(modelId);
    // Zero, negative or unparsable identifiers never reach the service.
    if (!id || *id <= 0)
        return std::nullopt;
    cloud::ServiceRecords answer = cloud::service::getModelGUID(connection, *id);
    if (answer.empty())
        return std::nullopt;
    CloudModelInfo info;
    // Only the first record of the answer is read.
    info.modelGuid = cloud::recordValue(answer[0], "ModelGUID");
    info.friendlyName = cloud::recordValue(answer[0], "FriendlyName");
    // Without a GUID the model keeps the default session rather than "{}".
    if (info.modelGuid.empty())
        return std::nullopt;
    return info;
}

UploadDialog::UploadDialog(cloud::UploadDialogState& state, QWidget* parent)
    : QDialog(parent), state_(state) {
    setObjectName(QStringLiteral("uploadDialog"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    upload_ = new QProgressBar(this);
    upload_->setTextVisible(false);
    status_ = new QLabel(this);
    status_->hide();
    processing_ = new QProgressBar(this);
    processing_->setRange(0, 100);
    processing_->hide();
    cancel_ = new QPushButton(this);
    layout->addWidget(upload_);
    layout->addWidget(status_);
    layout->addWidget(processing_);
    layout->addWidget(cancel_, 0, Qt::AlignRight);
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { fired(); });
    setMinimumWidth(420);
    mirror();
}

void UploadDialog::run() {
    if (state_.view().ended)
        return;
    exec();
}

void UploadDialog::mirror() {
    const cloud::UploadDialogState::View& v = state_.view();
    setWindowTitle(qstr(v.title));
    cancel_->setText(qstr(v.cancelText));
    // unit_ only grows. For example, a range of 5e12 bytes moves from 1 to 1024 to 1048576, giving
    // about 4.77 million steps, which fit an int.
    while (v.uploadRange / unit_ > 1'000'000'000ULL)
        unit_ *= 1024;
    if (v.marquee) {
        upload_->setRange(0, 0);  // busy: the service converts
    } else {
        upload_->setRange(0, static_cast<int>(v.uploadRange / unit_));
        upload_->setValue(static_cast<int>(v.uploadPosition / unit_));
    }
    status_->setVisible(v.statusVisible);
    status_->setText(qstr(v.statusText));
    processing_->setVisible(v.processingVisible);
    processing_->setValue(v.processingPosition);
    if (v.ended) {
        timer_->stop();
        pending_ = cloud::UploadDialogState::kNoTimer;
        // done is called only on a shown dialog; run checks ended itself for a state that ends
        // before the dialog is shown.
        if (isVisible())
            done(v.modelId ? QDialog::Accepted : QDialog::Rejected);
        return;
    }
    if (v.timer != cloud::UploadDialogState::kNoTimer) {
        // pending_ remembers which timer the view asked for, because tick needs it when the
        // timeout arrives.
        pending_ = v.timer;
        timer_->start(v.timerInterval);
    }
}

void UploadDialog::fired() {
    state_.tick(pending_);
    mirror();
}

void UploadDialog::reject() {
    // Cancel while sending drops the upload; "Don't wait" leaves the service
    // converting.
    state_.cancel();
    // Stopping the timer after cancel keeps a pending timeout from ticking the cancelled state.
    // QDialog also routes Escape and window close through reject, so they cancel too.
    timer_->stop();
    QDialog::reject();
}

}  // namespace korvala::app
