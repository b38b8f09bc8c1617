/*
 * Integer console variables link themselves into one list as they are built, and runConsoleCommand
 * answers a text line by walking that list. parseConsoleOption turns a command-line option into a
 * ConsoleSource. Console then serves lines on a worker thread, either from standard input or from
 * one loopback client at a time. The thread blocks in waitReadable or readLine until stopFrontEnd
 * triggers the shared Interrupter.
 */
#include "engine/console.h"

#include <unistd.h>

#include <cctype>

#include "platform/number_text.h"

namespace vrxkernel {

using korvala::platform::SyncGuard;

namespace {

// A function-local static, so the head is null before any Variables constructor runs, whatever the
// order of static initialisation.
Variables*& listHead() {
    static Variables* head = nullptr;
    return head;
}

// Splits off the next blank-delimited word.
std::string_view nextWord(std::string_view& rest) {
    // Skips leading blanks, then takes the run of non-blanks and advances rest past it. For
    // example, "  occ = 1" yields "occ" and leaves " = 1". Empty or all-blank input yields an
    // empty word.
    std::size_t i = 0;
    while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i])))
        ++i;
    std::size_t j = i;
    while (j < rest.size() && !std::isspace(static_cast<unsigned char>(rest[j])))
        ++j;
    std::string_view word = rest.substr(i, j - i);
    rest.remove_prefix(j);
    return word;
}

// Members are built in declaration order and each pushes itself on the list head, so the list
// reads vcount, edges, lod, occ, optim, spatial.
struct Registry {
    Variable<int> spatial{"spatial", 0, true, "sets spatial index visualization ON or OFF"};
    Variable<int> optim{"optim", 1, true, "when set all optimizations are ON"};
    Variable<int> occ{"occ", 1, true, "when set OCC is used"};
    Variable<int> lod{"lod", 1, true, "when set LOD resolution is calculated dynamically"};
    Variable<int> edges{"edges", 1, true, "when set edges are drawn"};
    Variable<int> vcount{"vcount", 0, false, "displays current vertex count"};
};

Registry& registry() {
    static Registry r;
    return r;
}

// The variables exist from static initialisation on, like the rest of the kernel.
[[maybe_unused]] const Registry& g_registry = registry();

}  // namespace

// Pushes this at the head; nothing ever unlinks a variable, and the registry lives until exit.
Variables::Variables() : next_(listHead()) {
    listHead() = this;
}

Variables* Variables::first() {
    // Building the registry first means first() finds the list even when called before
    // g_registry's initialiser has run.
    registry();
    return listHead();
}

Variable<int>::Variable(const char* name, int initial, bool writable, const char* description)
    : value_(initial), name_(name), description_(description), writable_(writable) {}

// line is a copy, so consuming it here leaves the caller's view intact. "occ=1" is a single word
// and does not match "occ".
bool Variable<int>::matches(std::string_view line) const {
    return nextWord(line) == name_;
}

std::string Variable<int>::handle(std::string_view line) {
    std::string_view rest = line;
    nextWord(rest);
    // The operator is the second word; "=" hands the whole line to set and answers "OK" whether or
    // not the value changed.
    std::string_view op = nextWord(rest);
    if (op == "?")
        return help();
    if (op == "=") {
        set(line);
        return "OK";
    }
    if (op == "==")
        return get();
    return "OK";
}

std::string Variable<int>::help() const {
    return korvala::platform::formatText("%s ?|=|== [value], %s", name_, description_);
}

void Variable<int>::set(std::string_view line) {
    if (!writable_)
        return;
    // Copied into a std::string because scanText needs a terminated string, and a string_view need
    // not be one.
    std::string text(line);
    int parsed = 0;
    // The name is skipped without being stored: a long first word cannot overrun anything.
    if (korvala::platform::scanText(text.c_str(), "%*s = %d", &parsed) == 1)
        setValue(parsed);
}

std::string Variable<int>::get() {
    // The answer already ends in "\r\n", so serve adds no second line break.
    return korvala::platform::formatText("%s == %d\r\n", name_, value());
}

int Variable<int>::value() {
    SyncGuard guard(lock_);
    return value_;
}

void Variable<int>::setValue(int v) {
    SyncGuard guard(lock_);
    value_ = v;
}

Variable<int>& spatialVariable() {
    return registry().spatial;
}
Variable<int>& optimVariable() {
    return registry().optim;
}
Variable<int>& occVariable() {
    return registry().occ;
}
Variable<int>& lodVariable() {
    return registry().lod;
}
Variable<int>& edgesVariable() {
    return registry().edges;
}
Variable<int>& vcountVariable() {
    return registry().vcount;
}

