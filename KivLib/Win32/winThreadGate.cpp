// The Win32 side of the thread gate: critical sections, unnamed mutexes and
// manual-reset events, threads and COM, filled in when the units start.
#include <windows.h>
#include <objbase.h>

#include "../zuThreadGate.h"
#include "../zuUnits.h"

namespace {

TOSHandle GateCreateCriticalSection()
{
    // On the heap because a critical section must keep its address while in use;
    // GateDeleteCriticalSection frees it.
    auto* section = new CRITICAL_SECTION;
    InitializeCriticalSection(section);
    return section;
}

void GateDeleteCriticalSection(TOSHandle section)
{
    auto* s = static_cast<CRITICAL_SECTION*>(section);
    DeleteCriticalSection(s);
    delete s;
}

void GateEnterCriticalSection(TOSHandle section)
{
    // The owning thread may enter again without blocking, but must leave as many times as it
    // entered.
    EnterCriticalSection(static_cast<CRITICAL_SECTION*>(section));
}

void GateLeaveCriticalSection(TOSHandle section)
{
    LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(section));
}

TWaitResult WaitResultOf(DWORD result)
{
    switch (result) {
    case WAIT_OBJECT_0:
        return TWaitResult::wrAcquired;
    // The former owner ended without releasing the mutex. The waiter owns it now and must release
    // it, though the data it guards may be half changed.
    case WAIT_ABANDONED:
        return TWaitResult::wrAbandoned;
    case WAIT_TIMEOUT:
        return TWaitResult::wrTimeout;
    default:
        return TWaitResult::wrFailed;
    }
}

// Serves mutexes, events and threads alike, which is why InstallGate lists it three times.
TWaitResult GateWait(TOSHandle handle, uint32_t ms)
{
    if (!handle)
        return TWaitResult::wrFailed;
    return WaitResultOf(WaitForSingleObject(handle, ms));
}

TOSHandle GateCreateMutex()
{
    return CreateMutexW(nullptr, FALSE, nullptr);
}

bool GateReleaseMutex(TOSHandle mutex)
{
    // The system refuses the release when the calling thread does not own the mutex.
    return mutex && ReleaseMutex(mutex);
}

TOSHandle GateCreateEvent()
{
    // TRUE makes it manual-reset and FALSE starts it unsignalled: once set, it lets every waiter
    // through until it is reset.
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

bool GateSetEvent(TOSHandle event)
{
    return event && SetEvent(event);
}

bool GateResetEvent(TOSHandle event)
{
    return event && ResetEvent(event);
}

// The portable entry and its parameter, handed to the new thread.
struct TThreadStart {
    TThreadEntry Entry;
    void* Parameter;
};

DWORD WINAPI ThreadStartProc(LPVOID param)
{
    // Copied to this thread's stack and freed before the entry runs, so nothing is left behind if
    // the entry never returns.
    TThreadStart start = *static_cast<TThreadStart*>(param);
    delete static_cast<TThreadStart*>(param);
    return start.Entry(start.Parameter);
}

TOSHandle GateCreateThread(TThreadEntry entry, void* parameter)
{
    // On the heap because the new thread may read it after this function has returned. That thread
    // frees it; only when no thread was created is it freed here.
    auto* start = new TThreadStart{entry, parameter};
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, ThreadStartProc, start, 0, &id);
    if (!thread)
        delete start;
    return thread;
}

bool GateTerminateThread(TOSHandle thread, uint32_t exitCode)
{
    return thread && TerminateThread(thread, exitCode);
}

bool GateGetExitCodeThread(TOSHandle thread, uint32_t& exitCode)
{
    DWORD code = 0;
    // A thread still running succeeds here with code 259 (STILL_ACTIVE), so wait on the handle to
    // learn whether it has ended.
    if (!thread || !GetExitCodeThread(thread, &code))
        return false;
    exitCode = code;
    return true;
}

int32_t GateGetThreadPriority(TOSHandle thread)
{
    // Failure is reported as 2147483647 (THREAD_PRIORITY_ERROR_RETURN), not as a priority.
    return GetThreadPriority(thread);
}

bool GateSetThreadPriority(TOSHandle thread, int32_t priority)
{
    return SetThreadPriority(thread, priority);
}

void GateCloseHandle(TOSHandle handle)
{
    if (handle)
        CloseHandle(handle);
}

bool GateCoInitialize()
{
    // COM is initialised per thread, so each success needs GateCoUninitialize on the same thread.
    return SUCCEEDED(CoInitialize(nullptr));
}

void GateCoUninitialize()
{
    CoUninitialize();
}

void InstallGate()
{
    SetThreadGate({GateCreateCriticalSection, GateDeleteCriticalSection, GateEnterCriticalSection,
                   GateLeaveCriticalSection, GateCreateMutex, GateWait, GateReleaseMutex, GateCreateEvent,
                   GateSetEvent, GateResetEvent, GateWait, GateCreateThread, GateTerminateThread, GateWait,
                   GateGetExitCodeThread, GateGetThreadPriority, GateSetThreadPriority, GateCloseHandle,
                   GateCoInitialize, GateCoUninitialize});
}

TUnitRegistration Unit(TUnitOrder::winThreadGate, "winThreadGate", InstallGate, nullptr);

}  // namespace
