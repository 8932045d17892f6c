/*
 * Exercises the locks, the mutex, the event, the counters, the worker-thread registry and the
 * scoped guards, using real threads where ownership or counting is at stake. Typically the test
 * thread holds or releases an object while a TFunctionThread tries it, and atomics or an event
 * carry the outcome or the go-ahead between them. The thread lambdas capture locals by reference,
 * so a thread must have ended before what it uses is freed. The shutdown state of the registry
 * outlasts the call that sets it and has to be reset before further workers can do any work.
 */
#include "KivLib/SysLock.h"

#include <gtest/gtest.h>

#include <atomic>

#include "KivLib/zuExceptions.h"
#include "support/ThreadTestSupport.h"

namespace {

// ---- the two locks ---------------------------------------------------------------

template <class L>
class Locks : public testing::Test {};

using LockKinds = testing::Types<TCriticalSection, TSafeCriticalSection>;
// Each TYPED_TEST below is run once per type in LockKinds, so both locks have to keep the same
// contract.
TYPED_TEST_SUITE(Locks, LockKinds);

TYPED_TEST(Locks, AreReEntrantAndKeepOtherThreadsOutUntilTheLastLeave)
{
    auto* lock = New<TypeParam>();
    lock->Enter();
    lock->Enter();
    // Atomic because this thread reads it without holding the lock.
    std::atomic<bool> inside{false};
    auto* other = New<TFunctionThread>([&](TFunctionThread&) {
        lock->Enter();
        inside = true;
        lock->Leave();
    });
    ASSERT_TRUE(other->Start());
    // Gives the other thread time to reach Enter and block there before the first Leave.
    SleepMs(50);
    lock->Leave();
    SleepMs(50);
    EXPECT_FALSE(inside) << "one Leave of two let the other thread in";
    lock->Leave();
    EXPECT_TRUE(WaitUntil([&] { return inside.load(); }));
    EXPECT_TRUE(other->WaitFor(5000));
    Free(other);
    Free(lock);
}

TEST(SafeCriticalSection, StaysUsableWhenItsOwnerDiesHoldingIt)
{
    auto* lock = New<TSafeCriticalSection>();
    // The thread ends without a Leave, which abandons the lock. The flag is still false after
    // that, because the state is noticed by the next Enter and not at the moment the owner ends.
    auto* dying = New<TFunctionThread>([&](TFunctionThread&) { lock->Enter(); });
    ASSERT_TRUE(dying->Start());
    ASSERT_TRUE(dying->WaitFor(5000));
    EXPECT_FALSE(lock->Abandoned());

    lock->Enter();  // abandoned counts as acquired
    EXPECT_TRUE(lock->Abandoned());
    lock->Leave();

    // One abandonment must not spoil the lock for good: after the Leave above, a third thread has
    // to enter in the usual way.
    std::atomic<bool> entered{false};
    auto* next = New<TFunctionThread>([&](TFunctionThread&) {
        lock->Enter();
        entered = true;
        lock->Leave();
    });
    ASSERT_TRUE(next->Start());
    EXPECT_TRUE(next->WaitFor(5000));
    EXPECT_TRUE(entered);
    Free(next);
    Free(dying);
    Free(lock);
}

TEST(SafeCriticalSection, AFailedWaitFailsTheCheck)
{
    auto* lock = New<TSafeCriticalSection>();
    TThreadGateOverride o;
    // Replaces the wait with one that reports failure, so Enter takes its error path without a
    // broken handle being needed.
    o.Gate().WaitForMutex = [](TOSHandle, uint32_t) { return TWaitResult::wrFailed; };
    o.Apply();
    // The quoted text must begin right after the prefix: find has to return 25, the prefix's
    // length. The spelling of the prefix itself is not compared.
    EXPECT_EQ(RaisedMessage<EAbort>([&] { lock->Enter(); }).find("'Error: TSafeCriticalSection.Enter'"),
              std::string("Asseertion with message: ").size());
    Free(lock);
}

// ---- the mutex ---------------------------------------------------------------------

TEST(Mutex, AnAbandonedMutexIsReportedOnceWaitedForAndNeverAcquiredAgain)
{
    auto* mutex = New<TMutex>();
    // Starts as true to show that a successful call clears it.
    bool abandoned = true;
    EXPECT_TRUE(mutex->TryAcquire(0, abandoned));
    EXPECT_FALSE(abandoned);
    EXPECT_TRUE(mutex->Release());

    auto* owner = New<TFunctionThread>([&](TFunctionThread&) { mutex->Acquire(); });
    ASSERT_TRUE(owner->Start());
    ASSERT_TRUE(owner->WaitFor(5000));

    // Unlike TSafeCriticalSection, where an abandoned lock counts as acquired, the mutex refuses
    // here and sets the flag, so a caller must test both the result and the flag.
    EXPECT_FALSE(mutex->TryAcquire(1000, abandoned));
    EXPECT_TRUE(abandoned);
    TStopwatch watch;
    EXPECT_FALSE(mutex->TryAcquire(WaitInfinite, abandoned));  // at once, nothing waited
    EXPECT_TRUE(abandoned);
    EXPECT_FALSE(mutex->Acquire());
    EXPECT_LT(watch.Ms(), 1000);
    Free(owner);
    Free(mutex);
}

TEST(Mutex, TimesOutWhileALiveThreadOwnsIt)
{
    auto* mutex = New<TMutex>();
    auto* release = New<TEvent>();
    std::atomic<bool> owned{false};
    auto* owner = New<TFunctionThread>([&](TFunctionThread&) {
        mutex->Acquire();
        owned = true;
        // The limit lets the owner end by itself if the test stops before it signals.
        release->WaitFor(5000);
        mutex->Release();
    });
    ASSERT_TRUE(owner->Start());
    // Without this the timed wait below could win the mutex before the owner has it.
    ASSERT_TRUE(WaitUntil([&] { return owned.load(); }));
    bool abandoned = true;
    TStopwatch watch;
    EXPECT_FALSE(mutex->TryAcquire(100, abandoned));
    // The bound lies 10 ms under the timeout to allow for coarse timers.
    EXPECT_GE(watch.Ms(), 90);
    EXPECT_FALSE(abandoned);
    release->SetEvent();
    EXPECT_TRUE(mutex->TryAcquire(5000, abandoned));  // released, not abandoned
    EXPECT_FALSE(abandoned);
    mutex->Release();
    Free(owner);
    Free(release);
    Free(mutex);
}

// ---- the event ------------------------------------------------------------------------

TEST(Event, ManualResetSignalsEveryWaitUntilReset)
{
    auto* event = New<TEvent>();
    EXPECT_FALSE(event->WaitFor(0));
    EXPECT_TRUE(event->SetEvent());
    // Two successful waits in a row show that a wait does not consume the signal; only ResetEvent
    // clears it.
    EXPECT_TRUE(event->WaitFor(0));
    EXPECT_TRUE(event->Wait());
    EXPECT_TRUE(event->ResetEvent());
    TStopwatch watch;
    EXPECT_FALSE(event->WaitFor(50));
    EXPECT_GE(watch.Ms(), 40);

    auto* setter = New<TFunctionThread>([&](TFunctionThread&) {
        SleepMs(30);
        event->SetEvent();
    });
    ASSERT_TRUE(setter->Start());
    EXPECT_TRUE(event->WaitFor(5000));
    Free(setter);
    Free(event);
}

// ---- counters ------------------------------------------------------------------------

TEST(Counters, InterlockedAdditionsFromSeveralThreadsLoseNothing)
{
    // A plain integer: AtomicAdd makes the concurrent updates sound, and the final read comes
    // after the threads have ended.
    int32_t total = 0;
    auto* counter = New<TInterlockedCounter>(10);
    // AtomicAdd returns the new value, not the old one: 0 + 5 gives 5.
    EXPECT_EQ(AtomicAdd(total, 5), 5);
    EXPECT_EQ(AtomicAdd(total, -5), 0);
    std::vector<TFunctionThread*> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(New<TFunctionThread>([&](TFunctionThread&) {
            for (int k = 0; k < 10000; ++k) {
                AtomicAdd(total, 2);
                counter->Increment();
            }
        }));
        ASSERT_TRUE(threads.back()->Start());
    }
    for (auto* t : threads) {
        EXPECT_TRUE(t->WaitFor(10000));
        Free(t);
    }
    // 4 threads x 10000 rounds x 2 = 80000. The counter starts at 10 and gains 40000, so one more
    // Increment returns 40011.
    EXPECT_EQ(total, 80000);
    EXPECT_EQ(counter->Increment(), 40011);
    Free(counter);
}

