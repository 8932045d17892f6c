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
    TMessageItem* item = nullptr;
    try {
        item = New<TMessageItem>(eventId, data, nullptr);
    } catch (...) {
        ReleaseOrFree(data);  // it was the queue's already
        throw;
    }
    FLock->Enter();
    if (!FOpen) {
        FLock->Leave();
        item->_Release();  // frees the data
        return;
    }
    try {
        FQueue.push_back(item);
        Notify(false);
    } catch (...) {
        TakeOut(item);
        FLock->Leave();
        item->_Release();
        throw;
    }
    FLock->Leave();
}

void TThreadEventList::Send(int32_t eventId, TCommonObject* data)
{
    const uint32_t owner = FOwnerThreadId;
    if (owner != 0 && owner == SystemGate().CurrentThreadId()) {
        // Waiting here would wait for this very thread.
        Dispatch(this, eventId, data);
        return;
    }
    TEvent* completion = New<TEvent>();
    TMessageItem* item = nullptr;
    try {
        item = New<TMessageItem>(eventId, data, completion);
    } catch (...) {
        Free(completion);
        throw;
    }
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

    FLock->Enter();
    if (!FOpen) {
        FLock->Leave();
        item->_Release();  // the queue's
        return;
    }
    try {
        FQueue.push_back(item);
        Notify(true);
    } catch (...) {
        const bool queued = TakeOut(item);
        FLock->Leave();
        if (queued)
            item->_Release();
        throw;
    }
    FLock->Leave();
    WaitUntilHandled(item);
}

void TThreadEventList::WaitUntilHandled(TMessageItem* item)
{
    while (!item->Completion->WaitFor(SendTerminatePollMs)) {
        if (!CurrentThreadTerminated())
            continue;
        FLock->Enter();
        const bool withdrawn = TakeOut(item);
        FLock->Leave();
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
    FLock->Enter();
    FOpen = true;
    FLock->Leave();
}

bool TThreadEventList::IsClosed()
{
    FLock->Enter();
    const bool closed = !FOpen;
    FLock->Leave();
    return closed;
}

bool TThreadEventList::PopMessage(TMessageItem*& item)
{
    FLock->Enter();
    const bool found = FOpen && !FQueue.empty();
    if (found) {
        item = FQueue.front();
        FQueue.pop_front();
    }
    FLock->Leave();
    return found;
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
    FLock->Enter();
    FOpen = false;
    items.swap(FQueue);
    FLock->Leave();
    // Outside the lock: the data objects' teardown may post to this queue.
    for (TMessageItem* item : items)
        item->Complete();
}
