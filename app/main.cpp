// korvala: one viewer window per process.

#include <QApplication>
#include <QIcon>
#include <unistd.h>

#include "app/connectivity.h"
#include "app/journey_probe.h"
#include "app/main_frame.h"
#include "app/qt_startup_ui.h"
#include "app/settings.h"
#include "app/smoke_report.h"
#include "app/startup.h"

int main(int argc, char** argv) {
    using namespace korvala::app;
    // The dashboard browser draws through Qt Quick; in software it keeps
    // OpenGL on this thread to the viewer's own context.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    // Chromium's sandbox cannot run for the superuser and would end the
    // process when the dashboard opens.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvala"));
    QApplication::setOrganizationName(QStringLiteral("Halvorn"));
    QApplication::setDesktopFileName(QStringLiteral("korvala"));
    // The installed theme icon, else the copy built into the program.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("korvala"),
                                                 QIcon(QStringLiteral(":/korvala/korvala.svg"))));
    installSmokeReportIfRequested();
    installJourneyProbeIfRequested();

    std::vector<std::string> args;
    for (const QString& arg : QApplication::arguments().mid(1))
        args.push_back(arg.toStdString());

    Settings settings;
    QtStartupUi ui;
    JourneyProcessLauncher launcher;
    Startup startup(settings, ui, launcher);
    switch (startup.run(args, machineIsOffline())) {
        case StartupOutcome::Exit:
            return 0;
        case StartupOutcome::Failed:
            return 1;
        case StartupOutcome::ShowMainWindow:
            break;
    }

    CMainFrame frame(startup.state(), settings, launcher);
    frame.show();
    // Its keys work at once, also where no window manager hands out the focus.
    frame.activateWindow();
    return QApplication::exec();
}
