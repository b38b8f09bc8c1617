#pragma once
// The kernel's console variables: a handful of named integer switches that
// turn optimisations on and off and report a statistic, each guarded by its
// own lock because a console front end on another thread may read and set
// them while the view renders. Each answers a one-line text command:
//   "occ ?"      -> "occ ?|=|== [value], when set OCC is used"
//   "occ = 0"    -> "OK" (value set, when the variable is writable)
//   "occ =="     -> "occ == 0\r\n"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/worker_thread.h"

namespace vrxkernel {

class Variables {
public:
    virtual ~Variables() = default;
    Variables* next() const { return next_; }
    virtual bool matches(std::string_view line) const = 0;
    virtual std::string handle(std::string_view line) = 0;

    // The first variable of the process-wide list (the last one created).
    static Variables* first();

protected:
    Variables();

private:
    Variables* next_ = nullptr;
};

template <typename T>
class Variable;

template <>
class Variable<int> : public Variables {
public:
    Variable(const char* name, int initial, bool writable, const char* description);

    // True when the first word of the line is exactly the name.
    bool matches(std::string_view line) const override;
    // Reads the word after the name: "?" help, "=" set, "==" get, else "OK".
    std::string handle(std::string_view line) override;
    std::string help() const;
    // "name = value": sets the value when writable and the line reads so.
    void set(std::string_view line);
    std::string get();

    int value();
    void setValue(int v);
    const char* name() const { return name_; }
    bool writable() const { return writable_; }

private:
    korvala::platform::CriticalSection lock_;
    int value_;
    const char* name_;
    const char* description_;
    bool writable_;
};

// The six variables, created in this order (so the list holds them reversed).
Variable<int>& spatialVariable();
Variable<int>& optimVariable();
Variable<int>& occVariable();
Variable<int>& lodVariable();
Variable<int>& edgesVariable();
Variable<int>& vcountVariable();

// Answers a console line: the first variable in the list that matches it
// handles it; a line that matches none gets a short help listing them all.
std::string runConsoleCommand(std::string_view line);

// Where the console front end takes its lines from.
struct ConsoleSource {
    enum class Kind { None, StandardInput, Loopback } kind = Kind::None;
    std::uint16_t port = 0;  // Loopback: 0 takes a free port
};

// Reads the front-end option: "stdin", or a port number (or "127.0.0.1:PORT")
// to listen on loopback. Empty or unknown text means no front end; an
// unknown text also sets *error.
ConsoleSource parseConsoleOption(std::string_view option, std::string* error = nullptr);

// The process-wide console. Its front end, when started, runs on a thread of
// its own, reads lines and writes each answer back on a line of its own.
class Console : public korvala::platform::WorkerThread<Console> {
public:
    static Console& instance();
    ~Console() override;

    Console* self() override { return this; }

    // Starts the front end; false (with *error) when it cannot listen or is
    // already running.
    bool startFrontEnd(const ConsoleSource& source, std::string* error = nullptr);
    void stopFrontEnd();
    // The loopback port being listened on, 0 when none.
    std::uint16_t port() const { return port_; }
    // 1 while the front end runs.
    std::uint8_t running() const { return running_.load(); }

    Console();

protected:
    void run() override;

private:
    void serve(int inFd, int outFd);

    std::atomic<std::uint8_t> running_{0};
    ConsoleSource source_;
    korvala::platform::Socket listener_;
    korvala::platform::Socket client_;
    std::unique_ptr<korvala::platform::Interrupter> stop_;
    std::uint16_t port_ = 0;
};

}  // namespace vrxkernel
