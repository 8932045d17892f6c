// Timers of the main thread: the window timer's abstract shape and the
// logical timers that share one window timer.
//
// TCustomWinTimer holds an interval, an enabled flag and a handler; its
// descendant (the Windows build's TTimer, bound to the application window)
// runs a system timer while all three allow it and calls DoTimer at every
// tick.
//
// TMultiTimer runs any number of logical timers (TMultiTimerEvent) on one
// window timer that TimerFactory makes. Each tick calls every event that is
// due, once however many of its intervals have passed, and records how many
// of them were missed; the window timer is set to the smallest wait still
// needed (it is never raised again by a tick). Due times are milliseconds of
// GetMsecSinceStart, compared by 32-bit wraparound subtraction, so they stay
// right when the clock wraps.
//
// Ownership: a TMultiTimer owns its window timer and its events. An event
// lives from AddTimer until RemoveTimer, plus the time a tick is calling it:
// removing an event from inside its own handler is safe, the event goes when
// the tick lets it go. The global TMultiTimer behind AddAppTimer is made on
// first use and freed when the unit ends.
//
// Threads: the main thread only; timers fire from its message loop.
// Raises: the check "Assertion failure" (EAbort) for a nil event given to
// AddUse or ReleaseUse, RemoveAppTimer before any AddAppTimer, a TMultiTimer
// made while TimerFactory is not filled, and freeing a TMultiTimer that still
// has events (the timer then stays alive). A handler's exception leaves Tick
// after the event's use was released.
#pragma once

#include <cstdint>

#include "zuTypes.h"

class TCustomTimer;
class TTimerEvent;
class TList;

// A handler: a method that receives the object it serves (the timer, the
// event); code and data, compared as a pair.
template <class S>
struct TSenderHandler {
    void (*Code)(void* self, S* sender) = nullptr;
    void* Data = nullptr;

    explicit operator bool() const { return Code != nullptr; }
    void operator()(S* sender) const { Code(Data, sender); }
    friend bool operator==(const TSenderHandler&, const TSenderHandler&) = default;
};

using TTimerHandler = TSenderHandler<TCustomTimer>;
using TTimerEventHandler = TSenderHandler<TTimerEvent>;

// The handler that calls the method of the object:
// SenderHandlerOf<TCustomTimer, &TMultiTimer::Tick>(multiTimer).
template <class S, auto Method, class C>
TSenderHandler<S> SenderHandlerOf(C* self)
{
    return {[](void* object, S* sender) { (static_cast<C*>(object)->*Method)(sender); }, self};
}

// ---- window timers ----------------------------------------------------------------------

class TCustomTimer : public TCommonObject {
public:
    virtual bool GetEnabled() = 0;
    virtual uint32_t GetInterval() = 0;
    virtual void GetOnTimer(TTimerHandler& handler) = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual void SetInterval(uint32_t ms) = 0;
    virtual void SetOnTimer(const TTimerHandler& handler) = 0;
};

constexpr uint32_t DefaultTimerIntervalMs = 1000;

class TCustomWinTimer : public TCustomTimer {
public:
    // Disables the timer first.
    void Dispose() override;

    bool GetEnabled() override;
    uint32_t GetInterval() override;
    void GetOnTimer(TTimerHandler& handler) override;
    // Store the value; UpdateTimer when it changed.
    void SetEnabled(bool enabled) override;
    void SetInterval(uint32_t ms) override;
    // Stores the handler and always calls UpdateTimer.
    void SetOnTimer(const TTimerHandler& handler) override;

    // Starts, restarts or stops the system timer after a change.
    virtual void UpdateTimer() = 0;
    // The handler with the timer as sender, when one is set.
    void DoTimer();

protected:
    bool FEnabled = false;
    uint32_t FInterval = DefaultTimerIntervalMs;
    TTimerHandler FOnTimer;
};

// Makes the window timer a TMultiTimer runs on. The Windows application
// unit fills it when it starts.
using TTimerFactoryProc = TCustomWinTimer* (*)();
extern TTimerFactoryProc TimerFactory;

// ---- logical timers ---------------------------------------------------------------------

class TTimerEvent : public TCommonObject {
public:
    TTimerEvent(int32_t interval, int32_t userValue, const TTimerEventHandler& handler)
        : Interval(interval), UserValue(userValue), Handler(handler)
    {
    }

    const int32_t Interval;  // ms, at least 1
    int32_t UserValue;       // for the handler's use
    const TTimerEventHandler Handler;
    // The intervals that had passed at the firings so far.
    uint32_t TotalTicks = 0;
    // The intervals skipped at the last firing.
    uint32_t MissedTicks = 0;
};

class TMultiTimerEvent : public TTimerEvent {
public:
    TMultiTimerEvent(int32_t interval, int32_t userValue, const TTimerEventHandler& handler, uint32_t now)
        : TTimerEvent(interval, userValue, handler), CreationTime(now), DueTime(now + uint32_t(interval))
    {
    }
    // The handler with the event.
    void Fire();

    int32_t UseCount = 0;
    const uint32_t CreationTime;  // GetMsecSinceStart
    uint32_t DueTime;             // GetMsecSinceStart, wrapping
};

class TMultiTimer : public TCommonObject {
public:
    // Takes its window timer from TimerFactory.
    TMultiTimer();
    // The check that no event is left.
    void BeforeDestruction() override;
    void Dispose() override;

    // Nil, adding nothing, for an interval below 1 or a handler without
    // code. Otherwise a new event, due one interval from now; the window
    // timer is set to its interval when it would wake later than that.
    TMultiTimerEvent* AddTimer(int32_t interval, int32_t userValue, const TTimerEventHandler& handler);
    // Nothing for nil; otherwise drops the caller's use and clears the
    // variable.
    void RemoveTimer(TMultiTimerEvent*& event);
    // The window timer's handler: fires the events that are due.
    void Tick(TCustomTimer* sender);
    void AddUse(TMultiTimerEvent* event);
    // At the last use the event leaves the list (the window timer is
    // disabled when the list becomes empty), is freed and the variable
    // cleared.
    void ReleaseUse(TMultiTimerEvent*& event);

    // For inspection.
    TCustomWinTimer* WindowTimer() const { return FTimer; }
    int32_t EventCount() const;
    uint32_t NextWakeUp() const { return FNextWakeUp; }

private:
    TCustomWinTimer* FTimer = nullptr;
    TList* FEvents = nullptr;
    // When the window timer fires next, at the latest (GetMsecSinceStart).
    uint32_t FNextWakeUp = uint32_t(-1);
};

// The library's shared logical timers: AddTimer and RemoveTimer of the
// global TMultiTimer, which AddAppTimer makes on first use.
TMultiTimerEvent* AddAppTimer(int32_t interval, int32_t userValue, const TTimerEventHandler& handler);
void RemoveAppTimer(TMultiTimerEvent*& event);
