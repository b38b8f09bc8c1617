/*
 * Turns a fault or an unhandled C++ exception into an error report that the user agrees to.
 * installCrashReporter fills one process-wide state and routes both the unhandled-fault handler
 * and the terminate handler into topLevelFilter. That filter acts at most once per installation:
 * it asks the user, creates a private dump file in the temporary folder, writes the fault record
 * and a backtrace, then calls sendReport, which writes an information file and spawns the mail
 * program with both files attached. Each failure is shown through the configured callback or
 * stderr, and exceptions are caught so the fault path only returns 0 or 1.
 */
#include "platform/crash/crash_reporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "platform/crash/fault_guard.h"
#include "platform/crash/se_translator.h"
#include "platform/crash/system_info.h"
#include "platform/number_text.h"
#include "platform/paths.h"

// posix_spawnp is given this so the mail program inherits the process's environment.
extern char** environ;

namespace korvala::platform {

namespace {

struct ReporterState {
    std::mutex mutex;  // guards config changes, never taken by the fault path
    CrashReporterConfig config;
    std::atomic<bool> installed{false};
    std::atomic<bool> reportInProgress{false};
    // The handler that was current at installation, chained by onTerminate and restored by
    // uninstall; it is never set to onTerminate itself, so installing twice cannot make the
    // handler chain into itself.
    std::terminate_handler previousTerminate = nullptr;
};

ReporterState& state() {
    static ReporterState s;
    return s;
}

// Where reports go when the temporary folder is unavailable.
constexpr const char* kFallbackFolder = "/var/tmp";

void show(const std::string& caption, const std::string& text) {
    const auto& cfg = state().config;
    if (cfg.showMessage) {
        cfg.showMessage(caption, text);
    } else {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }
}

std::string caption() {
    const auto& name = state().config.moduleName;
    return name.empty() ? std::string("Application") : name;
}

// Creates a new file that nobody else can have prepared: a unique name
// (O_CREAT|O_EXCL never follows a link), readable by the user alone.
int createUniqueFile(const std::filesystem::path& folder, const char* stem, const char* suffix,
                     std::filesystem::path& created) {
    // With stem "crash" and suffix ".dmp" the pattern is folder/crash-XXXXXX.dmp; the suffix
    // length 4 tells mkostemps to replace only the six Xs.
    std::string pattern = (folder / (std::string(stem) + "-XXXXXX" + suffix)).string();
    // O_CLOEXEC keeps the descriptor out of the spawned mail program.
    int fd = mkostemps(pattern.data(), static_cast<int>(std::strlen(suffix)), O_CLOEXEC);
    if (fd >= 0) {
        fchmod(fd, S_IRUSR | S_IWUSR);
        created = pattern;
    }
    return fd;
}

int createInTemporaryFolder(const char* stem, const char* suffix, std::filesystem::path& created,
                            std::filesystem::path& folderTried) {
    std::filesystem::path folder = temporaryFolder();
    if (folder.empty())
        folder = kFallbackFolder;
    // Set before the attempt so a failure message can name the folder that was tried.
    folderTried = folder;
    return createUniqueFile(folder, stem, suffix, created);
}

bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        // An interrupted write is retried; a partial write advances the pointer, and zero or any
        // other error gives up with false.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// The report stands in for a minidump: what faulted, where, and the stack.
bool writeDump(int fd, const ExceptionPointers* p) {
    std::string head = formatText("Error report from module: %s\n", caption().c_str());
    // Without a fault record only the module, process, thread and stack are written.
    if (p) {
        head += formatText("Exception code: 0x%08X (%s)\n", p->record.code,
                           se_translator::name_of(p->record.code));
        head += formatText("Signal: %d, code %d\n", p->record.signal, p->record.signalCode);
        head += formatText("Fault address: %p\nInstruction: %p\n", p->record.address,
                           p->record.instruction);
    }
    head += formatText("Process: %d, thread: %ld\n\nStack:\n", static_cast<int>(getpid()),
                       static_cast<long>(gettid()));
    if (!writeAll(fd, head))
        return false;
    void* frames[128];
    // At most 128 frames; backtrace_symbols_fd writes them straight to the descriptor without
    // building strings in memory.
    int count = backtrace(frames, 128);
    backtrace_symbols_fd(frames, count, fd);
    // fsync fails with EINVAL on a descriptor that cannot be synced; that still counts as written,
    // but any other failure does not.
    return fsync(fd) == 0 || errno == EINVAL;
}

int onUnhandledFault(const ExceptionPointers* p) {
    return topLevelFilter(p);
}

[[noreturn]] void onTerminate() {
    // A synthetic record with the C++ exception code and SIGABRT stands for the fault, since no
    // signal arrived.
    ExceptionPointers p;
    p.record.code = se_translator::codes::microsoft_cpp;
    p.record.signal = SIGABRT;
    topLevelFilter(&p);
    std::terminate_handler previous = state().previousTerminate;
    // The previous handler is chained unless it is this one; abort follows because a terminate
    // handler must not return.
    if (previous && previous != onTerminate)
        previous();
    std::abort();
}

}  // namespace

namespace crash_text {

std::string promptText() {
    return "Halvorn|Engine detected an possible error situation.\n\n"
           "Halvorn|Engine is going to generate an error report that\n"
           "helps us to trace and recover this error.\n\n"
           "Generate report now and e-mail it to Halvorn?\n"
           "(If you haven't set up e-mail, report won't be sent)";
}

std::string saveFailedText(const std::string& supportAddress, const char* code) {
    return "Possible error situation was found but\nHalvorn was unable to save error report.\n"
           "Please email following error code to " +
           supportAddress + ": " + code;
}

std::string createFolderText(const std::filesystem::path& folder) {
    return "Possible error situation was found but\nHalvorn was unable to save error report.\n"
           "Please create " +
           folder.string() + " folder and ensure that you have access to it.";
}

std::string mailFailedText(const std::filesystem::path& dumpPath,
                           const std::string& supportAddress) {
    return "Halvorn was unable to locate email client and send error report automatically.\n"
           "Please email file: " +
           dumpPath.string() + "\nTo " + supportAddress;
}

}  // namespace crash_text

void installCrashReporter(CrashReporterConfig config) {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.config = std::move(config);
    }
    // Re-arms the one-shot flag, so each installation offers one report.
    s.reportInProgress.store(false);
    // backtrace() loads its unwinder on first use; do that now, not in a crash.
    void* warm[1];
    backtrace(warm, 1);
    installFaultHandlers();
    setUnhandledFaultHandler(onUnhandledFault);
    std::terminate_handler previous = std::set_terminate(onTerminate);
    if (previous != onTerminate)
        s.previousTerminate = previous;
    s.installed.store(true);
}

