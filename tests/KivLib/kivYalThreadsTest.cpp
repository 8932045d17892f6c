/*
 * Runs real worker threads against their own event queues and checks start, stop, failure and
 * release. The tests start a worker, then post or send to its queue from the test thread, a helper
 * thread or the worker itself. Post queues a message and goes on, while Send comes back once the
 * message was handled or the queue closed. Several tests compare the worker's notes, taken under a
 * lock, with one expected order. The load test moves 880,000 messages through one queue and counts
 * how often each payload was released.
 */
#include "KivLib/kivYalThreads.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KivLib/zuExceptions.h"
#include "support/ThreadTestSupport.h"

namespace {

// A worker that notes what runs on it.
class TTestWorker : public TYalThread {
public:
    void OnStart() override { Note("start"); }
    void OnStop() override
    {
        Note("stop");
        TYalThread::OnStop();
    }
    void HandleEvent(TThreadEventList* sender, int32_t eventId, bool& handled, TCommonObject* data) override
    {
        Note("handle " + std::to_string(eventId));
        // Ids from 100 up count as handled here, which keeps them from the subscribers: 1 gives
        // "handle 1" and "subscriber 1", 100 gives "handle 100" alone.
        handled = eventId >= 100;
        // Runs inside the handler and after the note, so whatever it sends to this queue is noted
        // behind the current event.
        if (OnHandle)
            OnHandle(eventId);
    }
    void Step() override
    {
        // Comes before the dispatch, so a failing step leaves the queued messages unhandled.
        if (FailStep)
            throw EOSError("step failed");
        // When this is off the worker keeps running but never empties its queue, which holds a
        // sender inside Send.
        if (Dispatching)
            Queue()->DispatchPending();
        SleepMs(1);
    }

    void Note(const std::string& what)
    {
        std::lock_guard<std::mutex> g(FLock);
        FNotes.push_back(what);
    }
    // Returns a copy made under the lock, so a test can compare it while the worker still runs.
    std::vector<std::string> Notes()
    {
        std::lock_guard<std::mutex> g(FLock);
        return FNotes;
    }

