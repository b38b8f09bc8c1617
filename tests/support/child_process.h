#pragma once
// Programs the tests start (servers, X servers, the viewer). Each runs in a
// process group of its own and dies with the test process, so that a test
// that fails, throws or is killed leaves nothing running that would hold
// ctest's output pipe open.

#include <string>
#include <vector>

namespace korvala::test {

class ChildProcess {
public:
    // Starts argv[0] (a path) with the test's environment; stdout goes to a
    // pipe when readFirstLine (whose first line, awaited up to firstLineMs,
    // is kept in firstLine()), else to the test's stdout.
    ChildProcess(const std::vector<std::string>& argv, bool readFirstLine, int firstLineMs = 10000);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    const std::string& firstLine() const { return firstLine_; }
    int pid() const { return pid_; }
    bool running();
    // SIGTERM to the group, SIGKILL after graceMs; answers the exit code,
    // -1 when the process had to be killed or died of a signal.
    int stop(int graceMs = 10000);
    // SIGKILL to the group at once, as a crash would end it.
    void kill();

private:
    void reaped(int status);

    int pid_ = -1;
    int exitCode_ = -1;
    std::string firstLine_;
};

// For children started another way (QProcess::setChildProcessModifier):
// makes the calling, freshly forked child die with its parent and lead a
// process group of its own. Async-signal-safe.
void dieWithParent(int parentPid);

// Ends a group started with dieWithParent (SIGKILL to every member).
void killGroup(int pid);

}  // namespace korvala::test
