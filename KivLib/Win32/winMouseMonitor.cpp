/*
 * Brings form events and a timer poll together in one pass through Check, which compares the
 * pointer's place with the stored inside flag and reports only a change. Idle detection measures
 * from a reference time and position that SetIdle records, and CheckMove renews them once the
 * pointer has gone far enough from that position. Detach forgets the form first, so its closing
 * Check finds the pointer outside and winds everything down.
 */
#include "winMouseMonitor.h"

#include <windows.h>

#include <cstdlib>

#include "../kivEventList.h"
#include "../zuExceptions.h"
#include "../zuTimeUtils.h"

namespace {

const TDynIntArray MonitoredFormEvents = {FormEvent_Destroy, FormEvent_Capture, FormEvent_Mouse, FormEvent_Visible};

}  // namespace

TMouseMonitor::TMouseMonitor(TKivForm* form, bool freeWithForm) : FForm(form), FFreeWithForm(freeWithForm)
{
    KivAssert(form != nullptr);
    SubscribeEvents(form->Events(), MonitoredFormEvents, EventHandlerOf<&TMouseMonitor::FormEvent>(this));
}

void TMouseMonitor::Dispose()
{
    FFreeWithForm = false;
    Detach();
    // The poll's handler names this monitor: it must not outlive it, also
    // when a handler of the last check raised.
    if (FPoll)
        RemoveAppTimer(FPoll);
    TCommonObject::Dispose();
}

void TMouseMonitor::SetOnEnter(const TMouseMonitorHandler& handler)
{
    OnEnter = handler;
}

void TMouseMonitor::SetOnLeave(const TMouseMonitorHandler& handler)
{
    OnLeave = handler;
    if (IsPointerInside())
        FInside = true;
    Check();
}

bool TMouseMonitor::IsPointerInside()
{
    if (!FForm || !FForm->Visible())
        return false;
    TRect client;
    FForm->GetClientRect(client);
    POINT cursor = {};
    if (!GetCursorPos(&cursor))
        return false;
    TPoint p;
    FForm->ScreenToClient({cursor.x, cursor.y}, p);
    // Right and Bottom are exclusive: in a client area 100 pixels wide, x = 99 is inside and x =
    // 100 is not.
    return client.Left <= p.X && p.X < client.Right && client.Top <= p.Y && p.Y < client.Bottom;
}

void TMouseMonitor::SetIdle(bool idle)
{
    // Taken even when the state stays the same: a move accepted by CheckMove arrives here with
    // false and so starts the timeout anew.
    FLastMoveTime = GetMsecSinceStart();
    POINT cursor = {};
    if (GetCursorPos(&cursor)) {
        FLastX = cursor.x;
        FLastY = cursor.y;
    }
    if (idle == FIdle)
        return;
    FIdle = idle;
    if (OnIdleChanged)
        OnIdleChanged(this);
}

void TMouseMonitor::SetIdleTimeout(int32_t ms)
{
    if (ms < 0)
        ms = 0;
    if (ms == FIdleTimeout)
        return;
    FIdleTimeout = ms;
    // Passing the current state renews the time and position without calling OnIdleChanged.
    SetIdle(FIdle);
}

void TMouseMonitor::Check()
{
    if (OnCheck)
        OnCheck(this);
    const bool inside = (OnEnter || OnLeave) && IsPointerInside();
    if (inside != FInside) {
        // Stored before the handler runs, so a Check made from within the handler compares with
        // the new state.
        FInside = inside;
        if (inside)
            DoEnter();
        else
            DoLeave();
    }
    if (FInside && !FPoll)
        FPoll = AddAppTimer(MouseMonitorPollMs, 0, SenderHandlerOf<TTimerEvent, &TMouseMonitor::PollTick>(this));
    else if (!FInside && FPoll)
        RemoveAppTimer(FPoll);
    // Strictly greater: with a timeout of 1000, 1000 ms are not yet idle, 1001 are.
    if (FIdleTimeout >= 1 && GetMsecSinceStart() - FLastMoveTime > uint32_t(FIdleTimeout))
        SetIdle(true);
}

void TMouseMonitor::CheckMove()
{
    if (FIdleTimeout == 0)
        return;
    POINT cursor = {};
    if (!GetCursorPos(&cursor))
        return;
    // 64 bits are needed for the start value: 100 - MouseMonitorNoPosition is 2147483747, more
    // than an int32_t holds.
    if (std::llabs(int64_t(cursor.x) - FLastX) > MouseMonitorMoveTolerance ||
        std::llabs(int64_t(cursor.y) - FLastY) > MouseMonitorMoveTolerance)
        SetIdle(false);
}

void TMouseMonitor::Detach()
{
    if (!FForm)
        return;
    UnsubscribeEvents(FForm->Events(), MonitoredFormEvents, EventHandlerOf<&TMouseMonitor::FormEvent>(this));
    FForm = nullptr;
    Check();
    // Last step, since no member may be touched once the monitor is freed.
    if (FFreeWithForm)
        Free(this);
}

void TMouseMonitor::DoEnter()
{
    if (OnEnter)
        OnEnter(this);
}

void TMouseMonitor::DoLeave()
{
    if (OnLeave)
        OnLeave(this);
}

void TMouseMonitor::FormEvent(TCommonObject*, int32_t eventId, TCommonObject*)
{
    switch (eventId) {
    case FormEvent_Destroy:
        Detach();
        return;
    case FormEvent_Capture:
        if (!FForm->HasCapture() && OnCaptureLost)
            OnCaptureLost(this);
        return;
    case FormEvent_Visible:
        Check();
        return;
    case FormEvent_Mouse:
        Check();
        CheckMove();
        return;
    }
    KivAssert(false);
}

void TMouseMonitor::PollTick(TTimerEvent*)
{
    Check();
}
