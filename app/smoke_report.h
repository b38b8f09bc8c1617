#pragma once
// For the start-up smoke test: with KORVALA_SMOKE_REPORT naming a file, every
// dialog and window the process shows is written there as one line and
// dismissed ("message: <text>", "about: <installed version>", "window:
// <status text>"); the main window ends the process. With
// KORVALA_SMOKE_SCREENSHOT naming a PNG file as well, the main window waits
// for the model view's first frame and is grabbed into that file first.
// With KORVALA_SMOKE_SCRIPT, the steps of that script run first
// (app/smoke_script.h).
// Nothing happens without the variables.

namespace korvala::app {

void installSmokeReportIfRequested();

}  // namespace korvala::app
