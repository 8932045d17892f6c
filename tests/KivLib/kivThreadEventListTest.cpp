/*
 * Checks an event queue that passes messages from any thread to the handlers subscribed to their
 * event id. The fixture makes a queue, subscribes one recording handler and counts the data
 * objects made and freed, so each test also proves who owns the data: the queue frees what was
 * posted, while the data of Send stays with the sender. Some tests dispatch on the test's own
 * thread, others start a dispatcher thread or a sender thread, because Send blocks until its
 * message is handled, the queue closes or the sending thread is told to terminate.
 */
#include "KivLib/kivThreadEventList.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "KivLib/zuExceptions.h"
#include "support/ThreadTestSupport.h"

namespace {

// Atomic because a payload made on the test's thread may be freed on the dispatcher's. They
// outlive a single test, so SetUp sets them back to zero.
std::atomic<int> PayloadsMade{0};
std::atomic<int> PayloadsFreed{0};

// A data object that counts its life.
class TPayload : public TCommonObject {
public:
    explicit TPayload(int value = 0) : Value(value) { ++PayloadsMade; }
    void Dispose() override
    {
        ++PayloadsFreed;
        TCommonObject::Dispose();
    }
    int Value;
};

class ThreadEventList : public testing::Test {
public:
    // One handler serves ids 1 and 2. Id 3 has no subscriber until the test of the owner handler
    // adds one.
    void SetUp() override
    {
        PayloadsMade = 0;
        PayloadsFreed = 0;
        Queue = New<TThreadEventList>();
        Queue->Subscribe(1, EventHandlerOf<&ThreadEventList::OnEvent>(this));
        Queue->Subscribe(2, EventHandlerOf<&ThreadEventList::OnEvent>(this));
    }
    // The dispatcher goes before the queue, since its loop uses Queue on every round. The counters
    // are compared after the queue is gone, so that data still waiting in it is included. A test
    // must therefore free the payloads it gave to Send itself.
    void TearDown() override
    {
        Free(Dispatcher);
        Free(Queue);
        EXPECT_EQ(PayloadsMade, PayloadsFreed) << "a data object was lost or freed twice";
    }

    // Records an event as "id=value", or "id=nil" without data. The record is made before the
    // exception is thrown, so an event whose handler fails still shows up in Seen. The cast is
    // unchecked: data posted to these ids must be a TPayload or null.
    void OnEvent(TCommonObject* sender, int32_t eventId, TCommonObject* data)
    {
        EXPECT_EQ(sender, Queue);
        std::lock_guard<std::mutex> g(SeenLock);
        Seen.push_back(std::to_string(eventId) + "=" +
                       (data ? std::to_string(static_cast<TPayload*>(data)->Value) : std::string("nil")));
        if (Raise)
            throw EOSError("handler failed");
    }
    // Returns a copy taken under the lock, for tests in which another thread may be adding to
    // Seen. Where the test dispatches on its own thread it reads Seen directly.
    std::vector<std::string> SeenNow()
    {
        std::lock_guard<std::mutex> g(SeenLock);
        return Seen;
    }

    // A thread that owns the queue and dispatches it until terminated.
    void StartDispatcher()
    {
        Dispatcher = New<TFunctionThread>([this](TFunctionThread& self) {
            // The id has to be taken inside the thread's body, as CurrentThreadId answers for its
            // caller. An exception from a handler leaves this loop and ends the thread.
            Queue->SetOwnerThread(SystemGate().CurrentThreadId());
            while (!self.Terminated()) {
                Queue->DispatchPending();
                SleepMs(1);
            }
        });
        ASSERT_TRUE(Dispatcher->Start());
    }

