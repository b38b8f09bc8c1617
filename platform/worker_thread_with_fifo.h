#pragma once
// A worker thread fed through a bounded ring of N entries (N + 1 slots).
//
// Producers block in enqueue while the ring is full; nothing is dropped
// there. The worker calls process() for each entry in order. The ring is
// allocated once and never allocates while running.
//
// The most derived class calls startWorker() at the end of its constructor
// and stopWorker() first thing in its destructor, so the worker never sees
// a half-built or half-destroyed object.

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/worker_thread.h"

namespace korvala::platform {

template <class T, unsigned N>
class WorkerThreadWithFiFo : public WorkerThread<WorkerThreadWithFiFo<T, N>> {
public:
    static constexpr unsigned kSlots = N + 1;

    WorkerThreadWithFiFo() : slots(std::make_unique<T[]>(kSlots)) {
        frequency = performanceFrequency();
        if (frequency <= 0)
            frequency = 1000;
    }
    ~WorkerThreadWithFiFo() override { stopWorker(); }

    WorkerThreadWithFiFo* self() override { return this; }

    // Blocks while the ring is full. false, with nothing queued, once the
    // worker is stopping: a producer must not wait for a consumer that has gone.
    bool enqueue(const T& item) {
        if (waitForAny({&freeSlots, &stopping}, kInfinite) != 0)
            return false;
        SyncGuard guard(lock);
        unsigned slot = writeIndex % kSlots;
        writeIndex = slot + 1;
        slots[slot] = item;
        drained.reset();
        idle.reset();
        dataReady.set();
        return true;
    }

    // Entries waiting, not counting one being processed.
    unsigned backlog() {
        SyncGuard guard(lock);
        return backlogLocked();
    }

    unsigned largestBacklog() {
        SyncGuard guard(lock);
        return maxBacklog;
    }

    // Waits until the ring is empty (timeout in ms, -1 none).
    bool waitDrained(long timeoutMs = kInfinite) { return drained.lock(timeoutMs); }

    // Processing of the entry taken last may still be running when the ring
    // reports empty; this waits until the worker is idle again.
    bool waitIdle(long timeoutMs = kInfinite) { return idle.lock(timeoutMs); }

    // The worker's lock, also taken by enqueue and dequeue. Re-entrant, so a
    // thread holding it may still enqueue.
    CriticalSection lock;
    Semaphore freeSlots{static_cast<long>(N), static_cast<long>(N)};
    Event dataReady{false, false};
    Event timingStart{false, false};
    Event timingEnd{false, false};
    Event drained{true, true};
    const char* name = "ThreadWithFiFo";

protected:
    // Called on the worker for each entry; false ends the worker.
    virtual bool process(const T& /*item*/) { return true; }
    virtual void onTimingStart() {}
    virtual void onTimingEnd() {}
    virtual void onStop() {}

    void startWorker() { this->start(name); }

    // Tells the worker to end after the entry it is processing, and wakes
    // producers waiting for room.
    void requestStop() {
        stop.store(true);
        stopping.set();
        dataReady.set();
    }

    // Ends the worker and waits for it; safe to call more than once.
    void stopWorker() {
        requestStop();
        this->join(kInfinite);
    }

    std::int64_t frequency = 1000;
    std::int64_t startCount = 0;
    std::int64_t endCount = 0;

private:
    unsigned backlogLocked() const {
        long b = static_cast<long>(writeIndex) - static_cast<long>(readIndex);
        if (b < 0)
            b += kSlots;
        return static_cast<unsigned>(b);
    }

    void noteBacklogLocked(unsigned b) {
        if (b > maxBacklog)
            maxBacklog = b;
        if (b == 0)
            drained.set();
    }

    void dequeue(T& item) {
        SyncGuard guard(lock);
        freeSlots.release(1);
        readIndex = readIndex % kSlots;
        item = slots[readIndex];
        readIndex = readIndex + 1;
    }

    void run() override {
        T item{};
        for (;;) {
            int which = waitForAny({&dataReady, &timingStart, &timingEnd}, kInfinite);
            if (which == 1) {
                startCount = performanceCounter();
                onTimingStart();
            } else if (which == 2) {
                endCount = performanceCounter();
                onTimingEnd();
                SyncGuard guard(lock);
                noteBacklogLocked(backlogLocked());
            }
            if (stop.load()) {
                onStop();
                return;
            }
            for (;;) {
                {
                    SyncGuard guard(lock);
                    unsigned b = backlogLocked();
                    noteBacklogLocked(b);
                    if (b == 0) {
                        idle.set();
                        break;
                    }
                }
                if (stop.load()) {
                    onStop();
                    return;
                }
                dequeue(item);
                if (!process(item)) {
                    onTimingEnd();
                    return;
                }
            }
        }
    }

    std::atomic<bool> stop{false};
    Event stopping{true, false};
    Event idle{true, true};
    std::unique_ptr<T[]> slots;
    unsigned writeIndex = 0;
    unsigned readIndex = 0;
    unsigned maxBacklog = 0;
};

}  // namespace korvala::platform
