// A POSIX stand-in for the thread gate, filled in when the units start like
// the Windows gate; used only by the host build's tests and benchmarks.
//
// - Critical sections are recursive pthread mutexes.
// - Mutexes are robust recursive pthread mutexes: a mutex whose owner thread
//   ended while owning it gives EOWNERDEAD to the next waiter, which becomes
//   the owner (wrAbandoned); the stand-in makes it consistent again, so that
//   it stays usable as a Win32 mutex does.
// - Events are a flag under a mutex with a condition variable on the
//   monotonic clock.
// - Threads are pthreads. TerminateThread sends the thread a signal whose
//   handler ends that one thread at once with the raw exit system call: no
//   unwinding, no clean-up, like TerminateThread; the kernel still marks the
//   robust mutexes it held as abandoned. Thread records are kept until the
//   program ends (a thread ended by force never gives its record back).
// - Thread priorities are only stored and read back (an approximation: the
//   host scheduler is not asked).
// - COM: each thread's CoInitialize and CoUninitialize are only counted.
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "KivLib/zuThreadGate.h"
#include "KivLib/zuUnits.h"

namespace {

pid_t OwnTid()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

timespec DeadlineAfter(uint32_t ms)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += long(ms % 1000) * 1000000;
    if (ts.tv_nsec >= 1000000000) {
        ts.tv_nsec -= 1000000000;
        ++ts.tv_sec;
    }
    return ts;
}

// ---- critical sections ----------------------------------------------------------

TOSHandle PosixCreateCriticalSection()
{
    auto* m = new pthread_mutex_t;
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(m, &a);
    pthread_mutexattr_destroy(&a);
    return m;
}

void PosixDeleteCriticalSection(TOSHandle section)
{
    auto* m = static_cast<pthread_mutex_t*>(section);
    pthread_mutex_destroy(m);
    delete m;
}

void PosixEnterCriticalSection(TOSHandle section)
{
    pthread_mutex_lock(static_cast<pthread_mutex_t*>(section));
}

void PosixLeaveCriticalSection(TOSHandle section)
{
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(section));
}

// ---- handles -------------------------------------------------------------------------

enum class TKind { Mutex, Event, Thread };

struct TPosixHandle {
    explicit TPosixHandle(TKind kind) : Kind(kind) {}
    TKind Kind;
};

struct TPosixMutex : TPosixHandle {
    TPosixMutex() : TPosixHandle(TKind::Mutex)
    {
        pthread_mutexattr_t a;
        pthread_mutexattr_init(&a);
        pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&Mutex, &a);
        pthread_mutexattr_destroy(&a);
    }
    pthread_mutex_t Mutex;
    // The owning thread (0: none) and its depth; the depth is changed by the
    // owner only.
    std::atomic<pid_t> Owner{0};
    int Depth = 0;
};

struct TPosixEvent : TPosixHandle {
    TPosixEvent() : TPosixHandle(TKind::Event)
    {
        pthread_mutex_init(&Mutex, nullptr);
        pthread_condattr_t a;
        pthread_condattr_init(&a);
        pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
        pthread_cond_init(&Cond, &a);
        pthread_condattr_destroy(&a);
    }
    ~TPosixEvent()
    {
        pthread_cond_destroy(&Cond);
        pthread_mutex_destroy(&Mutex);
    }
    pthread_mutex_t Mutex;
    pthread_cond_t Cond;
    bool Signalled = false;
};

struct TPosixThread : TPosixHandle {
    TPosixThread() : TPosixHandle(TKind::Thread) {}
    pthread_t Thread{};
    TThreadEntry Entry = nullptr;
    void* Parameter = nullptr;
    std::atomic<bool> Ended{false};
    std::atomic<uint32_t> ExitCode{ThreadStillActive};
    std::atomic<uint32_t> KillCode{0};
    std::atomic<int32_t> Priority{0};
    std::atomic<bool> Detached{false};
};

// Every thread record ever made, so that they stay reachable.
std::mutex ThreadsLock;
std::vector<TPosixThread*>* Threads = new std::vector<TPosixThread*>();

thread_local TPosixThread* OwnRecord = nullptr;

// ---- mutexes -----------------------------------------------------------------------------