void uninstallCrashReporter() {
    auto& s = state();
    if (!s.installed.exchange(false))
        return;
    setUnhandledFaultHandler(nullptr);
    std::set_terminate(s.previousTerminate);
}

int topLevelFilter(const ExceptionPointers* pointers) {
    auto& s = state();
    if (!s.installed.load())
        return 0;
    // Only the first caller after installation passes; later or concurrent faults return 0 without
    // asking.
    if (s.reportInProgress.exchange(true))
        return 0;
    try {
        const auto& cfg = s.config;
        // A missing askYesNo counts as No.
        if (!cfg.askYesNo || !cfg.askYesNo(caption(), crash_text::promptText()))
            return 0;

        std::filesystem::path dumpPath;
        std::filesystem::path folder;
        int fd = createInTemporaryFolder("Nimbrel", ".dmp", dumpPath, folder);
        if (fd < 0) {
            show(caption(), crash_text::createFolderText(folder));
            return 0;
        }
        bool written = writeDump(fd, pointers);
        // close is evaluated first, so it runs even when writing failed, and its failure also
        // counts, since deferred write errors can appear at close.
        written = (::close(fd) == 0) && written;
        if (!written) {
            show(caption(), crash_text::saveFailedText(cfg.supportAddress, "0001"));
            return 0;
        }
        // Returns 1 once the dump is written, whatever sendReport achieves; its failures are shown
        // there.
        sendReport(dumpPath, formatText("Error report from module: %s", caption().c_str()));
        return 1;
    } catch (...) {
        return 0;
    }
}

bool sendReport(const std::filesystem::path& dumpPath, const std::string& reportText) {
    try {
        const auto& cfg = state().config;
        std::filesystem::path infoPath;
        std::filesystem::path folder;
        int fd = createInTemporaryFolder("Halvorn", ".nfo", infoPath, folder);
        bool infoWritten = false;
        if (fd >= 0) {
            std::string text = reportText + "\r\n" + operatingSystemName() + "\r\n" +
                               operatingSystemVersion() + "\r\n" +
                               systemDescription(currentSystemFacts());
            infoWritten = writeAll(fd, text);
            ::close(fd);
        }

        std::vector<std::string> args = cfg.mailCommand;
        // An empty mailCommand falls back to xdg-email; the recipient is appended last, after the
        // subject, body and attachments.
        if (args.empty())
            args.push_back("xdg-email");
        args.insert(args.end(),
                    {"--subject", "HALVORN|ENGINE ERROR REPORT", "--body",
                     "WRITE HERE YOUR OWN ERROR DESCRIPTION", "--attach", dumpPath.string()});
        // The information file is attached only when it was fully written; otherwise the mail
        // carries the dump alone.
        if (infoWritten)
            args.insert(args.end(), {"--attach", infoPath.string()});
        args.push_back(cfg.supportAddress);

        std::vector<char*> argv;
        // argv points into args, which must stay alive until the spawn; the null pointer ends the
        // list.
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        bool sent = false;
        if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            // Sent means the program exited normally with status 0; a failed spawn or a signal
            // leaves sent false.
            sent = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (!sent)
            show("Halvorn", crash_text::mailFailedText(dumpPath, cfg.supportAddress));
        return sent;
    } catch (...) {
        return false;
    }
}

}  // namespace korvala::platform
