#pragma once
// The markup menu of the control and where its commands go. The control
// knows which markup a right click is about (the open label, or a markup's
// entry in the feature tree) but not how markups are stored; the markups
// layer above it implements IMarkupCommands and installs it on the control.

#include <string>
#include <vector>

#include "control/site.h"

namespace Nimbrel {

inline constexpr int kCommandWriteMarkup = 368;
inline constexpr int kCommandOpenMarkup = 370;
inline constexpr int kCommandDeleteMarkup = 369;
inline constexpr int kCommandMarkupNew = 379;
inline constexpr int kCommandMarkupWorking = 380;
inline constexpr int kCommandMarkupCompleted = 381;

inline bool isMarkupCommand(int command) {
    return command == kCommandOpenMarkup || command == kCommandDeleteMarkup ||
           (command >= kCommandMarkupNew && command <= kCommandMarkupCompleted);
}

// "Open Markup", "Delete Markup" and the "Markup Status..." popup with the
// markup's status (0 New, 1 Working, 2 Completed) checked.
std::vector<MenuItem> markupMenu(int status);

// Called on the user-interface thread, from the control's menu and command
// handlers; the markups may show messages and redraw the control from here.
class IMarkupCommands {
public:
    virtual ~IMarkupCommands() = default;
    // Restores markup id's view and shows its label (a click on its tree
    // entry, or "Open Markup"); false when it cannot be opened.
    virtual bool openMarkup(long long /*annotationId*/) { return false; }
    // The status of markup id, or -1 when the markups do not know it (no
    // menu is shown then).
    virtual int markupStatus(long long annotationId) = 0;
    // Runs 370 (open), 369 (delete) or 379-381 (status New, Working,
    // Completed) on markup id.
    virtual void markupCommand(int command, long long annotationId) = 0;
    // The writable line of the open label now holds text (UTF-8, lines
    // separated by "\n"), as typed into the control.
    virtual void markupTextChanged(const std::string& /*text*/) {}
    // A click on the open label's corner buttons: send it, or throw it away.
    virtual void markupCornerButton(bool /*submit*/) {}
};

}  // namespace Nimbrel
