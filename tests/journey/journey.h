#pragma once
// A window journey: the korvala program on an X server of the test's own,
// opened on a model file offline (converted by the local parser) or against
// a service on loopback (useService), driven by
// real X input, its screenshots saved beside the test's output and judged by
// measured properties (tests/journey/picture.h). A journey reads as steps:
//
//   Journey j("box");                    // scratch, shots under its name
//   ASSERT_TRUE(j.open(stepFile));        // program up, first frame settled
//   j.clickButton("Shaded With Edges");   // a ribbon button, by its text
//   j.drag({100, 100}, {220, 140});       // in the view's pixels
//   QImage shot = j.screenshot("edges");  // the view, once it has settled

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tests/journey/x_session.h"

namespace korvala::test {

struct ProbeEntry {
    QRect rect;  // screen pixels
    bool enabled = false;
    bool checked = false;
    QString text;
};

// A text of the main window (a button's or a label's) and the room it has.
struct ProbeText {
    QRect rect;         // screen pixels
    int needed = 0;     // the widget's width that shows its text whole
    int textWidth = 0;  // the text alone
    QString text;
};

// What the program's probe last said about its window.
struct Probe {
    int frames = 0;
    int control = -1;
    unsigned long windowId = 0;
    QRect window;  // the main window's inside, screen pixels
    QRect view;
    QString status;
    bool active = false;  // the window has the keyboard
    QString account;      // the account pane
    QString page;         // the browser's loaded page, empty while none shows
    std::vector<ProbeEntry> buttons;
    std::vector<ProbeEntry> items;  // entries of open menus
    QStringList dialogs;
    QStringList labels;    // texts of open dialogs
    QStringList messages;  // texts of open message boxes, line breaks kept
    std::vector<ProbeText> texts;
    QString treeRoot;                // the feature tree's first root
    std::vector<ProbeEntry> tree;    // its rows, from their labels (checked: selected)
    std::vector<ProbeEntry> fields;  // text fields; checked: it has the focus
    QStringList properties;          // lines of the parts panel
    QString modelId;                 // the model's identifier on the service
    int coviewing = -1;              // the co-viewing mode of the view's session
    QString viewport;                // the current viewport ("View2")
    QStringList shown;               // the view's message panel, newest first
    std::vector<std::pair<int, QString>> coviewers;  // the co-viewers list: mode, label

    const ProbeEntry* button(const QString& text) const;
    const ProbeEntry* item(const QString& text) const;
    // The first tree row whose text starts with prefix.
    const ProbeEntry* treeRow(const QString& prefix) const;
    // Whether the message panel shows text.
    bool showing(const QString& text) const { return shown.contains(text); }
};

// Reads a probe file; nullopt when it cannot be read.
std::optional<Probe> readProbeFile(const QString& path);

// A model made by korvala-mkmodel --KIND ("sample", "box") once for all
// journeys of a run; empty when it could not be made.
std::filesystem::path journeyModel(const std::string& kind);

class Journey {
public:
    // name: the journey's folder for its scratch data and screenshots. The
    // screen holds the whole window: the ribbon makes it wider than asked.
    explicit Journey(const QString& name, int screenWidth = 1440, int screenHeight = 900);
    ~Journey();

    // Whether journeys can run here (an X server and the programs).
    static bool available();

    // The program talks to the service on this loopback port instead of
    // working offline; set before launch. The welcome tutorial counts as
    // seen, so the browser starts on the dashboard.
    void useService(int port) { servicePort_ = port; }

    // Starts the program on a STEP or IGES file, offline, and waits until
    // the model's first frame has settled. False (with why()) otherwise.
    bool open(const std::filesystem::path& model);
    // Waits until a model's first frame has settled (after launch).
    bool modelShown(int timeoutMs = 120000);
    // Only starts the program on the file (none when empty), ending the one
    // still running; parserSetting false leaves the machine's settings
    // without the parser's path.
    bool launch(const std::filesystem::path& model, bool parserSetting = true);
    // Waits for the program to end: its exit code, or nullopt when it is
    // still running or was ended by a signal.
    std::optional<int> waitForExit(int timeoutMs = 5000);
    const QString& why() const { return why_; }

    // --- the user's hands; points are in the view's pixels ---
    bool clickButton(const QString& text);  // a ribbon or dialog button
    bool chooseItem(const QString& text);   // an entry of the open menu
    void moveTo(QPoint at);
    void click(QPoint at, int button = 1);
    void shiftClick(QPoint at);
    void doubleClick(QPoint at, int button = 1);
    void drag(QPoint from, QPoint to, int button = 1);
    void wheel(QPoint at, int notches);
    void key(const std::string& keysym, bool control = false, bool shift = false);
    void holdKey(const std::string& keysym, bool down);
    // Resizes the main window (its inside) and waits until it has the size.
    bool resizeWindow(int width, int height);
    // Types the text key by key (ASCII letters, digits, blanks and common
    // punctuation) into whatever has the keyboard focus.
    void type(const std::string& text);
    // Clicks into the text field number index of the probe (in the order it
    // lists them) and replaces its text by typing; false without one.
    bool typeInField(int index, const QString& text);

    // --- what the user sees ---
    // Waits until the picture has come to rest, then saves the view's pixels
    // as NAME.png in the journey's folder and returns them.
    QImage screenshot(const QString& name);
    QImage screenshotWindow(const QString& name);
    QRect view() const { return probe_.view; }
    const Probe& probe();
    // Waits until a probe satisfies the condition (5 s at most).
    bool waitFor(const std::function<bool(const Probe&)>& condition, int timeoutMs = 5000);

    std::filesystem::path folder() const { return folder_; }

    // A window the program started (a file opened in a new process): its
    // process, the file it writes its probe to and its arguments. The
    // journey ends these windows when it ends.
    struct Launched {
        pid_t pid = -1;
        QString probeFile;
        QStringList args;
    };
    // Waits for the program's launch number n (from 0).
    std::optional<Launched> waitForLaunch(int n = 0, int timeoutMs = 5000);
    // Waits until the probe of a launched window satisfies the condition.
    bool waitForLaunched(const Launched& launched,
                         const std::function<bool(const Probe&)>& condition,
                         int timeoutMs = 120000);

private:
    bool readProbe();
    std::vector<pid_t> launched_;
    bool clickEntry(const QString& what, const QString& text,
                    const ProbeEntry* (Probe::*find)(const QString&) const);
    bool settle(const QRect& screenRect, int timeoutMs = 15000);
    void fail(const QString& why) { why_ = why; }

    QString name_;
    std::filesystem::path folder_;
    std::unique_ptr<XSession> x_;
    pid_t program_ = -1;
    int servicePort_ = 0;
    Probe probe_;
    QString why_;
};

}  // namespace korvala::test
