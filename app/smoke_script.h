#pragma once
// For GUI tests: with KORVALA_SMOKE_SCRIPT naming a text file (and
// KORVALA_SMOKE_REPORT set), the main window runs its steps, one per line,
// before the window is reported. Steps that wait give up after 60 seconds
// with "timeout: <step>" in the report, and the rest is skipped.
//
//   frame                  wait until the control runs and its first picture
//                          has settled (no animation, no new frame for a while)
//   settle                 the same, later: a view change has come to rest
//   command ID             trigger the frame's command ID (from the event loop)
//   enabled ID 0|1         wait until command ID is disabled (0) or enabled
//                          (1), then report "enabled ID: 0" or "enabled ID: 1"
//   wait-mode N            wait until the first viewport's co-viewing mode is N
//   press TEXT             wait for a shown dialog button reading TEXT and click it
//   drag X0 Y0 X1 Y1       drag with the left button over the control
//   screenshot PATH        wait for the picture to settle and save the view as PNG
//   camera [PATH]          report the first viewport's camera ("camera: 16 numbers
//                          and the zoom"); with PATH also write that line there
//   wait-camera PATH       wait until PATH holds a camera line that this
//                          process's first viewport shows too
//   wait-report TEXT       wait until the report holds a line starting with TEXT
//   touch PATH             create an empty file
//   wait-file PATH         wait until the file exists
//   # ...                  a comment

#include <QString>
#include <QStringList>

namespace korvala::app {

class CMainFrame;

class SmokeScript {
public:
    SmokeScript(const QString& scriptPath, const QString& reportPath);
    // One tick of the test's timer; true once every step has run.
    bool advance(CMainFrame& frame);

private:
    // True when the step is done (or failed and the script ends).
    bool step(CMainFrame& frame, const QString& line);
    void report(const QString& line);

    QString reportPath_;
    QStringList steps_;
    int next_ = 0;
    qint64 stepStarted_ = -1;
    int framesAtCommand_ = 0;
    int stableTicks_ = 0;
    int lastFrames_ = -1;
};

}  // namespace korvala::app
