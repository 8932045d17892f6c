/*
 * Runs the window gate and the subclassing functions against real windows of a small registered
 * class. A message travels from the window's current procedure through the installed thunks to
 * ClassProc, and each stage logs it in a vector, so a test can tell who saw it and whose answer
 * came back. WindowTest owns the windows and afterwards demands that no subclass record or thunk
 * memory remains. WndAPIGate also puts a counting descendant into the global WndAPI for the length
 * of a test, and has to put the saved pointer back.
 */
#include "KivLib/Win32/winWndAPI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "KivLib/zuExceptions.h"
#include "support/ThunkTestSupport.h"

namespace {

constexpr UINT MsgPassed = WM_USER + 1;   // the class procedure answers 1000 + wParam
constexpr UINT MsgHandled = WM_USER + 2;  // a spy answers 77 without passing it on
// Answered with 55 by TestHooks; with no hook in place it falls through to DefWindowProcW, which
// answers 0.
constexpr UINT MsgHooked = WM_USER + 3;
const char16_t* const TestClass = u"YalWndAPITest";

// Start of the text that a failed check in the unit produces. The tests compare with
// rfind(Failure, 0) == 0, which holds only when the captured text begins with it.
const std::string Failure = AssertionFailureIn("winWndAPI.cpp");

// What the class procedure of the test windows saw.
std::vector<UINT> ClassSeen;

LRESULT CALLBACK ClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Logged before the message is answered, so messages left to DefWindowProcW are on record too.
    // MsgHandled is one of these and gets 0 here, which means an answer of 77 can only have come
    // from a spy.
    ClassSeen.push_back(message);
    if (message == MsgPassed)
        return LRESULT(1000 + wParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

bool Saw(const std::vector<UINT>& seen, UINT message)
{
    return std::find(seen.begin(), seen.end(), message) != seen.end();
}

// The object a subclass thunk calls.
struct TSpy {
    // The procedure that was installed before the spy. It is needed twice: to pass messages on,
    // and as an argument that must match when the spy is unsubclassed.
    WNDPROC Previous = nullptr;
    std::vector<UINT> Seen;
    // Called with WM_NCDESTROY: unsubclass from inside the call.
    bool UnsubclassAtEnd = false;

    LRESULT WndProc(TWndProcArgs& a)
    {
        // Logged before the early return, so a message the spy swallows still shows up in Seen.
        Seen.push_back(a.Message);
        if (a.Message == MsgHandled)
            return 77;
        LRESULT r = WndAPI->CallWindowProc(Previous, a.Window, a.Message, a.WParam, a.LParam);
        // The message has already gone down the chain at this point, so the class procedure gets
        // its WM_NCDESTROY before the spy gives up its record.
        if (a.Message == WM_NCDESTROY && UnsubclassAtEnd)
            UnsubclassWindow(a.Window, Previous, Method(), this);
        return r;
    }
    // Subclassing and unsubclassing have to name the same method and the same object, since the
    // record is looked up by them; taking both from here keeps the pair equal.
    static TWndProcMethod Method() { return WndProcMethodOf<TSpy, &TSpy::WndProc>; }
    void Subclass(HWND window) { Previous = SubclassWindow(window, Method(), this); }
    void Unsubclass(HWND window) { UnsubclassWindow(window, Previous, Method(), this); }
};

// A subclass by someone else, installed above ours without a thunk.
WNDPROC ForeignPrevious = nullptr;
std::vector<UINT> ForeignSeen;

LRESULT CALLBACK ForeignProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ForeignSeen.push_back(message);
    // Passing the message on is what keeps the thunk below in use, although the window itself no
    // longer points at it.
    return CallWindowProcW(ForeignPrevious, window, message, wParam, lParam);
}

LONG_PTR CurrentProc(HWND window)
{
    return GetWindowLongPtrW(window, GWLP_WNDPROC);
}

// Gives a function's address the type that GetWindowLongPtrW returns, so the two can be compared
// directly.
template <class F>
LONG_PTR ProcAddr(F* f)
{
    return reinterpret_cast<LONG_PTR>(f);
}

// Makes the test windows and checks that each test leaves no window, no
// subclass record and no thunk memory behind.
class WindowTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The class is registered once for the whole suite and stays until the last test has
        // finished; the single tests only create and destroy windows of it.
        WNDCLASSW wc = {};
        wc.lpfnWndProc = ClassProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = WStrOf(TestClass);
        ASSERT_NE(WndAPI->RegisterClass(wc), 0);
    }
    // Windows refuses to unregister a class that still has windows, so this also catches a window
    // that escaped the fixture.
    static void TearDownTestSuite() { EXPECT_TRUE(WndAPI->UnregisterClass(TestClass, GetModuleHandleW(nullptr))); }

    void SetUp() override
    {
        // Both logs are globals and outlive the fixture object, so they would otherwise carry
        // messages over from the test before.
        ClassSeen.clear();
        ForeignSeen.clear();
    }

    void TearDown() override
    {
        // Many tests destroy their windows themselves, and a child dies with its parent, so
        // handles that are already dead are skipped.
        for (HWND w : FWindows)
            if (IsWindow(w))
                DestroyWindow(w);
        for (HWND w : FWindows)
            EXPECT_FALSE(IsWindow(w));
        // Looked at after the windows are gone, because a forwarder's record is released at
        // WM_NCDESTROY and not earlier.
        EXPECT_EQ(SubclassRecordCount(), 0u);
        EXPECT_EQ(ThunkMemory(), nullptr);
    }

    // Both character types are 16 bits wide on Windows, so the pointer can be reinterpreted
    // without converting the text.
    static const wchar_t* WStrOf(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }

    // The rectangle holds edges while the creation record wants a size: the default {10, 20, 110,
    // 70} becomes position 10, 20 with width 100 and height 50.
    HWND MakeWindow(DWORD style = WS_POPUP, HWND parent = nullptr, TRect r = {10, 20, 110, 70})
    {
        TWndCreateParams p;
        p.ClassName = TestClass;
        p.WindowName = u"test";
        p.Style = style;
        p.X = r.Left;
        p.Y = r.Top;
        p.Width = r.Right - r.Left;
        p.Height = r.Bottom - r.Top;
        p.Parent = parent;
        HWND w = WndAPI->CreateWindow(p, nullptr);
        EXPECT_NE(w, nullptr);
        // Remembered even if the test destroys the window later; TearDown goes through this list
        // to prove that the handles are dead.
        FWindows.push_back(w);
        return w;
    }

    // Subclasses, lets a foreign procedure subclass above the spy, and
    // unsubclasses the spy again: our thunk stays as a forwarder.
    static void SubclassUnderForeign(HWND w, TSpy& spy)
    {
        spy.Subclass(w);
        // SetWindowLongPtrW returns the procedure it replaces, which here is the spy's thunk.
        // ForeignProc calls it from then on, so the thunk's memory has to outlive the
        // unsubclassing that follows.
        ForeignPrevious = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, ProcAddr(ForeignProc)));
        // The window's procedure is now ForeignProc, not the thunk, so the previous procedure
        // cannot simply be put back without cutting ForeignProc out.
        spy.Unsubclass(w);
    }

    std::vector<HWND> FWindows;
};

