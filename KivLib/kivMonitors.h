// Monitors: re-entrant locks on which the owner can also wait until another
// thread has entered, and monitors with one job thread.
//
// TMonitor: Enter and Leave nest on the owning thread; the lock (a mutex, so
// a dead owner's hold counts as released) is held once per owner and freed
// at the last Leave. Yield, called by the owner, lets the monitor go until
// another thread has entered it, then takes it back with the same nesting:
// a thread waiting for a condition yields in a loop until it holds. Leave
// has no owner check; the nesting count is only changed by the owner.
//
// TActiveMonitor: a monitor with at most one job thread in its life
// (StartActiveJob). The job runs once on its thread, enters and leaves the
// monitor itself as it needs, and polls Stopping, which Terminate sets. The
// job thread holds a reference on the monitor while the job runs; the
// monitor frees the thread object when its last reference goes, which may
// be the job's own on the job thread.
//
// The job count: job threads started and not yet freed. The unit's
// finalisation waits up to ActiveJobsShutdownWaitMs for it to reach 0.
#pragma once

#include <atomic>
#include <cstdint>

#include "SysLock.h"
#include "zuThreads2.h"

constexpr uint32_t ActiveJobsShutdownWaitMs = 10000;
constexpr uint32_t ActiveJobsPollMs = 10;

class TMonitor : public TCommonRefObject {
public:
    TMonitor();
    void Dispose() override;

    // Raises what setting the enter event raises, with the monitor as it was.
    virtual void Enter();
    void Leave();
    // Owner only: see the header.
    void Yield();

    int32_t RecursionCount() const { return FCount; }

private:
    TSafeCriticalSection* FLock = nullptr;
    // One yielding thread at a time.
    TCriticalSection* FYieldLock = nullptr;
    int32_t FCount = 0;
    // Set whenever a thread enters.
    TEvent* FEnterEvent = nullptr;
};

// A method without arguments: the job of an active monitor.
struct TJobHandler {
    void (*Code)(void* self) = nullptr;
    void* Data = nullptr;
    explicit operator bool() const { return Code != nullptr; }
    void operator()() const { Code(Data); }
};

template <auto Method, class C>
void CallJobMethod(void* self)
{
    (static_cast<C*>(self)->*Method)();
}

template <auto Method, class C>
TJobHandler JobHandlerOf(C* self)
{
    return {&CallJobMethod<Method, C>, self};
}

class TActiveThread;

class TActiveMonitor : public TMonitor {
public:
    // The job thread goes (it must have let the monitor go) and the job count
    // goes down; then the monitor's cleanup.
    void Dispose() override;
    // Sets Stopping inside the monitor.
    virtual void Terminate();

    bool Stopping() const { return FStopping.load(); }
    TActiveThread* JobThread() const { return FJobThread; }

private:
    friend bool StartActiveJob(TActiveMonitor* monitor, const TJobHandler& job);
    TActiveThread* FJobThread = nullptr;
    std::atomic<bool> FStopping{false};
};

// The job thread of an active monitor.
class TActiveThread : public TThread {
public:
    // Takes a reference on the monitor.
    TActiveThread(TActiveMonitor* monitor, const TJobHandler& job);
    // Runs the job once (its exceptions are swallowed), then lets the monitor
    // go: forgets it and drops the reference.
    void Execute() override;
    // Drops the reference when the thread never ran.
    void Dispose() override;

    TActiveMonitor* Monitor() const { return FMonitor.load(); }

private:
    std::atomic<TActiveMonitor*> FMonitor;
    TJobHandler FJob;
};

// Fails the check "Assertion failure" without a job. False when the monitor
// already had a job thread or the thread does not start; otherwise the job
// runs on a new thread and the result is true.
bool StartActiveJob(TActiveMonitor* monitor, const TJobHandler& job);
// Sleeps in steps of ActiveJobsPollMs while job threads remain, at most
// about the time-out; the number that remain.
int32_t WaitForActiveJobs(uint32_t timeoutMs);
int32_t ActiveJobCount();
