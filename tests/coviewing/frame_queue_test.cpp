/*
 * Tests a frame queue that holds at most 1000 waiting frames, using a worker that can be held
 * back. The worker blocks on the first frame it processes, after signalling `holding`. Because
 * that frame has then left the queue, the test can fill the queue to exactly 1000 and watch what
 * happens next. The tests check three things: a full queue blocks the producer until the worker
 * takes a frame, a stop request makes a blocked or later `enqueue` return false, and order is kept
 * across many passes through the ring.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "coviewing/frame.h"
#include "platform/worker_thread_with_fifo.h"

namespace {

using korvala::platform::Event;
using Nimbrel::FrameEvent;

// A queue whose worker holds on to the first frame until the test lets go.
class GatedQueue : public korvala::platform::WorkerThreadWithFiFo<FrameEvent, 1000> {
public:
    GatedQueue() { startWorker(); }
    // The gate is opened before stopping so that a worker still blocked inside `process` can
    // return; otherwise `stopWorker` could wait for it forever.
    ~GatedQueue() override {
        gate.set();
        stopWorker();
    }
    void stopNow() { requestStop(); }
    Event gate{true, false};
    Event holding{true, false};
    std::vector<int> seen;  // read after the worker is idle

protected:
    // Only the first frame finds `seen` empty, so only frame 0 is held. `holding` is set before
    // waiting so the test knows frame 0 is out of the queue and all slots are free.
    bool process(const FrameEvent& frame) override {
        if (seen.empty()) {
            holding.set();
            gate.lock(korvala::platform::kInfinite);
        }
        seen.push_back(frame.seq);
        return true;
    }
};

FrameEvent numbered(int n) {
    FrameEvent f;
    f.type = Nimbrel::kTest;
    f.seq = n;
    return f;
}

TEST(FrameQueue, AFullQueueBlocksTheProducerUntilTheWorkerTakesOneFrame) {
    GatedQueue queue;
    queue.enqueue(numbered(0));
    // Frame 0 is held outside the queue, so frames 1 to 1000 fill the backlog exactly.
    ASSERT_TRUE(queue.holding.lock(5000));
    for (int i = 1; i <= 1000; ++i)
        queue.enqueue(numbered(i));
    EXPECT_EQ(queue.backlog(), 1000u);
    EXPECT_EQ(queue.freeSlots.count(), 0);

    std::atomic<bool> enqueued{false};
    std::thread producer([&] {
        queue.enqueue(numbered(1001));
        enqueued = true;
    });
    // This gives the producer time to enqueue if it could. `enqueued` must still be false because
    // no slot is free.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(enqueued.load()) << "the 1001st waiting frame must not fit";
    EXPECT_EQ(queue.backlog(), 1000u);

    queue.gate.set();
    producer.join();
    EXPECT_TRUE(enqueued.load());
    ASSERT_TRUE(queue.waitIdle(10000));
    ASSERT_EQ(queue.seen.size(), 1002u);
    for (int i = 0; i < 1002; ++i)
        ASSERT_EQ(queue.seen[i], i) << "frames are processed in order, none dropped";
    // The peak stays at 1000 because frame 1001 could enter only after the worker had taken frame
    // 1 out.
    EXPECT_EQ(queue.largestBacklog(), 1000u);
    // Nothing is left waiting, so even a zero wait reports the queue drained.
    EXPECT_TRUE(queue.waitDrained(0));
}

TEST(FrameQueue, StoppingReleasesAProducerWaitingForRoom) {
    GatedQueue queue;
    queue.enqueue(numbered(0));
    ASSERT_TRUE(queue.holding.lock(5000));
    for (int i = 1; i <= 1000; ++i)
        ASSERT_TRUE(queue.enqueue(numbered(i)));
    bool accepted = true;
    std::thread producer([&] { accepted = queue.enqueue(numbered(1001)); });
    // The producer may already be waiting or may call `enqueue` after the stop request. Either way
    // its `enqueue` is expected to return false.
    queue.stopNow();
    producer.join();
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(queue.enqueue(numbered(1002))) << "nothing is queued for a stopping worker";
}

TEST(FrameQueue, TheRingWrapsAroundManyTimes) {
    GatedQueue queue;
    // The gate is open from the start, so no frame is held and 5000 frames stream through the 1000
    // slots.
    queue.gate.set();
    for (int i = 0; i < 5000; ++i)
        queue.enqueue(numbered(i));
    ASSERT_TRUE(queue.waitIdle(10000));
    ASSERT_EQ(queue.seen.size(), 5000u);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(queue.seen[i], i);
    EXPECT_EQ(queue.backlog(), 0u);
}

}  // namespace
