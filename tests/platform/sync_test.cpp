/*
 * Tests the synchronisation wrappers. lock takes milliseconds: 0 only tries, and kInfinite waits
 * without limit. The tests cover a re-entrant CriticalSection, auto- and manual-reset Events, a
 * Semaphore bounded by its maximum, and waitForAny over several events. Cross-thread refusals are
 * checked with onOtherThread, because a second lock on the owning thread would simply re-enter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/sync.h"

namespace {

using namespace korvala::platform;
using namespace std::chrono_literals;

// Runs f on another thread and answers its result.
template <class F>
auto onOtherThread(F f) {
    // result is value-initialised, so the return type must be default-constructible; joining
    // before the return keeps the by-reference capture valid.
    decltype(f()) result{};
    std::thread([&] { result = f(); }).join();
    return result;
}

TEST(CriticalSection, ZeroTimeoutOnlyTriesAndOwnerMayReenter) {
    CriticalSection cs;
    EXPECT_TRUE(cs.lock(0));
    EXPECT_TRUE(cs.lock(0));  // re-entrant on the owning thread
    // Another thread cannot take the section while the owner holds it.
    EXPECT_FALSE(onOtherThread([&] { return cs.lock(0); }));
    cs.unlock();
    EXPECT_FALSE(onOtherThread([&] { return cs.lock(0); }));  // still held once
    cs.unlock();
    // The other thread unlocks what it took, so the section is not left owned by a thread that has
    // ended.
    EXPECT_TRUE(onOtherThread([&] {
        bool ok = cs.lock(0);
        if (ok)
            cs.unlock();
        return ok;
    }));
}

TEST(CriticalSection, InfiniteTimeoutWaitsForTheOwner) {
    CriticalSection cs;
    cs.lock(kInfinite);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        EXPECT_TRUE(cs.lock(kInfinite));
        entered = true;
        cs.unlock();
    });
    // The 20 ms pause gives the other thread time to block, and entered still being false shows
    // that it waited.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(entered);
    cs.unlock();
    other.join();
    EXPECT_TRUE(entered);
}

TEST(SyncGuard, HoldsTheLockForItsScope) {
    CriticalSection cs;
    {
        SyncGuard guard(cs);
        EXPECT_FALSE(onOtherThread([&] { return cs.lock(0); }));
    }
    EXPECT_TRUE(onOtherThread([&] {
        bool ok = cs.lock(0);
        if (ok)
            cs.unlock();
        return ok;
    }));
}

TEST(Event, AutoResetIsConsumedByOneWait) {
    Event e;
    EXPECT_FALSE(e.lock(0));
    e.set();
    EXPECT_TRUE(e.lock(0));
    EXPECT_FALSE(e.lock(0));
    EXPECT_TRUE(e.unlock());
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
    // With both flags true, the event starts signalled, and a successful wait leaves it signalled.
    Event e(true, true);
    EXPECT_TRUE(e.lock(0));
    EXPECT_TRUE(e.lock(0));
    e.reset();
    EXPECT_FALSE(e.lock(0));
}

TEST(Event, InfiniteWaitReturnsWhenSetAndFiniteWaitTimesOut) {
    Event e;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.lock(30));
    // A finite wait that times out must last at least its timeout.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        e.set();
    });
    EXPECT_TRUE(e.lock(kInfinite));
    setter.join();
}

TEST(Semaphore, CountsStayWithinZeroAndTheMaximum) {
    // The count starts at 2 with a maximum of 3. Two tries take it to 0, and release(3) fills it
    // to 3, so release(1) would make 4 and is refused. release(0) is refused as well. One lock and
    // one unlock bring it back to 3, so a further unlock would pass the maximum.
    Semaphore s(2, 3);
    EXPECT_TRUE(s.lock(0));
    EXPECT_TRUE(s.lock(0));
    EXPECT_FALSE(s.lock(0));
    EXPECT_EQ(s.count(), 0);
    EXPECT_TRUE(s.release(3));
    EXPECT_FALSE(s.release(1));  // past the maximum: refused, count unchanged
    EXPECT_EQ(s.count(), 3);
    EXPECT_FALSE(s.release(0));
    EXPECT_TRUE(s.lock(0));
    EXPECT_TRUE(s.unlock());
    EXPECT_FALSE(s.unlock());
    EXPECT_EQ(s.count(), 3);
}

TEST(Semaphore, WaiterWakesOnRelease) {
    Semaphore s(0, 1);
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        s.release(1);
    });
    EXPECT_TRUE(s.lock(kInfinite));
    releaser.join();
    EXPECT_EQ(s.count(), 0);
}

TEST(WaitForAny, AnswersTheSignalledHandleOrMinusOne) {
    Event a, b, c;
    // With nothing set, both a zero and a finite timeout answer -1.
    EXPECT_EQ(waitForAny({&a, &b, &c}, 0), -1);
    EXPECT_EQ(waitForAny({&a, &b, &c}, 10), -1);
    b.set();
    EXPECT_EQ(waitForAny({&a, &b, &c}, kInfinite), 1);
    EXPECT_FALSE(b.lock(0));  // the wait consumed b's signal
    a.set();
    c.set();
    // When several handles are signalled, the lowest index is answered first, and each wait
    // consumes only that one signal.
    EXPECT_EQ(waitForAny({&a, &b, &c}, 0), 0);
    EXPECT_EQ(waitForAny({&a, &b, &c}, 0), 2);

    std::thread setter([&] {
        std::this_thread::sleep_for(10ms);
        c.set();
    });
    EXPECT_EQ(waitForAny({&a, &b, &c}, kInfinite), 2);
    setter.join();
}

TEST(Semaphore, ProducersAndConsumersBalance) {
    // A bounded hand-over between threads, as the frame queues use it.
    Semaphore freeSlots(8, 8);
    Semaphore filled(0, 8);
    std::atomic<int> consumed{0};
    constexpr int kItems = 2000;
    std::thread consumer([&] {
        for (int i = 0; i < kItems; ++i) {
            filled.lock(kInfinite);
            ++consumed;
            EXPECT_TRUE(freeSlots.release(1));
        }
    });
    for (int i = 0; i < kItems; ++i) {
        freeSlots.lock(kInfinite);
        EXPECT_TRUE(filled.release(1));
    }
    consumer.join();
    EXPECT_EQ(consumed, kItems);
    EXPECT_EQ(freeSlots.count(), 8);
    EXPECT_EQ(filled.count(), 0);
}

}  // namespace
