/*
 * Checks the window timer's base class and the multi-timer that serves many logical timers from a
 * single window timer. No real time passes: the factory hands out a fake window timer, the clock
 * reads FakeMs, and TickAt sets the clock and fires the tick by hand. TFirings then shows which
 * events fired and how many intervals they missed. The multi-timer fixture installs the factory
 * and clock before it makes the timer, and expects each test to have removed its events by the
 * end.
 */
#include "KivLib/kivTimer2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "KivLib/zuExceptions.h"
#include "KivLib/zuTimeUtils.h"
#include "support/TestSupport.h"
#include "support/ThunkTestSupport.h"

namespace {

// The start of the message of a failed check in that source file. The tests compare it with rfind
// at position 0, which means "begins with".
const std::string Failure = AssertionFailureIn("kivTimer2.cpp");

// The clock the timers read: GetMsecSinceStart gives FakeMs.
uint32_t FakeMs = 0;
// TimeStartTicks is added so that the time since the start comes out as FakeMs. The sum may wrap,
// but subtracting the start again in 32 bits cancels that.
uint32_t ReadFakeClock()
{
    return TimeStartTicks + FakeMs;
}

// A window timer that only counts its updates; the test ticks it.
class TFakeWinTimer : public TCustomWinTimer {
public:
    // The counter belongs to the caller and must outlive the timer, since freeing an enabled timer
    // updates it once more.
    explicit TFakeWinTimer(int* updates) : FUpdates(updates) {}
    void UpdateTimer() override { ++*FUpdates; }

private:
    int* FUpdates;
};

int FakeUpdates = 0;
TFakeWinTimer* LastFake = nullptr;
// Keeps the last timer made, because the multi-timer creates its window timer itself and the
// fixture needs a pointer to tick it.
TCustomWinTimer* MakeFakeTimer()
{
    LastFake = New<TFakeWinTimer>(&FakeUpdates);
    return LastFake;
}

// What the handler of logical timers saw.
struct TFirings {
    int Count = 0;
    std::vector<uint32_t> Missed;
    std::vector<uint32_t> Total;
    std::function<void(TTimerEvent*)> Action;

    // Copies the event's numbers before running Action, since Action may remove the event.
    void OnTimer(TTimerEvent* event)
    {
        ++Count;
        Missed.push_back(event->MissedTicks);
        Total.push_back(event->TotalTicks);
        if (Action)
            Action(event);
    }
    // The handler is bound to this object's address. Assigning {} to a TFirings clears what it
    // recorded, and its Action, but keeps handlers already given to events valid.
    TTimerEventHandler Handler() { return SenderHandlerOf<TTimerEvent, &TFirings::OnTimer>(this); }
};

struct TTimerTicks {
    std::vector<TCustomTimer*> Senders;
    void OnTimer(TCustomTimer* sender) { Senders.push_back(sender); }
};

TEST(CustomWinTimer, OnlyARealChangeUpdatesTheTimerButTheHandlerAlwaysDoes)
{
    int updates = 0;
    auto* timer = New<TFakeWinTimer>(&updates);
    EXPECT_FALSE(timer->GetEnabled());
    EXPECT_EQ(timer->GetInterval(), 1000u);
    TTimerTicks ticks;
    const TTimerHandler handler = SenderHandlerOf<TCustomTimer, &TTimerTicks::OnTimer>(&ticks);
    // Updates is the running total after the step, not what the step adds. Setting the same
    // handler again goes from 3 to 4, while setting an equal interval or state adds nothing.
    const struct {
        std::function<void()> Change;
        int Updates;
    } steps[] = {
        {[&] { timer->SetEnabled(false); }, 0}, {[&] { timer->SetEnabled(true); }, 1},
        {[&] { timer->SetEnabled(true); }, 1},  {[&] { timer->SetInterval(1000); }, 1},
        {[&] { timer->SetInterval(20); }, 2},   {[&] { timer->SetOnTimer(handler); }, 3},
        {[&] { timer->SetOnTimer(handler); }, 4},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        steps[i].Change();
        EXPECT_EQ(updates, steps[i].Updates) << "step " << i;
    }
    TTimerHandler got;
    timer->GetOnTimer(got);
    EXPECT_TRUE(got == handler);
    EXPECT_EQ(timer->GetInterval(), 20u);

    timer->DoTimer();
    EXPECT_EQ(ticks.Senders, std::vector<TCustomTimer*>{timer});
    timer->SetOnTimer({});
    timer->DoTimer();  // no handler: nothing
    EXPECT_EQ(ticks.Senders.size(), 1u);

    Free(timer);  // disabled on the way out
    // Four updates from the steps, one for clearing the handler and one for disabling the timer as
    // it is freed.
    EXPECT_EQ(updates, 6);
}

// A multi-timer on a fake window timer and a fake clock.
class MultiTimer : public testing::Test {
protected:
    void SetUp() override
    {
        FSavedFactory = TimerFactory;
        // The factory must be replaced before the multi-timer is made, because that is when
        // LastFake is filled.
        TimerFactory = MakeFakeTimer;
        FClock.Gate().MultimediaTime = ReadFakeClock;
        FClock.Apply();
        FakeMs = 0;
        Timer = New<TMultiTimer>();
        Window = LastFake;
    }
    void TearDown() override
    {
        // Freeing a multi-timer that still has events fails a check, so a leftover event is
        // reported here first.
        EXPECT_EQ(Timer ? Timer->EventCount() : 0, 0);
        Free(Timer);
        // Also repairs the null factory that the misuse test leaves behind.
        TimerFactory = FSavedFactory;
    }