// ---- the worker-thread registry -----------------------------------------------------------

std::atomic<int> ComInits{0};
std::atomic<int> ComUninits{0};

TEST(WorkerThreads, EachWorkerInitialisesComAndIsCountedWhileItRuns)
{
    TThreadGateOverride o;
    o.Gate().CoInitialize = [] {
        ++ComInits;
        return true;
    };
    o.Gate().CoUninitialize = [] { ++ComUninits; };
    o.Apply();
    ComInits = 0;
    ComUninits = 0;
    // Counts are compared with this baseline, so workers already alive do not upset the test.
    const int32_t before = LiveWorkerThreads();
    auto* release = New<TEvent>();
    auto* worker = New<TFunctionThread>([&](TFunctionThread&) { release->WaitFor(5000); });
    ASSERT_TRUE(worker->Start());
    EXPECT_TRUE(WaitUntil([&] { return LiveWorkerThreads() == before + 1; }));
    EXPECT_EQ(ComInits, 1);
    EXPECT_EQ(ComUninits, 0);
    release->SetEvent();
    EXPECT_TRUE(worker->WaitFor(5000));
    // Once WaitFor has returned, the worker must already be off the count and its COM use closed.
    EXPECT_EQ(LiveWorkerThreads(), before);
    EXPECT_EQ(ComUninits, 1);
    Free(worker);
    Free(release);
}

