#include "zuThreads2.h"

#include <exception>

#include "winDebug.h"
#include "zuSystemGate.h"

// What one start of a TThread shares between its owner and the running
// thread. The running thread holds a reference until its very end, so that
// it never touches the TThread object after Execute (Execute may free it).
class TThreadRun : public TCommonRefObject {
public:
    // Passed ThreadEnter and not yet counted out.
    std::atomic<bool> Entered{false};
    // Ended without running Execute (refused at the end of the program, or
    // the liveness mutex could not be taken).
    std::atomic<bool> NoWork{false};

    // Drops the running thread's reference: once, by the thread at its end or
    // by the thread that ended it by force.
    void DropThreadReference()
    {
        if (FThreadReference.exchange(false))
            _Release();
    }

private:
    std::atomic<bool> FThreadReference{true};
};

namespace {

thread_local TThread* CurrentThreadObject = nullptr;

void DropRun(TThreadRun*& run)
{
    if (TThreadRun* r = run) {
        run = nullptr;
        r->_Release();
    }
}

}  // namespace

bool CurrentThreadTerminated()
{
    return CurrentThreadObject && CurrentThreadObject->Terminated();
}

uint32_t TThread::ThreadProc(void* param)
{
    auto* self = static_cast<TThread*>(param);
    TThreadRun* run = self->FRun;  // the reference Start took for this thread
    TEvent* startEvent = self->FStartEvent;
    if (!ThreadEnter()) {
        run->NoWork = true;
        startEvent->SetEvent();
        run->DropThreadReference();
        return 0;
    }
    run->Entered = true;
    CurrentThreadObject = self;
    uint32_t exitCode = 0;
    bool started = false;
    try {
        if (!self->FMutex->Acquire())
            throw EMutexTakeOwnershipError();
        startEvent->SetEvent();
        started = true;
        self->Execute();
    } catch (...) {
        const void* address = ExceptAddr();
        SystemGate().Beep();
        DebugOutThread(ThreadExceptionText + IntToHexW(static_cast<int64_t>(reinterpret_cast<intptr_t>(address)), 8));
        ShowException(std::current_exception(), address);
        exitCode = 1;
    }
    CurrentThreadObject = nullptr;
    if (!started) {
        // Nothing ran; the owner still waits for the start event.
        run->NoWork = true;
        startEvent->SetEvent();
    }
    if (run->Entered.exchange(false))
        ThreadLeave();
    run->DropThreadReference();
    return exitCode;
}

bool TThread::Start()
{
    if (IsRunning())
        return false;
    FreeAndNil(FMutex);
    FMutex = New<TMutex>();
    if (FHandle)
        ThreadGate().CloseHandle(FHandle);
    FHandle = nullptr;
    FTerminated = false;
    FreeAndNil(FStartEvent);
    FStartEvent = New<TEvent>();
    DropRun(FRun);
    FRun = New<TThreadRun>();
    FRun->_AddRef();  // the new thread's
    FHandle = ThreadGate().CreateThread(ThreadProc, this);
    if (!FHandle) {
        FRun->DropThreadReference();
        FreeAndNil(FMutex);
        FreeAndNil(FStartEvent);
        return false;
    }
    return true;
}

void TThread::Terminate()
{
    FTerminated = true;
}

bool TThread::IsRunning()
{
    if (!FMutex || FRun->NoWork)
        return false;
    bool abandoned = false;
    if (FMutex->TryAcquire(0, abandoned)) {
        // Not taken yet: the thread is still starting.
        FMutex->Release();
        return true;
    }
    return !abandoned;
}

bool TThread::WaitFor(uint32_t ms)
{
    if (FStartEvent && !FStartEvent->WaitFor(ms))
        return false;
    if (!FMutex || FRun->NoWork)
        return true;
    bool abandoned = false;
    if (FMutex->TryAcquire(ms, abandoned)) {
        // Only the thread itself can take the mutex it holds.
        FMutex->Release();
        return true;
    }
    return abandoned;
}

void TThread::Kill()
{
    if (!IsRunning())
        return;
    if (ThreadGate().TerminateThread(FHandle, 0) &&
        ThreadGate().WaitForThread(FHandle, WaitInfinite) == TWaitResult::wrAcquired) {
        // The thread is gone: do what it can no longer do itself.
        if (!FStartEvent->WaitFor(0)) {
            FRun->NoWork = true;
            FStartEvent->SetEvent();
        }
        if (FRun->Entered.exchange(false))
            ThreadLost();
        FRun->DropThreadReference();
    }
    SystemGate().Beep();
    Wait();
}

void TThread::EndThread()
{
    Terminate();
    if (!WaitFor(ThreadDisposeWaitMs))
        Kill();
}

void TThread::Dispose()
{
    EndThread();
    if (FHandle)
        ThreadGate().CloseHandle(FHandle);
    FHandle = nullptr;
    FreeAndNil(FMutex);
    FreeAndNil(FStartEvent);
    DropRun(FRun);
    TCommonObject::Dispose();
}

int32_t TThread::GetPriority()
{
    return FHandle ? ThreadGate().GetThreadPriority(FHandle) : 0;
}

bool TThread::SetPriority(int32_t priority)
{
    return FHandle && ThreadGate().SetThreadPriority(FHandle, priority);
}
