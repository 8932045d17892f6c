#include "winAppEventList.h"

#include <algorithm>

#include "../kivLists.h"
#include "../zuExceptions.h"
#include "../zuUnits.h"
#include "winApplication.h"

uint32_t WM_KIV_POSTEVENT = 0;

namespace {

constexpr uint32_t ShortPlaceMask = (1u << ShortPlaceBits) - 1;
constexpr uint32_t ShortPlaceOfASend = 1u << ShortPlaceBits;

// The short form of a place that a message carries: its low bits, and
// whether it lies at the front (a send; the front's places are below 0, the
// back's 0 and above).
LPARAM ShortPlace(int64_t place)
{
    return LPARAM(uint32_t(place & ShortPlaceMask) | (place < 0 ? ShortPlaceOfASend : 0));
}

}  // namespace

// ---- TEventItem ----------------------------------------------------------------------------

TEventItem::TEventItem(int32_t eventId, TCommonObject* data, bool sent) : EventId(eventId), Data(data)
{
    if (sent)
        Completion = New<TEvent>();
}

void TEventItem::Dispose()
{
    TCommonObject* data = Data;
    Data = nullptr;
    ReleaseOrFree(data);
    FreeAndNil(Completion);
    TCommonRefObject::Dispose();
}

void TEventItem::Complete()
{
    if (Completion)
        Completion->SetEvent();
    _Release();
}

void TEventItem::WaitDone()
{
    Completion->Wait();
}

// ---- TWinAppEventList ------------------------------------------------------------------------

TWinAppEventList::TWinAppEventList(TWinApplication* application, TEvent* wakeUp)
    : FApplication(application), FWakeUp(wakeUp)
{
    auto lock = MakeOwned<TCriticalSection>();
    FApplication->AddMessageHook({WM_KIV_POSTEVENT},
                                 MsgHookMethod<TWinAppEventList, &TWinAppEventList::HandleMessage>(this));
    FLock = lock.release();
}

void TWinAppEventList::Dispose()
{
    KivAssert(FQueue.empty());
    if (FLock) {
        FApplication->RemoveMessageHook({WM_KIV_POSTEVENT},
                                        MsgHookMethod<TWinAppEventList, &TWinAppEventList::HandleMessage>(this));
    }
    FreeAndNil(FLock);
    TCommonObject::Dispose();
}

void TWinAppEventList::Post(HWND window, int32_t eventId, TCommonObject* data)
{
    TEventItem* item = nullptr;
    try {
        item = New<TEventItem>(eventId, data, false);
    } catch (...) {
        ReleaseOrFree(data);  // it was the queue's already
        throw;
    }
    int64_t place = 0;
    {
        // Released, with the data, after the lock is left, unless the queue
        // took it.
        auto queued = TRefPtr<TEventItem>::Adopt(item);
        const TScopedLock hold(FLock);
        if (FClosed)
            return;
        place = FBackPlace++;
        item->Place = place;
        FQueue.push_back(item);
        queued.Detach();
    }
    // From here on the item may already be dispatched and gone: only its
    // address and place travel with the message.
    if (!window || !WndAPI->PostMessage(window, WM_KIV_POSTEVENT, WPARAM(item), ShortPlace(place))) {
        const TScopedLock hold(FLock);
        if (!FLost || place > FLostPlace)
            FLostPlace = place;
        FLost = true;
    }
    SignalWakeUp();
}

void TWinAppEventList::Send(HWND window, int32_t eventId, TCommonObject* data)
{
    // Whatever happens once the item is made, the data stays the sender's
    // and no handler uses it once Send returns. Nobody waits for the
    // sender's reference: it is dropped without a signal, after the lock is
    // left.
    struct TSenderReference {
        TEventItem* Item = nullptr;
        ~TSenderReference()
        {
            if (Item) {
                Item->Data = nullptr;
                Item->_Release();
            }
        }
    } sender;
    {
        const TScopedLock hold(FLock);
        if (FClosed)
            return;
        sender.Item = New<TEventItem>(eventId, data, true);
        sender.Item->Place = --FFrontPlace;
        FQueue.push_front(sender.Item);
        sender.Item->_AddRef();  // the queue's
    }
    TEventItem* item = sender.Item;

    bool delivered = false;
    try {
        delivered = window && WndAPI->SendNotifyMessage(window, WM_KIV_POSTEVENT, WPARAM(item), ShortPlace(item->Place));
    } catch (...) {
        Withdraw(item);
        throw;
    }
    if (delivered) {
        SignalWakeUp();
        item->WaitDone();
    } else {
        Withdraw(item);
    }
    KivAssert(delivered);
}

