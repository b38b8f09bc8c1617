/*
 * Drives the program under test on an X server of its own and reads what it reports. The
 * constructor wipes and creates the journey's folder. launch() writes settings files, builds the
 * child's environment, then forks and execs the program with its output in program.log. The
 * program writes a text probe file, which readProbeFile parses into a Probe. waitFor, settle and
 * the click helpers poll that file into probe_, the state they share. Input points are taken
 * relative to the view and moved by its corner, while probe entries are clicked at their own
 * rectangles. Programs the child starts itself are tracked through probe.launches and killed by
 * the destructor.
 */
#include "tests/journey/journey.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTextStream>
#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <thread>
#include <vector>

// Read in launch() to copy this process's environment into the child's.
extern char** environ;

namespace korvala::test {

namespace {

using Clock = std::chrono::steady_clock;

void pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Milliseconds since a point; every polling loop compares it against its timeout.
int elapsedMs(Clock::time_point since) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Finds the first entry with exactly this text. The pointer stays valid only until its Probe is
// replaced, and probe_ is replaced on every successful readProbe.
const ProbeEntry* findEntry(const std::vector<ProbeEntry>& entries, const QString& text) {
    for (const ProbeEntry& e : entries)
        if (e.text == text)
            return &e;
    return nullptr;
}

// "X Y W H E C TEXT" after the line's keyword.
std::optional<ProbeEntry> parseEntry(const QString& rest) {
    const QStringList parts = rest.split(QLatin1Char(' '));
    if (parts.size() < 6)
        return std::nullopt;
    ProbeEntry e;
    e.rect = QRect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
    e.enabled = parts[4] == QLatin1String("1");
    e.checked = parts[5] == QLatin1String("1");
    e.text = parts.mid(6).join(QLatin1Char(' '));
    return e;
}

}  // namespace

// Journeys run in parallel processes: each writes aside and renames, so
// none reads half a file.
std::filesystem::path journeyModel(const std::string& kind) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(KORVALA_JOURNEY_OUTPUT) / "models";
    const fs::path file = folder / (kind + ".step");
    if (!fs::exists(file)) {
        fs::create_directories(folder);
        // The process id in the name, such as sample.4242.step, keeps writers in different
        // processes apart. rename then replaces the final file whole, even if two of them raced
        // past the exists check. On failure the empty path is returned.
        const fs::path aside = folder / (kind + "." + std::to_string(getpid()) + ".step");
        const std::string command =
            std::string(KORVALA_MKMODEL) + " --" + kind + " '" + aside.string() + "' >/dev/null";
        if (std::system(command.c_str()) != 0)
            return {};
        fs::rename(aside, file);
    }
    return file;
}

const ProbeEntry* Probe::button(const QString& text) const {
    return findEntry(buttons, text);
}
const ProbeEntry* Probe::item(const QString& text) const {
    return findEntry(items, text);
}
// Matches by prefix, not whole text, and answers the first matching row.
const ProbeEntry* Probe::treeRow(const QString& prefix) const {
    for (const ProbeEntry& e : tree)
        if (e.text.startsWith(prefix))
            return &e;
    return nullptr;
}

// Removing the folder drops the last run's settings, log and probe; launch() relies on the three
// subfolders made here.
Journey::Journey(const QString& name, int screenWidth, int screenHeight) : name_(name) {
    folder_ = std::filesystem::path(KORVALA_JOURNEY_OUTPUT) / name.toStdString();
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "machine");
    std::filesystem::create_directories(folder_ / "config");
    std::filesystem::create_directories(folder_ / "data");
    x_ = std::make_unique<XSession>(screenWidth, screenHeight);
}

// Windows the program started are the pids recorded by waitForLaunch.
Journey::~Journey() {
    if (program_ > 0)
        stopProcess(program_, 3000);
    // Windows the program started are not its children: they get the
    // signal alone.
    for (pid_t pid : launched_)
        kill(pid, SIGKILL);
}

// Needs the X server and both the program and the parser to be executable.
bool Journey::available() {
    return XSession::available() && access(KORVALA_PROGRAM, X_OK) == 0 &&
           access(KORVALA_PARSER, X_OK) == 0;
}

bool Journey::open(const std::filesystem::path& model) {
    if (!launch(model) || !modelShown())
        return false;
    // The window takes the keyboard once it is shown; a popup opened before
    // that would close again when it does.
    if (!waitFor([](const Probe& p) { return p.active; })) {
        fail("the window never became the active one");
        return false;
    }
    return true;
}

// Waits for control 2 with at least one frame, then for the view to come to rest.
bool Journey::modelShown(int timeoutMs) {
    const bool up =
        waitFor([](const Probe& p) { return p.control == 2 && p.frames > 0; }, timeoutMs);
    if (!up) {
        fail("the model did not open: control " + QString::number(probe_.control) + ", status '" +
             probe_.status + "'");
        return false;
    }
    if (!settle(probe_.view)) {
        fail("the first frame did not settle");
        return false;
    }
    return true;
}

