// The queue through which any thread hands application events to the main
// thread.
//
// Post appends an event and returns at once; Send puts it ahead of the
// posted ones and returns when the main thread has dispatched it. Each event
// is announced to the application window by one WM_KIV_POSTEVENT; the window
// procedure's hook (HandleMessage) dispatches the event it names together
// with every event queued ahead of it, so the events run in queue order: a
// sender's posts in the order it made them, sends ahead of posts. An event
// whose message was lost (the window did not exist, the system refused the
// post) goes with the next WM_KIV_POSTEVENT of any event. DispatchPending
// dispatches whatever is queued; the end-of-program wait uses it once the
// window is gone.
//
// Ownership: a posted data object belongs to the queue from the call on and
// is freed (a TCommonRefObject released) right after its handlers ran, or at
// once when the queue is closed. A sent data object stays the sender's: when
// Send returns, no handler uses it any more, in every case.
//
// Threads: Post and Send from any thread; HandleMessage, DispatchPending
// and Close on the main thread. The lock guards the queue and the closed
// flag only; it is never held while a message is posted or sent or while
// handlers run.
// Raises: Send fails the check "Assertion failure" (EAbort) in the sending
// thread when its message cannot be delivered; the event is then withdrawn,
// or, when the main thread has already begun to dispatch it, waited for.
// Handlers' exceptions are shown by the application (HandleException) and
// end only their own event's dispatch.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>

#include "../SysLock.h"
#include "winHooks.h"

class TWinApplication;

// The private message of posted and sent application events: wParam the
// event's item, lParam its place in the queue. Its number is the first the
// hook manager hands out (5121), taken when this unit starts.
extern uint32_t WM_KIV_POSTEVENT;

// One queued event. The count starts at 1, the creator's (the queue's); a
// sender takes a second one.
class TEventItem : public TCommonRefObject {
public:
    // A sent item gets a completion event; a posted one needs none.
    TEventItem(int32_t eventId, TCommonObject* data, bool sent);
    // Frees the data object while it is still set, and the completion event.
    void Dispose() override;
    // The end of the dispatch: sets the completion event (when there is
    // one), then drops the queue's reference.
    void Complete();
    // Waits without a time limit for the completion event. The event serves
    // this one wait: it is not reset.
    void WaitDone();

    const int32_t EventId;
    TCommonObject* Data;
    TEvent* Completion = nullptr;
    // The place in the queue: posts count up at the back, sends down at the
    // front; compared by wraparound subtraction.
    uint32_t Place = 0;
};

class TWinAppEventList : public TCommonObject {
public:
    // Hooks WM_KIV_POSTEVENT on the application's window (owner key: the
    // application). The wake-up event is the application's, signalled at
    // every post and send once ArmWakeUp was called.
    TWinAppEventList(TWinApplication* application, TEvent* wakeUp);
    // Removes the hook; the queue must be empty.
    void Dispose() override;

    void Post(HWND window, int32_t eventId, TCommonObject* data);
    void Send(HWND window, int32_t eventId, TCommonObject* data);
    // The hook of WM_KIV_POSTEVENT: handled, the result wParam; dispatches
    // the events queued up to the named one's place, and those whose
    // messages were lost.
    void HandleMessage(HWND window, TWndMessage& message, bool& handled);
    // Dispatches the first event until none is left.
    void DispatchPending();
    // From now on Post frees its data at once and Send returns at once.
    // Events queued before stay for DispatchPending.
    void Close();
    // Makes every later post and send signal the wake-up event (the
    // end-of-program wait sleeps on it). Until then the window messages
    // alone announce the events.
    void ArmWakeUp();

    // For inspection.
    int32_t Count();
    bool IsClosed();

protected:
    // The first item, taken out of the queue; nil when it is empty.
    TEventItem* TakeFirst();
    // The first item when its place is not after the given one.
    TEventItem* TakeFirstUpTo(uint32_t place);
    // The same for the first item a message dispatches: the place is moved
    // on to the lost messages' place first, when that is later.
    TEventItem* TakeFirstForMessage(uint32_t& place);
    // Takes the item out; false when it is not queued. Called under the
    // lock.
    bool TakeItem(TEventItem* item);
    void SignalWakeUp();

private:
    // Called under the lock.
    TEventItem* PopFirstIf(bool bounded, uint32_t place);
    // Dispatches on the application with this list as sender, then
    // completes the item, also when a handler raised (which is shown).
    void DispatchItem(TEventItem* item);
    // A sent item whose message was not delivered: out of the queue, or,
    // when a dispatch already took it, its end waited for.
    void Withdraw(TEventItem* item);

    TWinApplication* FApplication;
    TEvent* FWakeUp;
    TCriticalSection* FLock = nullptr;
    std::deque<TEventItem*> FQueue;
    bool FClosed = false;
    uint32_t FBackPlace = 0;
    uint32_t FFrontPlace = 0;
    // Set when a post's message was lost: the next message dispatches at
    // least up to FLostPlace.
    bool FLost = false;
    uint32_t FLostPlace = 0;
    std::atomic<bool> FWakeUpArmed{false};
};
