// Event lists: integer event ids mapped to the handlers subscribed to them.
//
// A handler is a method pointer (code and data) receiving the sender, the
// event id and a data object; two handlers are the same when both code and
// data are equal. Dispatch calls the handlers of an id on the dispatching
// thread, outside the list's lock, oldest subscription first. A handler may
// subscribe or unsubscribe handlers (itself included) and dispatch again:
// a subscription made during a dispatch is not called by it, and one
// removed during it is not called once its removal is done, also when other
// threads dispatch the same id at the same time. When handlers raise, the
// rest of the event's handlers still run; the first exception then passes on
// to the dispatcher.
//
// Threads: every operation may be called from any thread. Subscribe,
// Unsubscribe, Clear and the collecting part of Dispatch are serialised by
// the list's critical section; id allocation is a lock-free increment.
//
// Ownership: the list holds one reference on each of its items; a dispatch
// holds one more on each item it is about to call. The data object of a
// dispatch stays the dispatcher's.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "SysLock.h"
#include "zuTypes.h"

// ---- handlers ------------------------------------------------------------------------

using TEventProc = void (*)(void* self, TCommonObject* sender, int32_t eventId, TCommonObject* data);

struct TEventHandler {
    TEventProc Code = nullptr;
    void* Data = nullptr;

    void operator()(TCommonObject* sender, int32_t eventId, TCommonObject* data) const
    {
        Code(Data, sender, eventId, data);
    }
    friend bool operator==(const TEventHandler&, const TEventHandler&) = default;
};

template <auto Method, class C>
void CallEventMethod(void* self, TCommonObject* sender, int32_t eventId, TCommonObject* data)
{
    (static_cast<C*>(self)->*Method)(sender, eventId, data);
}

// The handler that calls the method of the object:
// EventHandlerOf<&TViewer::OnEngineEvent>(viewer).
template <auto Method, class C>
TEventHandler EventHandlerOf(C* self)
{
    return {&CallEventMethod<Method, C>, self};
}

// ---- the lists ---------------------------------------------------------------------------

class TEventListItem : public TCommonRefObject {
public:
    TEventListItem(int32_t eventId, const TEventHandler& handler, TEventListItem* next)
        : Next(next), EventId(eventId), Handler(handler)
    {
    }

    TEventListItem* Next;
    int32_t EventId;
    TEventHandler Handler;
    // Set under the list's lock when the item leaves the list; a dispatch
    // that collected it before does not call it then.
    std::atomic<bool> Removed{false};
};

class TCustomEventList : public TCommonObject {
public:
    // A new id, unique in this list.
    virtual int32_t AllocEventId() = 0;
    virtual void Subscribe(int32_t eventId, const TEventHandler& handler) = 0;
    // Removes the most recent subscription of the handler to the id; nothing
    // when there is none.
    virtual void Unsubscribe(int32_t eventId, const TEventHandler& handler) = 0;
    virtual void Dispatch(TCommonObject* sender, int32_t eventId, TCommonObject* data) = 0;
};

constexpr int32_t EventListDefaultBuckets = 16;
constexpr int32_t EventListMaxBuckets = 4096;

class TEventList : public TCustomEventList {
public:
    // The bucket count is clamped to 1..EventListMaxBuckets; the ids count
    // up from counterStart + 1.
    explicit TEventList(int32_t bucketCount = EventListDefaultBuckets, int32_t counterStart = 0);
    // Clear, then the lock and the counter go.
    void Dispose() override;

    int32_t AllocEventId() override;
    void Subscribe(int32_t eventId, const TEventHandler& handler) override;
    void Unsubscribe(int32_t eventId, const TEventHandler& handler) override;
    void Dispatch(TCommonObject* sender, int32_t eventId, TCommonObject* data) override;

    // Entered with the lock held: collects the items of the id from the item
    // on, leaves the lock and calls them (see the header).
    virtual void DispatchChain(TCommonObject* sender, TCommonObject* data, int32_t eventId, TEventListItem* start);
    // The head of the id's bucket, nil while the bucket array is shorter.
    // Called under the lock.
    virtual TEventListItem* GetBucket(int32_t eventId) const;
    // Stores the head of the id's bucket, growing the array as needed. Called
    // under the lock.
    virtual void SetBucket(int32_t eventId, TEventListItem* head);
    // Releases every item and empties the bucket array.
    virtual void Clear();

    // AllocEventId, then the handler subscribed to the new id; the id.
    int32_t AllocAndSubscribe(const TEventHandler& handler);

    int32_t BucketCount() const { return FBucketCount; }

private:
    int32_t BucketIndex(int32_t eventId) const;

    std::vector<TEventListItem*> FBuckets;
    TCriticalSection* FLock = nullptr;
    int32_t FBucketCount;
    TInterlockedCounter* FCounter = nullptr;
};

// An event list that other threads can deliver events to.
class TPostEventList : public TEventList {
public:
    using TEventList::TEventList;

    // Queues the event and returns at once; the data object belongs to the
    // receiver from now on.
    virtual void Post(int32_t eventId, TCommonObject* data) = 0;
    // Queues the event and returns once it was handled; the data object stays
    // the caller's.
    virtual void Send(int32_t eventId, TCommonObject* data) = 0;
};

// Subscribe or Unsubscribe of the handler for every id, in order.
void SubscribeEvents(TCustomEventList* list, const TDynIntArray& eventIds, const TEventHandler& handler);
void UnsubscribeEvents(TCustomEventList* list, const TDynIntArray& eventIds, const TEventHandler& handler);
