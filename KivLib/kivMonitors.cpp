/*
 * Builds a nesting lock with a hand-over wait from a lock and an event, and runs the job of an
 * active monitor on a thread of its own. The thread's reference keeps the monitor alive while the
 * job runs, and the monitor frees the thread in its own teardown. A global count of these threads
 * lets shutdown wait for them.
 */
#include "kivMonitors.h"

#include "zuExceptions.h"
#include "zuSystemGate.h"
#include "zuTimeUtils.h"
#include "zuUnits.h"

namespace {

std::atomic<int32_t> ActiveJobs{0};

}  // namespace

// ---- TMonitor ---------------------------------------------------------------------------

TMonitor::TMonitor()
{
    FLock = New<TSafeCriticalSection>();
    FYieldLock = New<TCriticalSection>();
    FEnterEvent = New<TEvent>();
}

void TMonitor::Dispose()
{
    FreeAndNil(FEnterEvent);
    FreeAndNil(FYieldLock);
    FreeAndNil(FLock);
    TCommonRefObject::Dispose();
}

void TMonitor::Enter()
{
    FLock->Enter();
    if (++FCount > 1)
        FLock->Leave();  // held once per owner
    try {
        if (!FEnterEvent->SetEvent())
            RaiseLastOSError();
    } catch (...) {
        // Undoes this entry alone: at 0 the lock is still held and must go, while a nested entry
        // has already given back its extra hold.
        if (--FCount == 0)
            FLock->Leave();
        throw;
    }
}

void TMonitor::Leave()
{
    if (FCount-- == 1)
        FLock->Leave();
}

void TMonitor::Yield()
{
    FYieldLock->Enter();
    // Reset while the lock is still held, so that an entry made right after the release below is
    // not erased.
    FEnterEvent->ResetEvent();
    const int32_t saved = FCount;
    FCount = 0;
    FLock->Leave();
    SystemGate().Sleep(0);
    FEnterEvent->Wait();  // a failed wait ends the yield as well
    // Let go before the lock is taken back: the new owner may itself be in Yield, holding the lock
    // and waiting for FYieldLock, and the two threads would deadlock.
    FYieldLock->Leave();
    FLock->Enter();
    FCount = saved;
    // Taking the monitor back counts as an entry for a thread that began to yield meanwhile.
    FEnterEvent->SetEvent();
}

// ---- TActiveMonitor --------------------------------------------------------------------------

void TActiveMonitor::Dispose()
{
    if (TActiveThread* thread = FJobThread) {
        FJobThread = nullptr;
        KivAssert(thread->Monitor() == nullptr);
        Free(thread);
        ActiveJobs.fetch_sub(1);
    }
    TMonitor::Dispose();
}

void TActiveMonitor::Terminate()
{
    const TScopedLock hold(this);
    FStopping = true;
}

// ---- TActiveThread ----------------------------------------------------------------------------

TActiveThread::TActiveThread(TActiveMonitor* monitor, const TJobHandler& job) : FMonitor(monitor), FJob(job)
{
    monitor->_AddRef();
}

void TActiveThread::Execute()
{
    try {
        FJob();
    } catch (...) {
    }
    // The last reference may be this one: the monitor, and this object with
    // it, may be gone after the release.
    TActiveMonitor* monitor = FMonitor.exchange(nullptr);
    monitor->_Release();
}

void TActiveThread::Dispose()
{
    if (TActiveMonitor* monitor = FMonitor.exchange(nullptr))
        monitor->_Release();
    TThread::Dispose();
}

bool StartActiveJob(TActiveMonitor* monitor, const TJobHandler& job)
{
    KivAssert(static_cast<bool>(job));
    if (monitor->FJobThread)
        return false;
    auto* thread = New<TActiveThread>(monitor, job);
    // Pointer and count are set before the start, as the job may end at once and the monitor's
    // teardown relies on both. A failed start takes them back, so a later call may try again.
    monitor->FJobThread = thread;
    ActiveJobs.fetch_add(1);
    if (thread->Start())
        return true;
    monitor->FJobThread = nullptr;
    ActiveJobs.fetch_sub(1);
    Free(thread);  // drops its reference on the monitor
    return false;
}

int32_t ActiveJobCount()
{
    return ActiveJobs.load();
}

int32_t WaitForActiveJobs(uint32_t timeoutMs)
{
    const uint32_t start = GetMsecSinceStart();
    while (ActiveJobs.load() > 0 && int64_t(TickDiff(GetMsecSinceStart(), start)) < int64_t(timeoutMs))
        SleepMs(ActiveJobsPollMs);
    return ActiveJobs.load();
}

namespace {

void FinishMonitors()
{
    try {
        // The number left over is ignored: shutdown goes on after the time-out even if jobs
        // remain.
        WaitForActiveJobs(ActiveJobsShutdownWaitMs);
    } catch (...) {
    }
}

TUnitRegistration Unit(TUnitOrder::kivMonitors, "kivMonitors", nullptr, FinishMonitors);

}  // namespace
