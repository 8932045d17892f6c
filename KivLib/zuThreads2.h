// The worker thread whose liveness is read from a mutex that the thread holds
// for its whole life.
//
// A TThread object is made without a system thread. Start creates one that
// registers with ThreadEnter (SysLock), takes the liveness mutex, signals
// the start event and runs Execute; it never releases the mutex, so the
// mutex becomes abandoned exactly when the thread has ended. An exception
// that escapes Execute ends only that thread: a beep, the debugger line
// "Thread Exception at: " with the code address, and the error box (none for
// EAbort); the exit code is then 1, else 0.
//
// Threads: Start, Kill and Free belong to the owner's thread; Terminate and
// the waits may come from any thread; Execute runs on the new thread and
// polls Terminated. Freeing a running thread terminates it and waits up to
// ThreadDisposeWaitMs, then ends it by force with a beep.
//
// A thread that starts while the program is ending (ThreadEnter refuses)
// does no work; it counts as ended at once: IsRunning is false and the waits
// answer true.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "SysLock.h"
#include "zuExceptions.h"

KIV_DECLARE_EXCEPTION(EThreadError, TCommonException);
KIV_DECLARE_EXCEPTION(EMutexTakeOwnershipError, EThreadError);

// How long freeing a running thread waits before it ends the thread by force.
constexpr uint32_t ThreadDisposeWaitMs = 3000;
constexpr const char16_t* ThreadExceptionText = u"Thread Exception at: ";

class TThreadRun;

class TThread : public TCommonObject {
public:
    TThread() = default;

    // Terminate, wait up to ThreadDisposeWaitMs, Kill when it still runs;
    // then the handle, the mutex and the start event go.
    void Dispose() override;
    // The thread's work; polls Terminated.
    virtual void Execute() = 0;
    // Sets the terminated flag; descendants also wake their thread here.
    virtual void Terminate();

    // False when the thread runs. Otherwise a new thread with a fresh mutex
    // and start event; false when the system made no thread (the object then
    // reads as never started).
    bool Start();
    bool IsRunning();
    // True when the thread has ended (or was never started) within the time.
    bool WaitFor(uint32_t ms);
    bool Wait() { return WaitFor(WaitInfinite); }
    // Ends a running thread by force (exit code 0) with a beep, then waits.
    void Kill();

    int32_t GetPriority();
    bool SetPriority(int32_t priority);

    bool Terminated() const { return FTerminated.load(); }
    // The system thread; nil before the first start.
    TOSHandle Handle() const { return FHandle; }

protected:
    // The first half of Dispose (terminate, wait, kill), for descendants that
    // must free what the thread uses only after it ended. Safe to repeat.
    void EndThread();

private:
    static uint32_t ThreadProc(void* self);

    TMutex* FMutex = nullptr;
    TOSHandle FHandle = nullptr;
    std::atomic<bool> FTerminated{false};
    TEvent* FStartEvent = nullptr;
    // What the owner and the running thread share for one start.
    TThreadRun* FRun = nullptr;
};

// True on a TThread's own thread once that thread was told to terminate.
bool CurrentThreadTerminated();
