/*
 * Lays out the service's data folder and turns uploaded files into model streams. DataLayout
 * builds every file name from a numeric id under the uploads, models and screenshots folders.
 * runParser forks the parser, passes each line it prints to a callback and reports success, a stop
 * or a failure. Conversions keeps an in-memory queue that one worker thread drains: takeNext picks
 * a job, convert runs the parser through runParser, and the outcome is written to the Store. The
 * queue, lastServed_ and stopping_ are shared with the worker under mutex_; start must run before
 * any job is converted, and stop joins the worker.
 */
#include "tools/service/conversion.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <cerrno>

#include "platform/log.h"
#include "platform/number_text.h"
#include "tools/service/pages.h"

extern char** environ;

namespace korvala::service {

namespace fs = std::filesystem;

// The extension is appended after a dot only when it is given: model 42 with "step" gives
// uploads/42.step, and with "" it gives uploads/42.
fs::path DataLayout::upload(long long modelId, const std::string& extension) const {
    std::string name = std::to_string(modelId);
    if (!extension.empty())
        name += "." + extension;
    return uploads() / name;
}

// The stream has no extension, so convert's temporary output models/42.part sits beside models/42
// in the same folder and can be renamed onto it.
fs::path DataLayout::stream(long long modelId) const {
    return models() / std::to_string(modelId);
}

fs::path DataLayout::screenshot(long long screenshotId) const {
    return screenshots() / (std::to_string(screenshotId) + ".jpg");
}

// Creates root's parent folders, then root and its three subfolders with mode 0700. A folder that
// already exists is accepted, and the subfolders have their permissions reset to owner-only even
// when they already existed.
void DataLayout::create() const {
    // Uploads, models and accounts are nobody else's business on this machine.
    const auto privateFolder = [](const fs::path& folder, bool tighten) {
        // An existing entry of that name is not an error; any other errno is thrown as a
        // filesystem_error that carries that errno.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            throw fs::filesystem_error("cannot create the folder", folder,
                                       std::error_code(errno, std::generic_category()));
        if (tighten)
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    };
    // A root with no parent, such as a bare relative name, has nothing above it to create.
    if (root.has_parent_path())
        fs::create_directories(root.parent_path());
    // A folder the operator made is left as it is; the service's own are tightened.
    privateFolder(root, false);
    privateFolder(uploads(), true);
    privateFolder(models(), true);
    privateFolder(screenshots(), true);
}

namespace {

// Strips whitespace from both ends, so an all-blank line gives "". The cast to unsigned char keeps
// isspace defined for bytes of 0x80 and above.
std::string trimmed(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    return text.substr(b, e - b);
}

// Keeps a line of the parser printable and short before it reaches an answer.
std::string printable(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Drops control bytes below 0x20 and DEL but keeps bytes of 0x80 and above, so UTF-8 text
        // passes through unchanged.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            out += c;
        // Stops once 200 bytes are kept: a 500-character line gives its first 200 printable
        // characters.
        if (out.size() >= 200)
            break;
    }
    return out;
}

}  // namespace