    TMultiTimerEvent* Add(int32_t interval) { return Timer->AddTimer(interval, 0, Fired.Handler()); }
    // Ticks the window timer whatever its interval and enabled state are, so a test can play a
    // late or an early tick.
    void TickAt(uint32_t ms)
    {
        FakeMs = ms;
        Window->DoTimer();
    }

    TMultiTimer* Timer = nullptr;
    TFakeWinTimer* Window = nullptr;
    TFirings Fired;

private:
    TGateOverride FClock;
    TTimerFactoryProc FSavedFactory = nullptr;
};

using Counts = std::vector<uint32_t>;

TEST_F(MultiTimer, ALateTickFiresOnceAndCountsTheIntervalsItMissedAlsoAcrossTheWrap)
{
    // The second start is 256 ms before the 32-bit wrap, so the tick at +450 reads 194. The third
    // is 16 ms before the sign bit changes, which the due time at +100 has already passed.
    // Comparing plain values would fail there; differences work.
    for (uint32_t start : {0u, 0xFFFFFF00u, 0x7FFFFFF0u}) {
        SCOPED_TRACE(start);
        Fired = {};
        FakeMs = start;
        TMultiTimerEvent* event = Add(100);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->CreationTime, start);
        EXPECT_EQ(event->DueTime, start + 100);

        TickAt(start + 450);  // 350 ms after it was due
        EXPECT_EQ(Fired.Count, 1);
        // The event was due at +100 and the tick comes 350 ms later, so three whole intervals were
        // missed: 350 / 100 = 3. The total is those three and the one that fired. The next due
        // time stays on the original grid, at +500.
        EXPECT_EQ(Fired.Missed, Counts{3});
        EXPECT_EQ(Fired.Total, Counts{4});
        // The signed difference is right across the wrap, and would be negative for a due time
        // already past.
        const int32_t wait = int32_t(event->DueTime - (start + 450));
        EXPECT_GT(wait, 0);
        EXPECT_LE(wait, 100);

        TickAt(start + 460);  // not due
        EXPECT_EQ(Fired.Count, 1);
        TickAt(start + 500);  // due to the millisecond
        EXPECT_EQ(Fired.Missed, (Counts{3, 0}));
        EXPECT_EQ(Fired.Total, (Counts{4, 5}));
        Timer->RemoveTimer(event);
    }
}

