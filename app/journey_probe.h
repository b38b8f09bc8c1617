#pragma once
// For window journeys (tests that drive the program with real X input): with
// KORVALA_JOURNEY_PROBE naming a file, the program keeps in that file a short
// description of what is on screen, rewritten whole whenever it changes:
//
//   frames N                   frames the model view has presented
//   control N                  the active control's state (-1: none)
//   view X Y W H               the model view's drawing area, in screen pixels
//                              (the browser's while it shows instead)
//   status TEXT                the status line
//   account TEXT               the account pane
//   page ADDRESS               the page the browser shows, once loaded
//   button X Y W H E C TEXT    a visible push or tool button (E enabled,
//                              C checked, 0 or 1), for example on the ribbon
//   item X Y W H E C TEXT      an entry of a menu that is open
//   dialog TITLE               a dialog shown over the window
//   tree X Y W H 1 S TEXT      a row of the feature tree, from its label's
//                              left edge (S selected)
//
// The test finds what to click by its text and knows when a picture is new;
// the input itself goes through the X server like a user's. Nothing happens
// without the variable.

namespace korvala::app {

void installJourneyProbeIfRequested();

}  // namespace korvala::app
