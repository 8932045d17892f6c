/*
 * Runs many periodic events on one underlying timer. AddTimer lists an event and brings the
 * wake-up forward when the event is due sooner; Tick fires what is due, moves due times on and
 * shortens the timer's interval to the smallest wait left. FNextWakeUp links the two, holding the
 * clock value of the expected wake-up. Use counts keep an event alive while its handler runs, even
 * if that handler removes it.
 */
#include "kivTimer2.h"

#include "kivLists.h"
#include "zuExceptions.h"
#include "zuTimeUtils.h"
#include "zuUnits.h"

// Must be set before the first TMultiTimer is made; its constructor asserts this.
TTimerFactoryProc TimerFactory = nullptr;

namespace {

// The longest wait a tick can ask for.
constexpr int32_t LongestWaitMs = 0x7FFFFFFF;

// The difference a - b of two clock values, right across the wraparound.
int32_t ClockDiff(uint32_t a, uint32_t b)
{
    // Valid while the two values lie less than 2^31 ms apart: a = 5 and b = 0xFFFFFFFB give 10,
    // not a huge negative number.
    return static_cast<int32_t>(a - b);
}

TMultiTimer* AppTimer = nullptr;

}  // namespace

// ---- TCustomWinTimer -------------------------------------------------------------------------

void TCustomWinTimer::Dispose()
{
    SetEnabled(false);
    TCustomTimer::Dispose();
}

bool TCustomWinTimer::GetEnabled()
{
    return FEnabled;
}

uint32_t TCustomWinTimer::GetInterval()
{
    return FInterval;
}

void TCustomWinTimer::GetOnTimer(TTimerHandler& handler)
{
    handler = FOnTimer;
}

void TCustomWinTimer::SetEnabled(bool enabled)
{
    if (enabled == FEnabled)
        return;
    // Stored before UpdateTimer runs, so that it finds the new state.
    FEnabled = enabled;
    UpdateTimer();
}

void TCustomWinTimer::SetInterval(uint32_t ms)
{
    if (ms == FInterval)
        return;
    FInterval = ms;
    UpdateTimer();
}

void TCustomWinTimer::SetOnTimer(const TTimerHandler& handler)
{
    // Not compared with the old handler, so UpdateTimer runs at every assignment.
    FOnTimer = handler;
    UpdateTimer();
}

void TCustomWinTimer::DoTimer()
{
    if (FOnTimer)
        FOnTimer(this);
}

// ---- TMultiTimer ------------------------------------------------------------------------------

void TMultiTimerEvent::Fire()
{
    Handler(this);
}

TMultiTimer::TMultiTimer()
{
    KivAssert(TimerFactory != nullptr);
    FTimer = TimerFactory();
    FEvents = New<TList>();
    FTimer->SetOnTimer(SenderHandlerOf<TCustomTimer, &TMultiTimer::Tick>(this));
}

void TMultiTimer::BeforeDestruction()
{
    // Every event must have been removed before the timer is freed.
    KivAssert(EventCount() == 0);
    TCommonObject::BeforeDestruction();
}

void TMultiTimer::Dispose()
{
    // The timer goes before the list, because its Tick walks FEvents.
    FreeAndNil(FTimer);
    FreeAndNil(FEvents);
    TCommonObject::Dispose();
}

int32_t TMultiTimer::EventCount() const
{
    return FEvents ? FEvents->Count() : 0;
}

TMultiTimerEvent* TMultiTimer::AddTimer(int32_t interval, int32_t userValue, const TTimerEventHandler& handler)
{
    // Tick divides by the interval, so zero must not get in; the caller receives nil and has to
    // expect it.
    if (interval < 1 || !handler)
        return nullptr;
    auto* event = New<TMultiTimerEvent>(interval, userValue, handler, GetMsecSinceStart());
    // This use belongs to the caller and is given back by RemoveTimer.
    AddUse(event);
    FEvents->Add(event);
    // With the wake-up at 1000 and the event due at 1200 the difference is -200: the running timer
    // comes early enough, and that Tick takes the new event into account.
    if (FTimer->GetEnabled() && ClockDiff(FNextWakeUp, event->DueTime) <= 0)
        return event;
    try {
        FTimer->SetInterval(uint32_t(interval));
        FNextWakeUp = event->DueTime;
        FTimer->SetEnabled(true);
    } catch (...) {
        // The caller never gets the event: it must not stay behind.
        ReleaseUse(event);
        throw;
    }
    return event;
}