TEST(WorkerThreads, TheEndOfTheProgramWaitsForWorkersAndThenLetsNoneStart)
{
    EXPECT_EQ(WorkerThreadsShutdownWaitMs, 5000u);
    {
        TStopwatch watch;
        EXPECT_TRUE(WaitForWorkerThreads(5000));  // none running
        EXPECT_LT(watch.Ms(), 1000);
        // Even a wait that finds no worker shuts the registry; without the reset, stubborn below
        // would do no work.
        ResetWorkerThreadShutdown();
    }

    auto* release = New<TEvent>();
    auto* stubborn = New<TFunctionThread>([&](TFunctionThread&) { release->WaitFor(10000); });
    ASSERT_TRUE(stubborn->Start());
    // Makes sure the worker is past the registry's check; one that came later would be turned away
    // and the wait would not time out.
    ASSERT_TRUE(WaitUntil([&] { return stubborn->Runs == 1; }));
    TStopwatch watch;
    EXPECT_FALSE(WaitForWorkerThreads(200));
    EXPECT_GE(watch.Ms(), 200);
    EXPECT_LT(watch.Ms(), 2000);

    // From now on a worker does no work and counts as ended at once.
    auto* late = New<TFunctionThread>(nullptr);
    // Start still succeeds, but the body is skipped, so the null function is never called and Runs
    // stays 0.
    ASSERT_TRUE(late->Start());
    EXPECT_TRUE(late->Wait());
    EXPECT_FALSE(late->IsRunning());
    EXPECT_EQ(late->Runs, 0);
    EXPECT_FALSE(ThreadEnter());
    Free(late);

    release->SetEvent();
    // The shutdown wait can be repeated: after the earlier timeout it now succeeds, as the
    // released worker ends.
    EXPECT_TRUE(WaitForWorkerThreads(5000));
    ResetWorkerThreadShutdown();
    Free(stubborn);
    Free(release);
}

