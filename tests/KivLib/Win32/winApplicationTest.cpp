/*
 * Drives the application object through its life: making, window creation, message loop, hooks,
 * timers and the end. The fixtures supply App, and a test that ends it early goes on to check what
 * remains afterwards. Small spies bound as handlers record what they saw, while the test pumps
 * messages, calls Run or calls Finalize to let them fire. Where hooks matter, GlobalHookCount is
 * taken first and compared at the end, so a hook left behind shows up as a difference. Finalize
 * has to come before the object is freed, and it holds the end back while busy objects are
 * registered.
 */
#include "KivLib/Win32/winApplication.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "KivLib/Win32/winAppEventList.h"
#include "support/AppTestSupport.h"
#include "support/ChildTestSupport.h"
#include "support/ThreadTestSupport.h"
#include "support/ThunkTestSupport.h"

namespace {

// Holds only the start of the message, since the text goes on with a source line number that moves
// with edits; compare it through StartsWith.
const std::string Failure = AssertionFailureIn("winApplication.cpp");

bool StartsWith(const std::string& text, const std::string& start)
{
    // With position 0, rfind can match only at the very start, so it never scans the rest of the
    // text.
    return text.rfind(start, 0) == 0;
}

std::u16string WindowText(HWND window)
{
    std::u16string text;
    WndAPI->GetWindowText(window, text);
    return text;
}

// Counts the events of one id and notes what the application looked like.
struct TEventSpy {
    // Kept as the first member so that TEventSpy spy{App} fills it. OnEvent reads the window
    // handle through it, so it must be set before an event arrives.
    TKivApplication* App = nullptr;
    int Calls = 0;
    TCommonObject* Sender = nullptr;
    bool WindowAlive = false;
    bool Raise = false;

