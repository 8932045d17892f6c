/*
 * Exercises TEventList, which keeps handlers in buckets by event id and calls those of one id in
 * the order they subscribed. TRecorder supplies the handlers: it logs its name and the id, then
 * runs an optional action, which lets a test unsubscribe, clear, wait or throw in the middle of a
 * dispatch. Comparing the shared log shows who was called and in what order. Further tests cover
 * id allocation from several threads, two dispatches at once, and exceptions that must not cut a
 * dispatch short.
 */
#include "KivLib/kivEventList.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "KivLib/zuExceptions.h"
#include "support/ThreadTestSupport.h"

namespace {

// A handler that writes "name:id" into a shared log and may then act.
struct TRecorder {
    // The log is held by pointer, so the vector must outlive the recorder.
    TRecorder(std::string name, std::vector<std::string>& log) : Name(std::move(name)), Log(&log) {}

    void OnEvent(TCommonObject* sender, int32_t eventId, TCommonObject* data)
    {
        {
            std::lock_guard<std::mutex> g(LogLock());
            Log->push_back(Name + ":" + std::to_string(eventId));
        }
        LastSender = sender;
        LastData = data;
        // The action runs after the lock is released. The gate action blocks until the other
        // thread has logged its own call, which it could not do while this thread held the lock.
        if (Action)
            Action(eventId);
    }
    // A handler is a method plus its object. Calling this twice on one recorder gives equal
    // handlers, which is why Unsubscribe can be passed a fresh one.
    TEventHandler Handler() { return EventHandlerOf<&TRecorder::OnEvent>(this); }

    static std::mutex& LogLock()
    {
        static std::mutex m;
        return m;
    }

