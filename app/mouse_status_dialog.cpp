/*
 * A dialog that shows the 3D mouse status and a check box for the "AllowMouseConnection" setting;
 * OK stores "1" or "0", and Cancel stores nothing. Every click on the box calls the restart notice
 * at once.
 */
#include "app/mouse_status_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

#include "app/settings.h"

namespace korvala::app {

MouseStatusDialog::MouseStatusDialog(Settings& settings, QWidget* parent,
                                     std::function<void()> restartNotice)
    : QDialog(parent), settings_(settings) {
    setObjectName(QStringLiteral("mouseStatus"));
    setWindowTitle(QStringLiteral("3D Mouse Status"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromLatin1(kStatusText), this));
    check_ = new QCheckBox(QString::fromLatin1(kCheckBoxText), this);
    // Ticked unless the user turned it off.
    check_->setChecked(settings_.value(keys::kAllowMouseConnection) != QStringLiteral("0"));
    layout->addWidget(check_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &MouseStatusDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    if (!restartNotice) {
        // The default notice is a message box over this dialog.
        restartNotice = [this] {
            QMessageBox::information(this, QStringLiteral("Korvala"),
                                     QString::fromLatin1(kRestartText));
        };
    }
    // The notice is shown on every click, on or off, even if the dialog is then cancelled.
    connect(check_, &QCheckBox::clicked, this, [notice = std::move(restartNotice)] { notice(); });
}

void MouseStatusDialog::accept() {
    settings_.setValue(keys::kAllowMouseConnection,
                       check_->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    QDialog::accept();
}

}  // namespace korvala::app
