// The mouse monitor: watches the pointer over one form.
//
// TMouseMonitor reports when the pointer enters and leaves the client area
// of its visible form (OnEnter, OnLeave), when the form lost the mouse
// capture (OnCaptureLost), and when the pointer has rested, moving by no more
// than MouseMonitorMoveTolerance pixels, for longer than the idle timeout
// (OnIdleChanged). It checks on the form's mouse and visibility events and,
// while the pointer is inside, every MouseMonitorPollMs on the shared
// logical timers (AddAppTimer), so that a leave is noticed even when the form
// hears no mouse event. OnCheck is called at every check. The pointer's
// position comes from GetCursorPos.
//
// Ownership: the monitor does not own its form. Made with free-with-form, it
// frees itself when the form is destroyed (after reporting a leave when the
// pointer was inside); freeing it earlier detaches it from the form first.
// Threads: the main thread only.
// Raises: the check "Assertion failure" (EAbort) for a nil form. A handler's
// exception passes on to whoever caused the check (the form's event, the
// timer's tick).
#pragma once

#include <cstdint>

#include "../Application2/kivForms.h"
#include "../kivTimer2.h"
#include "../zuTypes.h"

class TMouseMonitor;

// A handler: a method that receives the monitor.
using TMouseMonitorHandler = TSenderHandler<TMouseMonitor>;

// The poll interval while the pointer is inside.
constexpr int32_t MouseMonitorPollMs = 20;
// A move of more than this many pixels in X or Y ends the idle state.
constexpr int32_t MouseMonitorMoveTolerance = 4;
// The last position before the first one is known: far from any pointer
// position, so the first comparison always sees a move.
constexpr int32_t MouseMonitorNoPosition = -2147483647;

class TMouseMonitor : public TCommonObject {
public:
    // Subscribes to the form's FormEvent_Destroy, FormEvent_Capture,
    // FormEvent_Mouse and FormEvent_Visible.
    TMouseMonitor(TKivForm* form, bool freeWithForm);
    // Detaches (without freeing itself a second time).
    void Dispose() override;

    void SetOnEnter(const TMouseMonitorHandler& handler);
    // Stores the handler; when the pointer is inside now, the monitor counts
    // it inside without an enter call; then Check.
    void SetOnLeave(const TMouseMonitorHandler& handler);
    // The form is visible and the pointer lies in its client area.
    bool IsPointerInside();
    // Restarts the idle timing from now and the pointer's position; calls
    // OnIdleChanged when the state changes.
    void SetIdle(bool idle);
    // Negative counts as 0 (idle detection off). A change restarts the idle
    // timing and keeps the state.
    void SetIdleTimeout(int32_t ms);
    // OnCheck; the enter or leave (only while OnEnter or OnLeave is set,
    // otherwise the pointer counts as outside); the poll started while inside
    // and stopped outside; the idle state set once the timeout has passed
    // without a move.
    void Check();
    // With a timeout, a move of more than the tolerance since the last
    // position ends the idle state.
    void CheckMove();
    // Unsubscribes and forgets the form, checks once more (with no form the
    // pointer is outside: a leave is reported and the poll stops), then frees
    // the monitor when it frees itself with its form.
    void Detach();
    // The handlers, when set.
    void DoEnter();
    void DoLeave();

    TKivForm* Form() const { return FForm; }
    bool IsIdle() const { return FIdle; }
    int32_t IdleTimeout() const { return FIdleTimeout; }
    // For inspection: whether the 20 ms poll runs.
    bool Polling() const { return FPoll != nullptr; }

    TMouseMonitorHandler OnEnter;
    TMouseMonitorHandler OnLeave;
    TMouseMonitorHandler OnCaptureLost;
    TMouseMonitorHandler OnIdleChanged;
    TMouseMonitorHandler OnCheck;

private:
    void FormEvent(TCommonObject* sender, int32_t eventId, TCommonObject* data);
    void PollTick(TTimerEvent* event);

    TKivForm* FForm;
    bool FFreeWithForm;
    TMultiTimerEvent* FPoll = nullptr;
    bool FInside = false;
    int32_t FIdleTimeout = 0;
    bool FIdle = false;
    int32_t FLastX = MouseMonitorNoPosition;
    int32_t FLastY = MouseMonitorNoPosition;
    uint32_t FLastMoveTime = 0;  // GetMsecSinceStart
};