    // Set before Start and left alone afterwards, because the worker reads it without a lock.
    std::function<void(int32_t)> OnHandle;
    // Atomic because a test sets it while the worker's thread reads it in Step.
    std::atomic<bool> FailStep{false};
    std::atomic<bool> Dispatching{true};

private:
    std::mutex FLock;
    std::vector<std::string> FNotes;
};

using TNotes = std::vector<std::string>;

// A subscriber that notes into the worker's list.
struct TSubscriber {
    TTestWorker* Worker;
    void OnEvent(TCommonObject*, int32_t eventId, TCommonObject*) { Worker->Note("subscriber " + std::to_string(eventId)); }
};

TEST(YalThread, StartsStepsUntilTerminatedAndStopsWithTheOwnerHandlerSeeingEveryMessageFirst)
{
    auto* worker = New<TTestWorker>();
    // The queue calls into this local object, so the worker has to be freed before the test
    // returns.
    TSubscriber subscriber{worker};
    worker->Queue()->Subscribe(1, EventHandlerOf<&TSubscriber::OnEvent>(&subscriber));
    // Subscribed to show that it is not called: the expected notes have no "subscriber 100".
    worker->Queue()->Subscribe(100, EventHandlerOf<&TSubscriber::OnEvent>(&subscriber));
    EXPECT_FALSE(worker->Started());
    ASSERT_TRUE(worker->Start());
    EXPECT_TRUE(worker->Started());
    worker->Queue()->Post(1, nullptr);
    // Waiting for this message also means that the earlier post is through, so Stop can't overtake
    // either and the notes have one fixed order.
    worker->Queue()->Send(100, nullptr);  // handled by the worker itself
    worker->Stop();
    EXPECT_FALSE(worker->IsRunning());
    EXPECT_FALSE(worker->Started());
    EXPECT_TRUE(worker->Queue()->IsClosed());
    EXPECT_EQ(worker->Notes(), (TNotes{"start", "handle 1", "subscriber 1", "handle 100", "stop"}));
    Free(worker);
}

TEST(YalThread, ASendFromTheWorkerToItsOwnQueueIsHandledAtOnce)
{
    auto* worker = New<TTestWorker>();
    worker->OnHandle = [&](int32_t eventId) {
        if (eventId == 5) {
            // Only this thread dispatches the queue, so waiting here for a later dispatch would
            // never end. The event is handled inside the call, which puts "handle 6" before "sent
            // 6".
            worker->Queue()->Send(6, nullptr);
            worker->Note("sent 6");
        }
    };
    ASSERT_TRUE(worker->Start());
    worker->Queue()->Send(5, nullptr);
    EXPECT_EQ(worker->Notes(), (TNotes{"start", "handle 5", "handle 6", "sent 6"}));
    Free(worker);
}

TEST(YalThread, AnExceptionInStepEndsTheWorkerClosesItsQueueAndIsLogged)
{
    // The log procedure below captures nothing, so it can reach these only as statics. They
    // outlive the test and are therefore cleared at its start.
    static std::mutex logLock;
    static std::vector<std::u16string> logged;
    logged.clear();
    const TYalThreadErrorLogProc savedLog = YalThreadErrorLog;
    YalThreadErrorLog = [](const std::u16string& line) {
        std::lock_guard<std::mutex> g(logLock);
        logged.push_back(line);
    };
    TThreadReportCapture report;
    auto* worker = New<TTestWorker>();
    worker->Dispatching = false;  // a sender's message stays queued
    ASSERT_TRUE(worker->Start());
    std::atomic<bool> returned{false};
    auto* sender = New<TFunctionThread>([&](TFunctionThread&) {
        worker->Queue()->Send(1, nullptr);
        returned = true;
    });
    ASSERT_TRUE(sender->Start());
    // Gives the sender time to be waiting inside Send when the worker fails.
    SleepMs(30);
    worker->FailStep = true;
    EXPECT_TRUE(worker->WaitFor(5000));
    EXPECT_TRUE(sender->WaitFor(5000));
    EXPECT_TRUE(returned);
    EXPECT_TRUE(worker->Queue()->IsClosed());
    TStopwatch watch;
    worker->Queue()->Send(2, nullptr);  // nobody would ever handle it
    EXPECT_LT(watch.Ms(), 1000);
    EXPECT_EQ(ExitCodeOf(*worker), 1u);
    EXPECT_EQ(worker->Notes(), (TNotes{"start"}));  // no OnStop
    {
        std::lock_guard<std::mutex> g(logLock);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(Narrow(logged[0]), "Thread \"TTestWorker\" ended by exception EOSError: step failed");
    }
    EXPECT_EQ(report.Beeps(), 1);
    EXPECT_EQ(report.Boxes().size(), 1u);
    // The log procedure is global, so it is put back for the tests that follow.
    YalThreadErrorLog = savedLog;
    Free(sender);
    Free(worker);
}

TEST(YalThread, FreeingAWorkerWakesItsWaitingSenders)
{
    auto* worker = New<TTestWorker>();
    worker->Dispatching = false;
    ASSERT_TRUE(worker->Start());
    auto* payload = New<TCommonObject>();
    auto* sender = New<TFunctionThread>([&](TFunctionThread&) { worker->Queue()->Send(1, payload); });
    ASSERT_TRUE(sender->Start());
    SleepMs(30);
    EXPECT_TRUE(sender->IsRunning());
    TStopwatch watch;
    // The sender is still waiting in Send here, so freeing the worker has to let it go although
    // its message was never handled.
    Free(worker);
    EXPECT_TRUE(sender->WaitFor(2000));
    EXPECT_LT(watch.Ms(), 1500);
    Free(sender);
    // Send leaves the payload with its caller, unlike Post, which hands it over.
    Free(payload);  // still the sender's
}

TEST(YalThread, StoppingAWorkerBlockedInSendEndsIt)
{
    auto* deaf = New<TThreadEventList>();  // nobody dispatches it
    auto* worker = New<TTestWorker>();
    // The worker gets stuck inside its own handler, where it can't reach the end of Step. Stop has
    // to break off the wait in the other queue.
    worker->OnHandle = [&](int32_t) { deaf->Send(1, nullptr); };
    ASSERT_TRUE(worker->Start());
    worker->Queue()->Post(1, nullptr);
    SleepMs(50);
    TStopwatch watch;
    worker->Stop();
    EXPECT_LT(watch.Ms(), 1000);
    EXPECT_EQ(worker->Notes(), (TNotes{"start", "handle 1", "stop"}));
    TMessageItem* item = nullptr;
    EXPECT_FALSE(deaf->PopMessage(item));  // taken back
    Free(worker);
    Free(deaf);
}

// ---- under load ------------------------------------------------------------------------------

constexpr int Senders = 8;
constexpr int PostsPerSender = 100000;
constexpr int PostsPerSend = 10;  // 10,000 sends each
// 100,000 posts and 10,000 sends make 110,000 payloads for each sender.
constexpr int MessagesPerSender = PostsPerSender + PostsPerSender / PostsPerSend;

// One counter per payload, at sender * MessagesPerSender + sequence: sender 2 with sequence 5 uses
// 220,005. It must exist until the last payload is gone.
std::unique_ptr<std::atomic<uint8_t>[]> FreedTimes;
std::atomic<int> StressMade{0};

class TStressPayload : public TCommonObject {
public:
    TStressPayload(int sender, int sequence) : Sender(sender), Sequence(sequence) { ++StressMade; }
    void Dispose() override
    {
        ++FreedTimes[size_t(Sender) * MessagesPerSender + size_t(Sequence)];
        TCommonObject::Dispose();
    }
    int Sender;
    int Sequence;
    std::atomic<bool> Handled{false};
};

class TStressWorker : public TYalThread {
public:
    void HandleEvent(TThreadEventList*, int32_t eventId, bool& handled, TCommonObject* data) override
    {
        auto* p = static_cast<TStressPayload*>(data);
        // A sender's numbers must arrive as 0, 1, 2 and so on. Next then follows the number
        // received, so if 5 is lost, 6 counts as one error and 7 is right again.
        if (p->Sequence != Next[p->Sender])
            ++OrderErrors;
        Next[p->Sender] = p->Sequence + 1;
        p->Handled = true;
        ++Received;
        handled = true;
    }
    // Like the system's workers, it sleeps a little when there was nothing
    // to do, instead of asking the queue again at once.
    void Step() override
    {
        const int before = Received;
        Queue()->DispatchPending();
        if (Received == before)
            SleepMs(1);
    }
    // Only the worker's thread uses this, so it needs no lock.
    int Next[Senders] = {};
    std::atomic<int> Received{0};
    std::atomic<int> OrderErrors{0};
};

TEST(YalThreadStress, EightSendersPostingAndSendingToOneWorkerLoseNothingAndKeepTheirOrder)
{
    FreedTimes.reset(new std::atomic<uint8_t>[size_t(Senders) * MessagesPerSender]());
    StressMade = 0;
    auto* worker = New<TStressWorker>();
    ASSERT_TRUE(worker->Start());
    TStopwatch watch;
    std::atomic<int> sendErrors{0};
    std::vector<TFunctionThread*> senders;
    for (int s = 0; s < Senders; ++s) {
        // s is captured by value because it changes with the loop. The rest is captured by
        // reference and stays alive until the senders are waited for below.
        senders.push_back(New<TFunctionThread>([&, s](TFunctionThread&) {
            int sequence = 0;
            for (int i = 1; i <= PostsPerSender; ++i) {
                worker->Queue()->Post(1, New<TStressPayload>(s, sequence++));
                if (i % PostsPerSend == 0) {
                    auto* mine = New<TStressPayload>(s, sequence++);
                    // Shares the numbering with the posts: after sequences 0 to 9 are posted, 10
                    // is sent. A send that overtook its posts would show as an order error.
                    worker->Queue()->Send(2, mine);
                    if (!mine->Handled)
                        ++sendErrors;
                    Free(mine);
                }
            }
        }));
        ASSERT_TRUE(senders.back()->Start());
    }
    for (auto* s : senders) {
        EXPECT_TRUE(s->WaitFor(500000));
        Free(s);
    }
    EXPECT_TRUE(WaitUntil([&] { return worker->Received == Senders * MessagesPerSender; }, 120000));
    const int64_t ms = watch.Ms();
    worker->Stop();
    std::printf("%d messages from %d threads in %lld ms\n", Senders * MessagesPerSender, Senders,
                static_cast<long long>(ms));
    EXPECT_EQ(worker->Received, Senders * MessagesPerSender);
    EXPECT_EQ(worker->OrderErrors, 0);
    Free(worker);
    EXPECT_EQ(sendErrors, 0);
    EXPECT_EQ(StressMade, Senders * MessagesPerSender);
    // Counted after the worker is freed, so payloads its queue still held are included. A leak
    // leaves 0 in its counter, a double release leaves 2.
    int wrong = 0;
    for (size_t i = 0; i < size_t(Senders) * MessagesPerSender; ++i)
        wrong += FreedTimes[i] != 1;
    EXPECT_EQ(wrong, 0) << "payloads not freed exactly once";
    FreedTimes.reset();
}

}  // namespace
