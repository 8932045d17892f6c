/*
 * Checks the life of a worker thread: starting, running again, waiting, polite and forced ending,
 * and what is reported when an exception ends it. Small functions given to a test thread supply
 * the behaviour, and a report capture collects the beeps, debugger lines and message boxes. Where
 * a thread waits for an event, the thread is freed before the event, because its function still
 * uses it.
 */
#include "KivLib/zuThreads2.h"

#include <gtest/gtest.h>

#include "support/ThreadTestSupport.h"

namespace {

TEST(Thread, ANeverStartedThreadIsNotRunningAndCountsAsEnded)
{
    auto* thread = New<TFunctionThread>(nullptr);
    EXPECT_FALSE(thread->IsRunning());
    EXPECT_TRUE(thread->WaitFor(0));
    EXPECT_TRUE(thread->Wait());
    thread->Kill();  // nothing to end
    EXPECT_EQ(thread->Handle(), nullptr);
    Free(thread);
}

TEST(Thread, RunsAgainAfterItEndedButNotWhileItRuns)
{
    auto* release = New<TEvent>();
    auto* thread = New<TFunctionThread>([&](TFunctionThread& self) {
        // Only the second run blocks. The first ends at once, so the same thread object can be
        // seen both finished and busy.
        if (self.Runs == 2)
            release->WaitFor(5000);
    });
    ASSERT_TRUE(thread->Start());
    EXPECT_TRUE(thread->Wait());
    EXPECT_FALSE(thread->IsRunning());
    EXPECT_EQ(thread->Runs, 1);
    EXPECT_EQ(ExitCodeOf(*thread), 0u);

    ASSERT_TRUE(thread->Start());
    ASSERT_TRUE(WaitUntil([&] { return thread->Runs == 2; }));
    EXPECT_TRUE(thread->IsRunning());
    // A running thread refuses another start and is not disturbed by it: Runs is still 2 at the
    // end.
    EXPECT_FALSE(thread->Start());
    EXPECT_FALSE(thread->WaitFor(20));
    release->SetEvent();
    EXPECT_TRUE(thread->WaitFor(5000));
    EXPECT_FALSE(thread->IsRunning());
    EXPECT_EQ(thread->Runs, 2);
    Free(thread);
    Free(release);
}

TEST(Thread, ExitsPolitelyWhenTerminated)
{
    auto* thread = New<TFunctionThread>([](TFunctionThread& self) {
        while (!self.Terminated())
            SleepMs(1);
    });
    ASSERT_TRUE(thread->Start());
    EXPECT_FALSE(thread->WaitFor(20));
    TThreadReportCapture report;
    TStopwatch watch;
    Free(thread);  // terminates, the thread sees it and ends
    // Far below the three seconds after which Free would use force, so together with the missing
    // beep this shows that the thread left by itself.
    EXPECT_LT(watch.Ms(), 1000);
    EXPECT_EQ(report.Beeps(), 0);
}

struct TRaiseCase {
    const char* Name;
    std::function<void()> Raise;
    // Whether a message box is expected. EAbort is the silent kind: it still beeps and writes the
    // debugger line, but shows no box.
    bool Box;
};

TEST(Thread, AnExceptionEndsOnlyItsThreadWithABeepTheDebuggerLineAndTheBox)
{
    const TRaiseCase cases[] = {
        {"visible", [] { throw EOSError("disk on fire"); }, true},
        {"silent", [] { throw EAbort("quiet"); }, false},
        {"own", [] { throw EThreadError(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TThreadReportCapture report;
        const int32_t before = LiveWorkerThreads();
        auto* thread = New<TFunctionThread>([&](TFunctionThread&) { c.Raise(); });
        ASSERT_TRUE(thread->Start());
        ASSERT_TRUE(thread->WaitFor(5000));
        // Polled instead of read once, so the check does not depend on the exit code being there
        // at the moment WaitFor returns.
        EXPECT_TRUE(WaitUntil([&] { return ExitCodeOf(*thread) == 1; }));
        EXPECT_EQ(LiveWorkerThreads(), before);
        EXPECT_EQ(report.Beeps(), 1);
        auto lines = report.DebugLines();
        ASSERT_EQ(lines.size(), 1u);
        const std::string line = Narrow(lines[0]);
        // "$" + thread id + " Thread Exception at: " + the address in hexadecimal.
        const size_t at = line.find(" Thread Exception at: ");
        ASSERT_NE(at, std::string::npos) << line;
        EXPECT_EQ(line[0], '$');
        // 22 is the length of the text searched for above, so what remains is the address alone.
        // It must have at least 8 digits and must not be all zeros.
        const std::string address = line.substr(at + 22);
        EXPECT_GE(address.size(), 8u);
        EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF"), std::string::npos) << line;
        EXPECT_NE(address, std::string(address.size(), '0'));
        auto boxes = report.Boxes();
        ASSERT_EQ(boxes.size(), c.Box ? 1u : 0u);
        if (c.Box) {
            // Searching backwards from position 0 can match only at the very start, so this tests
            // for a prefix.
            EXPECT_EQ(boxes[0].rfind("Application Error|Exception E", 0), 0u) << boxes[0];
        }
        Free(thread);
    }
}

TEST(Thread, ThePriorityIsReadAndSetOnTheThread)
{
    auto* release = New<TEvent>();
    auto* thread = New<TFunctionThread>([&](TFunctionThread&) { release->WaitFor(5000); });
    EXPECT_FALSE(thread->SetPriority(-1));  // no thread yet
    ASSERT_TRUE(thread->Start());
    const int32_t normal = thread->GetPriority();
    // Goes one below the value just read instead of using a fixed number, so the new priority is
    // sure to differ from the old one.
    EXPECT_TRUE(thread->SetPriority(normal - 1));
    EXPECT_EQ(thread->GetPriority(), normal - 1);
    release->SetEvent();
    Free(thread);
    Free(release);
}

TEST(Thread, OneThatCannotTakeItsLivenessMutexReportsItAndCountsAsEnded)
{
    TThreadReportCapture report;
    auto* thread = New<TFunctionThread>(nullptr);
    {
        TThreadGateOverride o;
        // Lets every wait for a mutex fail. The thread is still created, so Start succeeds; the
        // failure happens inside the thread before its function is called, which is why Runs stays
        // 0.
        o.Gate().WaitForMutex = [](TOSHandle, uint32_t) { return TWaitResult::wrFailed; };
        o.Apply();
        ASSERT_TRUE(thread->Start());
        EXPECT_TRUE(thread->Wait());
    }
    EXPECT_FALSE(thread->IsRunning());
    EXPECT_EQ(thread->Runs, 0);
    EXPECT_TRUE(WaitUntil([&] { return ExitCodeOf(*thread) == 1; }));
    auto boxes = report.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("Exception EMutexTakeOwnershipError "), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find("Tarvel Exception: \"EMutexTakeOwnershipError\""), std::string::npos) << boxes[0];
    Free(thread);
}

// The one slow test of the unit: the polite wait before the forced end.
TEST(Thread, FreeingAThreadThatIgnoresTerminateEndsItByForceAfterThreeSeconds)
{
    EXPECT_EQ(ThreadDisposeWaitMs, 3000u);
    const int32_t before = LiveWorkerThreads();
    std::atomic<bool> looping{false};
    auto* stubborn = New<TFunctionThread>([&](TFunctionThread&) {
        looping = true;
        for (;;)
            SleepMs(5);
    });
    ASSERT_TRUE(stubborn->Start());
    // Makes sure the endless loop has been entered; otherwise Free might meet a thread that has
    // not yet begun its function.
    ASSERT_TRUE(WaitUntil([&] { return looping.load(); }));
    TThreadReportCapture report;
    TStopwatch watch;
    Free(stubborn);
    // The lower bound lies slightly under the 3000 ms wait to allow for coarse timers, and the
    // upper one leaves room for a busy machine.
    EXPECT_GE(watch.Ms(), 2900);
    EXPECT_LT(watch.Ms(), 6000);
    EXPECT_EQ(report.Beeps(), 1);
    // The forced end also counts the thread out.
    EXPECT_EQ(LiveWorkerThreads(), before);
}

}  // namespace
