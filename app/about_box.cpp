/*
 * Builds the about dialog in one pass. It lays out a centred column: the application's window icon
 * at 64 by 64, the product name, this build's version taken from kClientVersion, and a line about
 * the other installed version. An OK button at the bottom accepts the dialog.
 */
#include "app/about_box.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

#include "app/settings.h"

namespace korvala::app {

// Every widget is created with the dialog as its parent, so Qt deletes them along with it and no
// members are needed.
AboutBox::AboutBox(const QString& installedVersion, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("aboutBox"));
    setWindowTitle(QStringLiteral("About Korvala"));
    auto* layout = new QVBoxLayout(this);
    auto* icon = new QLabel(this);
    icon->setPixmap(QApplication::windowIcon().pixmap(64, 64));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addWidget(new QLabel(QStringLiteral("Korvala Viewer"), this), 0, Qt::AlignHCenter);
    // kClientVersion is read through its data and size, so it needs no terminating NUL.
    layout->addWidget(
        new QLabel(QStringLiteral("Version %1")
                       .arg(QLatin1String(kClientVersion.data(), kClientVersion.size())),
                   this),
        0, Qt::AlignHCenter);
    // "0.0.0.0" stands for no version besides this one: say so in words.
    auto* installed =
        new QLabel(installedVersion == QLatin1String("0.0.0.0")
                       ? QStringLiteral("No other version is installed.")
                       : QStringLiteral("Installed version: %1").arg(installedVersion),
                   this);
    // The object name lets findChild locate this label by name.
    installed->setObjectName(QStringLiteral("installedVersion"));
    layout->addWidget(installed, 0, Qt::AlignHCenter);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

}  // namespace korvala::app