// Polls every 25 ms without blocking. Only a normal exit gives a status; a signal, a timeout or no
// running program gives nullopt. Clearing program_ keeps the destructor from stopping a process
// already reaped.
std::optional<int> Journey::waitForExit(int timeoutMs) {
    const auto start = Clock::now();
    while (program_ > 0 && elapsedMs(start) < timeoutMs) {
        int status = 0;
        if (waitpid(program_, &status, WNOHANG) == program_) {
            program_ = -1;
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            return std::nullopt;
        }
        pause(25);
    }
    return std::nullopt;
}

bool Journey::launch(const std::filesystem::path& model, bool parserSetting) {
    if (!x_->ready()) {
        fail("no X server");
        return false;
    }
    // Its settings, data and browser profile stay for the next.
    if (program_ > 0) {
        stopProcess(program_, 3000);
        program_ = -1;
    }
    {
        std::ofstream machine(folder_ / "machine" / "Korvala.conf");
        if (parserSetting)
            machine << "[Parser]\nPath=" << KORVALA_PARSER << "\n";
        if (servicePort_ > 0)
            machine << "[Service]\nHost=127.0.0.1\nPort=" << servicePort_ << "\n";
    }
    // With a service, the welcome tutorial is marked shown in the user settings.
    if (servicePort_ > 0) {
        std::filesystem::create_directories(folder_ / "config" / "Halvorn");
        std::ofstream(folder_ / "config" / "Halvorn" / "Korvala.conf")
            << "[Korvala]\nWelcomeTutorial\\IsShown=Yes\n";
    }

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The smoke report would end the program at its first frame.
        if (entry.rfind("KORVALA_SMOKE_", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0 ||
            entry.rfind("WAYLAND_DISPLAY=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    const auto add = [&](const std::string& key, const std::string& value) {
        env.push_back(key + "=" + value);
    };
    // The journey's own X server replaces the DISPLAY and WAYLAND_DISPLAY entries dropped above.
    add("DISPLAY", x_->name());
    add("QT_QPA_PLATFORM", "xcb");
    add("LIBGL_ALWAYS_SOFTWARE", "1");
    add("KORVALA_OFFLINE", servicePort_ > 0 ? "0" : "1");
    // Loopback needs no proxy.
    add("no_proxy", "127.0.0.1,localhost");
    add("XDG_CONFIG_HOME", (folder_ / "config").string());
    add("KORVALA_MACHINE_CONFIG_DIR", (folder_ / "machine").string());
    add("KORVALA_DATA_HOME", (folder_ / "data").string());
    add("XDG_DATA_HOME", (folder_ / "data").string());
    add("KORVALA_JOURNEY_PROBE", (folder_ / "probe").string());
    // A program started again must not be judged by what the last one said.
    std::filesystem::remove(folder_ / "probe");
    // envp points into env's strings, which stay alive through fork and execve.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string program = KORVALA_PROGRAM, dashD = "-D", file = model.string();
    // An empty model path ends argv early, so the program gets only -D.
    char* argv[] = {program.data(), dashD.data(), file.empty() ? nullptr : file.data(), nullptr};
    const std::string log = (folder_ / "program.log").string();
    program_ = fork();
    if (program_ == 0) {
        // A journey that aborts takes its program with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Opened in the child and truncated on each launch; stdout and stderr both go to it.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execve(argv[0], argv, envp.data());
        // Reached only if execve fails; waitForExit would then answer 127.
        _exit(127);
    }
    if (program_ < 0) {
        fail("cannot start the program");
        return false;
    }
    return true;
}

// Each line is "KEY REST"; unknown keys are skipped. Scalar keys keep their last value and list
// keys append. A line with no space takes the whole line as its key, with an empty rest.
std::optional<Probe> readProbeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    Probe p;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const int space = line.indexOf(QLatin1Char(' '));
        const QString key = line.left(space);
        const QString rest = space < 0 ? QString() : line.mid(space + 1);
        if (key == QLatin1String("frames")) {
            p.frames = rest.toInt();
        } else if (key == QLatin1String("control")) {
            p.control = rest.toInt();
        } else if (key == QLatin1String("view")) {
            const QStringList v = rest.split(QLatin1Char(' '));
            // Without exactly four numbers the view keeps its default.
            if (v.size() == 4)
                p.view = QRect(v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt());
        } else if (key == QLatin1String("status")) {
            p.status = rest;
        } else if (key == QLatin1String("active")) {
            p.active = rest == QLatin1String("1");
        } else if (key == QLatin1String("account")) {
            p.account = rest;
        } else if (key == QLatin1String("page")) {
            p.page = rest;
        } else if (key == QLatin1String("tree")) {
            if (auto e = parseEntry(rest))
                p.tree.push_back(*e);
        } else if (key == QLatin1String("button")) {
            if (auto e = parseEntry(rest))
                p.buttons.push_back(*e);
        } else if (key == QLatin1String("item")) {
            if (auto e = parseEntry(rest))
                p.items.push_back(*e);
        } else if (key == QLatin1String("window")) {
            const QStringList v = rest.split(QLatin1Char(' '));
            // "ID X Y W H": exactly five fields, or the window stays unset.
            if (v.size() == 5) {
                p.windowId = v[0].toULong();
                p.window = QRect(v[1].toInt(), v[2].toInt(), v[3].toInt(), v[4].toInt());
            }
        } else if (key == QLatin1String("text")) {
            // "X Y W H NEEDED TEXTWIDTH TEXT"
            const QStringList v = rest.split(QLatin1Char(' '));
            if (v.size() >= 7)
                p.texts.push_back({QRect(v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt()),
                                   v[4].toInt(), v[5].toInt(), v.mid(6).join(QLatin1Char(' '))});
        } else if (key == QLatin1String("treeroot")) {
            p.treeRoot = rest;
        } else if (key == QLatin1String("dialog")) {
            p.dialogs << rest;
        } else if (key == QLatin1String("field")) {
            if (auto e = parseEntry(rest))
                p.fields.push_back(*e);
        } else if (key == QLatin1String("property")) {
            p.properties << rest;
        } else if (key == QLatin1String("model")) {
            p.modelId = rest;
        } else if (key == QLatin1String("coviewing")) {
            p.coviewing = rest.toInt();
        } else if (key == QLatin1String("viewport")) {
            p.viewport = rest;
        } else if (key == QLatin1String("shown")) {
            p.shown << rest;
        } else if (key == QLatin1String("coviewer")) {
            // "MODE TEXT"; with no space, both parts are the whole rest, and the mode reads as 0
            // unless that rest is a number.
            const int space = rest.indexOf(QLatin1Char(' '));
            p.coviewers.emplace_back(rest.left(space).toInt(), rest.mid(space + 1));
        } else if (key == QLatin1String("label")) {
            p.labels << rest;
        } else if (key == QLatin1String("message")) {
            p.messages << QString(rest).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        }
    }
    return p;
}

