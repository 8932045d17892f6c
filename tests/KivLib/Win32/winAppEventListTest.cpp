#include "KivLib/Win32/winAppEventList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KivLib/Win32/winApplication.h"
#include "support/AppTestSupport.h"
#include "support/ThreadTestSupport.h"

namespace {

const std::string FailureHere = "Asseertion with message: 'Assertion failure' (winAppEventList.cpp, line: ";

bool StartsWith(const std::string& text, const std::string& start)
{
    return text.rfind(start, 0) == 0;
}

// A handler of one event id: what it saw, in order (main thread only).
struct TRecorder {
    std::vector<int32_t> Values;  // the payload's value, -1 without data
    std::atomic<int> Calls{0};
    bool OffMainThread = false;
    std::function<void(TCommonObject* data)> Action;

    void OnEvent(TCommonObject*, int32_t, TCommonObject* data)
    {
        if (GetCurrentThreadId() != MainThreadID)
            OffMainThread = true;
        Values.push_back(data ? static_cast<TPayload*>(data)->Value : -1);
        ++Calls;
        if (Action)
            Action(data);
    }
};

class AppEvents : public ApplicationTest {
protected:
    void SetUp() override
    {
        ApplicationTest::SetUp();
        Id = App->AllocEventId();
        App->Subscribe(Id, EventHandlerOf<&TRecorder::OnEvent>(&Rec));
    }

    // Waits, without handling messages, until the queue holds n events.
    bool WaitForQueued(int32_t n)
    {
        return WaitUntil([&] { return App->EventList()->Count() == n; });
    }

