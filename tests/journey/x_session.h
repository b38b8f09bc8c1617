#pragma once
// An X server of the test's own (Xvfb) and the user's hands on it: pointer
// and keys through the XTest extension, the same path a real mouse takes,
// and screenshots of the screen.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <filesystem>
#include <string>
#include <sys/types.h>

typedef struct _XDisplay Display;

namespace korvala::test {

// SIGTERM, then SIGKILL after graceMs; reaps the process.
void stopProcess(pid_t pid, int graceMs);

class XSession {
public:
    // Starts Xvfb on a free display with one screen of width x height x 24.
    XSession(int width, int height);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    static bool available();
    bool ready() const { return display_ != nullptr; }
    // ":N", for the DISPLAY of programs started on this server.
    const std::string& name() const { return name_; }

    void moveTo(QPoint screen);
    void press(int button);
    void release(int button);
    // Press, move in steps (so the program sees a drag), release.
    void drag(QPoint from, QPoint to, int button = 1, int steps = 12);
    void click(QPoint at, int button = 1);
    void doubleClick(QPoint at, int button = 1);
    // Wheel notches: positive away from the user (X buttons 4), negative towards (5).
    void wheel(QPoint at, int notches);
    // Presses (down) or lets go of a key by its X name, as a hand holding
    // Shift during a click.
    void holdKey(const std::string& keysym, bool down);
    // A key by its X name ("Escape", "F", "Delete"), with optional Control/Shift held.
    void key(const std::string& keysym, bool control = false, bool shift = false);
    // Each character as the key that makes it, Shift held where the
    // keyboard map needs it; characters without a key are skipped.
    void type(const std::string& text);

    // Gives a top-level window a new size, as a window manager would on the
    // user's drag of its border.
    void resizeWindow(unsigned long window, int width, int height);

    QImage grab(const QRect& screenRect) const;
    QImage grabScreen() const;

private:
    void sync() const;

    pid_t server_ = -1;
    Display* display_ = nullptr;
    std::string name_;
    int width_, height_;
};

}  // namespace korvala::test
