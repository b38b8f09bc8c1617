/*
 * Runs a private Xvfb server for a test and drives it through XTest. The constructor starts the
 * server, learns its display number through a pipe and opens a connection, and the input methods
 * fake pointer and key events on that connection. Each single event is followed by XSync so the
 * server has it before the next call; gestures such as drag, click and type add short sleeps
 * between steps. grab reads pixels back from the root window into a QImage. If the server cannot
 * start, display_ stays null, and the destructor stops the server through stopProcess.
 */
#include "tests/journey/x_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace korvala::test {

namespace {

void pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Only these two fixed paths are tried; an empty result means no Xvfb, which available and the
// constructor both treat as unusable.
std::string findXvfb() {
    for (const char* path : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"})
        if (access(path, X_OK) == 0)
            return path;
    return {};
}

}  // namespace

// Sends SIGTERM, then polls every 20 ms without blocking for up to graceMs; for example, 2000
// gives at most 100 polls. A process still running is killed and reaped with a blocking waitpid,
// so no zombie is left.
void stopProcess(pid_t pid, int graceMs) {
    kill(pid, SIGTERM);
    int status = 0;
    for (int waited = 0; waited < graceMs && waitpid(pid, &status, WNOHANG) == 0; waited += 20)
        pause(20);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

bool XSession::available() {
    return !findXvfb().empty();
}

XSession::XSession(int width, int height) : width_(width), height_(height) {
    const std::string xvfb = findXvfb();
    if (xvfb.empty())
        return;
    // The pipe carries the display number from Xvfb back to this process through -displayfd.
    int fds[2];
    if (pipe(fds) != 0)
        return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string displayFd = std::to_string(fds[1]);
    server_ = fork();
    if (server_ == 0) {
        // A test that aborts takes its server with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The child only writes to the pipe, so its read end is closed here.
        close(fds[0]);
        // Loopback-free: the server listens on its Unix socket only.
        execl(xvfb.c_str(), "Xvfb", "-displayfd", displayFd.c_str(), "-screen", "0", screen.c_str(),
              "-nolisten", "tcp", "-noreset", "+extension", "XTEST", static_cast<char*>(nullptr));
        // Reached only if execl failed; _exit skips the atexit handlers and buffered output the
        // child inherited.
        _exit(127);
    }
    // Closing the parent's write end lets read see end of file if the server dies before writing.
    close(fds[1]);
    if (server_ < 0) {
        close(fds[0]);
        return;
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    char c;
    // Reads one byte at a time up to the newline; for example, "99\n" gives the name ":99". End of
    // file with no digits leaves number empty and the session without a display.
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        return;
    name_ = ":" + number;
    display_ = XOpenDisplay(name_.c_str());
    int event, error, major, minor;
    // A connection without the XTest extension is dropped, since every input method here fakes
    // events through it.
    if (display_ && !XTestQueryExtension(display_, &event, &error, &major, &minor)) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

XSession::~XSession() {
    if (display_)
        XCloseDisplay(display_);
    // server_ is positive only when fork succeeded in the parent.
    if (server_ > 0)
        stopProcess(server_, 2000);
}

void XSession::sync() const {
    XSync(display_, False);
}

void XSession::resizeWindow(unsigned long window, int width, int height) {
    XResizeWindow(display_, Window(window), unsigned(width), unsigned(height));
    sync();
}

void XSession::moveTo(QPoint p) {
    // Screen -1 means the current screen; the position is absolute on it.
    XTestFakeMotionEvent(display_, -1, p.x(), p.y(), CurrentTime);
    sync();
}

void XSession::press(int button) {
    XTestFakeButtonEvent(display_, unsigned(button), True, CurrentTime);
    sync();
}

void XSession::release(int button) {
    XTestFakeButtonEvent(display_, unsigned(button), False, CurrentTime);
    sync();
}

// Presses at from, then moves in steps equal slices: from (0,0) to (120,40) in 4 steps passes
// (30,10), (60,20), (90,30) and (120,40), with integer division rounding toward zero. With steps
// of 0 or less the button is released at from.
void XSession::drag(QPoint from, QPoint to, int button, int steps) {
    moveTo(from);
    pause(40);
    press(button);
    pause(40);
    for (int i = 1; i <= steps; ++i) {
        moveTo(from + (to - from) * i / steps);
        pause(30);
    }
    pause(40);
    release(button);
}

void XSession::click(QPoint at, int button) {
    moveTo(at);
    pause(40);
    press(button);
    pause(30);
    release(button);
}

// The second press comes 60 ms after the first release, at the position the first click left the
// pointer.
void XSession::doubleClick(QPoint at, int button) {
    click(at, button);
    pause(60);
    press(button);
    pause(30);
    release(button);
}

void XSession::wheel(QPoint at, int notches) {
    moveTo(at);
    pause(40);
    // Buttons 4 and 5 are the X wheel's up and down, so positive notches scroll up; zero notches
    // only moves the pointer.
    const int button = notches > 0 ? 4 : 5;
    for (int i = 0; i < std::abs(notches); ++i) {
        press(button);
        release(button);
        pause(40);
    }
}

void XSession::holdKey(const std::string& keysym, bool down) {
    // A keysym missing from the keyboard map gives keycode 0, and the call then does nothing.
    const KeyCode k = XKeysymToKeycode(display_, XStringToKeysym(keysym.c_str()));
    if (k == 0)
        return;
    XTestFakeKeyEvent(display_, k, down ? True : False, CurrentTime);
    sync();
}

void XSession::key(const std::string& keysym, bool control, bool shift) {
    auto code = [&](const char* name) { return XKeysymToKeycode(display_, XStringToKeysym(name)); };
    const KeyCode k = code(keysym.c_str());
    if (k == 0)
        return;
    // Modifiers go down before the key and come up in reverse order, with a single sync at the
    // end.
    if (control)
        XTestFakeKeyEvent(display_, code("Control_L"), True, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(display_, code("Shift_L"), True, CurrentTime);
    XTestFakeKeyEvent(display_, k, True, CurrentTime);
    XTestFakeKeyEvent(display_, k, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(display_, code("Shift_L"), False, CurrentTime);
    if (control)
        XTestFakeKeyEvent(display_, code("Control_L"), False, CurrentTime);
    sync();
}

void XSession::type(const std::string& text) {
    // These characters' keysym names differ from the characters; every other character is looked
    // up by its own one-letter name.
    static const std::pair<char, const char*> kPunctuation[] = {
        {' ', "space"},      {'@', "at"},      {'.', "period"},     {',', "comma"}, {'-', "minus"},
        {'_', "underscore"}, {'!', "exclam"},  {'?', "question"},   {':', "colon"}, {'/', "slash"},
        {'&', "ampersand"},  {'\n', "Return"}, {'#', "numbersign"},
    };
    for (const char c : text) {
        std::string name(1, c);
        for (const auto& [character, keysym] : kPunctuation) {
            if (c == character)
                name = keysym;
        }
        const KeySym sym = XStringToKeysym(name.c_str());
        // Characters with no keysym or no key on the map are skipped without notice.
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
        if (code == 0)
            continue;
        // The symbol on the key's first level needs no Shift.
        const bool shift = XkbKeycodeToKeysym(display_, code, 0, 0) != sym;
        key(name, false, shift);
        pause(15);
    }
}

QImage XSession::grab(const QRect& wanted) const {
    // Clipped to the screen first; a rectangle wholly off screen or a missing display gives a null
    // image.
    const QRect r = wanted.intersected(QRect(0, 0, width_, height_));
    if (!display_ || r.isEmpty())
        return {};
    XImage* x = XGetImage(display_, DefaultRootWindow(display_), r.x(), r.y(), unsigned(r.width()),
                          unsigned(r.height()), AllPlanes, ZPixmap);
    if (!x)
        return {};
    QImage image(r.width(), r.height(), QImage::Format_RGB32);
    for (int y = 0; y < r.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int px = 0; px < r.width(); ++px) {
            const unsigned long p = XGetPixel(x, px, y);
            // Shifts of 16 and 8 fit the 24-bit screen the constructor asks for; for example,
            // pixel 0x336699 gives red 0x33, green 0x66 and blue 0x99.
            line[px] = qRgb(int((p & x->red_mask) >> 16), int((p & x->green_mask) >> 8),
                            int(p & x->blue_mask));
        }
    }
    XDestroyImage(x);
    return image;
}

QImage XSession::grabScreen() const {
    return grab(QRect(0, 0, width_, height_));
}

}  // namespace korvala::test
