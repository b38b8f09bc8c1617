#pragma once
// A thread owned by an object: the object's run() is the thread's body.
//
// The most derived class starts the thread once it is fully built
// (start()), and stops and joins it in its own destructor, before its
// members go away. The body runs as an entry point: a failure ends the
// thread, is kept as text (failureText()) and goes to the trace.

#include <string>
#include <thread>

#include "platform/entry_point.h"
#include "platform/log.h"
#include "platform/sync.h"

namespace korvala::platform {

template <class Derived>
class WorkerThread {
public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    virtual ~WorkerThread() {
        if (thread_.joinable())
            thread_.join();
    }

    // The object as its derived type, as handed to the new thread.
    virtual Derived* self() = 0;

    // Starts the thread; false when it is already started.
    bool start(std::string name = "WorkerThread") {
        if (thread_.joinable())
            return false;
        name_ = std::move(name);
        finished_.reset();
        thread_ = std::thread([this] {
            auto failure = catchFailure([this] {
                WorkerThread* me = self();  // the thread works on the derived object
                me->run();
            });
            if (failure) {
                failureText_ = entryPointText(name_ + "::run", *failure);
                trace(failureText_);
            }
            finished_.set();
        });
        return true;
    }

    // Waits for the body to end (timeout in ms: -1 none, 0 only looks);
    // true when it has ended or never started.
    bool join(long timeoutMs = kInfinite) {
        if (!thread_.joinable())
            return true;
        if (!finished_.lock(timeoutMs))
            return false;
        thread_.join();
        return true;
    }

    bool isRunning() const { return thread_.joinable() && !finished_.isSignalled(); }
    // The failure that ended the body; empty when it ended normally. Read after join().
    const std::string& failureText() const { return failureText_; }

protected:
    virtual void run() = 0;

private:
    std::thread thread_;
    Event finished_{true, false};
    std::string name_;
    std::string failureText_;
};

}  // namespace korvala::platform
