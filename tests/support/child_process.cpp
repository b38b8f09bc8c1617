/*
 * Starts test programs with fork and execve so that each leads its own process group and gets
 * SIGKILL when the test process dies, and ends them by signalling the whole group. The constructor
 * can pipe the child's stdout and wait for its first line. running, stop and kill reap through
 * waitpid and pass the status to reaped, which records the exit code and sets pid_ to -1. Later
 * calls then answer the stored code without sending any signal.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace korvala::test {

namespace {

using Clock = std::chrono::steady_clock;

// Reads one byte at a time, so nothing after the first newline is taken from the pipe. It polls in
// 100 ms slices and, on timeout, end of file or a read error, returns what it has so far, without
// the newline.
std::string readLine(int fd, int timeoutMs) {
    std::string line;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c;
        if (read(fd, &c, 1) != 1)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    return line;
}

}  // namespace

void dieWithParent(int parentPid) {
    // The child becomes the leader of a group whose id is its own pid, so kill(-pid) reaches it
    // and everything it starts.
    setpgid(0, 0);
    // The kernel sends SIGKILL to this process when its parent thread ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the line above took effect.
    if (getppid() != parentPid)
        _exit(127);
}

void killGroup(int pid) {
    if (pid > 0)
        ::kill(-pid, SIGKILL);
}

ChildProcess::ChildProcess(const std::vector<std::string>& args, bool readFirstLine,
                           int firstLineMs) {
    if (args.empty())
        throw std::invalid_argument("no program to start");
    // Everything the child needs is made before fork: a threaded parent's
    // child may only make async-signal-safe calls.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2] = {-1, -1};
    // With O_CLOEXEC, only the end that dup2 copies onto fd 1 survives exec. No other child can
    // hold the write end open.
    if (readFirstLine && pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const int parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        dieWithParent(parent);
        if (out[1] >= 0)
            dup2(out[1], 1);
        execve(argv[0], argv.data(), environ);
        // Reached only when execve fails; 127 is then the exit code that stop() reports.
        _exit(127);
    }
    // The parent drops the write end, so the read sees end of file once the child closes its
    // stdout or ends.
    if (out[1] >= 0)
        ::close(out[1]);
    if (pid_ < 0) {
        if (out[0] >= 0)
            ::close(out[0]);
        throw std::runtime_error("cannot start " + args[0]);
    }
    // Both sides set the group so that stop() reaches it whoever runs first.
    setpgid(pid_, pid_);
    if (readFirstLine) {
        firstLine_ = readLine(out[0], firstLineMs);
        ::close(out[0]);
    }
}

ChildProcess::~ChildProcess() {
    stop();
}

void ChildProcess::reaped(int status) {
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
}

bool ChildProcess::running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped(status);
        return false;
    }
    return true;
}

int ChildProcess::stop(int graceMs) {
    if (pid_ <= 0)
        return exitCode_;
    ::kill(-pid_, SIGTERM);
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(graceMs);
    while (Clock::now() < deadline) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Whatever the child left of its group goes with it.
            killGroup(pid_);
            reaped(status);
            return exitCode_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The grace period has run out: the whole group is killed and reaped, and the answer is -1
    // whatever the status.
    killGroup(pid_);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    exitCode_ = -1;
    return exitCode_;
}

void ChildProcess::kill() {
    if (pid_ <= 0)
        return;
    killGroup(pid_);
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped(status);
}

}  // namespace korvala::test