TOSHandle PosixCreateMutex()
{
    return static_cast<TPosixHandle*>(new TPosixMutex());
}

TWaitResult PosixWaitForMutex(TOSHandle handle, uint32_t ms)
{
    auto* m = static_cast<TPosixMutex*>(static_cast<TPosixHandle*>(handle));
    if (!m)
        return TWaitResult::wrFailed;
    int rc;
    if (ms == WaitInfinite)
        rc = pthread_mutex_lock(&m->Mutex);
    else if (ms == 0)
        rc = pthread_mutex_trylock(&m->Mutex);
    else {
        timespec deadline = DeadlineAfter(ms);
        rc = pthread_mutex_clocklock(&m->Mutex, CLOCK_MONOTONIC, &deadline);
    }
    switch (rc) {
    case 0:
        m->Owner = OwnTid();
        ++m->Depth;
        return TWaitResult::wrAcquired;
    case EOWNERDEAD:
        pthread_mutex_consistent(&m->Mutex);
        m->Owner = OwnTid();
        m->Depth = 1;
        return TWaitResult::wrAbandoned;
    case EBUSY:
    case ETIMEDOUT:
        return TWaitResult::wrTimeout;
    default:
        return TWaitResult::wrFailed;
    }
}

bool PosixReleaseMutex(TOSHandle handle)
{
    auto* m = static_cast<TPosixMutex*>(static_cast<TPosixHandle*>(handle));
    if (!m || m->Owner != OwnTid())
        return false;
    if (--m->Depth == 0)
        m->Owner = 0;
    return pthread_mutex_unlock(&m->Mutex) == 0;
}

void CloseMutex(TPosixMutex* m)
{
    const pid_t owner = m->Owner;
    if (owner == OwnTid()) {
        while (m->Depth > 0)
            PosixReleaseMutex(m);
    } else if (owner != 0 && syscall(SYS_tgkill, getpid(), owner, 0) == 0) {
        // Still held by a live thread, whose robust list points at it: the
        // memory must outlive that thread, so it is left alone.
        return;
    }
    pthread_mutex_destroy(&m->Mutex);
    delete m;
}

// ---- events --------------------------------------------------------------------------------

TOSHandle PosixCreateEvent()
{
    return static_cast<TPosixHandle*>(new TPosixEvent());
}

TPosixEvent* EventOf(TOSHandle handle)
{
    return static_cast<TPosixEvent*>(static_cast<TPosixHandle*>(handle));
}

bool PosixSetEvent(TOSHandle handle)
{
    TPosixEvent* e = EventOf(handle);
    if (!e)
        return false;
    pthread_mutex_lock(&e->Mutex);
    e->Signalled = true;
    pthread_cond_broadcast(&e->Cond);
    pthread_mutex_unlock(&e->Mutex);
    return true;
}

bool PosixResetEvent(TOSHandle handle)
{
    TPosixEvent* e = EventOf(handle);
    if (!e)
        return false;
    pthread_mutex_lock(&e->Mutex);
    e->Signalled = false;
    pthread_mutex_unlock(&e->Mutex);
    return true;
}

TWaitResult PosixWaitForEvent(TOSHandle handle, uint32_t ms)
{
    TPosixEvent* e = EventOf(handle);
    if (!e)
        return TWaitResult::wrFailed;
    const timespec deadline = DeadlineAfter(ms);
    pthread_mutex_lock(&e->Mutex);
    while (!e->Signalled) {
        if (ms == WaitInfinite)
            pthread_cond_wait(&e->Cond, &e->Mutex);
        else if (pthread_cond_timedwait(&e->Cond, &e->Mutex, &deadline) == ETIMEDOUT)
            break;
    }
    const bool signalled = e->Signalled;
    pthread_mutex_unlock(&e->Mutex);
    return signalled ? TWaitResult::wrAcquired : TWaitResult::wrTimeout;
}

// ---- threads --------------------------------------------------------------------------------

constexpr int KillSignal = SIGUSR2;

TPosixThread* ThreadOf(TOSHandle handle)
{
    auto* h = static_cast<TPosixHandle*>(handle);
    return h && h->Kind == TKind::Thread ? static_cast<TPosixThread*>(h) : nullptr;
}