void TMultiTimer::RemoveTimer(TMultiTimerEvent*& event)
{
    if (!event)
        return;
    // Inside the event's own handler Tick still holds a use, so the event is freed only after the
    // handler returns.
    ReleaseUse(event);
    event = nullptr;
}

void TMultiTimer::AddUse(TMultiTimerEvent* event)
{
    KivAssert(event != nullptr);
    ++event->UseCount;
}

void TMultiTimer::ReleaseUse(TMultiTimerEvent*& event)
{
    KivAssert(event != nullptr);
    if (--event->UseCount > 0)
        return;
    // The caller's pointer becomes nil only when the event is really freed; Tick relies on this to
    // tell whether its index still names the same event.
    FEvents->Remove(event);
    if (FEvents->Count() == 0)
        FTimer->SetEnabled(false);
    TMultiTimerEvent* gone = event;
    event = nullptr;
    Free(gone);
}

void TMultiTimer::Tick(TCustomTimer*)
{
    const uint32_t now = GetMsecSinceStart();
    int32_t smallestWait = LongestWaitMs;
    int32_t i = 0;
    while (i < FEvents->Count()) {
        auto* event = static_cast<TMultiTimerEvent*>(FEvents->Get(i));
        // Keeps the event valid through Fire and the reads around it.
        AddUse(event);
        try {
            int32_t wait = ClockDiff(event->DueTime, now);
            if (wait <= 0) {
                // The intervals that have passed, the one due now included.
                const uint32_t interval = uint32_t(event->Interval);
                // With interval 100, due time 1000 and now 1250, wait is -250 and count 250 / 100
                // + 1 = 3: the due time becomes 1300, two ticks count as missed and the new wait
                // is 50. Widening to 64 bits lets even the smallest int32_t be negated.
                const uint32_t count = uint32_t(-int64_t(wait)) / interval + 1;
                event->DueTime += count * interval;
                event->MissedTicks = count - 1;
                event->TotalTicks += count;
                wait = ClockDiff(event->DueTime, now);
                // Fired once however many intervals passed, and after the due time moved on, so a
                // handler that raises is not called again for the same tick.
                event->Fire();
            }
            if (wait < smallestWait)
                smallestWait = wait;
        } catch (...) {
            // The exception ends this pass: later events wait for another tick, and the interval
            // and FNextWakeUp stay as they were.
            ReleaseUse(event);
            throw;
        }
        ReleaseUse(event);
        // A freed event has left the list: the same index names the next one.
        if (event)
            ++i;
    }
    // The interval is only shortened here; with no events left smallestWait is still
    // LongestWaitMs.
    if (FTimer && FTimer->GetInterval() > uint32_t(smallestWait))
        FTimer->SetInterval(uint32_t(smallestWait));
    // Kept at every tick, so that AddTimer compares a new event with the
    // coming wake-up and not with one long past.
    FNextWakeUp = now + uint32_t(smallestWait);
}

// ---- the shared timers --------------------------------------------------------------------------

TMultiTimerEvent* AddAppTimer(int32_t interval, int32_t userValue, const TTimerEventHandler& handler)
{
    // Made on first use, by which time TimerFactory must be set.
    if (!AppTimer)
        AppTimer = New<TMultiTimer>();
    return AppTimer->AddTimer(interval, userValue, handler);
}

void RemoveAppTimer(TMultiTimerEvent*& event)
{
    KivAssert(AppTimer != nullptr);
    AppTimer->RemoveTimer(event);
}

namespace {

void FinishTimers()
{
    // Events from AddAppTimer must be removed by now, as BeforeDestruction asserts an empty list.
    FreeAndNil(AppTimer);
}

TUnitRegistration Unit(TUnitOrder::kivTimer2, "kivTimer2", nullptr, FinishTimers);

}  // namespace
