#pragma once
// For window journeys (tests that drive the program with real X input): with
// KORVALA_JOURNEY_PROBE naming a file, the program keeps in that file a short
// description of what is on screen, rewritten whole whenever it changes:
//
//   frames N                   frames the model view has presented
//   control N                  the active control's state (-1: none)
//   view X Y W H               the model view's drawing area, in screen pixels
//                              (the browser's while it shows instead)
//   window ID X Y W H          the main window: its X window, its inside
//   status TEXT                the status line
//   account TEXT               the account pane
//   page ADDRESS               the page the browser shows, once loaded
//   treeroot TEXT              the feature tree's first root
//   model ID                   the model's identifier on the service
//   coviewing MODE             the co-viewing mode of the view's session
//   viewport NAME              the control's current viewport ("View2")
//   shown TEXT                 a line of the view's message panel, newest
//                              first
//   coviewer MODE TEXT         an entry of the co-viewers list
//   active N                   1 while the window is the active one
//   button X Y W H E C TEXT    a visible push or tool button (E enabled,
//                              C checked, 0 or 1), for example on the ribbon
//   text X Y W H N T TEXT      a text on the ribbon (a button's or a
//                              label's): N the width that shows it whole,
//                              T the text's own width
//   item X Y W H E C TEXT      an entry of a menu that is open
//   dialog TITLE               a dialog shown over the window
//   field X Y W H E F TEXT     a visible text field (F: it has the focus)
//   property TEXT              a line of the parts panel ("Name: Box")
//   label TEXT                 a text of that dialog (not of message boxes)
//   tree X Y W H 1 S TEXT      a row of the feature tree, from its label's
//                              left edge (S selected)
//
// The test finds what to click by its text and knows when a picture is new;
// the input itself goes through the X server like a user's. Nothing happens
// without the variable.

#include "app/startup.h"

namespace korvala::app {

void installJourneyProbeIfRequested();

// Under a journey, a window started from this one (a file opened, a recent
// file chosen) writes its probe to FILE.launchedN beside this one's, and
// "PID PROBE ARGS" is appended to FILE.launches, so that the journey can
// watch the new window and end it. Without the variable, as the system's.
class JourneyProcessLauncher final : public ProcessLauncher {
public:
    bool startDetached(const QString& program, const QStringList& args) override;
    std::optional<int> run(const QString& program, const QStringList& args) override {
        return system_.run(program, args);
    }
    std::optional<int> runKeepingErrors(const QString& program, const QStringList& args,
                                        QString& errors) override {
        return system_.runKeepingErrors(program, args, errors);
    }

private:
    SystemProcessLauncher system_;
};

}  // namespace korvala::app
