#pragma once
// The cloud client in the window: its message boxes, the model lookup the
// view titles a cloud model with, and the upload and processing dialog drawn
// from the toolkit-free dialog state.

#include <QDialog>
#include <optional>
#include <string>

#include "app/model_view.h"
#include "cloud/message_box.h"
#include "cloud/service_client.h"
#include "cloud/upload_dialog.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace korvala::app {

// A message box without owner.
class QtMessageBox final : public cloud::IMessageBox {
public:
    void showMessage(const std::string& text, const std::string& caption) override;
};

// getModelGUID: the friendly name and GUID of a cloud model; nullopt when the
// identifier is not a number or the service answered no model.
std::optional<CloudModelInfo> lookupCloudModel(const cloud::ServiceConnection& connection,
                                               const std::string& modelId);

// Shows the dialog state: the title, the byte progress (a marquee once the
// service converts), the conversion's status text and percentage, and the
// Cancel / "Don't wait" button. Runs the timers the state asks for and
// closes once it has ended.
class UploadDialog final : public QDialog {
public:
    UploadDialog(cloud::UploadDialogState& state, QWidget* parent = nullptr);

    // Shows it modally until the state has ended.
    void run();

    QProgressBar* uploadBar() const { return upload_; }
    QProgressBar* processingBar() const { return processing_; }
    QLabel* statusLabel() const { return status_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    void reject() override;

private:
    void mirror();
    void fired();

    cloud::UploadDialogState& state_;
    QProgressBar* upload_ = nullptr;
    QProgressBar* processing_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QTimer* timer_ = nullptr;
    int pending_ = cloud::UploadDialogState::kNoTimer;
    // Bars count in this unit so that sizes beyond int still fit.
    std::uint64_t unit_ = 1;
};

}  // namespace korvala::app
