// The gate through which the thread and lock units reach the operating
// system: critical sections, unnamed mutexes, manual-reset events, threads
// and the per-thread COM initialisation.
//
// The Windows build fills it at start with the Win32 objects of the same kind
// (winThreadGate); the host build's tests and benchmarks fill it with a POSIX
// stand-in. Until then every entry is a harmless default that makes nothing:
// creations give nil, waits on nil fail, threads are not created.
//
// Handles are opaque; nil is never a valid handle. Every entry may be called
// from any thread.
#pragma once

#include <cstdint>

using TOSHandle = void*;

// The wait without a time limit (INFINITE).
constexpr uint32_t WaitInfinite = 0xFFFFFFFFu;

// What a wait on a mutex or an event gave.
enum class TWaitResult {
    wrAcquired,   // the mutex is now owned by the caller; the event is signalled
    wrAbandoned,  // the mutex's owner thread ended while owning it; the caller owns it now
    wrTimeout,
    wrFailed,
};

// The exit code a thread reports while it still runs (STILL_ACTIVE).
constexpr uint32_t ThreadStillActive = 259;

// The entry of a new thread; its result is the thread's exit code.
using TThreadEntry = uint32_t (*)(void* parameter);

struct TThreadGate {
    // A critical section, re-entrant on the owning thread.
    TOSHandle (*CreateCriticalSection)();
    void (*DeleteCriticalSection)(TOSHandle section);
    void (*EnterCriticalSection)(TOSHandle section);
    void (*LeaveCriticalSection)(TOSHandle section);

    // An unnamed mutex, not owned; re-entrant on the owning thread.
    TOSHandle (*CreateMutex)();
    TWaitResult (*WaitForMutex)(TOSHandle mutex, uint32_t ms);
    bool (*ReleaseMutex)(TOSHandle mutex);

    // An unnamed manual-reset event, created not signalled.
    TOSHandle (*CreateEvent)();
    bool (*SetEvent)(TOSHandle event);
    bool (*ResetEvent)(TOSHandle event);
    // wrAcquired when the event is (or becomes) signalled within the time.
    TWaitResult (*WaitForEvent)(TOSHandle event, uint32_t ms);

    // A running thread with default security and stack size; nil when none
    // could be made.
    TOSHandle (*CreateThread)(TThreadEntry entry, void* parameter);
    // Ends the thread at once, wherever it is (TerminateThread).
    bool (*TerminateThread)(TOSHandle thread, uint32_t exitCode);
    // wrAcquired once the thread has ended.
    TWaitResult (*WaitForThread)(TOSHandle thread, uint32_t ms);
    bool (*GetExitCodeThread)(TOSHandle thread, uint32_t& exitCode);
    int32_t (*GetThreadPriority)(TOSHandle thread);
    bool (*SetThreadPriority)(TOSHandle thread, int32_t priority);

    // Closes a mutex, event or thread handle (CloseHandle).
    void (*CloseHandle)(TOSHandle handle);

    // CoInitialize(nil) and CoUninitialize for the calling thread.
    bool (*CoInitialize)();
    void (*CoUninitialize)();
};

// The gate in use.
const TThreadGate& ThreadGate();
// Replaces the gate; entries left nil keep the harmless default.
void SetThreadGate(const TThreadGate& gate);
