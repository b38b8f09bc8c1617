#pragma once
// Synchronisation objects with the waiting rules the rest of the system
// was written against: every wait takes a time-out in milliseconds, where
// -1 waits without limit and 0 only tries.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>

namespace korvala::platform {

inline constexpr long kInfinite = -1;

class SyncObject {
public:
    virtual ~SyncObject() = default;
    // true when the object was acquired (or became signalled) within timeoutMs.
    virtual bool lock(long timeoutMs) = 0;
    virtual bool unlock() = 0;
};

// A waitable object: lock waits until it is signalled.
class SyncHandle : public SyncObject {
public:
    bool lock(long timeoutMs) override;

protected:
    friend int waitForAny(std::initializer_list<SyncHandle*>, long);
    // Called with the shared wait lock held: consume the signal if present.
    virtual bool tryAcquireLocked() = 0;
};

// Re-entrant on its owning thread. A time-out of 0 only tries; any other
// time-out enters and waits as long as it takes.
class CriticalSection : public SyncObject {
public:
    bool lock(long timeoutMs = kInfinite) override;
    bool unlock() override;

private:
    std::recursive_mutex mutex_;
};

// Auto-reset by default: one successful wait consumes the signal. A
// manual-reset event stays signalled until reset.
class Event : public SyncHandle {
public:
    explicit Event(bool manualReset = false, bool initiallySignalled = false);
    // Waiting on an event needs no release.
    bool unlock() override { return true; }
    void set();
    void reset();
    bool isSignalled() const;

protected:
    bool tryAcquireLocked() override;

private:
    const bool manualReset_;
    bool signalled_;
};

// A counting semaphore with a maximum count; lock takes one count.
class Semaphore : public SyncHandle {
public:
    Semaphore(long initialCount, long maximumCount);
    // Gives one count back; false (count unchanged) when that would pass the maximum.
    bool unlock() override { return release(1); }
    bool release(long count);
    long count() const;

protected:
    bool tryAcquireLocked() override;

private:
    long count_;
    const long maximum_;
};

// Waits until one of the handles is signalled; answers its index (the first
// in the list when several are) or -1 on time-out.
int waitForAny(std::initializer_list<SyncHandle*> handles, long timeoutMs);

// Takes the lock without time limit for its lifetime.
class SyncGuard {
public:
    explicit SyncGuard(SyncObject& object) : object_(object) { object_.lock(kInfinite); }
    ~SyncGuard() { object_.unlock(); }
    SyncGuard(const SyncGuard&) = delete;
    SyncGuard& operator=(const SyncGuard&) = delete;

private:
    SyncObject& object_;
};

}  // namespace korvala::platform