// ---- subclassing ------------------------------------------------------------------------

using Subclassing = WindowTest;

TEST_F(Subclassing, UnsubclassingWithNothingAboveRestoresThePreviousProcedure)
{
    HWND w = MakeWindow();
    TSpy spy;
    spy.Subclass(w);
    EXPECT_EQ(spy.Previous, ClassProc);
    EXPECT_NE(CurrentProc(w), ProcAddr(ClassProc));
    EXPECT_EQ(SubclassRecordCount(), 1u);

    // The spy passes the message down and hands the class procedure's answer back unchanged: 1000
    // + 5.
    EXPECT_EQ(SendMessageW(w, MsgPassed, 5, 0), 1005);
    EXPECT_EQ(SendMessageW(w, MsgHandled, 0, 0), 77);
    // An exact comparison: installing the thunk must not send messages of its own through the spy.
    EXPECT_EQ(spy.Seen, (std::vector<UINT>{MsgPassed, MsgHandled}));
    EXPECT_TRUE(Saw(ClassSeen, MsgPassed));
    EXPECT_FALSE(Saw(ClassSeen, MsgHandled));

    spy.Unsubclass(w);
    EXPECT_EQ(CurrentProc(w), ProcAddr(ClassProc));
    EXPECT_EQ(SubclassRecordCount(), 0u);
    EXPECT_EQ(ThunkMemory(), nullptr);
    // With the spy out of the chain the message ends in DefWindowProcW, so the answer drops from
    // 77 to 0 and the spy's log stays at two entries.
    EXPECT_EQ(SendMessageW(w, MsgHandled, 0, 0), 0);
    EXPECT_EQ(spy.Seen.size(), 2u);
}