    void OnEvent(TCommonObject* sender, int32_t, TCommonObject*)
    {
        // Counted before the possible throw, so a call that raises is counted as well.
        ++Calls;
        Sender = sender;
        // Once the window is gone the handle is null, and IsWindow answers false for it.
        WindowAlive = IsWindow(App->GetHandle());
        if (Raise)
            throw EOSError("The handler failed");
    }
    // The handler is bound to this spy's address, so the spy must stay in place while events can
    // still reach it.
    TEventHandler Handler() { return EventHandlerOf<&TEventSpy::OnEvent>(this); }
};

using KivApplication = ApplicationTest;

// Passes false to the fixture so that the window is not made yet; the test prepares the window
// class first and calls Initialize itself.
class KivApplicationWithoutWindow : public ApplicationTest {
protected:
    KivApplicationWithoutWindow() : ApplicationTest(false) {}
};

TEST_F(KivApplication, ItsWindowIsAHiddenToolWindowOfItsOwnClass)
{
    EXPECT_EQ(Application, App);
    EXPECT_EQ(WinApplication, App);
    HWND window = App->GetHandle();
    ASSERT_TRUE(IsWindow(window));

    WNDCLASSW info = {};
    ASSERT_TRUE(GetClassInfoW(GetModuleHandleW(nullptr), L"TKivApplication", &info));
    EXPECT_EQ(info.style, UINT(CS_OWNDC | CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(info.lpfnWndProc, &ApplicationWndProc);
    EXPECT_EQ(info.hCursor, LoadCursorW(nullptr, IDC_ARROW));
    EXPECT_EQ(info.hIcon, nullptr);
    EXPECT_EQ(info.hbrBackground, nullptr);
    EXPECT_EQ(info.lpszMenuName, nullptr);
    EXPECT_EQ(info.cbClsExtra, 0);
    EXPECT_EQ(info.cbWndExtra, 0);

    // GetWindowLongW returns a signed LONG; both sides are cast so that the comparison is between
    // unsigned values.
    EXPECT_EQ(DWORD(GetWindowLongW(window, GWL_STYLE)), DWORD(WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
    EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(GetWindow(window, GW_OWNER), nullptr);
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), MainThreadID);
    EXPECT_EQ(WindowText(window), u"");

    App->SetTitle(u"Summer show");
    EXPECT_EQ(App->GetTitle(), u"Summer show");
    EXPECT_EQ(WindowText(window), u"Summer show");

    App->Finalize();
    EXPECT_TRUE(App->Finalized());
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(App->GetHandle(), nullptr);
    // The end removes the window class too, so a later application in this process can register
    // the same name again.
    EXPECT_FALSE(GetClassInfoW(GetModuleHandleW(nullptr), L"TKivApplication", &info));
}

TEST_F(KivApplication, ThereIsOnlyOneAndItMustBeFinalisedBeforeItGoes)
{
    // The refused second creation must leave both globals on the first application, which the next
    // two checks confirm.
    const std::string second = RaisedMessage<EAbort>([] { CreateKivApplication(); });
    EXPECT_TRUE(StartsWith(second, Failure)) << second;
    EXPECT_EQ(Application, App);
    EXPECT_EQ(WinApplication, App);

    // The check fires before anything is torn down, so Free raises and App stays usable for the
    // fixture's own clean-up.
    const std::string early = RaisedMessage<EAbort>([&] { Free(App); });
    EXPECT_TRUE(StartsWith(
        early, "Asseertion with message: 'Application MUST be finalesed before destroy!' (winApplication.cpp, line: "))
        << early;
    // Still whole: it finalises and goes as usual.
    EXPECT_EQ(Application, App);
    EXPECT_TRUE(IsWindow(App->GetHandle()));
}

// The thread gate of the test below: refuses the Nth lock or event the
// calling thread makes and counts the ones it made that are still alive.
struct TRefusingGate {
    // The gate as it was before the override, to which the replacements below forward. All state
    // here is static because gate entries are plain function pointers that carry no object.
    static inline TThreadGate Real;
    // Only this thread's calls are counted and refused, so allocations of other threads cannot
    // shift the numbering.
    static inline DWORD Thread = 0;
    // Counts attempts, the refused one included, and is set back to 0 for each round.
    static inline int Made = 0;
    static inline int RefuseAt = 0;
    // Handles made and not yet released; whatever remains after a failed creation was leaked by
    // it.
    static inline std::vector<TOSHandle> Live;

    // The template argument picks the gate entry to forward to, so one body serves locks, mutexes
    // and events and they share a single numbering.
    template <TOSHandle (*TThreadGate::*Create)()>
    static TOSHandle Make()
    {
        if (GetCurrentThreadId() != Thread)
            return (Real.*Create)();
        // With RefuseAt = 3 the first two calls succeed and are recorded, the third returns null,
        // and later ones succeed again.
        if (++Made == RefuseAt)
            return nullptr;
        TOSHandle handle = (Real.*Create)();
        Live.push_back(handle);
        return handle;
    }
    // Erases by value, so a handle that was never recorded, such as one made by another thread, is
    // simply not found.
    static void Forget(TOSHandle handle) { std::erase(Live, handle); }
    static void DeleteSection(TOSHandle section)
    {
        Forget(section);
        Real.DeleteCriticalSection(section);
    }
    static void Close(TOSHandle handle)
    {
        Forget(handle);
        Real.CloseHandle(handle);
    }
};

// Each lock and event the application's constructor makes is refused in
// turn: every refusal raises the system's error and leaves no application
// (the globals name none, so the next one can be made), no hook and none of
// the objects made before it behind.
TEST(ApplicationMaking, ARefusedAllocationLeavesNoApplicationBehind)
{
    ASSERT_EQ(Application, nullptr);
    const size_t hooks = GlobalHookCount();
    TThreadGateOverride gate;
    // Must be copied before Apply: taken afterwards, Real would hold the replacements and Make
    // would call itself without end.
    TRefusingGate::Real = ThreadGate();
    TRefusingGate::Thread = GetCurrentThreadId();
    gate.Gate().CreateCriticalSection = TRefusingGate::Make<&TThreadGate::CreateCriticalSection>;
    gate.Gate().CreateMutex = TRefusingGate::Make<&TThreadGate::CreateMutex>;
    gate.Gate().CreateEvent = TRefusingGate::Make<&TThreadGate::CreateEvent>;
    gate.Gate().DeleteCriticalSection = TRefusingGate::DeleteSection;
    gate.Gate().CloseHandle = TRefusingGate::Close;
    gate.Apply();
    int refused = 1;
    // Has no upper bound: each round refuses one allocation further on, and the loop ends in the
    // first round whose refusal number is never reached, because then the creation succeeds.
    for (;; ++refused) {
        TRefusingGate::Made = 0;
        TRefusingGate::RefuseAt = refused;
        TKivApplication* app = nullptr;
        bool raised = false;
        try {
            app = CreateKivApplication();
        } catch (const EOSError&) {
            raised = true;
        }
        if (!raised) {
            // An application that was never initialised still has to be finalised before Free
            // accepts it.
            app->Finalize();
            Free(app);
            EXPECT_TRUE(TRefusingGate::Live.empty());
            break;
        }
        EXPECT_EQ(Application, nullptr) << "refused: " << refused;
        EXPECT_EQ(WinApplication, nullptr) << "refused: " << refused;
        EXPECT_EQ(GlobalHookCount(), hooks) << "refused: " << refused;
        EXPECT_TRUE(TRefusingGate::Live.empty()) << "refused: " << refused << ", left: " << TRefusingGate::Live.size();
        // Drops leftovers so that a leak in one round is reported once and does not fail the
        // following rounds.
        TRefusingGate::Live.clear();
    }
    // Its event list's lock, the busy lock, the wake-up event and the
    // queue's lock.
    EXPECT_EQ(refused, 5);
    EXPECT_EQ(Application, nullptr);
}

TEST_F(KivApplicationWithoutWindow, AClassThatCannotBeRegisteredRaisesTheSystemsError)
{
    WNDCLASSW other = {};
    other.lpfnWndProc = DefWindowProcW;
    other.hInstance = GetModuleHandleW(nullptr);
    other.lpszClassName = L"TKivApplication";
    // Takes the class name first, so the application's own registration under that name must fail.
    ASSERT_TRUE(RegisterClassW(&other));
    try {
        App->Initialize();
        ADD_FAILURE() << "no error";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode, DWORD(ERROR_CLASS_ALREADY_EXISTS));
        EXPECT_TRUE(StartsWith(e.Message(), "System Error.  Code: 1410.\r\n")) << e.Message();
    }
    EXPECT_EQ(App->GetHandle(), nullptr);
    App->Finalize();
    // The class that was there before is not the application's to remove.
    EXPECT_TRUE(UnregisterClassW(L"TKivApplication", GetModuleHandleW(nullptr)));
}

TEST_F(KivApplication, RunEndsWhenAnotherThreadTerminatesItThenSignalsTheEndAndFinalises)
{
    TThreadReportCapture reports;
    TEventSpy ending{App};
    // Subscribed before the worker starts, so neither event can arrive without a handler.
    App->Subscribe(AppEvent_Ending, ending.Handler());
    TEventSpy posted{App};
    // The exception is thrown inside the loop ahead of the termination, which shows that a failing
    // handler does not stop the loop from reaching its regular end.
    posted.Raise = true;
    const int32_t id = App->AllocEventId();
    App->Subscribe(id, posted.Handler());
    std::thread worker([&] {
        App->Post(id, nullptr);
        App->Terminate();
    });
    App->Run();
    worker.join();
    EXPECT_TRUE(App->Terminated());
    EXPECT_TRUE(App->Finalized());
    EXPECT_EQ(App->GetHandle(), nullptr);
    // The handler's exception was shown and the loop went on.
    EXPECT_EQ(posted.Calls, 1);
    ASSERT_EQ(reports.Boxes().size(), 1u);
    EXPECT_NE(reports.Boxes()[0].find("The handler failed."), std::string::npos);
    // The end event came once, from the application, while its window still
    // existed.
    EXPECT_EQ(ending.Calls, 1);
    EXPECT_EQ(ending.Sender, App);
    // This fixes the order at the end: the ending event is dispatched first and the window
    // destroyed afterwards, so handlers may still use the window.
    EXPECT_TRUE(ending.WindowAlive);
}

TEST_F(KivApplication, TerminateOnTheMainThreadBeforeRunEndsTheLoopAtOnce)
{
    TEventSpy ending{App};
    App->Subscribe(AppEvent_Ending, ending.Handler());
    // The request comes before any loop exists. Run must still find it and return, and not sit
    // waiting for a further message.
    App->Terminate();
    TStopwatch watch;
    App->Run();
    EXPECT_LT(watch.Ms(), 1000);
    EXPECT_EQ(ending.Calls, 1);
    EXPECT_TRUE(App->Finalized());
}

TEST_F(KivApplication, ProcessMessagesStopsAtTheQuitMessage)
{
    App->Terminate();
    App->ProcessMessages();
    // A quit message taken out here is gone from the queue, so this mark is what an outer loop can
    // still go by.
    EXPECT_TRUE(App->Terminated());
}

// A hook of the application's messages and a post-hook, as forms and
// timers use them.
struct THookSpy {
    bool Handle = false;
    bool Raise = false;
    std::vector<std::pair<UINT, LRESULT>> After;

    void Hook(HWND, TWndMessage& message, bool& handled)
    {
        // Tested ahead of Handle, so a raising hook never marks the message as handled.
        if (Raise)
            throw EOSError("The hook failed");
        if (Handle) {
            message.Result = 42;
            handled = true;
        }
    }
    // Records the result as it stands after handling, which lets a test tell the hook's 42 from
    // the default answer 0.
    void PostHook(HWND, const TWndMessage& message) { After.emplace_back(message.Msg, message.Result); }
};

TEST_F(KivApplication, HooksSeeTheWindowsMessagesAndTheirExceptionsAreShown)
{
    constexpr UINT Message = WM_USER + 7;
    const size_t hooks = GlobalHookCount();
    THookSpy spy;
    // Kept in variables because the removal below has to pass the same handlers that were added.
    const TMsgHookHandler hook = MsgHookMethod<THookSpy, &THookSpy::Hook>(&spy);
    const TPostHookHandler postHook = PostHookMethod<THookSpy, &THookSpy::PostHook>(&spy);
    App->AddMessageHook({Message}, hook);
    HookManager->AddPostHook(App, postHook);
    HWND window = App->GetHandle();

    spy.Handle = true;
    // A send within one thread calls the window procedure directly, so the hook and post-hook have
    // both run when it returns.
    EXPECT_EQ(SendMessageW(window, Message, 0, 0), 42);
    spy.Handle = false;
    EXPECT_EQ(SendMessageW(window, Message, 0, 0), 0);  // DefWindowProc's answer
    ASSERT_GE(spy.After.size(), 2u);
    // Looks from the back of the list, since the post-hook is not limited to this message and
    // others may have been recorded before.
    EXPECT_EQ(spy.After[spy.After.size() - 2], (std::pair<UINT, LRESULT>(Message, 42)));
    EXPECT_EQ(spy.After.back(), (std::pair<UINT, LRESULT>(Message, 0)));

    // A hook's exception stays in the window procedure: it is shown, a mouse
    // capture is cancelled and the message still gets its answer.
    TThreadReportCapture reports;
    spy.Raise = true;
    // Gives the error path a capture to cancel; without it the GetCapture check below would pass
    // trivially.
    SetCapture(window);
    EXPECT_EQ(SendMessageW(window, Message, 0, 0), 0);
    EXPECT_EQ(GetCapture(), nullptr);
    ASSERT_EQ(reports.Boxes().size(), 1u);
    EXPECT_NE(reports.Boxes()[0].find("The hook failed."), std::string::npos);

    App->RemoveMessageHook({Message}, hook);
    HookManager->RemovePostHook(App, postHook);
    EXPECT_EQ(GlobalHookCount(), hooks);
}

TEST_F(KivApplication, BusyObjectsComeAndGoUnderTheirCheck)
{
    TPayload first(1);
    TPayload second(2);
    EXPECT_FALSE(App->HasBusyObjects());
    EXPECT_TRUE(StartsWith(RaisedMessage<EAbort>([&] { App->RemoveBusyObject(&first); }), Failure));
    App->AddBusyObject(&first);
    App->AddBusyObject(&second);
    EXPECT_TRUE(App->HasBusyObjects());
    App->RemoveBusyObject(&first);
    // The second object is still registered, so this failure shows that removal goes by identity
    // and not by a mere count.
    EXPECT_TRUE(StartsWith(RaisedMessage<EAbort>([&] { App->RemoveBusyObject(&first); }), Failure));
    EXPECT_TRUE(App->HasBusyObjects());
    App->RemoveBusyObject(&second);
    EXPECT_FALSE(App->HasBusyObjects());
}

TEST_F(KivApplication, FinalizeWithoutBusyObjectsDispatchesWhatWaitsAndReturns)
{
    TEventSpy spy{App};
    const int32_t id = App->AllocEventId();
    App->Subscribe(id, spy.Handler());
    App->Post(id, nullptr);
    TStopwatch watch;
    App->Finalize();
    // With nothing busy the end must not wait out even one step.
    EXPECT_LT(watch.Ms(), FinalizeStepMs);
    EXPECT_EQ(spy.Calls, 1);
    // WindowAlive starts as false, so this says something only together with the call counted
    // above: the waiting event ran when the window was already gone.
    EXPECT_FALSE(spy.WindowAlive);
}

// Events posted while the end waits are dispatched at once (the wake-up
// event ends the step), and the end comes right after the last busy object
// went and an event was posted.
TEST_F(KivApplication, FinalizeWaitsForBusyObjectsAndWakesForEachEvent)
{
    std::vector<int64_t> latencies;
    // Written by the worker and read by the handler on the main thread, hence atomic. The
    // latencies need no lock, as the handler runs inside Finalize and the test reads them after it
    // returns.
    std::atomic<int64_t> postedAt{0};
    TStopwatch clock;
    struct TLatency {
        std::vector<int64_t>* Latencies;
        std::atomic<int64_t>* PostedAt;
        TStopwatch* Clock;
        void OnEvent(TCommonObject*, int32_t, TCommonObject*) { Latencies->push_back(Clock->Ms() - *PostedAt); }
    } spy{&latencies, &postedAt, &clock};
    const int32_t id = App->AllocEventId();
    App->Subscribe(id, EventHandlerOf<&TLatency::OnEvent>(&spy));

    TPayload busy(0);
    App->AddBusyObject(&busy);
    std::atomic<int64_t> removedAt{0};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            Sleep(60);
            // Stamped before the post; the other way round, the handler could run first and
            // measure from the previous stamp.
            postedAt = clock.Ms();
            App->Post(id, nullptr);
        }
        Sleep(70);  // the busy object goes about 250 ms in
        removedAt = clock.Ms();
        App->RemoveBusyObject(&busy);
        // The fourth post follows the removal and wakes the waiting end, which then finds no busy
        // object left.
        postedAt = clock.Ms();
        App->Post(id, nullptr);
    });
    App->Finalize();
    const int64_t endedAt = clock.Ms();
    worker.join();
    ASSERT_EQ(latencies.size(), 4u);
    for (int64_t latency : latencies)
        EXPECT_LT(latency, int64_t(FinalizeStepMs)) << latency;
    EXPECT_GE(endedAt, removedAt);
    // An end that slept through a whole step after the removal would reach this bound; staying
    // below it shows that the post woke it.
    EXPECT_LT(endedAt - removedAt, int64_t(FinalizeStepMs));
}

