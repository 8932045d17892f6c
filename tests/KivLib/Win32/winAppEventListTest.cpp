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

// Places that run past 2^31 and 2^32: a send queued ahead of posts whose
// places lie more than 2^31 beyond its own is still taken along by the first
// post's message (its own message arrives late, when it has run), and the
// short form that messages carry widens right across both bounds.
TEST_F(AppEvents, EventsKeepTheirOrderWhenTheirPlacesPassThirtyTwoBits)
{
    constexpr int64_t Bit31 = int64_t(1) << 31;
    constexpr int64_t Bit32 = int64_t(1) << 32;
    struct TStart {
        int64_t Front, Back;
    };
    const TStart starts[] = {
        {0, Bit31 - 1},           // posts pass 2^31
        {-Bit31 + 1, 1},          // the send's place is -2^31
        {0, Bit32 - 2},           // posts pass 2^32
        {-Bit32 + 1, Bit31 - 2},  // both ends more than 2^32 apart
    };
    for (const TStart& start : starts) {
        SCOPED_TRACE(std::to_string(start.Front) + " " + std::to_string(start.Back));
        Rec.Values.clear();
        App->EventList()->StartPlacesAt(start.Front, start.Back);
        TWndAPIOverride gate;
        std::atomic<bool> held{false};
        MSG late = {};
        gate.OnSendNotifyMessage = [&](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
            late = {window, message, wParam, lParam};
            held = true;
            return true;
        };
        std::thread worker([&] { App->Send(Id, nullptr); });
        ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
        for (int32_t i = 1; i <= 3; ++i)
            App->Post(Id, New<TPayload>(i));
        const bool allRan = PumpUntil([&] { return Rec.Values.size() == 4; });
        EXPECT_TRUE(allRan) << "an event was left waiting";
        if (!allRan)
            App->EventList()->DispatchPending();  // lets the sender go
        worker.join();
        gate.TWndAPI::SendNotifyMessage(late.hwnd, late.message, late.wParam, late.lParam);
        PumpFor(20);
        EXPECT_EQ(Rec.Values, (Values{-1, 1, 2, 3}));
        EXPECT_EQ(App->EventList()->Count(), 0);
    }
}

// ---- under load ----------------------------------------------------------------------------------

constexpr int StressWorkers = 4;
constexpr int PostsEach = 50000;
constexpr int SendsEach = 5000;
// The bare reference: half as many, one half before and one after the
// application's turn, so that a change of the machine's load weighs on both
// alike.
constexpr int BarePostsEach = PostsEach / 4;
constexpr int BareSendsEach = SendsEach / 4;
constexpr UINT BarePost = WM_APP + 1;
constexpr UINT BareSend = WM_APP + 2;
constexpr UINT BareDone = WM_APP + 3;
const wchar_t* const BareClass = L"YalStressBare";

// A posted or sent payload: who made it, its number in its sender's
// sequence, and the slot that counts its going.
class TStressPayload : public TCommonObject {
public:
    TStressPayload(int sender, int seq, std::atomic<uint8_t>* freed) : Sender(sender), Seq(seq), FFreed(freed) {}
    void Dispose() override
    {
        ++*FFreed;
        TCommonObject::Dispose();
    }
    const int Sender;
    const int Seq;
    bool Seen = false;  // by a handler

private:
    std::atomic<uint8_t>* FFreed;
};

// Per-sender order as the main thread sees it.
struct TOrderCheck {
    int Next[StressWorkers] = {};
    int Received = 0;
    int OutOfOrder = 0;
    int OffMainThread = 0;

    void See(int sender, int seq)
    {
        if (GetCurrentThreadId() != MainThreadID)
            ++OffMainThread;
        if (sender < 0 || sender >= StressWorkers || Next[sender] != seq)
            ++OutOfOrder;
        else
            ++Next[sender];
        ++Received;
    }
};

TOrderCheck BareSends;

LRESULT CALLBACK BareWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == BareSend) {
        BareSends.See(int(wParam), int(lParam));
        return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

double SecondsSince(LARGE_INTEGER from)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart - from.QuadPart) / double(frequency.QuadPart);
}