// On a missing or unreadable file, probe_ keeps its last value and false is returned; waitFor
// tests conditions only after a successful read, so a stale probe is never judged.
bool Journey::readProbe() {
    auto p = readProbeFile(QString::fromStdString((folder_ / "probe").string()));
    if (!p)
        return false;
    probe_ = std::move(*p);
    return true;
}

// Line n, counting from 0, of probe.launches reads "PID PROBEFILE ARGS…". The pid is recorded once
// so the destructor kills it; polls every 25 ms until timeoutMs.
std::optional<Journey::Launched> Journey::waitForLaunch(int n, int timeoutMs) {
    const QString path = QString::fromStdString((folder_ / "probe.launches").string());
    const auto start = Clock::now();
    while (elapsedMs(start) < timeoutMs) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            const QStringList lines =
                QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            if (lines.size() > n) {
                QStringList parts = lines[n].split(QLatin1Char(' '));
                if (parts.size() >= 2) {
                    Launched l;
                    l.pid = pid_t(parts.takeFirst().toLongLong());
                    l.probeFile = parts.takeFirst();
                    l.args = parts;
                    if (l.pid > 0 &&
                        std::find(launched_.begin(), launched_.end(), l.pid) == launched_.end())
                        launched_.push_back(l.pid);
                    return l;
                }
            }
        }
        pause(25);
    }
    return std::nullopt;
}

// Reads the launched program's own probe file every 50 ms and leaves probe_ untouched.
bool Journey::waitForLaunched(const Launched& launched,
                              const std::function<bool(const Probe&)>& condition, int timeoutMs) {
    const auto start = Clock::now();
    while (elapsedMs(start) < timeoutMs) {
        if (auto p = readProbeFile(launched.probeFile); p && condition(*p))
            return true;
        pause(50);
    }
    return false;
}

// Rereads first; if that fails, answers the last probe read.
const Probe& Journey::probe() {
    readProbe();
    return probe_;
}

bool Journey::waitFor(const std::function<bool(const Probe&)>& condition, int timeoutMs) {
    const auto start = Clock::now();
    while (elapsedMs(start) < timeoutMs) {
        int status = 0;
        // Reaping the child first turns a crash into a failure at once instead of a wait until the
        // timeout.
        if (program_ > 0 && waitpid(program_, &status, WNOHANG) == program_) {
            program_ = -1;
            fail("the program ended");
            return false;
        }
        if (readProbe() && condition(probe_))
            return true;
        pause(25);
    }
    return false;
}