// ---- window timers and the shared logical timers ---------------------------------------------

struct TTickCount {
    int Count = 0;
    void OnTimer(TCustomTimer*) { ++Count; }
    void OnEvent(TTimerEvent*) { ++Count; }
    TTimerHandler Handler() { return SenderHandlerOf<TCustomTimer, &TTickCount::OnTimer>(this); }
    TTimerEventHandler EventHandler() { return SenderHandlerOf<TTimerEvent, &TTickCount::OnEvent>(this); }
};

TTimer* NewWinTimer()
{
    // The factory returns a more general type; the cast gives access to Running, which the tests
    // rely on.
    return static_cast<TTimer*>(CreateWinTimer());
}

TEST_F(KivApplication, AWindowTimerRunsOnlyWithAnIntervalAHandlerAndTheWindow)
{
    const size_t hooks = GlobalHookCount();
    TTickCount ticks;
    TTimer* timer = NewWinTimer();
    timer->SetEnabled(true);
    EXPECT_FALSE(timer->Running());  // no handler
    timer->SetOnTimer(ticks.Handler());
    // No interval was set so far, so a new timer must come with a nonzero one of its own.
    EXPECT_TRUE(timer->Running());
    // A running timer holds one hook and a stopped one none, so the hook count follows Running
    // through the steps below.
    EXPECT_EQ(GlobalHookCount(), hooks + 1);
    timer->SetInterval(0);
    EXPECT_FALSE(timer->Running());
    EXPECT_EQ(GlobalHookCount(), hooks);
    // Enabled was never switched off, so a nonzero interval alone starts the timer again.
    timer->SetInterval(10);
    EXPECT_TRUE(timer->Running());
    EXPECT_TRUE(PumpUntil([&] { return ticks.Count >= 3; }));

    timer->SetEnabled(false);
    EXPECT_FALSE(timer->Running());
    EXPECT_EQ(GlobalHookCount(), hooks);
    const int count = ticks.Count;
    // Pumps for six intervals of 10 ms, so a tick that was still to come would be delivered and
    // counted.
    PumpFor(60);
    EXPECT_EQ(ticks.Count, count);

    timer->SetEnabled(true);
    EXPECT_TRUE(timer->Running());
    Free(timer);  // a running timer stops on the way out
    EXPECT_EQ(GlobalHookCount(), hooks);

    // Without the application window nothing runs.
    App->Finalize();
    timer = NewWinTimer();
    timer->SetOnTimer(ticks.Handler());
    timer->SetInterval(10);
    timer->SetEnabled(true);
    EXPECT_FALSE(timer->Running());
    Free(timer);
    EXPECT_EQ(GlobalHookCount(), hooks);
}

