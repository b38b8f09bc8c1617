#include "app/smoke_report.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <set>

#include "app/about_box.h"
#include "app/main_frame.h"

namespace korvala::app {

namespace {

void writeLine(const QString& path, QString line) {
    line.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    QFile file(path);
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write((line + QLatin1Char('\n')).toUtf8());
}

}  // namespace

void installSmokeReportIfRequested() {
    const QString path = qEnvironmentVariable("KORVALA_SMOKE_REPORT");
    if (path.isEmpty())
        return;
    auto* timer = new QTimer(qApp);
    auto seen = std::make_shared<std::set<QWidget*>>();
    QObject::connect(timer, &QTimer::timeout, [path, seen] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || seen->count(w))
                continue;
            if (auto* box = dynamic_cast<QMessageBox*>(w)) {
                seen->insert(w);
                writeLine(path, QStringLiteral("message: ") + box->text());
                box->done(QMessageBox::Cancel);
            } else if (auto* about = dynamic_cast<AboutBox*>(w)) {
                seen->insert(w);
                auto* installed = about->findChild<QLabel*>(QStringLiteral("installedVersion"));
                writeLine(path,
                          QStringLiteral("about: ") + (installed ? installed->text() : QString()));
                about->accept();
            } else if (auto* frame = dynamic_cast<CMainFrame*>(w)) {
                seen->insert(w);
                writeLine(path, QStringLiteral("window: ") + frame->statusText());
                QCoreApplication::quit();
            }
        }
    });
    timer->start(20);
}

}  // namespace korvala::app