// ---- scoped locks ------------------------------------------------------------------

TYPED_TEST(Locks, AScopedLockLeavesOnEveryExit)
{
    auto* lock = New<TypeParam>();
    // Tells whether the lock is free. It has to ask from another thread, because the locks are
    // re-entrant and the test thread could enter one it still holds. The thread is waited for
    // before it is freed, as it writes to the local flag.
    auto otherGetsIn = [&] {
        std::atomic<bool> inside{false};
        auto* other = New<TFunctionThread>([&](TFunctionThread&) {
            lock->Enter();
            inside = true;
            lock->Leave();
        });
        EXPECT_TRUE(other->Start());
        bool got = WaitUntil([&] { return inside.load(); }, 2000);
        EXPECT_TRUE(other->WaitFor(10000));
        Free(other);
        return got;
    };
    EXPECT_THROW(
        {
            TScopedLock guard(*lock);
            throw Exception("fails inside the lock");
        },
        Exception);
    EXPECT_TRUE(otherGetsIn()) << "the exception left the lock held";
    {
        TScopedLock guard(lock);
        guard.Unlock();
        // The guard must remember that it has left: this call and the scope's end must both do
        // nothing.
        guard.Unlock();
        EXPECT_TRUE(otherGetsIn()) << "Unlock must leave at once";
    }
    EXPECT_TRUE(otherGetsIn()) << "a second Unlock or the scope's end left once more";
    { TScopedLock<TypeParam> nothing(nullptr); }
    Free(lock);
}

TYPED_TEST(Locks, AScopedLockTakesOverAnEnteredLockAndLeavesItOnce)
{
    auto* lock = New<TypeParam>();
    // The guard must not enter again: the depth would then be 2, its one Leave would bring it to
    // 1, and the other thread would stay shut out.
    lock->Enter();
    EXPECT_THROW(
        {
            TScopedLock adopted(lock, std::adopt_lock);
            throw Exception("fails inside the lock");
        },
        Exception);
    std::atomic<bool> inside{false};
    auto* other = New<TFunctionThread>([&](TFunctionThread&) {
        lock->Enter();
        inside = true;
        lock->Leave();
    });
    ASSERT_TRUE(other->Start());
    EXPECT_TRUE(WaitUntil([&] { return inside.load(); }, 2000)) << "the adopted lock stayed held";
    EXPECT_TRUE(other->WaitFor(10000));
    Free(other);
    Free(lock);
}

TEST(ScopedMutex, ReleasesOnlyWhatItAcquired)
{
    auto* mutex = New<TMutex>();
    {
        TScopedMutex guard(*mutex);
        ASSERT_TRUE(guard.Owns());
        // -1 would show that the thread never gave an answer, which 0 alone could not.
        std::atomic<int> answer{-1};
        auto* other = New<TFunctionThread>([&](TFunctionThread&) {
            // With a timeout of 0 this gives up at once. Its destructor then runs without
            // ownership and must leave the mutex to the outer guard.
            TScopedMutex tried(*mutex, 0);
            answer = tried.Owns() ? 1 : 0;
        });
        ASSERT_TRUE(other->Start());
        EXPECT_TRUE(other->WaitFor(5000));
        Free(other);
        EXPECT_EQ(answer.load(), 0) << "a timed-out wait must not own the mutex";
    }
    EXPECT_TRUE(mutex->TryAcquire(0)) << "the scope's end did not release the mutex";
    mutex->Release();
    Free(mutex);
}

}  // namespace
