/*
 * Checks ChildProcess from outside. It tests that a server dies when the test process holding it
 * is SIGKILLed, that stop also ends grandchildren, which codes stop answers, and that a program
 * that cannot be executed gives 127 and no first line. Liveness is judged by kill(pid, 0) and
 * /proc, with zombies counted as gone. Reap kills any pid left behind when an assertion returns
 * early.
 */
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace korvala::test {
namespace {

// Gone, or a zombie nobody has reaped yet: either way it holds nothing open.
bool gone(int pid) {
    if (kill(pid, 0) != 0)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    // The state letter is the third field of /proc/PID/stat. When the file cannot be read, field
    // stays empty and the answer is "still there".
    stat >> field >> field >> field;
    return field == "Z";
}

bool goneWithin(int pid, int ms) {
    // Checks every 20 ms, so 5000 ms is about 250 checks, with one more after the loop.
    for (int waited = 0; waited < ms; waited += 20) {
        if (gone(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return gone(pid);
}

// A leftover of a failed check must not outlive the test either.
struct Reap {
    int pid = -1;
    ~Reap() {
        if (pid > 0)
            kill(pid, SIGKILL);
    }
};

TEST(ChildProcess, DiesWhenTheTestProcessIsKilled) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The forked process plays the test process; this one plays whatever kills it.
    const pid_t testProcess = fork();
    ASSERT_GE(testProcess, 0);
    if (testProcess == 0) {
        // Stands in for a test that starts a server and is then killed.
        close(fds[0]);
        ChildProcess server({"/bin/sleep", "300"}, false);
        const int pid = server.pid();
        (void)!write(fds[1], &pid, sizeof pid);
        pause();
        _exit(0);
    }
    close(fds[1]);
    Reap server;
    ASSERT_EQ(read(fds[0], &server.pid, sizeof server.pid),
              static_cast<ssize_t>(sizeof server.pid));
    close(fds[0]);
    ASSERT_FALSE(gone(server.pid));
    // SIGKILL runs no destructor, so only the death signal set by dieWithParent can end the sleep.
    kill(testProcess, SIGKILL);
    waitpid(testProcess, nullptr, 0);
    EXPECT_TRUE(goneWithin(server.pid, 5000)) << "the server outlived the test that started it";
}

TEST(ChildProcess, StopEndsWhatTheChildStartedToo) {
    // $! is the pid of the background sleep, printed as the first line. The sleep belongs to the
    // shell's group.
    ChildProcess shell({"/bin/sh", "-c", "sleep 300 & echo $!; wait"}, true);
    Reap grandchild{std::stoi(shell.firstLine())};
    ASSERT_FALSE(gone(grandchild.pid));
    shell.stop();
    EXPECT_FALSE(shell.running());
    EXPECT_TRUE(goneWithin(grandchild.pid, 5000)) << "the server's own child was left running";
}

TEST(ChildProcess, StopAnswersHowTheChildEnded) {
    struct Case {
        const char* script;
        int expected;
    };
    const Case cases[] = {
        {"echo ready; exit 3", 3},                            // ended by itself
        {"echo ready; exec sleep 300", -1},                   // ended by SIGTERM
        {"trap '' TERM; echo ready; sleep 300; exit 0", -1},  // deaf to SIGTERM: killed
    };
    for (const Case& c : cases) {
        ChildProcess child({"/bin/sh", "-c", c.script}, true);
        ASSERT_EQ(child.firstLine(), "ready") << c.script;
        const int pid = child.pid();
        // A script that ends by itself is reaped by running(), so stop() answers the stored code
        // without signalling.
        if (c.expected >= 0) {
            while (child.running())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // With 300 ms grace, the exec'd sleep dies of SIGTERM. The script that ignores TERM is
        // killed after the grace period. Both give -1.
        EXPECT_EQ(child.stop(300), c.expected) << c.script;
        EXPECT_TRUE(gone(pid)) << c.script;
    }
}

TEST(ChildProcess, AProgramThatCannotStartIsNoServer) {
    // execve fails, the child exits 127 without writing, and readLine sees end of file, so the
    // first line is empty.
    ChildProcess missing({"/nonexistent/korvala-nothing"}, true, 2000);
    EXPECT_EQ(missing.firstLine(), "");
    EXPECT_EQ(missing.stop(), 127);
}

}  // namespace
}  // namespace korvala::test