// Returns {succeeded, stopped, failure}. The parent reads the child's merged stdout and stderr
// until end of file, and only then reaps the child with waitpid. A stop request or the deadline
// kills the child's whole process group. After the child is reaped, its exit status decides the
// result, and a missing or empty output file counts as a failure.
ParserRun runParser(const fs::path& parser, const fs::path& input, const fs::path& output,
                    const ParserLimits& limits,
                    const std::function<void(const std::string&)>& onLine,
                    const std::function<bool()>& stop) {
    int pipeFds[2];
    // With O_CLOEXEC, neither end of the pipe passes into a program run by exec. In the child,
    // dup2 gives the write end new descriptors 1 and 2 without that flag, so only those copies
    // reach the parser.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return {false, false, "cannot create a pipe"};

    // Everything the child needs is made before fork: the service has other
    // threads, so the child may only make async-signal-safe calls.
    std::string program = parser.string(), in = input.string(), out = output.string();
    std::string convert = "-C";
    // The order is program, "-C", input, output, and argv[0] is also the path that execve runs.
    char* argv[] = {program.data(), convert.data(), in.data(), out.data(), nullptr};
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // A memory limit of 0 becomes RLIM_INFINITY, so the data segment is left unlimited.
    const rlim_t memory = limits.memory ? static_cast<rlim_t>(limits.memory) : RLIM_INFINITY;
    const pid_t pid = fork();
    if (pid == 0) {
        // If any step of the setup fails, the child exits with 126 before exec, and the parent
        // reports this as "the parser ended with exit code 126".
        const rlimit data{memory, memory};
        if (devNull < 0 || dup2(devNull, 0) < 0 || dup2(pipeFds[1], 1) < 0 ||
            dup2(pipeFds[1], 2) < 0 || setrlimit(RLIMIT_DATA, &data) != 0)
            _exit(126);
        // The listening socket and the database must not live on in the parser.
        closefrom(3);
        // A group of its own: a Ctrl+C meant for the service does not fail the
        // conversion, and a stop or time-out ends whatever the parser started.
        setpgid(0, 0);
        (void)!nice(10);
        execve(argv[0], argv, environ);
        // execve returns only when it fails, and 127 then marks a program that could not be
        // started.
        _exit(127);
    }
    // The parent must drop its own copy of the write end. Otherwise read would never see end of
    // file, even after the parser and everything it started have exited.
    if (devNull >= 0)
        close(devNull);
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return {false, false, "cannot start the parser"};
    }

    // Uses the monotonic clock, so changing the wall clock neither shortens nor lengthens the
    // time-out.
    const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
    std::string pending;
    bool killed = false, timedOut = false, open = true;
    std::chrono::steady_clock::time_point killedAt;
    int status = 0;
    while (true) {
        const auto now = std::chrono::steady_clock::now();
        // Checked on every pass of the loop: at least every 100 ms while reading, or every 20 ms
        // while waiting for the child to exit.
        if (!killed && (stop() || now > deadline)) {
            // A stop request takes precedence over the deadline: when stop() is true the result is
            // "stopped", not a time-out.
            timedOut = !stop();
            kill(-pid, SIGKILL);
            // Also signals the pid itself, in case the child has not yet moved into its own group
            // with setpgid when the kill is sent.
            kill(pid, SIGKILL);
            killed = true;
            killedAt = now;
        }
        // Something the parser started may hold its output open; it is not waited for.
        if (killed && open && now > killedAt + std::chrono::seconds(2))
            open = false;
        // While output is being read, waitpid is not called; the loop only reaps the child once
        // reading has ended.
        if (open) {
            pollfd p{pipeFds[0], POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buf[4096];
                const ssize_t n = read(pipeFds[0], buf, sizeof buf);
                // A return of 0 (end of file) or an error ends reading, and the next passes go on
                // to waitpid.
                if (n <= 0) {
                    open = false;
                } else {
                    pending.append(buf, static_cast<std::size_t>(n));
                    std::size_t eol;
                    // Each complete line goes to onLine without its '\n'. A trailing '\r' stays in
                    // the line, and convert's trimmed removes it.
                    while ((eol = pending.find('\n')) != std::string::npos) {
                        onLine(pending.substr(0, eol));
                        pending.erase(0, eol + 1);
                    }
                    // Unterminated output longer than 64 KiB is thrown away, so a parser that
                    // never prints a newline cannot make this buffer grow without end.
                    if (pending.size() > 65536)
                        pending.clear();
                }
            }
            continue;
        }
        // Checks without blocking, sleeping 20 ms between checks, so stop() and the deadline keep
        // being checked while the child is still running.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0)
            return {false, false, "lost the parser process"};
        usleep(20000);
    }
    close(pipeFds[0]);
    // Text after the last newline is passed on as a final line.
    if (!pending.empty())
        onLine(pending);

    // A time-out also sets killed, so it has to be checked first, or it would be reported as
    // "stopped".
    if (timedOut)
        return {false, false, "the parser took too long"};
    if (killed)
        return {false, true, "stopped"};
    // Stopping the whole service (its control group, say) can reach the parser
    // before the service itself sees the signal: the job stays queued then.
    if (WIFSIGNALED(status) &&
        (WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGHUP)) {
        // Waits up to 1 s (50 rounds of 20 ms) for stop() to turn true. If it does, the job is
        // reported as stopped and stays queued; if not, the signal is reported as a failure.
        for (int waited = 0; waited < 1000; waited += 20) {
            if (stop())
                return {false, true, "stopped"};
            usleep(20000);
        }
    }
    if (WIFSIGNALED(status))
        return {false, false, "the parser ended with signal " + std::to_string(WTERMSIG(status))};
    // A child that was neither signalled nor exited normally also lands here.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {false, false,
                "the parser ended with exit code " + std::to_string(WEXITSTATUS(status))};
    }
    std::error_code ec;
    // The error_code overloads do not throw: a missing or unreadable output file counts as no
    // model.
    if (!fs::is_regular_file(output, ec) || fs::file_size(output, ec) == 0) {
        return {false, false, "the parser wrote no model"};
    }
    return {true, false, {}};
}

