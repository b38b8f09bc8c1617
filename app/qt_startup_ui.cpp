/*
 * Shows the start-up prompts as modal Qt dialogs: a Yes/No/Cancel installation question, an
 * OK-only warning and the about box, all titled from kCaption.
 */
#include "app/qt_startup_ui.h"

#include <QMessageBox>

#include "app/about_box.h"

namespace korvala::app {

namespace {

QString caption() {
    // The length is passed explicitly, so the text does not need a terminating null.
    return QString::fromLatin1(kCaption.data(), static_cast<qsizetype>(kCaption.size()));
}

}  // namespace

InstallAnswer QtStartupUi::askInstallation(const QString& question) {
    QMessageBox box(QMessageBox::Question, caption(), question,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    box.setObjectName(QStringLiteral("installQuestion"));
    switch (box.exec()) {
        case QMessageBox::Yes:
            return InstallAnswer::Yes;
        case QMessageBox::No:
            return InstallAnswer::No;
        // Any result other than Yes or No, including Escape, answers Cancel.
        default:
            return InstallAnswer::Cancel;
    }
}

void QtStartupUi::showMessage(const QString& text) {
    QMessageBox box(QMessageBox::Warning, caption(), text, QMessageBox::Ok);
    box.exec();
}

void QtStartupUi::showAbout(const QString& installedVersion) {
    AboutBox box(installedVersion);
    box.exec();
}

}  // namespace korvala::app