TEST_F(Subclassing, AForeignProcedureAboveOursStillReachesThePreviousOneUntilTheWindowGoes)
{
    HWND w = MakeWindow();
    TSpy spy;
    SubclassUnderForeign(w, spy);
    // Our thunk stays in the chain, forwarding past the spy.
    EXPECT_EQ(CurrentProc(w), ProcAddr(ForeignProc));
    EXPECT_EQ(SubclassRecordCount(), 1u);
    // The route is ForeignProc, the forwarding thunk, then ClassProc, which answers 1000 + 7.
    EXPECT_EQ(SendMessageW(w, MsgPassed, 7, 0), 1007);
    EXPECT_TRUE(Saw(ForeignSeen, MsgPassed));
    EXPECT_TRUE(Saw(ClassSeen, MsgPassed));
    EXPECT_TRUE(spy.Seen.empty());
    // 77 here would mean the thunk still called the spy, whose owner has already let go of it.
    EXPECT_EQ(SendMessageW(w, MsgHandled, 0, 0), 0);

    // The foreign procedure is still above ours at WM_DESTROY: the record,
    // the thunk and the forwarder go at WM_NCDESTROY, after the class
    // procedure saw both.
    ClassSeen.clear();
    DestroyWindow(w);
    EXPECT_TRUE(Saw(ClassSeen, WM_DESTROY));
    EXPECT_TRUE(Saw(ClassSeen, WM_NCDESTROY));
    EXPECT_EQ(SubclassRecordCount(), 0u);
    EXPECT_EQ(ThunkMemory(), nullptr);
}

TEST_F(Subclassing, OursAboveOursUnsubclassedInEitherOrderFreesEverything)
{
    // Taking the upper subclass off first unwinds the chain cleanly, while taking the lower off
    // first leaves a forwarder in the middle. Both orders must end with nothing allocated.
    for (bool lowerFirst : {false, true}) {
        HWND w = MakeWindow();
        TSpy lower, upper;
        lower.Subclass(w);
        upper.Subclass(w);
        EXPECT_EQ(SendMessageW(w, MsgPassed, 1, 0), 1001);
        EXPECT_EQ(lower.Seen, (std::vector<UINT>{MsgPassed}));
        EXPECT_EQ(upper.Seen, (std::vector<UINT>{MsgPassed}));
        // Two live thunks share one page, so the memory can go only after both of them are
        // released.
        EXPECT_EQ(ThunkMemory()->PageCount(), 1u);
        if (lowerFirst) {
            lower.Unsubclass(w);  // stays as a forwarder below the upper thunk
            EXPECT_EQ(SendMessageW(w, MsgPassed, 2, 0), 1002);
            EXPECT_EQ(lower.Seen.size(), 1u);
            upper.Unsubclass(w);  // puts the forwarder back as the window's procedure
            // Upper's previous procedure is lower's thunk, so that thunk is the window's procedure
            // again. Its record has to stay, or the next message would run into freed memory.
            EXPECT_EQ(SubclassRecordCount(), 1u);
            EXPECT_EQ(SendMessageW(w, MsgPassed, 3, 0), 1003);
            // Nobody is left to unsubclass the forwarder, so its record waits for the window's
            // WM_NCDESTROY.
            DestroyWindow(w);
        } else {
            upper.Unsubclass(w);
            lower.Unsubclass(w);
            EXPECT_EQ(CurrentProc(w), ProcAddr(ClassProc));
        }
        EXPECT_EQ(SubclassRecordCount(), 0u) << lowerFirst;
        EXPECT_EQ(ThunkMemory(), nullptr) << lowerFirst;
    }
}