    TThreadEventList* Queue = nullptr;
    TFunctionThread* Dispatcher = nullptr;
    std::mutex SeenLock;
    std::vector<std::string> Seen;
    // Atomic because the test sets it while the dispatcher thread may be reading it.
    std::atomic<bool> Raise{false};
};

using TSeen = std::vector<std::string>;

TEST_F(ThreadEventList, PostedEventsArriveInOrderAndTheirDataIsFreedAfterwards)
{
    Queue->Post(1, New<TPayload>(10));
    Queue->Post(2, New<TPayload>(20));
    Queue->Post(1, nullptr);
    EXPECT_TRUE(Seen.empty());
    EXPECT_EQ(PayloadsFreed, 0);
    Queue->DispatchPending();
    EXPECT_EQ(Seen, (TSeen{"1=10", "2=20", "1=nil"}));
    EXPECT_EQ(PayloadsFreed, 2);
    // An empty queue has no message to pop, so nothing was left behind by the dispatch.
    TMessageItem* item = nullptr;
    EXPECT_FALSE(Queue->PopMessage(item));
}

TEST_F(ThreadEventList, AClosedQueueFreesPostedDataAtOnceAndSendReturnsAtOnce)
{
    Queue->Post(1, New<TPayload>(1));
    Queue->Close();
    EXPECT_TRUE(Queue->IsClosed());
    EXPECT_EQ(PayloadsFreed, 1);  // the queued one, undelivered

    Queue->Post(1, New<TPayload>(2));
    EXPECT_EQ(PayloadsFreed, 2);
    auto* mine = New<TPayload>(3);
    TStopwatch watch;
    // Nobody dispatches here, so on an open queue this call would wait. The time limit proves that
    // the closed queue turns it away at once, and the event is not kept for the dispatch that
    // follows.
    Queue->Send(1, mine);
    EXPECT_LT(watch.Ms(), 1000);
    EXPECT_EQ(PayloadsFreed, 2);  // the sender's stays
    Queue->DispatchPending();
    EXPECT_TRUE(Seen.empty());

    Queue->Open();
    EXPECT_FALSE(Queue->IsClosed());
    Queue->Post(2, New<TPayload>(4));
    Queue->DispatchPending();
    EXPECT_EQ(Seen, (TSeen{"2=4"}));
    Free(mine);
}

TEST_F(ThreadEventList, SendReturnsOnceHandledAndTheDataStaysTheSenders)
{
    StartDispatcher();
    auto* mine = New<TPayload>(7);
    Queue->Post(1, New<TPayload>(6));
    Queue->Send(2, mine);
    // Handled before Send returned, after the message posted before it.
    EXPECT_EQ(SeenNow(), (TSeen{"1=6", "2=7"}));
    // Only the posted payload 6 was freed. Payload 7 came by Send, so it can still be read and has
    // to be freed here.
    EXPECT_EQ(PayloadsFreed, 1);
    EXPECT_EQ(mine->Value, 7);
    Free(mine);
}

TEST_F(ThreadEventList, ClosingTheQueueWakesAWaitingSenderWithItsDataUntouched)
{
    // Nobody dispatches: the sender waits until the queue closes.
    auto* mine = New<TPayload>(5);
    std::atomic<bool> returned{false};
    auto* sender = New<TFunctionThread>([&](TFunctionThread&) {
        Queue->Send(1, mine);
        returned = true;
    });
    ASSERT_TRUE(sender->Start());
    // Gives the sender time to enter Send. The lambda holds mine and returned by reference, so the
    // thread must have ended before this test leaves.
    SleepMs(50);
    EXPECT_FALSE(returned);
    Queue->Close();
    EXPECT_TRUE(sender->WaitFor(5000));
    EXPECT_TRUE(returned);
    EXPECT_EQ(PayloadsFreed, 0);
    EXPECT_TRUE(SeenNow().empty());
    Free(sender);
    Free(mine);
}

TEST_F(ThreadEventList, ASenderThreadToldToTerminateTakesItsMessageBack)
{
    auto* mine = New<TPayload>(9);
    auto* sender = New<TFunctionThread>([&](TFunctionThread&) { Queue->Send(1, mine); });
    ASSERT_TRUE(sender->Start());
    SleepMs(50);
    EXPECT_TRUE(sender->IsRunning());
    TStopwatch watch;
    // Terminate alone must end the wait in Send, as the queue stays open and is not dispatched.
    // The sender may free its data once Send is back, so a message left in the queue would point
    // to a dead object.
    sender->Terminate();
    EXPECT_TRUE(sender->WaitFor(2000));
    EXPECT_LT(watch.Ms(), 1000);
    Free(sender);
    // The message is gone from the queue: its handler never sees the data.
    Queue->DispatchPending();
    EXPECT_TRUE(Seen.empty());
    EXPECT_EQ(PayloadsFreed, 0);
    Free(mine);
}

TEST_F(ThreadEventList, TheOwnerHandlerSeesEveryMessageFirst)
{
    // Stands in front of the subscribers: for id 1 it sets handled and OnEvent is not called, for
    // id 2 it passes the message on. For id 3 handled is already false when it throws, so the
    // subscriber still gets the event. It adds to Seen without the lock, which is fine while the
    // test's thread dispatches.
    struct TOwner {
        std::vector<std::string>* Seen;
        void OnQueueEvent(TThreadEventList*, int32_t eventId, bool& handled, TCommonObject*)
        {
            Seen->push_back("owner " + std::to_string(eventId));
            handled = eventId == 1;
            if (eventId == 3)
                throw EOSError("owner failed");
        }
    } owner{&Seen};
    Queue->OnEvent = QueueEventHandlerOf<&TOwner::OnQueueEvent>(&owner);
    Queue->Subscribe(3, EventHandlerOf<&ThreadEventList::OnEvent>(this));
    Queue->Post(1, nullptr);  // handled by the owner
    Queue->Post(2, nullptr);  // passed on
    Queue->Post(3, nullptr);  // the owner's exception is ignored
    Queue->DispatchPending();
    EXPECT_EQ(Seen, (TSeen{"owner 1", "owner 2", "2=nil", "owner 3", "3=nil"}));
}

TEST_F(ThreadEventList, AHandlerThatRaisesStillCompletesItsMessage)
{
    Raise = true;
    Queue->Post(1, New<TPayload>(1));
    Queue->Post(2, New<TPayload>(2));
    // The exception leaves DispatchPending after the first message, with the second still queued.
    // The next dispatch delivers only that one: the failed message is not tried again.
    EXPECT_EQ(RaisedMessage<EOSError>([&] { Queue->DispatchPending(); }), "handler failed");
    EXPECT_EQ(PayloadsFreed, 1);  // the failed one is freed, the next waits
    Raise = false;
    Queue->DispatchPending();
    EXPECT_EQ(Seen, (TSeen{"1=1", "2=2"}));

    // A sender is woken also when the handler of its message raises (the
    // dispatcher thread then ends by the exception).
    TThreadReportCapture report;
    StartDispatcher();
    Raise = true;
    auto* mine = New<TPayload>(3);
    Queue->Send(1, mine);
    EXPECT_EQ(SeenNow().back(), "1=3");
    EXPECT_TRUE(Dispatcher->WaitFor(5000));
    EXPECT_EQ(report.Boxes().size(), 1u);
    Free(mine);
}

TEST_F(ThreadEventList, NotifyFollowsEveryQueuedMessage)
{
    // Counts the notifications by kind: Send passes true for synchronous, Post passes false.
    struct TNotifiedQueue : TThreadEventList {
        std::atomic<int> Posted{0};
        std::atomic<int> Sent{0};
        void Notify(bool synchronous) override { ++(synchronous ? Sent : Posted); }
    };
    auto* queue = New<TNotifiedQueue>();
    queue->Post(1, nullptr);
    EXPECT_EQ(queue->Posted, 1);
    auto* sender = New<TFunctionThread>([&](TFunctionThread&) { queue->Send(1, nullptr); });
    ASSERT_TRUE(sender->Start());
    // Dispatching before the message is queued would find nothing and leave the sender waiting, so
    // the test first waits for its notification.
    ASSERT_TRUE(WaitUntil([&] { return queue->Sent == 1; }));
    queue->DispatchPending();
    EXPECT_TRUE(sender->WaitFor(5000));
    queue->Close();
    queue->Post(1, New<TPayload>());  // closed: freed, nothing queued
    EXPECT_EQ(queue->Posted, 1);
    EXPECT_EQ(queue->Sent, 1);
    Free(sender);
    Free(queue);
}

}  // namespace
