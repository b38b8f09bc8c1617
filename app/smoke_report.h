#pragma once
// For the start-up smoke test: with KORVALA_SMOKE_REPORT naming a file, every
// dialog and window the process shows is written there as one line and
// dismissed ("message: <text>", "about: <installed version>", "window:
// <status text>"); the main window ends the process. Nothing happens without
// the variable.

namespace korvala::app {

void installSmokeReportIfRequested();

}  // namespace korvala::app
