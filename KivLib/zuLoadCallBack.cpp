/*
 * Decides after each piece of loading work whether the load goes on, sleeping in between when the
 * mode asks for it. LoadCallback picks the callback by the atomic mode. The two yielding callbacks
 * share one last-yield time, so a sleep on one thread postpones the next sleep on the others too.
 * SetLoadCallbackMode is the one place that changes the mode, and it moves the process priority
 * along with it.
 */
#include "zuLoadCallBack.h"

#include <atomic>

#include "zuExceptions.h"
#include "zuTimeUtils.h"

namespace {

void NoPriority(uint32_t) {}

constexpr TLoadCallbackGate DefaultGate = {NoPriority};
TLoadCallbackGate Gate = DefaultGate;

std::atomic<int32_t> Mode{LoadModeRun};
std::atomic<uint32_t> LastYield{0};

// Sleeps for ms when more than the interval has passed since the last yield.
bool YieldEvery(uint32_t ms)
{
    // With the last yield at 1000 ms, a call at 1005 goes on at once and a call at 1006 sleeps.
    if (TickDiff(GetMsecSinceStart(), LastYield.load(std::memory_order_relaxed)) > LoadYieldInterval) {
        SleepMs(ms);
        LastYield.store(GetMsecSinceStart(), std::memory_order_relaxed);
    }
    return true;
}

using TModeCallback = bool (*)(TCommonObject*);
// Indexed by the mode, so the order must follow the values of LoadModeRun to LoadModeStop, 0 to 3.
constexpr TModeCallback ModeCallbacks[] = {TDefCallBack::Run, TDefCallBack::YieldSleep0, TDefCallBack::YieldSleep1,
                                           TDefCallBack::Stop};

}  // namespace

const TLoadCallbackGate& LoadCallbackGate()
{
    return Gate;
}

void SetLoadCallbackGate(const TLoadCallbackGate& g)
{
    Gate.SetPriorityClass = g.SetPriorityClass ? g.SetPriorityClass : DefaultGate.SetPriorityClass;
}

bool TDefCallBack::Run(TCommonObject*)
{
    return true;
}

bool TDefCallBack::YieldSleep0(TCommonObject*)
{
    return YieldEvery(0);
}

bool TDefCallBack::YieldSleep1(TCommonObject*)
{
    return YieldEvery(1);
}

bool TDefCallBack::Stop(TCommonObject*)
{
    return false;
}

bool LoadCallback(TCommonObject* sender)
{
    return ModeCallbacks[Mode.load(std::memory_order_relaxed)](sender);
}

void SetLoadCallbackMode(int32_t mode)
{
    KivAssert(mode >= LoadModeRun && mode <= LoadModeStop);
    // One thread changes the mode: loaders only read it.
    const int32_t previous = Mode.load(std::memory_order_relaxed);
    if (previous == mode)
        return;
    LastYield.store(GetMsecSinceStart(), std::memory_order_relaxed);
    Mode.store(mode, std::memory_order_relaxed);
    // Going from 1 to 3 leaves the priority alone; going from 2 to 3 sets it back to normal.
    if (mode == LoadModeYieldHigh)
        Gate.SetPriorityClass(HIGH_PRIORITY_CLASS_VALUE);
    else if (previous == LoadModeYieldHigh)
        Gate.SetPriorityClass(NORMAL_PRIORITY_CLASS_VALUE);
}

int32_t LoadCallbackMode()
{
    return Mode.load(std::memory_order_relaxed);
}