// The first match in list order answers the line. The fallback joins every help line, each on a
// line of its own, indented by two spaces.
std::string runConsoleCommand(std::string_view line) {
    for (Variables* v = Variables::first(); v; v = v->next()) {
        if (v->matches(line))
            return v->handle(line);
    }
    std::string answer = "unknown command; the variables are:";
    for (Variables* v = Variables::first(); v; v = v->next()) {
        answer += "\r\n  " + static_cast<Variable<int>*>(v)->help();
    }
    return answer;
}

ConsoleSource parseConsoleOption(std::string_view option, std::string* error) {
    ConsoleSource s;
    // Empty means no front end and sets no error.
    if (option.empty())
        return s;
    if (option == "stdin") {
        s.kind = ConsoleSource::Kind::StandardInput;
        return s;
    }
    std::string_view port = option;
    // Each prefix is stripped at most once. For example, "localhost:0" leaves "0", which gives
    // Loopback on port 0.
    for (std::string_view prefix : {"127.0.0.1:", "localhost:"}) {
        if (port.substr(0, prefix.size()) == prefix)
            port.remove_prefix(prefix.size());
    }
    auto n = korvala::platform::parseInteger(port);
    // Out-of-range text such as "70000" falls through to the error.
    if (n && *n >= 0 && *n <= 65535) {
        s.kind = ConsoleSource::Kind::Loopback;
        s.port = static_cast<std::uint16_t>(*n);
        return s;
    }
    if (error) {
        *error =
            "console: expected \"stdin\" or a loopback port, got \"" + std::string(option) + "\"";
    }
    return s;
}

Console::Console() = default;

Console& Console::instance() {
    static Console console;
    return console;
}

Console::~Console() {
    stopFrontEnd();
}

bool Console::startFrontEnd(const ConsoleSource& source, std::string* error) {
    // Checks the flag and the thread both; join then reaps a thread that already ended by itself,
    // such as one that read end of input.
    if (running_ || isRunning()) {
        if (error)
            *error = "console: already running";
        return false;
    }
    join();
    if (source.kind == ConsoleSource::Kind::None)
        return false;
    source_ = source;
    // A fresh Interrupter for each start, so a trigger from the last stop does not end the new
    // thread at once.
    stop_ = std::make_unique<korvala::platform::Interrupter>();
    if (source.kind == ConsoleSource::Kind::Loopback) {
        // Loopback only: the console can change what the renderer does.
        listener_ = korvala::platform::listenTcp("127.0.0.1", source.port, error);
        if (!listener_.valid())
            return false;
        // Read back from the socket because port 0 asks for any free port.
        port_ = listener_.localPort();
    }
    // Set before start, so running() reads 1 as soon as start returns.
    running_ = 1;
    return start("Console");
}

void Console::stopFrontEnd() {
    // The trigger wakes the blocked wait or read, and join comes before the sockets close so the
    // thread is no longer using them. When the front end was never started, stop_ is null and only
    // the closes and resets run.
    if (stop_)
        stop_->trigger();
    join();
    listener_.close();
    client_.close();
    port_ = 0;
    running_ = 0;
}

void Console::serve(int inFd, int outFd) {
    korvala::platform::LineReader reader(inFd, 1024);
    std::string line;
    // readLine returns false at end of input or once stop_ is triggered.
    while (reader.readLine(line, *stop_)) {
        std::string answer = runConsoleCommand(line);
        if (answer.size() < 2 || answer.compare(answer.size() - 2, 2, "\r\n") != 0)
            answer += "\r\n";
        // A failed write means the peer is gone, so this session ends.
        if (!korvala::platform::writeAll(outFd, answer))
            return;
    }
}

void Console::run() {
    if (source_.kind == ConsoleSource::Kind::StandardInput) {
        serve(STDIN_FILENO, STDOUT_FILENO);
    } else {
        // One client at a time; the next may connect when it leaves.
        while (korvala::platform::waitReadable(listener_.fd(), *stop_) == 1) {
            client_ = listener_.accept();
            if (!client_.valid())
                continue;
            serve(client_.fd(), client_.fd());
            client_.close();
        }
    }
    // Cleared when the thread ends by itself, so startFrontEnd can start it again.
    running_ = 0;
}

}  // namespace vrxkernel
