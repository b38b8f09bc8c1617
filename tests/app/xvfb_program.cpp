/*
 * Starts the korvala program under xvfb-run with an environment that sends its settings, data,
 * smoke report and screenshot into a scratch folder, then collects its exit code, stderr and
 * report lines. The constructor makes the machine and config folders, and useService writes the
 * service address into the machine settings before a run. run inserts the env map after its own
 * entries, so a test can override any of them.
 */
#include "tests/app/xvfb_program.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/child_process.h"

namespace korvala::test {

namespace {

QString qpath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

}  // namespace

// create_directories succeeds when the folders already exist, so a scratch folder can be reused.
XvfbProgram::XvfbProgram(QString program, std::filesystem::path scratch)
    : program_(std::move(program)), scratch_(std::move(scratch)) {
    std::filesystem::create_directories(scratch_ / "machine");
    std::filesystem::create_directories(scratch_ / "config");
}

bool XvfbProgram::available() {
    return !QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty();
}

void XvfbProgram::useService(int port) {
    std::ofstream(scratch_ / "machine" / "Korvala.conf")
        << "[Service]\nHost=127.0.0.1\nPort=" << port << "\n";
}

QString XvfbProgram::screenshotPath() const {
    return qpath(scratch_ / "shot.png");
}

// The old report and screenshot are removed first, so a run that writes neither yields an empty
// report list and no stale picture.
ProgramRun XvfbProgram::run(const QStringList& args, int timeoutMs) {
    const auto report = scratch_ / "report";
    std::filesystem::remove(report);
    std::filesystem::remove(screenshotPath().toStdString());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("XDG_CONFIG_HOME", qpath(scratch_ / "config"));
    environment.insert("KORVALA_MACHINE_CONFIG_DIR", qpath(scratch_ / "machine"));
    environment.insert("KORVALA_DATA_HOME", qpath(dataFolder()));
    environment.insert("KORVALA_SMOKE_REPORT", qpath(report));
    environment.insert("KORVALA_SMOKE_SCREENSHOT", screenshotPath());
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        environment.insert(it.key(), it.value());

    ProgramRun result;
    QProcess process;
    process.setProcessEnvironment(environment);
    // xvfb-run, its X server and the program leave with the test, on every path.
    const int parent = static_cast<int>(QCoreApplication::applicationPid());
    // The modifier runs in the child before it executes, tying xvfb-run's life to this test
    // process.
    process.setChildProcessModifier([parent] { dieWithParent(parent); });
    process.start(QStringLiteral("xvfb-run"), QStringList{"-a", program_} + args);
    result.finished = process.waitForFinished(timeoutMs);
    // On timeout the child's whole process group is killed, which covers the X server and the
    // program, and then waited on for up to five seconds.
    if (!result.finished) {
        killGroup(static_cast<int>(process.processId()));
        process.waitForFinished(5000);
    }
    // A crash or a kill is no normal exit and reports -1 whatever exitCode holds.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.errors = QString::fromLocal8Bit(process.readAllStandardError());
    // A missing report file gives an empty stream, so report ends up an empty list.
    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    result.report = QString::fromStdString(text.str()).split('\n', Qt::SkipEmptyParts);
    return result;
}

}  // namespace korvala::test