TEST_F(Subclassing, TheOwnerMayUnsubclassAtTheLastMessageOrAfterTheWindowIsGone)
{
    HWND w = MakeWindow();
    TSpy atEnd;
    // The spy releases its own thunk while that thunk is still on the call stack, so the call has
    // to be able to return after its record is gone.
    atEnd.UnsubclassAtEnd = true;
    atEnd.Subclass(w);
    DestroyWindow(w);
    EXPECT_TRUE(Saw(atEnd.Seen, WM_NCDESTROY));
    EXPECT_EQ(SubclassRecordCount(), 0u);

    HWND v = MakeWindow();
    TSpy after;
    after.Subclass(v);
    DestroyWindow(v);
    // A subclass that still has its owner is not dropped with the window: the record waits for the
    // owner, who may unsubclass although the handle is dead by then.
    EXPECT_EQ(SubclassRecordCount(), 1u);
    after.Unsubclass(v);
    EXPECT_EQ(SubclassRecordCount(), 0u);
}

TEST_F(Subclassing, BadArgumentsFailTheCheckAndChangeNothing)
{
    HWND w = MakeWindow();
    HWND gone = MakeWindow();
    // Leaves a handle that is not null but no longer names a window, a case apart from the null
    // handle tested below.
    DestroyWindow(gone);
    TSpy spy, other;
    EXPECT_EQ(AbortText([&] { SubclassWindow(gone, TSpy::Method(), &spy); }).rfind(Failure, 0), 0u);
    EXPECT_EQ(AbortText([&] { SubclassWindow(nullptr, TSpy::Method(), &spy); }).rfind(Failure, 0), 0u);
    EXPECT_EQ(SubclassRecordCount(), 0u);

    spy.Subclass(w);
    LONG_PTR installed = CurrentProc(w);
    // Each row spoils one argument of an otherwise matching call: the window, the previous
    // procedure, the method, then the object. All four must agree with the record.
    struct {
        HWND Window;
        WNDPROC Previous;
        TWndProcMethod Method;
        void* Data;
    } wrong[] = {
        {gone, spy.Previous, TSpy::Method(), &spy},
        {w, ForeignProc, TSpy::Method(), &spy},
        {w, spy.Previous, ReleaseThunkWndProc, &spy},
        {w, spy.Previous, TSpy::Method(), &other},
    };
    for (auto& c : wrong)
        EXPECT_EQ(AbortText([&] { UnsubclassWindow(c.Window, c.Previous, c.Method, c.Data); }).rfind(Failure, 0), 0u);
    EXPECT_EQ(SubclassRecordCount(), 1u);
    // A rejected call must fail before it touches the window, so the thunk installed earlier is
    // still the current procedure.
    EXPECT_EQ(CurrentProc(w), installed);
    spy.Unsubclass(w);
    // A second unsubclassing matches no record any more.
    EXPECT_EQ(AbortText([&] { spy.Unsubclass(w); }).rfind(Failure, 0), 0u);
}

TEST_F(Subclassing, OffTheMainThreadFailsTheCheck)
{
    HWND w = MakeWindow();
    TSpy spy;
    std::string subclassText, unsubclassText;
    // AbortText has to run inside the thread, where the check fails. The join comes before the
    // text is read, so the two threads never use the string at once.
    std::thread([&] { subclassText = AbortText([&] { spy.Subclass(w); }); }).join();
    EXPECT_EQ(subclassText.rfind(Failure, 0), 0u);
    EXPECT_EQ(SubclassRecordCount(), 0u);
    EXPECT_EQ(CurrentProc(w), ProcAddr(ClassProc));

    // Installed from the main thread this time, so that the failure below is down to the thread
    // and not to a missing record.
    spy.Subclass(w);
    std::thread([&] { unsubclassText = AbortText([&] { spy.Unsubclass(w); }); }).join();
    EXPECT_EQ(unsubclassText.rfind(Failure, 0), 0u);
    EXPECT_EQ(SubclassRecordCount(), 1u);
    spy.Unsubclass(w);
}