TEST_F(KivApplication, EachWindowTimerGetsOnlyItsOwnTicks)
{
    TTickCount fastTicks;
    TTickCount slowTicks;
    TTimer* fast = NewWinTimer();
    TTimer* slow = NewWinTimer();
    fast->SetInterval(10);
    // Far longer than the three fast ticks need, so a count on the slow timer could only come from
    // a tick delivered to the wrong one.
    slow->SetInterval(5000);
    fast->SetOnTimer(fastTicks.Handler());
    slow->SetOnTimer(slowTicks.Handler());
    fast->SetEnabled(true);
    slow->SetEnabled(true);
    EXPECT_TRUE(PumpUntil([&] { return fastTicks.Count >= 3; }));
    EXPECT_EQ(slowTicks.Count, 0);
    Free(fast);
    Free(slow);
}

// An application whose window, as the timers see it, is no window of this
// thread: the system refuses the timer.
class TForeignWindowApplication : public TKivApplication {
public:
    // An arbitrary value that serves only as a handle; it is never used to reach memory.
    HWND GetHandle() override { return reinterpret_cast<HWND>(uintptr_t(0x7FF0)); }
};

class KivApplicationOnAForeignWindow : public ApplicationTest {
protected:
    TKivApplication* MakeApplication() override { return New<TForeignWindowApplication>(); }
};

