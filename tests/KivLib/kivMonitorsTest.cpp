/*
 * Exercises the recursive monitor and the active monitor, whose job runs on a thread of its own,
 * with real threads and short sleeps. The first tests let a second thread contend for a nested
 * lock and watch an atomic flag to see when it got in. The later ones start a job that waits in
 * its monitor until it is given work or told to stop, then check reference counts, monitors freed
 * and active jobs. They compare with the job count taken at their start, and wait for their own
 * jobs before they end.
 */
#include "KivLib/kivMonitors.h"

#include <gtest/gtest.h>

#include "KivLib/zuExceptions.h"
#include "support/ThreadTestSupport.h"

namespace {

TEST(Monitor, NestedEntersHoldTheLockUntilTheLastLeave)
{
    auto* monitor = New<TMonitor>();
    monitor->Enter();
    monitor->Enter();
    monitor->Enter();
    EXPECT_EQ(monitor->RecursionCount(), 3);
    std::atomic<bool> inside{false};
    auto* other = New<TFunctionThread>([&](TFunctionThread&) {
        monitor->Enter();
        inside = true;
        monitor->Leave();
    });
    ASSERT_TRUE(other->Start());
    // Two of the three levels go, so the lock is still held at depth 1.
    monitor->Leave();
    monitor->Leave();
    // Gives the other thread time to reach Enter; a lock let go too early would then show in the
    // flag.
    SleepMs(50);
    EXPECT_FALSE(inside);
    monitor->Leave();
    EXPECT_TRUE(other->WaitFor(5000));
    EXPECT_TRUE(inside);
    EXPECT_EQ(monitor->RecursionCount(), 0);
    Free(other);
    monitor->_Release();
}

TEST(Monitor, AYieldingOwnerResumesOnlyAfterAnotherThreadEnteredWithItsNestingRestored)
{
    auto* monitor = New<TMonitor>();
    std::atomic<bool> otherEntered{false};
    auto* other = New<TFunctionThread>([&](TFunctionThread&) {
        SleepMs(50);
        monitor->Enter();
        otherEntered = true;
        monitor->Leave();
    });
    monitor->Enter();
    monitor->Enter();
    ASSERT_TRUE(other->Start());
    TStopwatch watch;
    // Yield has to give up both levels: with one kept, the other thread could not enter.
    monitor->Yield();
    EXPECT_TRUE(otherEntered);
    // The bound is below the 50 ms sleep because that sleep may begin before the stopwatch does.
    EXPECT_GE(watch.Ms(), 40);
    EXPECT_EQ(monitor->RecursionCount(), 2);
    monitor->Leave();
    monitor->Leave();
    EXPECT_TRUE(other->WaitFor(5000));
    Free(other);
    monitor->_Release();
}

// Global, since the monitor is gone when the count is read, and atomic, since a job thread may do
// the freeing.
std::atomic<int> MonitorsFreed{0};

// A clip-extractor-like monitor: its job waits in the monitor for requests.
class TJobMonitor : public TActiveMonitor {
public:
    void Dispose() override
    {
        ++MonitorsFreed;
        TActiveMonitor::Dispose();
    }
    void Job()
    {
        Enter();
        // Tested again after each Yield, which may return without new work; both counters are read
        // with the monitor held.
        while (!Stopping() && Requests == Done)
            Yield();
        while (Done < Requests)
            ++Done;
        Leave();
        if (StayAfterWork)
            while (!Stopping())
                SleepMs(1);
    }
    TJobHandler Handler() { return JobHandlerOf<&TJobMonitor::Job>(this); }

    int Requests = 0;
    int Done = 0;
    bool StayAfterWork = false;
};

TEST(ActiveMonitor, RunsOneJobThreadThatWaitsInTheMonitorUntilAskedOrStopped)
{
    MonitorsFreed = 0;
    const int32_t jobsBefore = ActiveJobCount();
    auto* worked = New<TJobMonitor>();
    auto* stopped = New<TJobMonitor>();
    EXPECT_TRUE(StartActiveJob(worked, worked->Handler()));
    EXPECT_FALSE(StartActiveJob(worked, worked->Handler()));
    EXPECT_THROW(StartActiveJob(stopped, TJobHandler()), EAbort);
    EXPECT_TRUE(StartActiveJob(stopped, stopped->Handler()));
    EXPECT_EQ(ActiveJobCount(), jobsBefore + 2);
    ASSERT_NE(worked->JobThread(), nullptr);

    worked->Enter();  // entering wakes the yielding job
    worked->Requests = 1;
    worked->Leave();
    EXPECT_TRUE(worked->JobThread()->WaitFor(5000));
    // Read without entering: the job thread has ended, so nothing else touches the counter.
    EXPECT_EQ(worked->Done, 1);

    SleepMs(20);
    EXPECT_TRUE(stopped->JobThread()->IsRunning());
    stopped->Terminate();
    EXPECT_TRUE(stopped->JobThread()->WaitFor(5000));
    EXPECT_EQ(stopped->Done, 0);

    // Both jobs let their monitors go: the owners' releases free them.
    EXPECT_EQ(worked->RefCount(), 1);
    worked->_Release();
    stopped->_Release();
    EXPECT_EQ(MonitorsFreed, 2);
    EXPECT_EQ(WaitForActiveJobs(1000), jobsBefore);
}

TEST(ActiveMonitor, AJobThatDropsTheLastReferenceFreesItsMonitorAndThreadOnItsOwnThread)
{
    MonitorsFreed = 0;
    const int32_t jobsBefore = ActiveJobCount();
    auto* monitor = New<TJobMonitor>();
    monitor->StayAfterWork = true;
    ASSERT_TRUE(StartActiveJob(monitor, monitor->Handler()));
    TStopwatch watch;
    // The wait runs out after 50 ms and returns how many jobs are left.
    EXPECT_EQ(WaitForActiveJobs(50), jobsBefore + 1);  // the job is still there
    EXPECT_GE(watch.Ms(), 40);
    monitor->Terminate();
    monitor->_Release();  // the job's reference is now the last
    EXPECT_TRUE(WaitUntil([] { return MonitorsFreed == 1; }));
    EXPECT_EQ(WaitForActiveJobs(5000), jobsBefore);
}

TEST(ActiveMonitor, AJobThreadThatDoesNotStartLeavesTheMonitorAsItWas)
{
    const int32_t jobsBefore = ActiveJobCount();
    auto* monitor = New<TJobMonitor>();
    {
        // The replaced gate serves this block only; the start after it needs real threads again.
        TThreadGateOverride o;
        o.Gate().CreateThread = [](TThreadEntry, void*) -> TOSHandle { return nullptr; };
        o.Apply();
        EXPECT_FALSE(StartActiveJob(monitor, monitor->Handler()));
    }
    // The failed start must leave no thread, no extra reference and no counted job behind.
    EXPECT_EQ(monitor->JobThread(), nullptr);
    EXPECT_EQ(monitor->RefCount(), 1);
    EXPECT_EQ(ActiveJobCount(), jobsBefore);
    EXPECT_TRUE(StartActiveJob(monitor, monitor->Handler()));  // a later start may succeed
    monitor->Terminate();
    monitor->_Release();
    EXPECT_EQ(WaitForActiveJobs(5000), jobsBefore);
}

}  // namespace
