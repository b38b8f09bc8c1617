/*
 * Tests WorkerThread, a base class whose derived type supplies run() and self(). start begins the
 * thread once, join takes an optional timeout, and an exception in run() ends only that thread and
 * is kept as failureText. Where faults can be translated, a hardware fault is caught the same way.
 * Each derived destructor joins the thread itself, so run() finishes before the derived members it
 * uses are destroyed.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "faults.h"
#include "platform/worker_thread.h"

namespace {

using namespace korvala::platform;

class Waiter : public WorkerThread<Waiter> {
public:
    explicit Waiter(bool fail = false) : fail_(fail) {}
    // go is set first so that a thread still waiting in run() can finish and the join can return.
    ~Waiter() override {
        go.set();
        join();
    }
    Waiter* self() override { return this; }
    Event go;
    bool ran = false;

protected:
    void run() override {
        go.lock(kInfinite);
        ran = true;
        if (fail_)
            throw std::runtime_error("queue broken");
    }

private:
    bool fail_;
};

TEST(WorkerThread, RunsTheBodyAndJoinsWithTimeouts) {
    Waiter w;
    // Joining a thread that was never started succeeds at once.
    EXPECT_TRUE(w.join(0));  // never started
    ASSERT_TRUE(w.start("Waiter"));
    // A second start while the thread runs is refused.
    EXPECT_FALSE(w.start("Waiter"));
    EXPECT_TRUE(w.isRunning());
    EXPECT_FALSE(w.join(0));
    EXPECT_FALSE(w.join(20));
    w.go.set();
    EXPECT_TRUE(w.join(kInfinite));
    EXPECT_TRUE(w.ran);
    EXPECT_FALSE(w.isRunning());
    EXPECT_EQ(w.failureText(), "");
}

TEST(WorkerThread, FailureEndsOnlyTheThreadAndIsKept) {
    Waiter w(true);
    w.start("Waiter");
    w.go.set();
    ASSERT_TRUE(w.join());
    // The text gives the name passed to start and the method, then the exception kind, and its
    // message on a new line.
    EXPECT_EQ(w.failureText(), "Waiter::run(): std::exception:\nqueue broken");
}

class Faulty : public WorkerThread<Faulty> {
public:
    ~Faulty() override { join(); }
    Faulty* self() override { return this; }

protected:
    void run() override { korvala::test::writeThroughNull(); }
};

TEST(WorkerThread, FaultInTheBodyIsCaughtOnItsThread) {
    // The test is skipped where faults cannot be turned into exceptions.
    if (!faultTranslationAvailable())
        GTEST_SKIP();
    Faulty f;
    f.start("Faulty");
    ASSERT_TRUE(f.join());
    // rfind from position 0 checks only a prefix, because the rest of the text depends on the
    // fault.
    EXPECT_EQ(f.failureText().rfind("Faulty::run(): se_translator::exception:\n", 0), 0u)
        << f.failureText();
}

}  // namespace