// Hooks that handle MsgHooked and record what they see.
struct THookLog {
    const void* Owner = nullptr;
    std::vector<UINT> Pre;
    std::vector<std::pair<UINT, LRESULT>> Post;
} HookLog;

// Setting handled ends the message's way at the forwarder: the class procedure is not called, and
// 55 becomes the answer of SendMessageW.
void TestHooks(const void* owner, HWND, TWndMessage& message, bool& handled)
{
    HookLog.Owner = owner;
    HookLog.Pre.push_back(message.Msg);
    if (message.Msg == MsgHooked) {
        message.Result = 55;
        handled = true;
    }
}

void TestPostHooks(const void* owner, HWND, const TWndMessage& message)
{
    // The hooks before and after a message must be given the same owner, or a hook could not pair
    // its two calls.
    EXPECT_EQ(owner, HookLog.Owner);
    HookLog.Post.emplace_back(message.Msg, message.Result);
}

TEST_F(Subclassing, TheForwarderOffersEveryMessageToTheHooksFirst)
{
    HWND w = MakeWindow();
    TSpy spy;
    SubclassUnderForeign(w, spy);

    // Until the hooks unit fills them, the entries hook nothing.
    TWndMessage probe;
    probe.Msg = MsgHooked;
    bool handled = false;
    CallWindowHooks(nullptr, w, probe, handled);
    EXPECT_FALSE(handled);
    EXPECT_EQ(probe.Result, 0);

    HookLog = {};
    // The hook entries are globals. They are restored before the first check on the results,
    // because a failing ASSERT would leave the test with the hooks still in place.
    TCallWindowHooksProc savedHooks = CallWindowHooks;
    TCallWindowPostHooksProc savedPostHooks = CallWindowPostHooks;
    CallWindowHooks = TestHooks;
    CallWindowPostHooks = TestPostHooks;
    LRESULT passed = SendMessageW(w, MsgPassed, 4, 0);
    LRESULT hooked = SendMessageW(w, MsgHooked, 0, 0);
    // Destroyed while the test hooks are still installed, so that the window's last messages are
    // logged as well.
    DestroyWindow(w);
    CallWindowHooks = savedHooks;
    CallWindowPostHooks = savedPostHooks;
    auto pre = HookLog.Pre;
    auto post = HookLog.Post;
    const void* owner = HookLog.Owner;

    EXPECT_EQ(passed, 1004);
    EXPECT_EQ(hooked, 55);
    EXPECT_FALSE(Saw(ClassSeen, MsgHooked));
    EXPECT_NE(owner, nullptr);
    // The spy has been unsubclassed, so the owner reported to the hooks has to be something other
    // than the spy.
    EXPECT_NE(owner, &spy);
    EXPECT_TRUE(Saw(pre, WM_NCDESTROY));
    ASSERT_GE(post.size(), 2u);
    // The hooks run after the message see the final result, whether it came from the class
    // procedure (1000 + 4) or from a hook (55).
    EXPECT_EQ(post[0], std::make_pair(MsgPassed, LRESULT(1004)));
    EXPECT_EQ(post[1], std::make_pair(MsgHooked, LRESULT(55)));
}

// ---- the gate ---------------------------------------------------------------------------

// A descendant put in WndAPI's place: what it sees, every caller used.
class TCountingWndAPI : public TWndAPI {
public:
    std::vector<size_t> TextCounts;
    std::vector<int8_t> SetIndexes;
    // Notes the request and leaves the work to the base class, so the tests still run against real
    // buffers; SetWindowLong below does the same.
    char16_t* AllocTextBuffer(size_t count) override
    {
        TextCounts.push_back(count);
        return TWndAPI::AllocTextBuffer(count);
    }
    LONG_PTR SetWindowLong(HWND window, int8_t index, LONG_PTR value) override
    {
        SetIndexes.push_back(index);
        return TWndAPI::SetWindowLong(window, index, value);
    }
};

