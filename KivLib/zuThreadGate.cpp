/*
 * Holds the one process-wide table of thread and lock entry points, pre-filled with stubs that
 * create nothing and report failure. ThreadGate hands out a reference to that table, so callers
 * see entries replaced later by SetThreadGate. A replacement is merged entry by entry: a null
 * entry falls back to the stub, not to whatever was installed before.
 */
#include "zuThreadGate.h"

namespace {

TOSHandle NoHandle()
{
    return nullptr;
}
void NoSection(TOSHandle) {}
TWaitResult NoWait(TOSHandle, uint32_t)
{
    return TWaitResult::wrFailed;
}
bool NoChange(TOSHandle)
{
    return false;
}
TOSHandle NoThread(TThreadEntry, void*)
{
    return nullptr;
}
bool NoTerminate(TOSHandle, uint32_t)
{
    return false;
}
// Leaves the reference argument untouched, so the caller must test the result before reading the
// exit code.
bool NoExitCode(TOSHandle, uint32_t&)
{
    return false;
}
int32_t NoPriority(TOSHandle)
{
    return 0;
}
bool NoSetPriority(TOSHandle, int32_t)
{
    return false;
}
void NoClose(TOSHandle) {}
bool NoCoInitialize()
{
    return false;
}
void NoCoUninitialize() {}

// The initialisers are positional and must follow the member order of TThreadGate; several stubs
// share a signature, so a swapped pair could still compile.
constexpr TThreadGate DefaultGate = {
    NoHandle,   NoSection,  NoSection,   NoSection,  NoHandle,      NoWait,        NoChange,
    NoHandle,   NoChange,   NoChange,    NoWait,     NoThread,      NoTerminate,   NoWait,
    NoExitCode, NoPriority, NoSetPriority, NoClose, NoCoInitialize, NoCoUninitialize,
};

// Initialised from a constant expression, so the stubs are in place before any dynamic initialiser
// runs.
TThreadGate Gate = DefaultGate;

template <class F>
void Take(F& dst, F src, F dflt)
{
    dst = src ? src : dflt;
}

}  // namespace

const TThreadGate& ThreadGate()
{
    return Gate;
}

void SetThreadGate(const TThreadGate& g)
{
    // Entries are stored one after another without a lock, so install a gate before other threads
    // call through it.
    Take(Gate.CreateCriticalSection, g.CreateCriticalSection, DefaultGate.CreateCriticalSection);
    Take(Gate.DeleteCriticalSection, g.DeleteCriticalSection, DefaultGate.DeleteCriticalSection);
    Take(Gate.EnterCriticalSection, g.EnterCriticalSection, DefaultGate.EnterCriticalSection);
    Take(Gate.LeaveCriticalSection, g.LeaveCriticalSection, DefaultGate.LeaveCriticalSection);
    Take(Gate.CreateMutex, g.CreateMutex, DefaultGate.CreateMutex);
    Take(Gate.WaitForMutex, g.WaitForMutex, DefaultGate.WaitForMutex);
    Take(Gate.ReleaseMutex, g.ReleaseMutex, DefaultGate.ReleaseMutex);
    Take(Gate.CreateEvent, g.CreateEvent, DefaultGate.CreateEvent);
    Take(Gate.SetEvent, g.SetEvent, DefaultGate.SetEvent);
    Take(Gate.ResetEvent, g.ResetEvent, DefaultGate.ResetEvent);
    Take(Gate.WaitForEvent, g.WaitForEvent, DefaultGate.WaitForEvent);
    Take(Gate.CreateThread, g.CreateThread, DefaultGate.CreateThread);
    Take(Gate.TerminateThread, g.TerminateThread, DefaultGate.TerminateThread);
    Take(Gate.WaitForThread, g.WaitForThread, DefaultGate.WaitForThread);
    Take(Gate.GetExitCodeThread, g.GetExitCodeThread, DefaultGate.GetExitCodeThread);
    Take(Gate.GetThreadPriority, g.GetThreadPriority, DefaultGate.GetThreadPriority);
    Take(Gate.SetThreadPriority, g.SetThreadPriority, DefaultGate.SetThreadPriority);
    Take(Gate.CloseHandle, g.CloseHandle, DefaultGate.CloseHandle);
    Take(Gate.CoInitialize, g.CoInitialize, DefaultGate.CoInitialize);
    Take(Gate.CoUninitialize, g.CoUninitialize, DefaultGate.CoUninitialize);
}
