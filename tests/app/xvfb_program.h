#pragma once
// The korvala program on an X server of its own (xvfb-run), with its
// settings, data and smoke report in a scratch folder. The smoke report ends
// the program at its first drawn frame, after a screenshot of the view.

#include <QImage>
#include <QMap>
#include <QString>
#include <QStringList>
#include <filesystem>

namespace korvala::test {

struct ProgramRun {
    bool finished = false;
    int exitCode = -1;
    QStringList report;  // the smoke report's lines
    QString errors;      // the program's stderr
};

class XvfbProgram {
public:
    // program is the korvala binary; everything it writes goes below scratch.
    XvfbProgram(QString program, std::filesystem::path scratch);

    static bool available();

    // [Service] Host= and Port= for the program, in its machine settings.
    void useService(int port);
    // Further environment for the program.
    QMap<QString, QString> env;

    ProgramRun run(const QStringList& args, int timeoutMs = 180000);

    std::filesystem::path dataFolder() const { return scratch_ / "data"; }
    QString screenshotPath() const;

private:
    QString program_;
    std::filesystem::path scratch_;
};

}  // namespace korvala::test