// Only stores its arguments; nothing is queued or started until start().
Conversions::Conversions(Store& store, DataLayout layout, std::optional<fs::path> parser,
                         ParserLimits limits)
    : store_(store), layout_(std::move(layout)), parser_(std::move(parser)), limits_(limits) {}

Conversions::~Conversions() {
    // Joins the worker, so the worker never outlives store_ or the other members it uses.
    stop();
}

// Refills the queue from the database with every model still in the converting state, which
// recovers jobs left over from an earlier run. The owner is lowered, so the account keys match
// those from enqueue.
void Conversions::start() {
    {
        std::lock_guard lock(mutex_);
        for (long long id : store_.convertingModels()) {
            if (const auto model = store_.model(id))
                queue_.push_back({id, lowered(model->owner)});
        }
    }
    // The worker starts only after the queue is filled, so it sees the recovered jobs.
    worker_ = std::thread([this] { run(); });
}

void Conversions::enqueue(long long modelId, const std::string& account) {
    {
        std::lock_guard lock(mutex_);
        // The account is lowered so that different spellings of one account share one place in the
        // round-robin order.
        queue_.push_back({modelId, lowered(account)});
    }
    wake_.notify_one();
}

// stopping_ is set under the lock so that run's wait predicate cannot miss it. convert's stop
// callback reads the same flag, so a parser that is running is killed. Jobs left in queue_ are
// dropped from memory but stay in the converting state in the Store.
void Conversions::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

// Waits for a job or a stop. stopping_ is checked first, so a stop wins even while jobs are
// waiting. takeNext runs under the lock, but convert runs without it, so enqueue is not held up by
// a conversion. An exception is logged and the worker goes on with the next job.
void Conversions::run() {
    while (true) {
        long long id = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            id = takeNext();
        }
        try {
            convert(id);
        } catch (const std::exception& e) {
            platform::trace(std::string("korvala-service: conversion of model ") +
                            std::to_string(id) + " failed: " + e.what());
        }
    }
}

// Example: with the queue A1, A2, B1 and no history, every account counts as 0, and strict < keeps
// the first job, A1 (A is then served at 1). On the next call, A2 counts as 1 and B1 as 0, so B1
// goes before A2.
long long Conversions::takeNext() {
    // An account never served (or with nothing waiting since) counts as served at 0.
    const auto servedAt = [this](const std::string& account) {
        const auto it = lastServed_.find(account);
        return it == lastServed_.end() ? 0ULL : it->second;
    };
    auto next = queue_.begin();
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        // The queue is oldest first, so the first job seen of each account is its oldest.
        if (servedAt(it->account) < servedAt(next->account))
            next = it;
    }
    const Job job = *next;
    queue_.erase(next);
    // served_ only grows, so a larger value always means served more recently.
    lastServed_[job.account] = ++served_;
    // Only accounts with jobs waiting (and the one served now) are
    // remembered, which bounds the map; one that comes back counts as never served.
    std::set<std::string> waiting;
    for (const Job& j : queue_)
        waiting.insert(j.account);
    // Drops the history of every account with nothing left waiting, except the one just served.
    std::erase_if(lastServed_, [&](const auto& entry) {
        return entry.first != job.account && !waiting.count(entry.first);
    });
    return job.modelId;
}