TEST_F(MultiTimer, TheWindowTimerFollowsTheShortestNeed)
{
    TMultiTimerEvent* slow = Add(1000);
    EXPECT_TRUE(Window->GetEnabled());
    EXPECT_EQ(Window->GetInterval(), 1000u);
    EXPECT_EQ(Timer->NextWakeUp(), 1000u);
    TMultiTimerEvent* fast = Add(20);
    EXPECT_EQ(Window->GetInterval(), 20u);
    EXPECT_EQ(Timer->NextWakeUp(), 20u);
    TMultiTimerEvent* another = Add(1000);
    EXPECT_EQ(Window->GetInterval(), 20u);
    EXPECT_EQ(Timer->NextWakeUp(), 20u);
    EXPECT_EQ(Timer->EventCount(), 3);
    // RemoveTimer takes the pointer by reference and clears it. The window timer must stay enabled
    // as long as one event is left.
    for (TMultiTimerEvent** event : {&slow, &fast, &another}) {
        EXPECT_TRUE(Window->GetEnabled());
        Timer->RemoveTimer(*event);
        EXPECT_EQ(*event, nullptr);
    }
    EXPECT_FALSE(Window->GetEnabled());  // the last one went
    TMultiTimerEvent* none = nullptr;
    Timer->RemoveTimer(none);
}

// The ticks keep the coming wake-up, so a short event added long after the
// first one is not left waiting for the long interval.
TEST_F(MultiTimer, AShortEventAddedLaterIsServedWithinItsInterval)
{
    TMultiTimerEvent* slow = Add(1000);
    for (uint32_t t = 1000; t <= 5000; t += 1000)
        TickAt(t);
    EXPECT_EQ(Fired.Count, 5);
    EXPECT_EQ(Window->GetInterval(), 1000u);
    FakeMs = 5010;
    TMultiTimerEvent* fast = Add(20);
    EXPECT_EQ(Window->GetInterval(), 20u);
    // The fast event is due at 5010 + 20 = 5030, well before the slow one at 6000, so the wake-up
    // moves forward.
    EXPECT_EQ(Timer->NextWakeUp(), 5030u);
    Fired = {};
    TickAt(5030);
    EXPECT_EQ(Fired.Count, 1);
    EXPECT_EQ(Fired.Missed, Counts{0});
    Timer->RemoveTimer(slow);
    Timer->RemoveTimer(fast);
}

TEST_F(MultiTimer, ATickLowersTheIntervalToTheShortestWaitButNeverRaisesIt)
{
    TMultiTimerEvent* slow = Add(1000);
    FakeMs = 900;
    TMultiTimerEvent* middle = Add(500);  // due at 1400, after the wake-up at 1000
    EXPECT_EQ(Window->GetInterval(), 1000u);
    TickAt(1000);  // slow fires; middle waits 400 more
    // At 1000 the slow event is next due at 2000 and the middle one at 1400, so the shortest wait
    // is 400. At 1400 the waits are 600 and 500, yet the interval stays at 400.
    EXPECT_EQ(Window->GetInterval(), 400u);
    TickAt(1400);  // middle fires; the shortest wait is now 500
    EXPECT_EQ(Fired.Count, 2);
    EXPECT_EQ(Window->GetInterval(), 400u);
    Timer->RemoveTimer(slow);
    Timer->RemoveTimer(middle);
}

TEST_F(MultiTimer, AnIntervalBelowOneOrAHandlerWithoutCodeAddsNothing)
{
    // Refused timers must leave the window timer alone, so its update count is compared with the
    // one from before.
    const int updates = FakeUpdates;
    for (int32_t interval : {0, -1, std::numeric_limits<int32_t>::min()})
        EXPECT_EQ(Add(interval), nullptr) << interval;
    EXPECT_EQ(Timer->AddTimer(100, 0, {}), nullptr);
    EXPECT_EQ(Timer->EventCount(), 0);
    EXPECT_FALSE(Window->GetEnabled());
    EXPECT_EQ(FakeUpdates, updates);
}