// Swaps the global gate around each test. Calls made by the subclassing code go through the same
// pointer, so they reach Counting too.
class WndAPIGate : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        FSaved = WndAPI;
        WndAPI = &Counting;
    }
    void TearDown() override
    {
        // Counting dies with the fixture object, while TearDownTestSuite still calls through
        // WndAPI, so the saved gate has to be back by then.
        WndAPI = FSaved;
        WindowTest::TearDown();
    }
    TCountingWndAPI Counting;
    TWndAPI* FSaved = nullptr;
};

TEST_F(WndAPIGate, TextBuffersHoldTheTextAndItsZero)
{
    // An empty text is represented by a null pointer and costs no allocation; BufferToText turns
    // null back into an empty text.
    EXPECT_EQ(WndAPI->TextToBuffer(u""), nullptr);
    EXPECT_TRUE(Counting.TextCounts.empty());
    char16_t* p = WndAPI->TextToBuffer(u"abc");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Counting.TextCounts, (std::vector<size_t>{4}));  // 8 bytes
    EXPECT_EQ(std::u16string(p, 4), std::u16string(u"abc\0", 4));

    // Length -1 reads up to the zero, and any other length here takes exactly that many
    // characters, so 4 on "abc" includes the zero itself. A null buffer gives an empty text
    // whatever the length.
    struct {
        const char16_t* Buffer;
        int32_t Length;
        std::u16string Want;
    } cases[] = {
        {p, -1, u"abc"},
        {p, 2, u"ab"},
        {p, 0, u""},
        {p, 4, std::u16string(u"abc\0", 4)},
        {nullptr, -1, u""},
        {nullptr, 3, u""},
    };
    for (auto& c : cases) {
        // Starting from a non-empty text shows that the result is replaced, even where it should
        // be empty.
        std::u16string text = u"old";
        WndAPI->BufferToText(c.Buffer, c.Length, text);
        EXPECT_EQ(text, c.Want) << c.Length;
    }
    WndAPI->FreeTextBuffer(p);
}

TEST_F(WndAPIGate, SubclassingGoesThroughTheGateInUse)
{
    HWND w = MakeWindow();
    TSpy spy;
    spy.Subclass(w);
    spy.Unsubclass(w);
    // One write installs the thunk and one restores the previous procedure. Both must go through
    // the gate, where a descendant can see them.
    EXPECT_EQ(Counting.SetIndexes, (std::vector<int8_t>{GWL_WNDPROC_INDEX, GWL_WNDPROC_INDEX}));
}

TEST_F(WndAPIGate, WindowTextsGoBothWays)
{
    HWND w = MakeWindow();
    // Covers characters outside ASCII, the empty text, and a text of 300 characters.
    for (std::u16string text : {std::u16string(u"Grüße €"), std::u16string(u""), std::u16string(300, u'x')}) {
        EXPECT_TRUE(WndAPI->SetWindowText(w, text));
        std::u16string got = u"old";
        WndAPI->GetWindowText(w, got);
        EXPECT_EQ(got, text);
    }
}

// The creation values a window's WM_NCCREATE saw.
CREATESTRUCTW LastCreate = {};