TEST_F(KivApplicationOnAForeignWindow, ATimerTheSystemRefusesRaisesETimerError)
{
    const size_t hooks = GlobalHookCount();
    TTickCount ticks;
    TTimer* timer = NewWinTimer();
    timer->SetOnTimer(ticks.Handler());
    timer->SetInterval(10);
    // Handler and interval are already set, so enabling is the step that asks the system for a
    // timer and must pass its refusal on.
    EXPECT_EQ(RaisedMessage<ETimerError>([&] { timer->SetEnabled(true); }), "Tarvel Exception: \"ETimerError\"");
    EXPECT_FALSE(timer->Running());
    // The failed start must also take back its hook, or later window messages would still reach a
    // timer that does not run.
    EXPECT_EQ(GlobalHookCount(), hooks);
    Free(timer);
}

TEST_F(KivApplication, SharedLogicalTimersRunOnTheLoopAndLeaveNothingBehind)
{
    const size_t hooks = GlobalHookCount();
    TTickCount ticks;
    // Interval 20 ms and user value 7; the value is carried unchanged for the subscriber's use.
    TMultiTimerEvent* event = AddAppTimer(20, 7, ticks.EventHandler());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->UserValue, 7);
    EXPECT_TRUE(PumpUntil([&] { return ticks.Count >= 3; }));
    EXPECT_GE(event->TotalTicks, 3u);
    RemoveAppTimer(event);
    // The removal clears the caller's pointer, so the event cannot be used by accident afterwards.
    EXPECT_EQ(event, nullptr);
    // With the last logical timer removed, the shared window timer behind them must have dropped
    // its hook too.
    EXPECT_EQ(GlobalHookCount(), hooks);
}

