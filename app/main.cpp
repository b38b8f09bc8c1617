// korvala: one viewer window per process.

#include <QApplication>
#include <QIcon>

#include "app/connectivity.h"
#include "app/main_frame.h"
#include "app/qt_startup_ui.h"
#include "app/settings.h"
#include "app/smoke_report.h"
#include "app/startup.h"

int main(int argc, char** argv) {
    using namespace korvala::app;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvala"));
    QApplication::setOrganizationName(QStringLiteral("Halvorn"));
    QApplication::setDesktopFileName(QStringLiteral("korvala"));
    // The installed theme icon, else the copy built into the program.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("korvala"),
                                                 QIcon(QStringLiteral(":/korvala/korvala.svg"))));
    installSmokeReportIfRequested();

    std::vector<std::string> args;
    for (const QString& arg : QApplication::arguments().mid(1))
        args.push_back(arg.toStdString());

    Settings settings;
    QtStartupUi ui;
    SystemProcessLauncher launcher;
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
    return QApplication::exec();
}
