// Locks, events and counters over the operating system's objects of the same
// kind, and the process-wide registry of live worker threads.
//
// TCriticalSection and TSafeCriticalSection are the locks of the whole
// system; both are re-entrant on the owning thread (each Enter needs its
// Leave). TSafeCriticalSection lies on an unnamed mutex, so that it stays
// usable when a thread dies while holding it. Every object here may be used
// from any thread; creating and freeing one belongs to its owner.
//
// The registry: every worker thread calls ThreadEnter before its work and
// ThreadLeave after it. ThreadEnter initialises COM for the thread and counts
// it; once WaitForWorkerThreads has begun (the program is ending) it refuses,
// and the thread does no work. The unit's finalisation, which runs after
// those of the units built on it, gives the worker threads still running up
// to WorkerThreadsShutdownWaitMs to end.
//
// Raises: EOSError when the system gives no mutex or event; the check
// "Error: TSafeCriticalSection.Enter" (EAbort) when a wait on the lock fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "zuThreadGate.h"
#include "zuTypes.h"

// How long the end of the program waits for worker threads.
constexpr uint32_t WorkerThreadsShutdownWaitMs = 5000;

constexpr const char* SafeCriticalSectionEnterError = "Error: TSafeCriticalSection.Enter";

// Interlocked exchange-add; the new value.
int32_t AtomicAdd(int32_t& variable, int32_t delta);

class TCriticalSection : public TCommonObject {
public:
    TCriticalSection();
    void Dispose() override;

    void Enter();
    void Leave();

private:
    TOSHandle FSection = nullptr;
};

class TSafeCriticalSection : public TCommonObject {
public:
    TSafeCriticalSection();
    void Dispose() override;

    // Waits without limit. A mutex abandoned by a dead thread counts as
    // acquired and sets Abandoned.
    void Enter();
    void Leave();

    bool Abandoned() const { return FAbandoned.load(); }

private:
    TOSHandle FMutex = nullptr;
    std::atomic<bool> FAbandoned{false};
};

// A manual-reset event, created not signalled.
class TEvent : public TCommonObject {
public:
    TEvent();
    void Dispose() override;

    bool SetEvent();
    bool ResetEvent();
    // True when the event was signalled within the time.
    bool WaitFor(uint32_t ms);
    bool Wait() { return WaitFor(WaitInfinite); }

private:
    TOSHandle FEvent = nullptr;
};

// A mutex, created not owned. Once a wait finds it abandoned (its owner
// thread ended while owning it) it stays marked abandoned and is never
// acquired again.
class TMutex : public TCommonObject {
public:
    TMutex();
    void Dispose() override;

    // True when the caller now owns the mutex. False at once when it is marked
    // abandoned; false when the wait finds it abandoned (the mark is set and
    // the mutex released again), times out or fails. Abandoned receives the
    // mark in every case.
    bool TryAcquire(uint32_t ms, bool& abandoned);
    bool TryAcquire(uint32_t ms);
    bool Acquire() { return TryAcquire(WaitInfinite); }
    bool Release();

    bool Abandoned() const { return FAbandoned.load(); }

private:
    TOSHandle FMutex = nullptr;
    std::atomic<bool> FAbandoned{false};
};

class TInterlockedCounter : public TCommonObject {
public:
    explicit TInterlockedCounter(int32_t start = 0) : FValue(start) {}

    // Interlocked; the new value.
    int32_t Increment() { return FValue.fetch_add(1) + 1; }
    int32_t Value() const { return FValue.load(); }

private:
    std::atomic<int32_t> FValue;
};

// ---- scoped locks ------------------------------------------------------------------

// Holds a lock from its construction to the end of its scope. Works with
// every lock of the system that has Enter and Leave (TCriticalSection,
// TSafeCriticalSection, TMonitor); a nil lock is allowed and does nothing.
// Unlock leaves early; a second Unlock or the end of the scope then does
// nothing. With std::adopt_lock it takes over a lock the caller has already
// entered (once), for a routine whose contract is to leave its caller's
// lock.
template <class L>
    requires requires(L& l) {
        l.Enter();
        l.Leave();
    }
class TScopedLock {
public:
    explicit TScopedLock(L* lock) : FLock(lock)
    {
        if (FLock)
            FLock->Enter();
    }
    explicit TScopedLock(L& lock) : TScopedLock(&lock) {}
    TScopedLock(L* entered, std::adopt_lock_t) : FLock(entered) {}
    TScopedLock(const TScopedLock&) = delete;
    TScopedLock& operator=(const TScopedLock&) = delete;
    ~TScopedLock() { Unlock(); }

    void Unlock()
    {
        if (L* l = std::exchange(FLock, nullptr))
            l->Leave();
    }

private:
    L* FLock;
};

// Owns a TMutex from a successful wait to the end of its scope. Owns() tells
// whether the wait succeeded; only then is the mutex released.
class TScopedMutex {
public:
    TScopedMutex(TMutex& mutex, uint32_t ms = WaitInfinite) : FMutex(&mutex)
    {
        if (!FMutex->TryAcquire(ms))
            FMutex = nullptr;
    }
    TScopedMutex(const TScopedMutex&) = delete;
    TScopedMutex& operator=(const TScopedMutex&) = delete;
    ~TScopedMutex() { Unlock(); }

    bool Owns() const { return FMutex != nullptr; }
    void Unlock()
    {
        if (TMutex* m = std::exchange(FMutex, nullptr))
            m->Release();
    }

private:
    TMutex* FMutex;
};

// ---- the worker-thread registry -------------------------------------------------

// Called by a new worker thread before its work: false, changing nothing,
// once the program is ending; otherwise COM is initialised for the thread,
// the thread counted, and the result true.
bool ThreadEnter();
// Called by the worker thread after its work when ThreadEnter gave true:
// uninitialises COM for the thread and counts it out.
void ThreadLeave();
// Counts out a worker thread that was ended by force after its ThreadEnter
// (its COM state went with it). Called by the thread that ended it.
void ThreadLost();
// The number of counted worker threads.
int32_t LiveWorkerThreads();

// Marks the program as ending (from now on ThreadEnter refuses) and yields
// the processor while counted worker threads remain. True when none is left;
// false when more than the time-out passed first, or on any exception.
bool WaitForWorkerThreads(uint32_t timeoutMs);
// Clears the mark of the ending program. Only for test programs that check
// the end and then go on.
void ResetWorkerThreadShutdown();