TEST_F(KivApplication, AShortSharedTimerAddedAfterALongOneIsServedWithinItsInterval)
{
    TTickCount slowTicks;
    TTickCount fastTicks;
    TMultiTimerEvent* slow = AddAppTimer(1000, 0, slowTicks.EventHandler());
    // Waits for a long tick first, so the next one is about 1000 ms away when the short timer is
    // added.
    EXPECT_TRUE(PumpUntil([&] { return slowTicks.Count >= 1; }));
    TStopwatch watch;
    TMultiTimerEvent* fast = AddAppTimer(20, 0, fastTicks.EventHandler());
    EXPECT_TRUE(PumpUntil([&] { return fastTicks.Count >= 1; }));
    // If the shared timer kept its old pace, the first short tick would come after roughly 1000
    // ms; 500 lies clearly between that and the wanted 20.
    EXPECT_LT(watch.Ms(), 500);  // not at the long timer's next tick
    RemoveAppTimer(fast);
    RemoveAppTimer(slow);
}

// The end gives busy objects FinalizeWaitMs; after that the check fails and
// the process ends with its exit code (a child program does it).
TEST(ApplicationEnd, BusyObjectsThatStayEndTheProcessWithItsExitCodeAfterTheWait)
{
    TStopwatch watch;
    // Runs in a child because the expected outcome is the end of the whole process, which would
    // take the test program with it.
    TChildResult r = RunChild("busy");
    EXPECT_EQ(r.ExitCode, 7u) << r.Err;
    // The lower bound allows 100 ms for differences between clocks; the upper one leaves 20 s for
    // starting and ending the child on a loaded machine.
    EXPECT_GE(watch.Ms(), int64_t(FinalizeWaitMs) - 100);
    EXPECT_LT(watch.Ms(), int64_t(FinalizeWaitMs) + 20000);
}

}  // namespace