// At rest: no new frame presented and the same pixels over a few looks.
bool Journey::settle(const QRect& screenRect, int timeoutMs) {
    const auto start = Clock::now();
    QImage last;
    int lastFrames = -1, calm = 0;
    // With 120 ms pauses and three matching looks needed after a first, the earliest return is on
    // the fourth look, about 480 ms in. A failed read keeps the old frame count.
    while (elapsedMs(start) < timeoutMs) {
        pause(120);
        readProbe();
        const QImage now = x_->grab(screenRect);
        if (probe_.frames == lastFrames && now == last) {
            if (++calm >= 3)
                return true;
        } else {
            calm = 0;
        }
        last = now;
        lastFrames = probe_.frames;
    }
    return false;
}

// Once waitFor succeeds, probe_ holds the probe that met the condition, so the find below finds
// the same enabled entry. Its rectangle is clicked as it stands, without the view's offset.
bool Journey::clickEntry(const QString& what, const QString& text,
                         const ProbeEntry* (Probe::*find)(const QString&) const) {
    if (!waitFor([&](const Probe& p) {
            const ProbeEntry* e = (p.*find)(text);
            return e && e->enabled;
        })) {
        fail("no enabled " + what + " '" + text + "'");
        return false;
    }
    x_->click((probe_.*find)(text)->rect.center());
    return true;
}

bool Journey::clickButton(const QString& text) {
    return clickEntry(QStringLiteral("button"), text, &Probe::button);
}

bool Journey::chooseItem(const QString& text) {
    return clickEntry(QStringLiteral("menu entry"), text, &Probe::item);
}

// Reads the probe for the window id, asks the X server for the size, waits until the program
// reports it, then waits for the view to come to rest.
bool Journey::resizeWindow(int width, int height) {
    readProbe();
    if (probe_.windowId == 0) {
        fail("the probe names no window");
        return false;
    }
    x_->resizeWindow(probe_.windowId, width, height);
    if (!waitFor([&](const Probe& p) { return p.window.size() == QSize(width, height); })) {
        fail(QStringLiteral("the window stays %1 x %2")
                 .arg(probe_.window.width())
                 .arg(probe_.window.height()));
        return false;
    }
    settle(probe_.view);
    return true;
}

// These helpers take points relative to the view and add its top-left corner before sending them.
void Journey::moveTo(QPoint at) {
    x_->moveTo(view().topLeft() + at);
}
void Journey::click(QPoint at, int button) {
    x_->click(view().topLeft() + at, button);
}
// The 30 ms pauses keep Shift held down across the whole click.
void Journey::shiftClick(QPoint at) {
    x_->holdKey("Shift_L", true);
    pause(30);
    x_->click(view().topLeft() + at);
    pause(30);
    x_->holdKey("Shift_L", false);
}
void Journey::doubleClick(QPoint at, int button) {
    x_->doubleClick(view().topLeft() + at, button);
}
void Journey::drag(QPoint from, QPoint to, int button) {
    x_->drag(view().topLeft() + from, view().topLeft() + to, button);
}
void Journey::wheel(QPoint at, int notches) {
    x_->wheel(view().topLeft() + at, notches);
}
void Journey::key(const std::string& keysym, bool control, bool shift) {
    x_->key(keysym, control, shift);
}
void Journey::type(const std::string& text) {
    x_->type(text);
}

void Journey::holdKey(const std::string& keysym, bool down) {
    x_->holdKey(keysym, down);
}

// The index counts from 0 in the probe's field order. Control+A and BackSpace clear the field
// before typing.
bool Journey::typeInField(int index, const QString& text) {
    if (!waitFor([&](const Probe& p) { return int(p.fields.size()) > index; })) {
        fail(QStringLiteral("no text field %1").arg(index));
        return false;
    }
    x_->click(probe_.fields[std::size_t(index)].rect.center());
    x_->key("a", true);
    x_->key("BackSpace");
    type(text.toStdString());
    return true;
}

// Reads the probe so the view is current, waits for it to come to rest, grabs only the view and
// saves it as NAME.png in the folder.
QImage Journey::screenshot(const QString& name) {
    readProbe();
    settle(view());
    const QImage image = x_->grab(view());
    image.save(QString::fromStdString((folder_ / (name.toStdString() + ".png")).string()));
    return image;
}

// Grabs the whole screen rather than the view, so dialogs and window edges show.
QImage Journey::screenshotWindow(const QString& name) {
    settle(view());
    const QImage image = x_->grabScreen();
    image.save(QString::fromStdString((folder_ / (name.toStdString() + ".png")).string()));
    return image;
}

}  // namespace korvala::test