LARGE_INTEGER Now()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t;
}

// The turns the workers and the main thread go through together.
enum TStressTurn { stBarePosts1, stBareSends1, stPosts, stSends, stBarePosts2, stBareSends2, stTurns };

class AppEventStress : public ApplicationTest {
public:
    void OnPosted(TCommonObject*, int32_t, TCommonObject* data)
    {
        auto* payload = static_cast<TStressPayload*>(data);
        Posts.See(payload->Sender, payload->Seq);
        if (Posts.Received == StressWorkers * PostsEach) {
            PostSeconds = SecondsSince(TurnStarted);
            StartTurn(stSends);
        }
    }
    void OnSent(TCommonObject*, int32_t, TCommonObject* data)
    {
        auto* payload = static_cast<TStressPayload*>(data);
        Sends.See(payload->Sender, payload->Seq);
        payload->Seen = true;
    }

protected:
    void StartTurn(TStressTurn turn)
    {
        TurnStarted = Now();
        SetEvent(Turns[turn]);
    }
    void AwaitTurn(TStressTurn turn) { WaitForSingleObject(Turns[turn], INFINITE); }

    // Bare posts from every worker, each in its order; the seconds they took.
    double BarePostsTurn(TStressTurn turn)
    {
        TOrderCheck order;
        StartTurn(turn);
        MSG msg;
        while (order.Received < StressWorkers * BarePostsEach && GetMessageW(&msg, nullptr, 0, 0)) {
            if (msg.message == BarePost)
                order.See(int(msg.wParam), int(msg.lParam));
        }
        const double seconds = SecondsSince(TurnStarted);
        EXPECT_EQ(order.Received, StressWorkers * BarePostsEach);
        EXPECT_EQ(order.OutOfOrder, 0);
        return seconds;
    }
    // Bare sends to the plain window until every worker said it is done.
    double BareSendsTurn(TStressTurn turn)
    {
        BareSends = {};
        StartTurn(turn);
        MSG msg;
        int done = 0;
        while (done < StressWorkers && GetMessageW(&msg, nullptr, 0, 0)) {
            if (msg.message == BareDone)
                ++done;
        }
        const double seconds = SecondsSince(TurnStarted);
        EXPECT_EQ(BareSends.Received, StressWorkers * BareSendsEach);
        EXPECT_EQ(BareSends.OutOfOrder, 0);
        return seconds;
    }

    TOrderCheck Posts;
    TOrderCheck Sends;
    HANDLE Turns[stTurns] = {};
    LARGE_INTEGER TurnStarted = {};
    double PostSeconds = 0;
};