void TWinAppEventList::Withdraw(TEventItem* item)
{
    bool withdrawn = false;
    {
        const TScopedLock hold(FLock);
        withdrawn = TakeItem(item);
    }
    if (withdrawn)
        item->_Release();  // the queue's: no handler saw it
    else
        item->WaitDone();  // its handlers run now, or have run
}

void TWinAppEventList::HandleMessage(HWND, TWndMessage& message, bool& handled)
{
    handled = true;
    message.Result = LRESULT(message.WParam);
    int64_t last = 0;
    // One event at a time, so that a handler that handles messages itself
    // keeps the order too. Once the last place is taken, what is left waits
    // for its own messages.
    for (TEventItem* item = TakeFirstForMessage(uint32_t(message.LParam), last); item;
         item = TakeFirstUpTo(last)) {
        const bool atTheLast = item->Place == last;
        DispatchItem(item);
        if (atTheLast)
            break;
    }
}

void TWinAppEventList::DispatchPending()
{
    while (TEventItem* item = TakeFirst())
        DispatchItem(item);
}

void TWinAppEventList::DispatchItem(TEventItem* item)
{
    try {
        FApplication->Dispatch(this, item->EventId, item->Data);
    } catch (...) {
        item->Complete();
        FApplication->HandleException();
        return;
    }
    item->Complete();
}

void TWinAppEventList::Close()
{
    const TScopedLock hold(FLock);
    FClosed = true;
}

void TWinAppEventList::ArmWakeUp()
{
    FWakeUpArmed = true;
}

void TWinAppEventList::SignalWakeUp()
{
    if (FWakeUp && FWakeUpArmed)
        FWakeUp->SetEvent();
}

TEventItem* TWinAppEventList::PopFirstIf(bool bounded, int64_t place)
{
    if (FQueue.empty() || (bounded && FQueue.front()->Place > place))
        return nullptr;
    TEventItem* item = FQueue.front();
    FQueue.pop_front();
    return item;
}

TEventItem* TWinAppEventList::TakeFirst()
{
    const TScopedLock hold(FLock);
    return PopFirstIf(false, 0);
}

TEventItem* TWinAppEventList::TakeFirstUpTo(int64_t place)
{
    const TScopedLock hold(FLock);
    return PopFirstIf(true, place);
}

TEventItem* TWinAppEventList::TakeFirstForMessage(uint32_t shortPlace, int64_t& place)
{
    const TScopedLock hold(FLock);
    place = WidePlace(shortPlace);
    if (FLost) {
        // Every event up to the lost one's place goes now.
        if (FLostPlace > place)
            place = FLostPlace;
        FLost = false;
    }
    return PopFirstIf(true, place);
}

int64_t TWinAppEventList::WidePlace(uint32_t shortPlace) const
{
    const int64_t low = shortPlace & ShortPlaceMask;
    // A send's place: the nearest at or above the newest send's.
    if (shortPlace & ShortPlaceOfASend)
        return FFrontPlace + ((low - FFrontPlace) & ShortPlaceMask);
    // A post's place: the nearest at or below the newest post's.
    const int64_t newest = FBackPlace - 1;
    return newest - ((newest - low) & ShortPlaceMask);
}

void TWinAppEventList::StartPlacesAt(int64_t front, int64_t back)
{
    const TScopedLock hold(FLock);
    KivAssert(FQueue.empty() && front <= 0 && back >= 0);
    FFrontPlace = front;
    FBackPlace = back;
}

bool TWinAppEventList::TakeItem(TEventItem* item)
{
    auto it = std::find(FQueue.begin(), FQueue.end(), item);
    if (it == FQueue.end())
        return false;
    FQueue.erase(it);
    return true;
}

int32_t TWinAppEventList::Count()
{
    const TScopedLock hold(FLock);
    return int32_t(FQueue.size());
}

bool TWinAppEventList::IsClosed()
{
    const TScopedLock hold(FLock);
    return FClosed;
}

// ---- the unit ------------------------------------------------------------------------------------

namespace {

// Runs right after the hook manager, before any other user of its
// numbers, so that the events' message is the first private one.
void InitAppEventList()
{
    WM_KIV_POSTEVENT = HookManager->AllocMessageId();
}

TUnitRegistration Unit(TUnitOrder::winAppEventList, "winAppEventList", InitAppEventList, nullptr);

}  // namespace
