#include "kivThreadEventList.h"

#include <algorithm>
#include <vector>

#include "kivLists.h"
#include "zuSystemGate.h"
#include "zuThreads2.h"

// ---- TMessageItem ---------------------------------------------------------------------

void TMessageItem::Dispose()
{
    TCommonObject* data = Data;
    Data = nullptr;
    ReleaseOrFree(data);
    FreeAndNil(Completion);
    TCommonRefObject::Dispose();
}

void TMessageItem::Complete()
{
    if (Completion)
        Completion->SetEvent();
    _Release();
}

// ---- TThreadEventList ----------------------------------------------------------------------

TThreadEventList::TThreadEventList() : TPostEventList(ThreadEventListBuckets, 0)
{
    FLock = New<TSafeCriticalSection>();
}

void TThreadEventList::Dispose()
{
    if (FLock)
        Close();
    FreeAndNil(FLock);
    TPostEventList::Dispose();
}

void TThreadEventList::Dispatch(TCommonObject* sender, int32_t eventId, TCommonObject* data)
{
    bool handled = false;
    if (OnEvent) {
        try {
            OnEvent(this, eventId, handled, data);
        } catch (...) {
        }
    }
    if (!handled)
        TPostEventList::Dispatch(sender, eventId, data);
}

void TThreadEventList::Notify(bool) {}

void TThreadEventList::Post(int32_t eventId, TCommonObject* data)
{
    TMessageItem* made = nullptr;
    try {
        made = New<TMessageItem>(eventId, data, nullptr);
    } catch (...) {
        ReleaseOrFree(data);  // it was the queue's already
        throw;
    }
    // Released, with the data, after the lock is left (the data's teardown
    // may post to this queue), unless the queue took it.
    auto item = TRefPtr<TMessageItem>::Adopt(made);
    const TScopedLock hold(FLock);
    if (!FOpen)
        return;
    Enqueue(made, false);
    item.Detach();
}

void TThreadEventList::Send(int32_t eventId, TCommonObject* data)
{
    const uint32_t owner = FOwnerThreadId;
    if (owner != 0 && owner == SystemGate().CurrentThreadId()) {
        // Waiting here would wait for this very thread.
        Dispatch(this, eventId, data);
        return;
    }
    auto completion = MakeOwned<TEvent>();
    TMessageItem* item = New<TMessageItem>(eventId, data, completion.get());
    completion.release();
    item->_AddRef();  // the sender's
    // Whatever happens from here on, the data never goes with the item.
    struct TSenderReference {
        TMessageItem* Item;
        ~TSenderReference()
        {
            Item->Data = nullptr;
            Item->_Release();
        }
    } sender{item};

    {
        // The queue's reference goes after the lock is left, unless the
        // queue took it.
        auto queued = TRefPtr<TMessageItem>::Adopt(item);
        const TScopedLock hold(FLock);
        if (!FOpen)
            return;
        Enqueue(item, true);
        queued.Detach();
    }
    WaitUntilHandled(item);
}

void TThreadEventList::Enqueue(TMessageItem* item, bool synchronous)
{
    FQueue.push_back(item);
    try {
        Notify(synchronous);
    } catch (...) {
        TakeOut(item);
        throw;
    }
}

void TThreadEventList::WaitUntilHandled(TMessageItem* item)
{
    while (!item->Completion->WaitFor(SendTerminatePollMs)) {
        if (!CurrentThreadTerminated())
            continue;
        bool withdrawn = false;
        {
            const TScopedLock hold(FLock);
            withdrawn = TakeOut(item);
        }
        if (withdrawn) {
            item->_Release();  // the queue's; no handler saw the message
            return;
        }
        // Its handlers run now and use the sender's data: wait for their end.
        item->Completion->Wait();
        return;
    }
}

bool TThreadEventList::TakeOut(TMessageItem* item)
{
    auto it = std::find(FQueue.rbegin(), FQueue.rend(), item);
    if (it == FQueue.rend())
        return false;
    FQueue.erase(std::next(it).base());
    return true;
}

void TThreadEventList::Open()
{
    const TScopedLock hold(FLock);
    FOpen = true;
}

bool TThreadEventList::IsClosed()
{
    const TScopedLock hold(FLock);
    return !FOpen;
}

bool TThreadEventList::PopMessage(TMessageItem*& item)
{
    const TScopedLock hold(FLock);
    if (!FOpen || FQueue.empty())
        return false;
    item = FQueue.front();
    FQueue.pop_front();
    return true;
}

void TThreadEventList::DispatchPending()
{
    TMessageItem* item = nullptr;
    while (PopMessage(item)) {
        try {
            Dispatch(this, item->EventId, item->Data);
        } catch (...) {
            item->Complete();
            throw;
        }
        item->Complete();
    }
}

void TThreadEventList::Close()
{
    std::deque<TMessageItem*> items;
    {
        const TScopedLock hold(FLock);
        FOpen = false;
        items.swap(FQueue);
    }
    // Outside the lock: the data objects' teardown may post to this queue.
    for (TMessageItem* item : items)
        item->Complete();
}