TEST_F(MultiTimer, AnEventRemovedInItsOwnHandlerGoesWhenTheTickLetsItGo)
{
    TMultiTimerEvent* self = Add(10);
    int countDuringHandler = -1;
    Fired.Action = [&](TTimerEvent*) {
        Timer->RemoveTimer(self);
        countDuringHandler = Timer->EventCount();
    };
    TickAt(10);
    EXPECT_EQ(self, nullptr);
    // The tick still holds the event while its handler runs. RemoveTimer clears the caller's
    // pointer at once, but the event counts as present until the tick releases it.
    EXPECT_EQ(countDuringHandler, 1);
    EXPECT_EQ(Timer->EventCount(), 0);
    EXPECT_FALSE(Window->GetEnabled());
}

TEST_F(MultiTimer, AnEventRemovedByAnotherHandlerGoesAtOnceAndDoesNotFire)
{
    TMultiTimerEvent* first = Add(10);
    TMultiTimerEvent* second = Add(10);
    Fired.Action = [&](TTimerEvent* event) {
        if (event == first)
            Timer->RemoveTimer(second);
    };
    // Both events are due and first is served first. No tick holds second at that moment, so it
    // can go immediately and the same tick must not reach it.
    TickAt(10);
    EXPECT_EQ(Fired.Count, 1);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(Timer->EventCount(), 1);
    Timer->RemoveTimer(first);
}

TEST_F(MultiTimer, AHandlersExceptionLeavesTheTickAndKeepsTheEvent)
{
    TMultiTimerEvent* failing = Add(10);
    TMultiTimerEvent* other = Add(10);
    bool raise = true;
    Fired.Action = [&](TTimerEvent* event) {
        if (event == failing && raise)
            throw EOSError("The handler failed");
    };
    FakeMs = 10;
    EXPECT_EQ(RaisedMessage<EOSError>([&] { Window->DoTimer(); }), "The handler failed");
    EXPECT_EQ(Fired.Count, 1);  // the later event waits for the next tick
    // Back at one use: the tick gave up its hold although the exception passed through it. Without
    // that, a later RemoveTimer would not get rid of the event.
    EXPECT_EQ(failing->UseCount, 1);
    EXPECT_EQ(Timer->EventCount(), 2);
    raise = false;
    TickAt(20);
    // One firing from the failed tick and two from this one, where both events are due.
    EXPECT_EQ(Fired.Count, 3);
    Timer->RemoveTimer(failing);
    Timer->RemoveTimer(other);
}

TEST_F(MultiTimer, MisuseFailsTheCheck)
{
    TMultiTimerEvent* none = nullptr;
    EXPECT_TRUE(RaisedMessage<EAbort>([&] { Timer->AddUse(nullptr); }).rfind(Failure, 0) == 0);
    EXPECT_TRUE(RaisedMessage<EAbort>([&] { Timer->ReleaseUse(none); }).rfind(Failure, 0) == 0);

    // Freed with an event left: the check fails and the timer stays whole.
    TMultiTimerEvent* left = Add(10);
    // The check fails before anything is torn down, so Timer remains usable and the event can be
    // removed for TearDown.
    EXPECT_TRUE(RaisedMessage<EAbort>([&] { Free(Timer); }).rfind(Failure, 0) == 0);
    EXPECT_EQ(Timer->EventCount(), 1);
    Timer->RemoveTimer(left);

    TimerFactory = nullptr;
    EXPECT_TRUE(RaisedMessage<EAbort>([] { New<TMultiTimer>(); }).rfind(Failure, 0) == 0);
}

}  // namespace