// Runs on the thread being ended by force.
void KillHandler(int)
{
    if (TPosixThread* t = OwnRecord) {
        t->ExitCode = t->KillCode.load();
        t->Ended = true;
    }
    syscall(SYS_exit, 0);
}

void* ThreadStart(void* param)
{
    auto* t = static_cast<TPosixThread*>(param);
    OwnRecord = t;
    const uint32_t code = t->Entry(t->Parameter);
    t->ExitCode = code;
    t->Ended = true;
    return nullptr;
}

TOSHandle PosixCreateThread(TThreadEntry entry, void* parameter)
{
    auto* t = new TPosixThread();
    t->Entry = entry;
    t->Parameter = parameter;
    {
        std::lock_guard<std::mutex> g(ThreadsLock);
        Threads->push_back(t);
    }
    if (pthread_create(&t->Thread, nullptr, ThreadStart, t) != 0)
        return nullptr;
    return static_cast<TPosixHandle*>(t);
}

bool PosixTerminateThread(TOSHandle handle, uint32_t exitCode)
{
    TPosixThread* t = ThreadOf(handle);
    if (!t || t->Ended)
        return false;
    t->KillCode = exitCode;
    return pthread_kill(t->Thread, KillSignal) == 0;
}

TWaitResult PosixWaitForThread(TOSHandle handle, uint32_t ms)
{
    TPosixThread* t = ThreadOf(handle);
    if (!t)
        return TWaitResult::wrFailed;
    const timespec deadline = DeadlineAfter(ms);
    while (!t->Ended) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (ms != WaitInfinite &&
            (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)))
            return TWaitResult::wrTimeout;
        timespec step{0, 1000000};
        nanosleep(&step, nullptr);
    }
    return TWaitResult::wrAcquired;
}

bool PosixGetExitCodeThread(TOSHandle handle, uint32_t& exitCode)
{
    TPosixThread* t = ThreadOf(handle);
    if (!t)
        return false;
    exitCode = t->ExitCode;
    return true;
}

int32_t PosixGetThreadPriority(TOSHandle handle)
{
    TPosixThread* t = ThreadOf(handle);
    return t ? t->Priority.load() : 0;
}

bool PosixSetThreadPriority(TOSHandle handle, int32_t priority)
{
    TPosixThread* t = ThreadOf(handle);
    if (!t)
        return false;
    t->Priority = priority;
    return true;
}

void PosixCloseHandle(TOSHandle handle)
{
    auto* h = static_cast<TPosixHandle*>(handle);
    if (!h)
        return;
    switch (h->Kind) {
    case TKind::Mutex:
        CloseMutex(static_cast<TPosixMutex*>(h));
        break;
    case TKind::Event:
        delete static_cast<TPosixEvent*>(h);
        break;
    case TKind::Thread: {
        // The thread goes on; its record stays (see above).
        auto* t = static_cast<TPosixThread*>(h);
        if (!t->Detached.exchange(true))
            pthread_detach(t->Thread);
        break;
    }
    }
}

// ---- COM ------------------------------------------------------------------------------------

thread_local int ComDepth = 0;

bool PosixCoInitialize()
{
    ++ComDepth;
    return true;
}

void PosixCoUninitialize()
{
    --ComDepth;
}

void InstallThreadGate()
{
    struct sigaction sa{};
    sa.sa_handler = KillHandler;
    sigemptyset(&sa.sa_mask);
    sigaction(KillSignal, &sa, nullptr);
    SetThreadGate({PosixCreateCriticalSection, PosixDeleteCriticalSection, PosixEnterCriticalSection,
                   PosixLeaveCriticalSection, PosixCreateMutex, PosixWaitForMutex, PosixReleaseMutex,
                   PosixCreateEvent, PosixSetEvent, PosixResetEvent, PosixWaitForEvent, PosixCreateThread,
                   PosixTerminateThread, PosixWaitForThread, PosixGetExitCodeThread, PosixGetThreadPriority,
                   PosixSetThreadPriority, PosixCloseHandle, PosixCoInitialize, PosixCoUninitialize});
}

TUnitRegistration Unit(TUnitOrder::winThreadGate, "PosixThreadGate", InstallThreadGate, nullptr);

}  // namespace
