/*
 * Wraps handles from the thread gate in lock and event objects and counts the live worker threads.
 * A constructor raises when it gets no handle, so the other methods use theirs unchecked until
 * Dispose gives it back. The registry rests on two process-wide atomics, the shutdown mark and the
 * count, plus a per-thread flag that pairs COM's start with its end. At the end of the program the
 * unit sets the mark and waits for the count to reach zero.
 */
#include "SysLock.h"

#include "zuExceptions.h"
#include "zuSystemGate.h"
#include "zuUnits.h"

namespace {

// Wrap the creating call directly: the raise reports the system's last error, which another call
// in between could overwrite.
TOSHandle CheckHandle(TOSHandle handle)
{
    if (!handle)
        RaiseLastOSError();
    return handle;
}

// Set once when the program begins to end.
std::atomic<bool> ShuttingDown{false};
std::atomic<int32_t> LiveThreads{0};
// Whether COM was initialised for this thread by ThreadEnter.
thread_local bool ThreadComStarted = false;

}  // namespace

// fetch_add gives the old value, so delta is added once more: from 3 with delta -1 it gives 3 and
// the result is 2. While threads share the variable, each access to it must be atomic.
int32_t AtomicAdd(int32_t& variable, int32_t delta)
{
    return std::atomic_ref<int32_t>(variable).fetch_add(delta) + delta;
}

// ---- TCriticalSection --------------------------------------------------------------

TCriticalSection::TCriticalSection() : FSection(CheckHandle(ThreadGate().CreateCriticalSection())) {}

void TCriticalSection::Dispose()
{
    if (FSection)
        ThreadGate().DeleteCriticalSection(FSection);
    FSection = nullptr;
    TCommonObject::Dispose();
}

void TCriticalSection::Enter()
{
    ThreadGate().EnterCriticalSection(FSection);
}

void TCriticalSection::Leave()
{
    ThreadGate().LeaveCriticalSection(FSection);
}

// ---- TSafeCriticalSection ------------------------------------------------------------

TSafeCriticalSection::TSafeCriticalSection() : FMutex(CheckHandle(ThreadGate().CreateMutex())) {}

void TSafeCriticalSection::Dispose()
{
    if (FMutex)
        ThreadGate().CloseHandle(FMutex);
    FMutex = nullptr;
    TCommonObject::Dispose();
}

void TSafeCriticalSection::Enter()
{
    switch (ThreadGate().WaitForMutex(FMutex, WaitInfinite)) {
    case TWaitResult::wrAcquired:
        return;
    case TWaitResult::wrAbandoned:
        // The wait has still given this thread the mutex, so a Leave must follow as usual. The
        // mark is not cleared afterwards, which lets a holder learn that an earlier owner died
        // inside the lock.
        FAbandoned = true;
        return;
    default:
        // Returning normally here would let the caller go on without owning the lock.
        AssertFailed(__FILE_NAME__, __LINE__, SafeCriticalSectionEnterError);
    }
}

void TSafeCriticalSection::Leave()
{
    ThreadGate().ReleaseMutex(FMutex);
}

// ---- TEvent ------------------------------------------------------------------------

TEvent::TEvent() : FEvent(CheckHandle(ThreadGate().CreateEvent())) {}

void TEvent::Dispose()
{
    if (FEvent)
        ThreadGate().CloseHandle(FEvent);
    FEvent = nullptr;
    TCommonObject::Dispose();
}

bool TEvent::SetEvent()
{
    return ThreadGate().SetEvent(FEvent);
}

bool TEvent::ResetEvent()
{
    return ThreadGate().ResetEvent(FEvent);
}

bool TEvent::WaitFor(uint32_t ms)
{
    // A time-out and a failed wait both come back as false.
    return ThreadGate().WaitForEvent(FEvent, ms) == TWaitResult::wrAcquired;
}

// ---- TMutex ------------------------------------------------------------------------

TMutex::TMutex() : FMutex(CheckHandle(ThreadGate().CreateMutex())) {}

void TMutex::Dispose()
{
    if (FMutex)
        ThreadGate().CloseHandle(FMutex);
    FMutex = nullptr;
    TCommonObject::Dispose();
}

bool TMutex::TryAcquire(uint32_t ms, bool& abandoned)
{
    bool result = false;
    if (!FAbandoned) {
        switch (ThreadGate().WaitForMutex(FMutex, ms)) {
        case TWaitResult::wrAcquired:
            result = true;
            break;
        case TWaitResult::wrAbandoned:
            FAbandoned = true;
            // An abandoned wait also makes this thread the owner. Since the caller is told false
            // and will not call Release, the mutex has to be given up here.
            ThreadGate().ReleaseMutex(FMutex);
            break;
        default:
            break;
        }
    }
    abandoned = FAbandoned;
    return result;
}

bool TMutex::TryAcquire(uint32_t ms)
{
    bool abandoned = false;
    return TryAcquire(ms, abandoned);
}

bool TMutex::Release()
{
    return ThreadGate().ReleaseMutex(FMutex);
}

// ---- the worker-thread registry ---------------------------------------------------------

bool ThreadEnter()
{
    // Counted first and checked after: WaitForWorkerThreads sets the mark
    // before it reads the count, so either it sees this thread or this
    // thread sees the mark.
    LiveThreads.fetch_add(1);
    if (ShuttingDown) {
        LiveThreads.fetch_sub(1);
        return false;
    }
    // The outcome is kept per thread, so that ThreadLeave uninitialises COM only where this call
    // succeeded.
    ThreadComStarted = ThreadGate().CoInitialize();
    return true;
}

void ThreadLeave()
{
    // COM is closed before the thread is counted out, because the waiting shutdown may go on as
    // soon as the count reaches zero.
    if (ThreadComStarted)
        ThreadGate().CoUninitialize();
    ThreadComStarted = false;
    LiveThreads.fetch_sub(1);
}

// Only the count is corrected: the COM flag is thread-local, and the caller runs on a different
// thread from the one that was ended.
void ThreadLost()
{
    LiveThreads.fetch_sub(1);
}

int32_t LiveWorkerThreads()
{
    return LiveThreads.load();
}

bool WaitForWorkerThreads(uint32_t timeoutMs)
{
    try {
        const uint32_t start = SystemGate().MultimediaTime();
        ShuttingDown = true;
        while (LiveThreads.load() > 0) {
            SystemGate().Sleep(0);
            // Widening both sides makes them compare by value whatever their signedness. The limit
            // itself still counts as in time: with 5000, an elapsed 5000 ms waits on and 5001
            // gives up. The shutdown mark stays set either way.
            if (int64_t(TickDiff(SystemGate().MultimediaTime(), start)) > int64_t(timeoutMs))
                return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

void ResetWorkerThreadShutdown()
{
    ShuttingDown = false;
}

namespace {

// The result is dropped, so the program's end continues even when threads are still running after
// the time-out.
void FinishSysLock()
{
    WaitForWorkerThreads(WorkerThreadsShutdownWaitMs);
}

TUnitRegistration Unit(TUnitOrder::SysLock, "SysLock", nullptr, FinishSysLock);

}  // namespace
