/*
 * When KORVALA_SMOKE_REPORT is set, polls the top-level widgets every 20 ms. Each newly shown
 * message box, about box or main window is written to the report as one line and dismissed. A
 * shared set remembers the widgets already reported, so a dialog is logged only once even while it
 * is closing. The main-window line quits the application, but only after an optional smoke script
 * has finished and, when a screenshot is asked for, once the view has a frame to grab.
 */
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
#include "app/control_host.h"
#include "app/main_frame.h"
#include "app/model_view.h"
#include "app/smoke_script.h"
#include "control/nimbrel_ctl.h"

namespace korvala::app {

namespace {

void writeLine(const QString& path, QString line) {
    // Newlines become a literal backslash-n, so a multi-line message-box text stays one report
    // line.
    line.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    QFile file(path);
    // The file is opened and closed for each line in append mode, so lines already written are
    // kept. A file that cannot be opened drops the line.
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write((line + QLatin1Char('\n')).toUtf8());
}

// With a screenshot asked for, the window is reported once the model view
// shows its first frame (or its control or renderer failed): the view is
// grabbed into that file first.
bool frameReady(CMainFrame& frame, const QString& screenshot) {
    if (screenshot.isEmpty())
        return true;
    CZENTAROView* view = frame.view();
    const CControlHost* host = view->controlHost();
    const bool failed =
        view->rendererFailed() ||
        (view->activeControl() && view->activeControl()->state() == Nimbrel::kStateFailed);
    // Keeps waiting only while there is no failure and no presented frame. A failed renderer or
    // control ends the wait, so the grab shows the failure.
    if (!failed && (!host || host->presentedFrames() == 0))
        return false;
    view->grab().save(screenshot, "PNG");
    return true;
}

}  // namespace

void installSmokeReportIfRequested() {
    const QString path = qEnvironmentVariable("KORVALA_SMOKE_REPORT");
    if (path.isEmpty())
        return;
    // Parented to qApp, so the timer lives as long as the application; the captures hold the
    // lambda's state.
    auto* timer = new QTimer(qApp);
    // A shared pointer, so every tick of the copied lambda sees the same set.
    auto seen = std::make_shared<std::set<QWidget*>>();
    const QString screenshot = qEnvironmentVariable("KORVALA_SMOKE_SCREENSHOT");
    std::shared_ptr<SmokeScript> script;
    if (const QString steps = qEnvironmentVariable("KORVALA_SMOKE_SCRIPT"); !steps.isEmpty())
        script = std::make_shared<SmokeScript>(steps, path);
    QObject::connect(timer, &QTimer::timeout, [path, seen, screenshot, script] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || seen->count(w))
                continue;
            if (auto* box = dynamic_cast<QMessageBox*>(w)) {
                seen->insert(w);
                writeLine(path, QStringLiteral("message: ") + box->text());
                // Cancel closes the box without choosing any of its actions.
                box->done(QMessageBox::Cancel);
            } else if (auto* about = dynamic_cast<AboutBox*>(w)) {
                seen->insert(w);
                auto* installed = about->findChild<QLabel*>(QStringLiteral("installedVersion"));
                writeLine(path,
                          QStringLiteral("about: ") + (installed ? installed->text() : QString()));
                about->accept();
            } else if (auto* frame = dynamic_cast<CMainFrame*>(w)) {
                // The main window is marked seen only once it is reported, so later ticks keep
                // advancing the script and checking for a frame.
                if (script && !script->advance(*frame))
                    continue;
                if (!frameReady(*frame, screenshot))
                    continue;
                seen->insert(w);
                writeLine(path, QStringLiteral("window: ") + frame->statusText());
                QCoreApplication::quit();
            }
        }
    });
    timer->start(20);
}

}  // namespace korvala::app
