/*
 * Implements the time-out waits of the synchronisation objects over one process-wide mutex and
 * condition variable from waitState(). Waitable handles test and consume their signal in
 * tryAcquireLocked with that mutex held, so lock and waitForAny re-check every handle each time
 * the condition wakes. set and release change state under the same mutex and then notify all
 * waiters. CriticalSection instead waits on its own recursive mutex.
 */
#include "platform/sync.h"

#include <vector>

namespace korvala::platform {

namespace {

// Handles are few and changes rare, so all waitable objects share one lock
// and one condition: that is what lets a thread wait on several at once.
struct WaitState {
    std::mutex mutex;
    std::condition_variable changed;
};

// A function-local static, so the shared state is built on first use from whichever thread gets
// there first.
WaitState& waitState() {
    static WaitState state;
    return state;
}

template <class Ready>
bool waitUntil(std::unique_lock<std::mutex>& lock, long timeoutMs, Ready ready) {
    auto& cv = waitState().changed;
    // A negative time-out waits without limit; 0 makes wait_for test the predicate once and return
    // at once.
    if (timeoutMs < 0) {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

}  // namespace

bool SyncHandle::lock(long timeoutMs) {
    std::unique_lock lock(waitState().mutex);
    return waitUntil(lock, timeoutMs, [this] { return tryAcquireLocked(); });
}

int waitForAny(std::initializer_list<SyncHandle*> handles, long timeoutMs) {
    int index = -1;
    std::unique_lock lock(waitState().mutex);
    // The predicate stops at the first handle it acquires, so at most one handle is consumed and
    // the earliest in the list wins; on time-out index stays -1.
    waitUntil(lock, timeoutMs, [&] {
        int i = 0;
        for (SyncHandle* h : handles) {
            if (h->tryAcquireLocked()) {
                index = i;
                return true;
            }
            ++i;
        }
        return false;
    });
    return index;
}

bool CriticalSection::lock(long timeoutMs) {
    if (timeoutMs == 0)
        return mutex_.try_lock();
    mutex_.lock();
    return true;
}

bool CriticalSection::unlock() {
    mutex_.unlock();
    return true;
}

Event::Event(bool manualReset, bool initiallySignalled)
    : manualReset_(manualReset), signalled_(initiallySignalled) {}

void Event::set() {
    {
        std::lock_guard lock(waitState().mutex);
        signalled_ = true;
    }
    waitState().changed.notify_all();
}

void Event::reset() {
    std::lock_guard lock(waitState().mutex);
    signalled_ = false;
}

bool Event::isSignalled() const {
    std::lock_guard lock(waitState().mutex);
    return signalled_;
}

bool Event::tryAcquireLocked() {
    if (!signalled_)
        return false;
    if (!manualReset_)
        signalled_ = false;
    return true;
}

Semaphore::Semaphore(long initialCount, long maximumCount)
    : count_(initialCount), maximum_(maximumCount) {}

bool Semaphore::release(long count) {
    {
        std::lock_guard lock(waitState().mutex);
        // Written as a difference so that count_ + count cannot overflow: with maximum 4 and count
        // 3, releasing 2 fails because 2 > 1.
        if (count <= 0 || count > maximum_ - count_)
            return false;
        count_ += count;
    }
    waitState().changed.notify_all();
    return true;
}

long Semaphore::count() const {
    std::lock_guard lock(waitState().mutex);
    return count_;
}

bool Semaphore::tryAcquireLocked() {
    if (count_ <= 0)
        return false;
    --count_;
    return true;
}

}  // namespace korvala::platform
