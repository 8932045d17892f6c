// The channel killer: the one global thread that frees finished channel
// passes once their queued sound has been heard, and tells each pass's
// channel (OnMusicChannelDone). A pass cannot be freed on its buffer's
// refill thread, which is where it finishes.
//
// Ownership: a pass handed over with AddChannel belongs to the killer's
// waiting list until the killer frees it. A pass whose channel went without
// waiting for it (DetachOwner, under OwnerLock) is freed unreported. At the
// killer's end every pass still waiting is freed the same way and the
// failure is logged.
//
// Threads: AddChannel from any thread (the refill threads); the waiting list
// is the killer thread's alone. OwnerLock is held while the killer reports a
// pass to its channel and while a channel detaches its passes, so that a
// report never reaches a channel that has gone. Lock order: OwnerLock before
// a channel's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "KivLib/SysLock.h"
#include "KivLib/kivThreadEventList.h"
#include "KivLib/zuThreads2.h"

class TMusicChannel;

constexpr int32_t ckeQuit = 1025;
constexpr int32_t ckeAddChannel = 1026;
// The killer looks at its waiting passes this often, and waits this long
// for work when there is none.
constexpr uint32_t ChannelKillerPollMs = 10;
constexpr uint32_t ChannelKillerIdleWaitMs = 100;
constexpr uint32_t ChannelKillerEndWaitMs = 1000;
constexpr const char16_t* ChannelKillerLeftText = u"Assertion failure [ChannelKiller]: passes left at the end: ";

class TMusicEventList : public TThreadEventList {};

class TAddChannelData : public TCommonObject {
public:
    explicit TAddChannelData(TMusicChannel* channel) : Channel(channel) {}
    TMusicChannel* Channel;
};

class TChannelKiller : public TThread {
public:
    // Starts the thread and returns once it runs.
    TChannelKiller();
    // Quits the thread (waiting ChannelKillerEndWaitMs, then by force).
    void Dispose() override;
    void Execute() override;

    void AddChannel(TMusicChannel* channel);
    // The passes waiting (the killer thread's count, for tests).
    int32_t WaitingCount() const { return FWaitingCount.load(); }

private:
    void HandleEvent(TThreadEventList* list, int32_t eventId, bool& handled, TCommonObject* data);
    // Reports the pass to its channel, which frees it, or frees it when the
    // channel has gone.
    void KillPass(TMusicChannel* channel);

    TMusicEventList* FEvents = nullptr;
    TEvent* FWake = nullptr;
    std::atomic<bool> FStarted{false};
    bool FQuit = false;
    std::vector<TMusicChannel*> FWaiting;
    std::atomic<int32_t> FWaitingCount{0};
};

// The global killer, made on first use.
TChannelKiller* GetChannelKiller();
// See the header's comment.
TSafeCriticalSection& ChannelKillerOwnerLock();
