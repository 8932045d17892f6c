// The message queue of a worker thread: an event list that other threads
// post or send events into and that the owning thread empties.
//
// Ownership of the data object:
// - Post: from the call on the data belongs to the queue. It is freed (a
//   TCommonRefObject released) after its handlers ran, or at once when the
//   queue is closed (also when it is closed before the message was handled).
// - Send: the data stays the sender's; the queue never frees it, and once
//   Send has returned no handler sees it.
//
// Threads: any thread posts and sends; only the owning thread pops and
// dispatches (DispatchPending). The queue lock guards the message list only
// and is never held while a handler runs or a sender waits.
//
// Send, in the cases where waiting would never end:
// - on a closed queue it returns at once; a queue closed while the sender
//   waits wakes it;
// - from the queue's owning thread (SetOwnerThread; a TYalThread names its
//   own thread) it dispatches the event at once on that thread;
// - from a TThread that is told to terminate while its message still waits
//   in the queue, it takes the message back and returns within
//   SendTerminatePollMs; a message whose handlers already run is waited for.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "SysLock.h"
#include "kivEventList.h"

class TThreadEventList;

// The owner handler: sees every dispatched message first; setting handled
// keeps the subscribed handlers of the id from running.
using TQueueEventProc = void (*)(void* self, TThreadEventList* list, int32_t eventId, bool& handled,
                                 TCommonObject* data);

struct TQueueEventHandler {
    TQueueEventProc Code = nullptr;
    void* Data = nullptr;

    explicit operator bool() const { return Code != nullptr; }
    void operator()(TThreadEventList* list, int32_t eventId, bool& handled, TCommonObject* data) const
    {
        Code(Data, list, eventId, handled, data);
    }
};

template <auto Method, class C>
void CallQueueEventMethod(void* self, TThreadEventList* list, int32_t eventId, bool& handled, TCommonObject* data)
{
    (static_cast<C*>(self)->*Method)(list, eventId, handled, data);
}

template <auto Method, class C>
TQueueEventHandler QueueEventHandlerOf(C* self)
{
    return {&CallQueueEventMethod<Method, C>, self};
}

// How often a waiting Send from a TThread looks at that thread's terminated
// flag.
constexpr uint32_t SendTerminatePollMs = 10;
constexpr int32_t ThreadEventListBuckets = 4096;

// One queued message.
class TMessageItem : public TCommonRefObject {
public:
    TMessageItem(int32_t eventId, TCommonObject* data, TEvent* completion)
        : Completion(completion), EventId(eventId), Data(data)
    {
    }
    // Frees the data object while it is still set, and the event.
    void Dispose() override;
    // The end of the message's handling: wakes a waiting sender, then drops
    // the queue's reference (a posted message's data goes with it).
    void Complete();

    TEvent* Completion;  // Send only
    int32_t EventId;
    TCommonObject* Data;
};

class TThreadEventList : public TPostEventList {
public:
    // Open, with ThreadEventListBuckets buckets.
    TThreadEventList();
    // Close, then the lock and the event-list cleanup.
    void Dispose() override;

    // OnEvent first (its exceptions are swallowed); unless it set handled,
    // the subscribed handlers, whose exceptions pass on.
    void Dispatch(TCommonObject* sender, int32_t eventId, TCommonObject* data) override;
    void Post(int32_t eventId, TCommonObject* data) override;
    void Send(int32_t eventId, TCommonObject* data) override;
    // Called with the queue lock held after a message was queued (true for
    // Send); empty here.
    virtual void Notify(bool synchronous);

    // Reopens a closed queue.
    void Open();
    bool IsClosed();
    // Takes the first message; false when the queue is empty or closed.
    bool PopMessage(TMessageItem*& item);
    // Owning thread only: dispatches the queued messages in order, each
    // completed also when its handlers raise (the exception then passes on
    // and the later messages stay queued).
    void DispatchPending();
    // Wakes every waiting sender, frees the posted data still queued and
    // closes the queue: later Posts free their data, later Sends return.
    void Close();

    // The thread that dispatches this queue (0: not known).
    void SetOwnerThread(uint32_t threadId) { FOwnerThreadId = threadId; }

    // Set by the owner before messages arrive.
    TQueueEventHandler OnEvent;

private:
    // Removes the message from the queue; false when it is not there. Called
    // under the lock.
    bool TakeOut(TMessageItem* item);
    // Appends the message and calls Notify; when either raises the message
    // is not queued. Called under the lock.
    void Enqueue(TMessageItem* item, bool synchronous);
    void WaitUntilHandled(TMessageItem* item);

    std::deque<TMessageItem*> FQueue;
    bool FOpen = true;
    TSafeCriticalSection* FLock = nullptr;
    std::atomic<uint32_t> FOwnerThreadId{0};
};
