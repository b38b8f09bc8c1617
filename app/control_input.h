#pragma once
// What the control's widget translates for it: keys into the control's
// virtual-key codes, and the control's cursor numbers into cursors drawn by
// this application.

#include <QCursor>

namespace korvala::app {

// The virtual-key code of a Qt key (Shift 0x10, Ctrl 0x11, Alt 0x12, letters
// and digits their upper-case character, F1 0x70, arrows 0x25-0x28, ...);
// 0 for keys the control has no code for.
unsigned virtualKeyOf(int qtKey);

// The cursor for one of the control's cursor numbers: its tool cursors
// (385 rotate, 386 zoom, 387 pan, 388 fly, 389 walk, 390 measure, 391
// track) are our own images; the classic system numbers (32512 arrow,
// 32513 I-beam, ...) are the toolkit's shapes; anything else is the arrow.
QCursor controlCursor(int cursor);

}  // namespace korvala::app