LRESULT CALLBACK CreateSpyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The structure behind lParam belongs to the system and is valid only during the message, so
    // it is copied for the checks that follow.
    if (message == WM_NCCREATE)
        LastCreate = *reinterpret_cast<CREATESTRUCTW*>(lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(WndAPIGate, CreateWindowPassesTheRecordWithTheProgramsInstance)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = CreateSpyProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"YalCreateSpy";
    ATOM atom = WndAPI->RegisterClass(wc);
    ASSERT_NE(atom, 0);
    EXPECT_EQ(WndAPI->RegisterClass(wc), 0);  // already registered

    HWND parent = MakeWindow(WS_POPUP, nullptr, {0, 0, 300, 300});
    TWndCreateParams p;
    p.ClassName = u"YalCreateSpy";
    p.WindowName = u"caption";
    p.Style = WS_CHILD | WS_BORDER;
    p.ExStyle = WS_EX_CLIENTEDGE;
    p.X = 11;
    p.Y = 12;
    p.Width = 130;
    p.Height = 140;
    p.Parent = parent;
    // A value unlike the module's own handle, so the hInstance check below can tell which of the
    // two reached the window.
    p.Instance = reinterpret_cast<HINSTANCE>(uintptr_t(0x10000));  // not passed
    int marker = 0;
    HWND w = WndAPI->CreateWindow(p, &marker);
    ASSERT_NE(w, nullptr);
    FWindows.push_back(w);
    EXPECT_EQ(LastCreate.lpCreateParams, &marker);
    EXPECT_EQ(LastCreate.x, 11);
    EXPECT_EQ(LastCreate.y, 12);
    EXPECT_EQ(LastCreate.cx, 130);
    EXPECT_EQ(LastCreate.cy, 140);
    EXPECT_EQ(LastCreate.hwndParent, parent);
    EXPECT_EQ(LastCreate.hMenu, nullptr);
    EXPECT_EQ(LastCreate.hInstance, GetModuleHandleW(nullptr));
    // The system may add style bits of its own, so the value is masked down to the requested ones
    // before comparing.
    EXPECT_EQ(DWORD(WndAPI->GetWindowLong(w, GWL_EXSTYLE_INDEX)) & WS_EX_CLIENTEDGE, DWORD(WS_EX_CLIENTEDGE));
    EXPECT_EQ(DWORD(WndAPI->GetWindowLong(w, GWL_STYLE_INDEX)) & (WS_CHILD | WS_BORDER), DWORD(WS_CHILD | WS_BORDER));
    EXPECT_EQ(reinterpret_cast<HWND>(WndAPI->GetWindowLong(w, GWL_HWNDPARENT_INDEX)), parent);
    std::u16string caption;
    WndAPI->GetWindowText(w, caption);
    EXPECT_EQ(caption, u"caption");

    // The second call is given a dead handle and must report failure. The class is unregistered
    // after this, since it cannot go while a window uses it.
    EXPECT_TRUE(WndAPI->DestroyWindow(w));
    EXPECT_FALSE(WndAPI->DestroyWindow(w));
    EXPECT_TRUE(WndAPI->UnregisterClass(u"YalCreateSpy", GetModuleHandleW(nullptr)));
    EXPECT_FALSE(WndAPI->UnregisterClass(u"YalCreateSpy", GetModuleHandleW(nullptr)));
}

TEST(WndShowKind, EachKindHasItsShowCommand)
{
    // Indexed by the kind's number. Two kinds may share a command: kinds 1 and 6 both give 3.
    const int want[] = {0, 3, 6, 9, 5, 10, 3, 2, 7, 8, 4, 1};
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(ShowCommandOfKind(TWndShowKind(k)), want[k]) << k;
}

// Under Wine every hiding of a shown window waits about 2 s for the X
// server, so one window is shown, and hidden once.
TEST_F(WndAPIGate, ShowWindowDirectlyAndThroughThePlacementAndTheBoundsWhileMinimised)
{
    HWND w = MakeWindow(WS_OVERLAPPEDWINDOW, nullptr, {50, 60, 350, 260});
    // Both routes must lead to the same window states. Each round ends with the window shown
    // normally, so the second starts from a known state and no hiding is needed in between.
    for (bool direct : {true, false}) {
        WndAPI->ShowWindow(w, TWndShowKind::wskShowNormal, direct);
        EXPECT_TRUE(IsWindowVisible(w)) << direct;
        TRect normal;
        WndAPI->GetWindowBounds(w, normal);
        RECT r = {};
        GetWindowRect(w, &r);
        // For a window that is not minimised, the gate's bounds are its plain screen rectangle.
        EXPECT_EQ(normal, (TRect{r.left, r.top, r.right, r.bottom}));
        WndAPI->ShowWindow(w, TWndShowKind::wskMinimize, direct);
        EXPECT_TRUE(IsIconic(w)) << direct;
        TRect minimised;
        WndAPI->GetWindowBounds(w, minimised);
        EXPECT_EQ(minimised, normal) << direct;  // the restored rectangle
        WndAPI->ShowWindow(w, TWndShowKind::wskRestore, direct);
        EXPECT_FALSE(IsIconic(w)) << direct;
        WndAPI->ShowWindow(w, TWndShowKind::wskShowMaximized, direct);
        EXPECT_TRUE(IsZoomed(w)) << direct;
        WndAPI->ShowWindow(w, TWndShowKind::wskShowNormal, direct);
        EXPECT_FALSE(IsZoomed(w)) << direct;
    }
    WndAPI->ShowWindow(w, TWndShowKind::wskHide, false);
    EXPECT_FALSE(IsWindowVisible(w));
    // The placement route reports failure for a window that is gone.
    DestroyWindow(w);
    EXPECT_FALSE(WndAPI->ShowWindow(w, TWndShowKind::wskShow, false));
}

