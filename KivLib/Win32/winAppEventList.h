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
// event's item, lParam the short form of its place in the queue. Its number
// is the first the hook manager hands out (5121), taken when this unit
// starts.
extern uint32_t WM_KIV_POSTEVENT;

// Places are 64-bit and never wrap. lParam is 32 bits wide in the 32-bit
// program, so both programs carry the same short form: the place's low
// ShortPlaceBits bits, and above them whether the place lies at the front (a
// send). The receiver widens it under the lock to the nearest place of that
// end, which is exact while fewer than 2^ShortPlaceBits events are queued at
// that end between an event's making and the handling of its message (the
// system holds some thousands of posted messages per thread).
constexpr uint32_t ShortPlaceBits = 31;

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
    // The place in the queue: posts count up from 0 at the back, sends down
    // from -1 at the front, so the queue runs in the order of its places.
    int64_t Place = 0;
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
    // For tests of long runs: the next send takes the place front - 1, the
    // next post the place back (front <= 0 <= back; the queue must be
    // empty).
    void StartPlacesAt(int64_t front, int64_t back);

protected:
    // The first item, taken out of the queue; nil when it is empty.
    TEventItem* TakeFirst();
    // The first item when its place is not after the given one.
    TEventItem* TakeFirstUpTo(int64_t place);
    // The same for the first item a message dispatches: place becomes the
    // message's place widened from its short form, moved on to the lost
    // messages' place when that is later.
    TEventItem* TakeFirstForMessage(uint32_t shortPlace, int64_t& place);
    // Takes the item out; false when it is not queued. Called under the
    // lock.
    bool TakeItem(TEventItem* item);
    void SignalWakeUp();

private:
    // Called under the lock.
    TEventItem* PopFirstIf(bool bounded, int64_t place);
    // The place a message's short form names. Called under the lock.
    int64_t WidePlace(uint32_t shortPlace) const;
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
    // The next post's place, and the newest send's.
    int64_t FBackPlace = 0;
    int64_t FFrontPlace = 0;
    // Set when a post's message was lost: the next message dispatches at
    // least up to FLostPlace.
    bool FLost = false;
    int64_t FLostPlace = 0;
    std::atomic<bool> FWakeUpArmed{false};
};
