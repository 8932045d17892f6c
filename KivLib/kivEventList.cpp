/*
 * Keeps subscriptions in a hash table of singly linked chains, where ids that share a bucket share
 * a chain. Subscribing puts an item at the head of its chain. A dispatch walks the chain under the
 * lock, takes a reference on each matching item, leaves the lock and then calls the handlers from
 * the last collected to the first. The references keep items alive that are unsubscribed
 * meanwhile, and the Removed flag keeps those from being called.
 */
#include "kivEventList.h"

#include <exception>

namespace {

// The items one dispatch collected, each with a reference of the dispatch.
// Most events have few handlers: those fit in place.
class TPinnedItems {
public:
    TPinnedItems() = default;
    TPinnedItems(const TPinnedItems&) = delete;
    TPinnedItems& operator=(const TPinnedItems&) = delete;
    // Gives back the references of the dispatch, also when DispatchChain leaves by rethrowing a
    // handler's exception.
    ~TPinnedItems()
    {
        for (size_t i = 0; i < FCount; ++i)
            At(i)->_Release();
    }

    void Add(TEventListItem* item)
    {
        if (FCount >= InPlace)
            FMore.push_back(item);  // may raise: the item is not pinned yet
        else
            FFirst[FCount] = item;
        // The reference and the count follow the store, so if push_back raises, the destructor
        // releases just the items that were really pinned.
        item->_AddRef();
        ++FCount;
    }
    size_t Count() const { return FCount; }
    TEventListItem* At(size_t i) const { return i < InPlace ? FFirst[i] : FMore[i - InPlace]; }

private:
    static constexpr size_t InPlace = 8;
    TEventListItem* FFirst[InPlace] = {};
    std::vector<TEventListItem*> FMore;
    size_t FCount = 0;
};

}  // namespace

TEventList::TEventList(int32_t bucketCount, int32_t counterStart)
    : FBucketCount(bucketCount < 1 ? 1 : bucketCount > EventListMaxBuckets ? EventListMaxBuckets : bucketCount)
{
    // The lock stays with its local owner until the counter exists; only then does FLock take it
    // over.
    auto lock = MakeOwned<TCriticalSection>();
    FCounter = New<TInterlockedCounter>(counterStart);
    FLock = lock.release();
}

void TEventList::Dispose()
{
    // Clear enters the lock, so it must run before the lock is freed. Without a lock there is
    // nothing to enter and Clear is skipped.
    if (FLock)
        Clear();
    FreeAndNil(FLock);
    FreeAndNil(FCounter);
    TCustomEventList::Dispose();
}

int32_t TEventList::AllocEventId()
{
    return FCounter->Increment();
}

int32_t TEventList::BucketIndex(int32_t eventId) const
{
    // Unsigned arithmetic keeps the index in range for negative ids: with 16 buckets, -1 becomes
    // 4294967295 % 16 = 15, where a signed remainder would be -1. The constructor's clamp rules
    // out a zero divisor.
    return static_cast<int32_t>(static_cast<uint32_t>(eventId) % static_cast<uint32_t>(FBucketCount));
}

TEventListItem* TEventList::GetBucket(int32_t eventId) const
{
    const auto slot = static_cast<size_t>(BucketIndex(eventId));
    return slot < FBuckets.size() ? FBuckets[slot] : nullptr;
}

void TEventList::SetBucket(int32_t eventId, TEventListItem* head)
{
    const auto slot = static_cast<size_t>(BucketIndex(eventId));
    if (slot >= FBuckets.size())
        FBuckets.resize(slot + 1, nullptr);
    FBuckets[slot] = head;
}

void TEventList::Subscribe(int32_t eventId, const TEventHandler& handler)
{
    // Reading the old head and storing the new one must be one step under the lock, or two threads
    // could each link to the same head and one subscription would be lost. Duplicates are not
    // looked for: a handler subscribed twice is called twice.
    const TScopedLock hold(FLock);
    auto* item = New<TEventListItem>(eventId, handler, GetBucket(eventId));
    SetBucket(eventId, item);
}

void TEventList::Unsubscribe(int32_t eventId, const TEventHandler& handler)
{
    const TScopedLock hold(FLock);
    TEventListItem* previous = nullptr;
    for (TEventListItem* item = GetBucket(eventId); item; previous = item, item = item->Next) {
        // The id is compared too, because a chain mixes ids: with 16 buckets, 3 and 19 share slot
        // 3.
        if (item->EventId != eventId || !(item->Handler == handler))
            continue;
        // An item inside the chain is bypassed through its predecessor; a head is replaced in the
        // bucket array. Only one slot is popped, so empty slots may remain at the end of the
        // array.
        if (previous)
            previous->Next = item->Next;
        else if (!item->Next && static_cast<size_t>(BucketIndex(eventId)) + 1 == FBuckets.size())
            FBuckets.pop_back();  // the only item of the last slot
        else
            SetBucket(eventId, item->Next);
        // The flag is set before the release, which may drop the last reference. A dispatch that
        // has pinned the item still reads the flag.
        item->Removed = true;
        item->_Release();
        break;
    }
}

void TEventList::Dispatch(TCommonObject* sender, int32_t eventId, TCommonObject* data)
{
    // The lock entered here is left inside DispatchChain, so an override of that method has to
    // leave it as well. The bucket head is read only once the lock is held.
    FLock->Enter();
    DispatchChain(sender, data, eventId, GetBucket(eventId));
}

void TEventList::DispatchChain(TCommonObject* sender, TCommonObject* data, int32_t eventId, TEventListItem* start)
{
    // Declared outside the locked block, so the pinned references are released after the lock has
    // been left and the handlers have run.
    TPinnedItems pinned;
    {
        // Dispatch entered the lock; it is left here, before any handler.
        const TScopedLock entered(FLock, std::adopt_lock);
        for (TEventListItem* item = start; item; item = item->Next) {
            if (item->EventId == eventId)
                pinned.Add(item);
        }
    }

    // New subscriptions stand at the head of the chain: the last collected is
    // the oldest and runs first.
    std::exception_ptr first;
    for (size_t i = pinned.Count(); i-- > 0;) {
        TEventListItem* item = pinned.At(i);
        // Tested right before each call, as an earlier handler or another thread may have removed
        // the item since it was collected.
        if (item->Removed)
            continue;
        try {
            item->Handler(sender, eventId, data);
        } catch (...) {
            // Only the first exception is kept; later ones are dropped so that the remaining
            // handlers still run.
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

void TEventList::Clear()
{
    const TScopedLock hold(FLock);
    for (TEventListItem* head : FBuckets) {
        for (TEventListItem* item = head; item;) {
            // Next is read before the release, since the item may be gone afterwards.
            TEventListItem* next = item->Next;
            item->Removed = true;
            item->_Release();
            item = next;
        }
    }
    FBuckets.clear();
}

int32_t TEventList::AllocAndSubscribe(const TEventHandler& handler)
{
    // The handler is in the list before the caller learns the id, so a dispatch with the returned
    // id finds it.
    const int32_t id = AllocEventId();
    Subscribe(id, handler);
    return id;
}

void SubscribeEvents(TCustomEventList* list, const TDynIntArray& eventIds, const TEventHandler& handler)
{
    // No lock spans the loop, so other threads may see some ids subscribed and others not yet. An
    // id listed twice is subscribed twice.
    for (int32_t id : eventIds)
        list->Subscribe(id, handler);
}

void UnsubscribeEvents(TCustomEventList* list, const TDynIntArray& eventIds, const TEventHandler& handler)
{
    for (int32_t id : eventIds)
        list->Unsubscribe(id, handler);
}