    TRecorder Rec;
    int32_t Id = 0;
};

using Values = std::vector<int32_t>;

TEST(AppEventMessage, IsTheFirstPrivateMessageNumber)
{
    EXPECT_EQ(WM_KIV_POSTEVENT, 5121u);
}

TEST_F(AppEvents, APostFromAWorkerRunsOnTheMainThreadAndItsDataGoesAfterTheHandler)
{
    std::atomic<int> freed{0};
    int freedDuringHandler = -1;
    Rec.Action = [&](TCommonObject*) { freedDuringHandler = freed; };
    std::thread([&] { App->Post(Id, New<TPayload>(11, &freed)); }).join();
    ASSERT_TRUE(PumpUntil([&] { return Rec.Calls == 1; }));
    EXPECT_FALSE(Rec.OffMainThread);
    EXPECT_EQ(Rec.Values, Values{11});
    EXPECT_EQ(freedDuringHandler, 0);
    EXPECT_EQ(freed, 1);
}

TEST_F(AppEvents, ASendReturnsAfterItsHandlerAndTheDataStaysTheSenders)
{
    std::atomic<int> freed{0};
    TPayload* payload = New<TPayload>(5, &freed);
    std::atomic<bool> returned{false};
    bool returnedDuringHandler = true;
    Rec.Action = [&](TCommonObject*) {
        Sleep(50);
        returnedDuringHandler = returned;
    };
    std::thread worker([&] {
        App->Send(Id, payload);
        returned = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(Rec.Values, Values{5});
    EXPECT_FALSE(Rec.OffMainThread);
    EXPECT_FALSE(returnedDuringHandler);
    EXPECT_EQ(freed, 0);
    Free(payload);

    // On the main thread the event is dispatched before Send returns.
    App->Send(Id, nullptr);
    EXPECT_EQ(Rec.Values, (Values{5, -1}));
}

TEST_F(AppEvents, ASendGoesAheadOfThePostsWaitingInTheLoopAndAtTheEnd)
{
    TPayload* sent = New<TPayload>(9);
    // First the loop, then the end of the program dispatches what waits.
    for (bool atTheEnd : {false, true}) {
        Rec.Values.clear();
        for (int32_t i = 1; i <= 3; ++i)
            App->Post(Id, New<TPayload>(i));
        std::thread worker([&] { App->Send(Id, sent); });
        ASSERT_TRUE(WaitForQueued(4));
        if (atTheEnd)
            App->Finalize();
        else
            EXPECT_TRUE(PumpUntil([&] { return Rec.Values.size() == 4; }));
        worker.join();
        EXPECT_EQ(Rec.Values, (Values{9, 1, 2, 3})) << atTheEnd;
    }
    Free(sent);
}

TEST_F(AppEvents, OnceFinalizedPostFreesItsDataAndSendReturnsAtOnce)
{
    App->Finalize();
    std::atomic<int> freed{0};
    App->Post(Id, New<TPayload>(1, &freed));
    EXPECT_EQ(freed, 1);
    TPayload* kept = New<TPayload>(2, &freed);
    App->Send(Id, kept);
    std::thread([&] { App->Send(Id, kept); }).join();
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(Rec.Calls, 0);
    Free(kept);
}

TEST_F(AppEvents, AHandlersExceptionIsShownAndItsEventStillCompletes)
{
    TThreadReportCapture reports;
    Rec.Action = [](TCommonObject* data) {
        if (data && static_cast<TPayload*>(data)->Value == 1)
            throw EOSError("The show file is damaged");
    };
    std::atomic<int> freed{0};
    std::atomic<bool> sent{false};
    std::thread worker([&] {
        App->Post(Id, New<TPayload>(1, &freed));
        App->Post(Id, New<TPayload>(2, &freed));
        TPayload* data = New<TPayload>(1);
        App->Send(Id, data);
        Free(data);
        sent = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return sent && Rec.Calls == 3; }));
    worker.join();
    EXPECT_EQ(freed, 2);
    const auto boxes = reports.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (const std::string& box : boxes) {
        EXPECT_TRUE(StartsWith(box, "Application Error|Exception EOSError  in module ")) << box;
        EXPECT_NE(box.find(".\r\nThe show file is damaged."), std::string::npos) << box;
    }
}

// A post whose window message the system refuses is not left for the end
// of the program: the next message of any event takes it along, in order.
TEST_F(AppEvents, APostWhoseMessageIsLostGoesWithTheNextMessage)
{
    TWndAPIOverride gate;
    std::atomic<int> refuse{1};
    gate.OnPostMessage = [&](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_KIV_POSTEVENT && refuse > 0) {
            --refuse;
            return false;
        }
        return gate.TWndAPI::PostMessage(window, message, wParam, lParam);
    };
    App->Post(Id, New<TPayload>(1));
    PumpFor(30);
    EXPECT_EQ(Rec.Calls, 0);  // nothing announced it
    App->Post(Id, New<TPayload>(2));
    EXPECT_TRUE(PumpUntil([&] { return Rec.Calls == 2; }));
    EXPECT_EQ(Rec.Values, (Values{1, 2}));

    // A send's message takes it along too, behind the sent event.
    refuse = 1;
    App->Post(Id, New<TPayload>(3));
    std::thread worker([&] { App->Send(Id, nullptr); });
    EXPECT_TRUE(PumpUntil([&] { return Rec.Calls == 4; }));
    worker.join();
    EXPECT_EQ(Rec.Values, (Values{1, 2, -1, 3}));
}

// While the end of the program waits for a busy object the window is gone:
// a send cannot be delivered. The sender learns it, and its event is taken
// back so that no handler ever sees the data the sender frees.
TEST_F(AppEvents, ASendThatCannotBeDeliveredIsWithdrawnAndFailsInTheSender)
{
    TPayload busy(0);
    App->AddBusyObject(&busy);
    std::atomic<int> freed{0};
    int freedWhenSendReturned = -1;
    std::string error;
    std::thread worker([&] {
        WaitUntil([&] { return App->GetHandle() == nullptr; });
        TPayload* data = New<TPayload>(3, &freed);
        error = RaisedMessage<EAbort>([&] { App->Send(Id, data); });
        freedWhenSendReturned = freed;
        Free(data);
        App->RemoveBusyObject(&busy);
    });
    App->Finalize();
    worker.join();
    EXPECT_TRUE(StartsWith(error, FailureHere)) << error;
    EXPECT_EQ(freedWhenSendReturned, 0);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(Rec.Calls, 0);
    EXPECT_EQ(App->EventList()->Count(), 0);
}

// A send whose notification fails after the main thread already took its
// event (the message of a later post dispatches it) waits for the handler
// before it reports the failure and the sender frees its data.
TEST_F(AppEvents, AnUndeliveredSendWhoseDispatchHasBegunIsWaitedFor)
{
    TWndAPIOverride gate;
    TEvent* handlerStarted = New<TEvent>();
    std::atomic<bool> notifying{false};
    gate.OnSendNotifyMessage = [&](HWND, UINT, WPARAM, LPARAM) {
        notifying = true;
        handlerStarted->WaitFor(5000);
        return false;
    };
    std::atomic<int> freed{0};
    int freedAtHandlerEnd = -1;
    Rec.Action = [&](TCommonObject* data) {
        if (!data)
            return;
        handlerStarted->SetEvent();
        Sleep(200);
        freedAtHandlerEnd = freed;
    };
    std::string error;
    std::thread worker([&] {
        TPayload* data = New<TPayload>(4, &freed);
        error = RaisedMessage<EAbort>([&] { App->Send(Id, data); });
        Free(data);
    });
    ASSERT_TRUE(WaitUntil([&] { return notifying.load(); }));
    App->Post(Id, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return Rec.Calls == 2; }));
    worker.join();
    Free(handlerStarted);
    EXPECT_EQ(Rec.Values, (Values{4, -1}));
    EXPECT_EQ(freedAtHandlerEnd, 0);
    EXPECT_EQ(freed, 1);
    EXPECT_TRUE(StartsWith(error, FailureHere)) << error;
}

}  // namespace