TEST_F(WndAPIGate, BoundsOfAChildAreInItsParentsClientCoordinates)
{
    // The border moves the client area inwards from the window's corner, so subtracting the
    // parent's window rectangle from the child's would not give 15, 25.
    HWND parent = MakeWindow(WS_POPUP | WS_BORDER, nullptr, {100, 120, 400, 420});
    HWND child = MakeWindow(WS_CHILD, parent, {15, 25, 65, 85});
    TRect bounds;
    WndAPI->GetWindowBounds(child, bounds);
    EXPECT_EQ(bounds, (TRect{15, 25, 65, 85}));
    WndAPI->GetWindowBounds(parent, bounds);
    EXPECT_EQ(bounds, (TRect{100, 120, 400, 420}));
}

TEST_F(WndAPIGate, MessagesAreSentPostedAndDispatched)
{
    HWND w = MakeWindow();
    EXPECT_EQ(WndAPI->SendMessage(w, MsgPassed, 1, 0), 1001);
    EXPECT_TRUE(WndAPI->SendNotifyMessage(w, MsgPassed, 2, 0));  // same thread: runs at once
    EXPECT_EQ(std::count(ClassSeen.begin(), ClassSeen.end(), MsgPassed), 2);
    // Calls the procedure directly, without a look at what is installed on the window; the default
    // procedure on the next line knows nothing of the message and answers 0.
    EXPECT_EQ(WndAPI->CallWindowProc(ClassProc, w, MsgPassed, 3, 0), 1003);
    EXPECT_EQ(WndAPI->DefWindowProc(w, MsgPassed, 3, 0), 0);

    MSG msg = {};
    // The filter from MsgPassed to MsgPassed keeps other queued messages out, so the queue counts
    // as empty here.
    EXPECT_FALSE(WndAPI->PeekMessage(msg, w, MsgPassed, MsgPassed, PM_REMOVE));
    EXPECT_TRUE(WndAPI->PostMessage(w, MsgPassed, 4, 0));
    // PM_NOREMOVE leaves the message queued, which is why the next call finds it again.
    EXPECT_TRUE(WndAPI->PeekMessage(msg, w, MsgPassed, MsgPassed, PM_NOREMOVE));
    EXPECT_TRUE(WndAPI->PeekMessage(msg, w, MsgPassed, MsgPassed, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 4u);
    EXPECT_FALSE(WndAPI->TranslateMessage(msg));  // not a key message
    EXPECT_EQ(WndAPI->DispatchMessage(msg), 1004);

    // Posted before GetMessage, which would otherwise block until a matching message arrived.
    EXPECT_TRUE(WndAPI->PostMessage(w, MsgPassed, 5, 0));
    EXPECT_TRUE(WndAPI->GetMessage(msg, w, MsgPassed, MsgPassed));
    EXPECT_EQ(msg.wParam, 5u);
    // WM_QUIT is delivered once no other posted message is waiting, and GetMessage answers false
    // for it. Fetching it here also keeps it out of later tests.
    PostQuitMessage(3);
    EXPECT_FALSE(WndAPI->GetMessage(msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, UINT(WM_QUIT));

    // Windows hands out registered messages from 0xC000 upwards, and the same name gives the same
    // number again.
    UINT a = WndAPI->RegisterWindowMessage(u"YalWndAPITest.A");
    EXPECT_GE(a, 0xC000u);
    EXPECT_EQ(WndAPI->RegisterWindowMessage(u"YalWndAPITest.A"), a);
    EXPECT_NE(WndAPI->RegisterWindowMessage(u"YalWndAPITest.B"), a);
}

}  // namespace