    std::string Name;
    std::vector<std::string>* Log;
    std::function<void(int32_t)> Action;
    TCommonObject* LastSender = nullptr;
    TCommonObject* LastData = nullptr;
};

using TLog = std::vector<std::string>;

TEST(EventList, CallsTheHandlersOfAnIdOldestFirstAndSkipsOtherIdsOfTheBucket)
{
    auto* list = New<TEventList>();
    TLog log;
    TRecorder a("A", log), b("B", log), other("other", log);
    list->Subscribe(5, a.Handler());
    // Adding the bucket count gives another id in the same bucket: 5 + 16 = 21. Dispatching 5 must
    // therefore compare ids and not just walk the bucket.
    list->Subscribe(5 + EventListDefaultBuckets, other.Handler());
    list->Subscribe(5, b.Handler());
    TCommonObject* data = New<TCommonObject>();
    list->Dispatch(list, 5, data);
    EXPECT_EQ(log, (TLog{"A:5", "B:5"}));
    EXPECT_EQ(a.LastSender, list);
    EXPECT_EQ(b.LastData, data);
    log.clear();
    list->Dispatch(nullptr, 5 + EventListDefaultBuckets, nullptr);
    list->Dispatch(nullptr, 6, nullptr);
    EXPECT_EQ(log, (TLog{"other:21"}));
    Free(data);
    Free(list);
}

TEST(EventList, BucketCountsAreClampedAndEveryIdFindsItsBucket)
{
    for (int32_t asked : {-3, 0, 1, 251, 4096, 5000}) {
        SCOPED_TRACE(asked);
        auto* list = New<TEventList>(asked);
        EXPECT_EQ(list->BucketCount(), asked < 1 ? 1 : asked > 4096 ? 4096 : asked);
        TLog log;
        TRecorder r("R", log);
        // The ids include -1 and the largest int32_t, so a negative remainder or an overflow in
        // choosing the bucket would show here.
        for (int32_t id : {-1, 0, 7, 4095, 2147483647})
            list->Subscribe(id, r.Handler());
        for (int32_t id : {-1, 0, 7, 4095, 2147483647})
            list->Dispatch(nullptr, id, nullptr);
        EXPECT_EQ(log, (TLog{"R:-1", "R:0", "R:7", "R:4095", "R:2147483647"}));
        Free(list);
    }
}

TEST(EventList, IdsCountUpFromTheStartAndStayUniqueAcrossThreads)
{
    auto* fresh = New<TEventList>();
    EXPECT_EQ(fresh->AllocEventId(), 1);
    EXPECT_EQ(fresh->AllocEventId(), 2);
    Free(fresh);

    auto* list = New<TEventList>(16, 100);
    // The second constructor argument is the last id regarded as used, so with 100 the first one
    // handed out is 101.
    EXPECT_EQ(list->AllocEventId(), 101);
    std::vector<int32_t> ids[4];
    std::vector<TFunctionThread*> threads;
    // Each thread fills its own vector, so the list's counter is the one thing they contend for.
    for (auto& mine : ids) {
        threads.push_back(New<TFunctionThread>([&](TFunctionThread&) {
            for (int i = 0; i < 1000; ++i)
                mine.push_back(list->AllocEventId());
        }));
        ASSERT_TRUE(threads.back()->Start());
    }
    std::set<int32_t> all;
    for (size_t t = 0; t < threads.size(); ++t) {
        EXPECT_TRUE(threads[t]->WaitFor(10000));
        Free(threads[t]);
        all.insert(ids[t].begin(), ids[t].end());
    }
    // 4000 distinct ids between 102 and 4101 fill that range exactly, so none was skipped or given
    // out twice.
    EXPECT_EQ(all.size(), 4000u);
    EXPECT_EQ(*all.begin(), 102);
    EXPECT_EQ(*all.rbegin(), 4101);

    TLog log;
    TRecorder r("R", log);
    const int32_t id = list->AllocAndSubscribe(r.Handler());
    EXPECT_EQ(id, 4102);
    list->Dispatch(nullptr, id, nullptr);
    EXPECT_EQ(log, (TLog{"R:4102"}));
    Free(list);
}

TEST(EventList, UnsubscribeRemovesOnlyTheMostRecentEqualSubscription)
{
    auto* list = New<TEventList>();
    TLog log;
    TRecorder h("H", log), g("G", log), twin("H", log);
    list->Subscribe(3, h.Handler());
    list->Subscribe(3, g.Handler());
    list->Subscribe(3, h.Handler());
    // Same code, other data: another handler.
    list->Unsubscribe(3, twin.Handler());
    list->Unsubscribe(4, h.Handler());
    list->Dispatch(nullptr, 3, nullptr);
    EXPECT_EQ(log, (TLog{"H:3", "G:3", "H:3"}));

    log.clear();
    // The subscriptions are H, G, H. Removing the newest H leaves H, G; removing the oldest would
    // have logged G first.
    list->Unsubscribe(3, h.Handler());
    list->Dispatch(nullptr, 3, nullptr);
    EXPECT_EQ(log, (TLog{"H:3", "G:3"}));

    log.clear();
    // One H subscription is left, so the second 3 in the list finds nothing to remove, which must
    // be harmless.
    UnsubscribeEvents(list, {3, 3}, h.Handler());
    list->Unsubscribe(3, g.Handler());
    list->Dispatch(nullptr, 3, nullptr);
    EXPECT_TRUE(log.empty());

    SubscribeEvents(list, {1, 2, 17}, g.Handler());
    list->Dispatch(nullptr, 17, nullptr);
    list->Dispatch(nullptr, 2, nullptr);
    list->Dispatch(nullptr, 1, nullptr);
    EXPECT_EQ(log, (TLog{"G:17", "G:2", "G:1"}));
    Free(list);
}

TEST(EventList, HandlersMayChangeTheSubscriptionsWhileTheyRun)
{
    auto* list = New<TEventList>();
    TLog log;
    TRecorder first("first", log), later("later", log), added("added", log), self("self", log);
    list->Subscribe(9, self.Handler());
    list->Subscribe(9, first.Handler());
    list->Subscribe(9, later.Handler());
    // This removes the very subscription being called. The dispatch must survive that and still go
    // on to the next handler.
    self.Action = [&](int32_t) { list->Unsubscribe(9, self.Handler()); };
    first.Action = [&](int32_t) {
        list->Unsubscribe(9, later.Handler());
        list->Subscribe(9, added.Handler());
    };
    list->Dispatch(nullptr, 9, nullptr);
    EXPECT_EQ(log, (TLog{"self:9", "first:9"}));  // later removed, added not yet

    log.clear();
    first.Action = [&](int32_t) { list->Clear(); };
    // The list now holds first and added. Both belong to this dispatch when it starts, yet Clear
    // must keep added from being called.
    list->Dispatch(nullptr, 9, nullptr);
    EXPECT_EQ(log, (TLog{"first:9"}));  // Clear removed "added" too

    log.clear();
    list->Dispatch(nullptr, 9, nullptr);
    EXPECT_TRUE(log.empty());
    Free(list);
}

TEST(EventList, AHandlerRemovedDuringTwoSimultaneousDispatchesIsNotCalledByEither)
{
    auto* list = New<TEventList>();
    TLog log;
    TRecorder gate("gate", log), removed("removed", log);
    // Both dispatches have collected both items before the first handler
    // runs; the gate holds each until the other has arrived too.
    std::atomic<int> arrived{0};
    std::atomic<bool> done{false};
    gate.Action = [&](int32_t) {
        // Exactly one thread sees the count reach 2. It unsubscribes while the other still waits
        // inside its gate call, so neither dispatch has got to the removed handler yet.
        if (++arrived == 2) {
            list->Unsubscribe(1, removed.Handler());
            done = true;
        } else {
            WaitUntil([&] { return done.load(); });
        }
    };
    list->Subscribe(1, gate.Handler());
    list->Subscribe(1, removed.Handler());
    auto* other = New<TFunctionThread>([&](TFunctionThread&) { list->Dispatch(nullptr, 1, nullptr); });
    ASSERT_TRUE(other->Start());
    list->Dispatch(nullptr, 1, nullptr);
    EXPECT_TRUE(other->WaitFor(10000));
    Free(other);
    EXPECT_EQ(arrived, 2);
    EXPECT_EQ(log, (TLog{"gate:1", "gate:1"}));
    Free(list);
}

TEST(EventList, AHandlerThatRaisesDoesNotKeepTheNewerOnesFromRunning)
{
    auto* list = New<TEventList>();
    TLog log;
    TRecorder a("A", log), b("B", log), c("C", log);
    a.Action = [](int32_t) { throw EOSError("first"); };
    b.Action = [](int32_t) { throw EAbort("second"); };
    list->Subscribe(2, a.Handler());
    list->Subscribe(2, b.Handler());
    list->Subscribe(2, c.Handler());
    // All three handlers run, and then the exception of the oldest failing one reaches the caller;
    // the one from B is lost.
    EXPECT_EQ(RaisedMessage<EOSError>([&] { list->Dispatch(nullptr, 2, nullptr); }), "first");
    EXPECT_EQ(log, (TLog{"A:2", "B:2", "C:2"}));

    // The dispatch dropped its hold on every item: removing them frees them
    // (the sanitizers of the host build see any that stays).
    list->Unsubscribe(2, a.Handler());
    log.clear();
    EXPECT_EQ(RaisedMessage<EAbort>([&] { list->Dispatch(nullptr, 2, nullptr); }), "second");
    EXPECT_EQ(log, (TLog{"B:2", "C:2"}));
    Free(list);
}

}  // namespace