// Returns without doing anything unless the model still exists and is still converting, so a model
// finished or removed in the meantime is skipped.
void Conversions::convert(long long modelId) {
    const auto model = store_.model(modelId);
    if (!model || model->state != ModelState::Converting)
        return;
    const fs::path input = layout_.upload(modelId, model->sourceExtension);
    const fs::path stream = layout_.stream(modelId);
    std::error_code ec;

    // When the upload is gone, an existing stream means the model was already converted, and it is
    // recorded as Ready. With neither file present, the model is marked Failed.
    if (!fs::exists(input, ec)) {
        // Ended between putting the stream in place and recording it.
        if (fs::exists(stream, ec)) {
            store_.finishModel(modelId, ModelState::Ready, "Ready", 100,
                               static_cast<long long>(fs::file_size(stream)));
            return;
        }
        store_.finishModel(modelId, ModelState::Failed,
                           "Conversion failed: the uploaded file is missing", 0, 0);
        return;
    }
    if (!parser_) {
        // Without a parser, the upload itself becomes the stream.
        fs::rename(input, stream);
        store_.finishModel(modelId, ModelState::Ready, "Ready", 100,
                           static_cast<long long>(fs::file_size(stream)));
        return;
    }

    std::string info = "Converting " + model->name;
    int percentage = 0;
    store_.setModelProgress(modelId, info, percentage);
    // The parser writes to a .part file, and only a successful run is renamed onto the stream
    // name, so a stream of a model is never left half-written.
    const fs::path output = layout_.models() / (std::to_string(modelId) + ".part");
    // Removes a .part left by an earlier run, so a parser that writes nothing cannot pass on old
    // output.
    fs::remove(output, ec);

    const ParserRun run = runParser(
        *parser_, input, output, limits_,
        [&](const std::string& rawLine) {
            const std::string line = trimmed(rawLine);
            bool changed = false;
            // A line starting "Info:" sets the progress text to the rest of the line after its 5
            // characters, trimmed and made printable.
            if (line.rfind("Info:", 0) == 0) {
                info = printable(trimmed(line.substr(5)));
                changed = true;
            } else if (line.size() >= 2 && line.back() == '%') {
                if (const auto value = platform::parseInteger(line.substr(0, line.size() - 1))) {
                    // 100 is kept for the finished model.
                    percentage = static_cast<int>(std::clamp<long long>(*value, 0, 99));
                    changed = true;
                }
            }
            // The Store is written only when a line changed the text or the percentage.
            if (changed)
                store_.setModelProgress(modelId, info, percentage);
        },
        [this] {
            // This callback runs on the worker thread while convert holds no lock, so taking
            // mutex_ here cannot block against run.
            std::lock_guard lock(mutex_);
            return stopping_;
        });

    if (!run.succeeded) {
        fs::remove(output, ec);
        // The upload is kept and the model stays in the converting state, so start() queues it
        // again.
        if (run.stopped)
            return;  // stays queued for the next start
        store_.finishModel(modelId, ModelState::Failed, "Conversion failed: " + run.failure, 0, 0);
        fs::remove(input, ec);
        return;
    }
    // The stream is put in place before the upload is removed. If the process ends between the
    // two, the next run finds the stream and marks the model Ready (see the missing-upload case
    // above).
    fs::rename(output, stream);
    fs::remove(input, ec);
    store_.finishModel(modelId, ModelState::Ready, "Ready", 100,
                       static_cast<long long>(fs::file_size(stream)));
}

}  // namespace korvala::service
