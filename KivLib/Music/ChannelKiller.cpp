/*
 * Frees finished music passes on a thread of its own. AddChannel posts a pass to the event queue
 * and sets FWake; Execute dispatches the queue through HandleEvent into FWaiting, asks each
 * waiting pass whether it is done and gives the finished ones to KillPass. KillerLock guards the
 * making of the single killer, OwnerLock the link between a pass and its channel, and both must
 * exist before the first call from outside.
 */
#include "KivLib/Music/ChannelKiller.h"

#include <string>

#include "KivLib/Music/MusicChannel.h"
#include "KivLib/Music/MusicClasses.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/zuLog.h"
#include "KivLib/zuTimeUtils.h"
#include "KivLib/zuUnits.h"

namespace {

TSafeCriticalSection* KillerLock = nullptr;
TSafeCriticalSection* OwnerLock = nullptr;
TChannelKiller* Killer = nullptr;

void StartChannelKiller()
{
    KillerLock = New<TSafeCriticalSection>();
    OwnerLock = New<TSafeCriticalSection>();
}

void EndChannelKiller()
{
    // The killer goes first: its thread may still free passes while ending, and KillPass needs
    // OwnerLock for that.
    Free(std::exchange(Killer, nullptr));
    Free(std::exchange(OwnerLock, nullptr));
    Free(std::exchange(KillerLock, nullptr));
}

TUnitRegistration Unit(TUnitOrder::ChannelKiller, "ChannelKiller", StartChannelKiller, EndChannelKiller);

}  // namespace

TChannelKiller* GetChannelKiller()
{
    TScopedLock hold(KillerLock);
    if (!Killer)
        Killer = New<TChannelKiller>();
    return Killer;
}

TSafeCriticalSection& ChannelKillerOwnerLock()
{
    return *OwnerLock;
}

TChannelKiller::TChannelKiller()
{
    FEvents = New<TMusicEventList>();
    FEvents->OnEvent = QueueEventHandlerOf<&TChannelKiller::HandleEvent>(this);
    FWake = New<TEvent>();
    // The queue and the wake event are made before this, since Execute uses them at once.
    Start();
    // IsRunning ends the wait should the thread stop without setting FStarted.
    while (!FStarted.load() && IsRunning())
        SleepMs(0);
}

void TChannelKiller::Dispose()
{
    if (FEvents)
        FEvents->Post(ckeQuit, nullptr);
    if (FWake)
        FWake->SetEvent();
    if (!WaitFor(ChannelKillerEndWaitMs))
        Kill();
    EndThread();
    Free(std::exchange(FEvents, nullptr));
    Free(std::exchange(FWake, nullptr));
    TThread::Dispose();
}

void TChannelKiller::AddChannel(TMusicChannel* channel)
{
    // Posted before the wake-up, so that the woken thread finds the event in the queue.
    FEvents->Post(ckeAddChannel, New<TAddChannelData>(channel));
    FWake->SetEvent();
}

void TChannelKiller::HandleEvent(TThreadEventList*, int32_t eventId, bool& handled, TCommonObject* data)
{
    handled = true;
    if (eventId == ckeQuit) {
        FQuit = true;
    } else if (eventId == ckeAddChannel) {
        if (auto* add = dynamic_cast<TAddChannelData*>(data)) {
            FWaiting.push_back(add->Channel);
            FWaitingCount = int32_t(FWaiting.size());
        }
    }
}

void TChannelKiller::KillPass(TMusicChannel* channel)
{
    // The lock spans both reading the owner and reporting to it, so the owner cannot detach in
    // between.
    TScopedLock hold(OwnerLock);
    if (TChannelMusic* owner = channel->Owner())
        OnMusicChannelDone(owner, channel);
    else
        Free(channel);
}

void TChannelKiller::Execute()
{
    FQuit = false;
    FStarted = true;
    for (;;) {
        TMessageItem* item = nullptr;
        while (!FQuit && FEvents->PopMessage(item)) {
            try {
                FEvents->Dispatch(this, item->EventId, item->Data);
            } catch (...) {
            }
            item->Complete();
        }
        if (FQuit)
            break;
        if (FWaiting.empty()) {
            FWake->WaitFor(ChannelKillerIdleWaitMs);
            // Reset before the queue is read again: an event posted earlier is found by that read,
            // a later one sets FWake anew and cuts the next wait short.
            FWake->ResetEvent();
            continue;
        }
        // Walks backwards, so erasing an entry moves only those already looked at.
        for (size_t i = FWaiting.size(); i-- > 0;) {
            TMusicChannel* channel = FWaiting[i];
            if (!channel->IsDone())
                continue;
            // Taken off the list before the report: if that raises, the pass is not tried again,
            // as it may already be freed.
            FWaiting.erase(FWaiting.begin() + ptrdiff_t(i));
            FWaitingCount = int32_t(FWaiting.size());
            try {
                KillPass(channel);
            } catch (const std::exception& e) {
                GetLog()->WriteLine(u"!!! channel killer: " + Utf8ToWide(e.what()));
            }
        }
        SleepMs(ChannelKillerPollMs);
    }
    // Passes still queued behind the quit are taken as well.
    TMessageItem* item = nullptr;
    while (FEvents->PopMessage(item)) {
        if (auto* add = dynamic_cast<TAddChannelData*>(item->Data))
            FWaiting.push_back(add->Channel);
        item->Complete();
    }
    // IsDone is not asked here: the passes left are freed whether or not their sound has finished.
    if (!FWaiting.empty()) {
        GetLog()->WriteLine(ChannelKillerLeftText + Utf8ToWide(std::to_string(FWaiting.size())));
        for (TMusicChannel* channel : FWaiting) {
            try {
                KillPass(channel);
            } catch (...) {
            }
        }
        FWaiting.clear();
    }
    FWaitingCount = 0;
}