// Four workers post 50,000 events each and send 5,000 each to the loop of
// the main thread. The same threads also post bare thread messages and send
// to a plain window, the reference of the figures.
TEST_F(AppEventStress, FourWorkersPostAndSendToTheLoopInOrderAndEveryPayloadGoesOnce)
{
    const int32_t postId = App->AllocEventId();
    const int32_t sendId = App->AllocEventId();
    App->Subscribe(postId, EventHandlerOf<&AppEventStress::OnPosted>(this));
    App->Subscribe(sendId, EventHandlerOf<&AppEventStress::OnSent>(this));
    for (HANDLE& turn : Turns)
        turn = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WNDCLASSW bareClass = {};
    bareClass.lpfnWndProc = BareWndProc;
    bareClass.hInstance = GetModuleHandleW(nullptr);
    bareClass.lpszClassName = BareClass;
    ASSERT_TRUE(RegisterClassW(&bareClass));
    HWND bareWindow = CreateWindowExW(0, BareClass, L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(bareWindow, nullptr);

    std::vector<std::atomic<uint8_t>> postFreed(StressWorkers * PostsEach);
    std::atomic<int> sentFreedEarly{0};
    std::atomic<int> sentUnseen{0};
    std::atomic<int> bareRetries{0};
    std::atomic<int> sendersLeft{StressWorkers};
    double sendSeconds = 0;
    std::vector<std::thread> workers;
    for (int w = 0; w < StressWorkers; ++w) {
        workers.emplace_back([&, w] {
            auto barePosts = [&](TStressTurn turn) {
                AwaitTurn(turn);
                for (int i = 0; i < BarePostsEach; ++i) {
                    while (!PostThreadMessageW(MainThreadID, BarePost, WPARAM(w), LPARAM(i))) {
                        ++bareRetries;  // a full queue: let the main thread catch up
                        Sleep(1);
                    }
                }
            };
            auto bareSends = [&](TStressTurn turn) {
                AwaitTurn(turn);
                for (int i = 0; i < BareSendsEach; ++i)
                    SendMessageW(bareWindow, BareSend, WPARAM(w), LPARAM(i));
                PostThreadMessageW(MainThreadID, BareDone, 0, 0);
            };
            barePosts(stBarePosts1);
            bareSends(stBareSends1);

            AwaitTurn(stPosts);
            for (int i = 0; i < PostsEach; ++i)
                App->Post(postId, New<TStressPayload>(w, i, &postFreed[size_t(w * PostsEach + i)]));
            AwaitTurn(stSends);
            for (int i = 0; i < SendsEach; ++i) {
                std::atomic<uint8_t> freed{0};
                auto* payload = New<TStressPayload>(w, i, &freed);
                App->Send(sendId, payload);
                if (freed != 0)
                    ++sentFreedEarly;
                if (!payload->Seen)
                    ++sentUnseen;
                Free(payload);
            }
            if (--sendersLeft == 0) {
                sendSeconds = SecondsSince(TurnStarted);
                App->Terminate();
            }

            barePosts(stBarePosts2);
            bareSends(stBareSends2);
        });
    }

    double barePostSeconds = BarePostsTurn(stBarePosts1);
    double bareSendSeconds = BareSendsTurn(stBareSends1);
    // The application's loop: posts, then (from the last post's handler)
    // sends; the last sender ends the loop.
    StartTurn(stPosts);
    App->Run();
    barePostSeconds += BarePostsTurn(stBarePosts2);
    bareSendSeconds += BareSendsTurn(stBareSends2);
    for (std::thread& worker : workers)
        worker.join();
    DestroyWindow(bareWindow);
    UnregisterClassW(BareClass, GetModuleHandleW(nullptr));
    for (HANDLE turn : Turns)
        CloseHandle(turn);

    EXPECT_EQ(Posts.Received, StressWorkers * PostsEach);
    EXPECT_EQ(Posts.OutOfOrder, 0);
    EXPECT_EQ(Posts.OffMainThread, 0);
    EXPECT_EQ(Sends.Received, StressWorkers * SendsEach);
    EXPECT_EQ(Sends.OutOfOrder, 0);
    EXPECT_EQ(Sends.OffMainThread, 0);
    EXPECT_EQ(sentFreedEarly, 0);
    EXPECT_EQ(sentUnseen, 0);
    int freedOnce = 0;
    for (const auto& slot : postFreed)
        freedOnce += slot == 1;
    EXPECT_EQ(freedOnce, StressWorkers * PostsEach);

    const double postUs = PostSeconds / (StressWorkers * PostsEach) * 1e6;
    const double barePostUs = barePostSeconds / (2 * StressWorkers * BarePostsEach) * 1e6;
    const double sendUs = sendSeconds / (StressWorkers * SendsEach) * 1e6;
    const double bareSendUs = bareSendSeconds / (2 * StressWorkers * BareSendsEach) * 1e6;
    std::printf("posted events: %.2f us each, bare PostThreadMessage %.2f us: throughput ratio %.3f\n", postUs,
                barePostUs, barePostUs / postUs);
    std::printf("sent events: %.2f us a round trip, bare SendMessage %.2f us: ratio %.3f\n", sendUs, bareSendUs,
                sendUs / bareSendUs);
    std::printf("bare posts retried on a full queue: %d\n", bareRetries.load());
    RecordProperty("PostThroughputRatio", std::to_string(barePostUs / postUs));
    RecordProperty("SendRoundTripRatio", std::to_string(sendUs / bareSendUs));
}

}  // namespace
