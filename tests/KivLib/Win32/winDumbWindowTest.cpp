#include "KivLib/Win32/winDumbWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KivLib/zuExceptions.h"
#include "support/ThunkTestSupport.h"

namespace {

constexpr UINT MsgAnswer = WM_USER + 11;  // the recording window answers 1000 + wParam
constexpr UINT MsgRaise = WM_USER + 12;   // the recording window raises

const std::string Failure = AssertionFailureIn("winDumbWindow.cpp");

BOOL CALLBACK NoteDumbWindow(HWND window, LPARAM found)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (std::wstring(name) == L"TDumbWindow")
        ++*reinterpret_cast<int*>(found);
    return TRUE;
}

int ThreadDumbWindows()
{
    int found = 0;
    EnumThreadWindows(GetCurrentThreadId(), NoteDumbWindow, LPARAM(&found));
    return found;
}

bool ClassExists()
{
    WNDCLASSW info = {};
    return GetClassInfoW(GetModuleHandleW(nullptr), L"TDumbWindow", &info) != 0;
}

TRect WindowRect(HWND window)
{
    RECT r = {};
    GetWindowRect(window, &r);
    return {int32_t(r.left), int32_t(r.top), int32_t(r.right), int32_t(r.bottom)};
}

// A descendant that records its messages and can refuse its creation.
class TRecordingWindow : public TDumbWindow {
public:
    void WndProc(TWndMessage& message) override
    {
        Seen.push_back(message.Msg);
        if (message.Msg == WM_NCCREATE && RefuseCreation) {
            message.Result = FALSE;
            return;
        }
        if (message.Msg == MsgAnswer) {
            message.Result = LRESULT(1000 + message.WParam);
            return;
        }
        if (message.Msg == MsgRaise || (message.Msg == WM_DESTROY && RaiseAtDestroy)) {
            message.Result = 55;
            throw EAbort("The dumb window's handler failed");
        }
        TDumbWindow::WndProc(message);
    }
    bool Saw(UINT message) const
    {
        for (UINT m : Seen)
            if (m == message)
                return true;
        return false;
    }
    std::vector<UINT> Seen;
    bool RefuseCreation = false;
    bool RaiseAtDestroy = false;
};

// Each test leaves no window of the class, no thunk memory and, once the
// class is taken back, no class.
class DumbWindow : public testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(ThreadDumbWindows(), 0);
        EXPECT_EQ(ThunkMemory(), nullptr);
        EXPECT_TRUE(UnregisterDumbWindowClass());
        EXPECT_FALSE(ClassExists());
    }
};

TEST_F(DumbWindow, SetBoundsMakesAHiddenInactiveToolWindowOnTheFirstCall)
{
    HWND active = GetActiveWindow();
    TDumbWindow* dumb = New<TDumbWindow>();
    EXPECT_EQ(dumb->Handle(), nullptr);
    dumb->SetBounds({-16, -16, 12, 12});
    HWND window = dumb->Handle();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(ClassExists());
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(GetActiveWindow(), active);
    EXPECT_NE(GetForegroundWindow(), window);
    EXPECT_EQ(DWORD(GetWindowLongPtrW(window, GWL_STYLE)) & (WS_POPUP | WS_VISIBLE | WS_CHILD), DWORD(WS_POPUP));
    EXPECT_EQ(DWORD(GetWindowLongPtrW(window, GWL_EXSTYLE)) & WS_EX_TOOLWINDOW, DWORD(WS_EX_TOOLWINDOW));
    EXPECT_EQ(GetWindow(window, GW_OWNER), nullptr);
    EXPECT_EQ(GetWindowTextLengthW(window), 0);
    EXPECT_EQ(WindowRect(window), (TRect{-16, -16, 12, 12}));

    // Later calls move the same window and keep it hidden.
    dumb->SetBounds({0, 0, 16, 16});
    EXPECT_EQ(dumb->Handle(), window);
    EXPECT_EQ(WindowRect(window), (TRect{0, 0, 16, 16}));
    EXPECT_FALSE(IsWindowVisible(window));
    dumb->HandleNeeded();
    EXPECT_EQ(dumb->Handle(), window);

    Free(dumb);
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(DumbWindow, BoundsOutsideEveryMonitorAreTakenAsGiven)
{
    // The window is never shown: off the desktop, on a monitor that is not
    // there or without an area, it sits where it is told and stays hidden.
    struct TCase {
        const char* Name;
        TRect Bounds;
        TRect Expected;
    };
    const TCase cases[] = {
        {"far left and above", {-32000, -32000, -31990, -31990}, {-32000, -32000, -31990, -31990}},
        {"right of and below the desktop", {20000, 15000, 20640, 15480}, {20000, 15000, 20640, 15480}},
        {"larger than the desktop", {-100, -100, 9000, 9000}, {-100, -100, 9000, 9000}},
        {"no area", {300, 200, 300, 200}, {300, 200, 300, 200}},
        // A negative size is no size.
        {"inverted", {500, 400, 100, 100}, {500, 400, 500, 400}},
    };
    HWND active = GetActiveWindow();
    TDumbWindow* dumb = New<TDumbWindow>();
    for (const TCase& c : cases) {
        dumb->SetBounds(c.Bounds);
        ASSERT_NE(dumb->Handle(), nullptr) << c.Name;
        EXPECT_EQ(WindowRect(dumb->Handle()), c.Expected) << c.Name;
        EXPECT_FALSE(IsWindowVisible(dumb->Handle())) << c.Name;
        EXPECT_EQ(GetActiveWindow(), active) << c.Name;
    }
    Free(dumb);
}

TEST_F(DumbWindow, EveryMessageReachesTheObjectFromTheFirstOn)
{
    auto* dumb = New<TRecordingWindow>();
    dumb->HandleNeeded();
    HWND window = dumb->Handle();
    ASSERT_NE(window, nullptr);
    ASSERT_FALSE(dumb->Seen.empty());
    // The first message went through the class procedure to the object; the
    // window procedure is the thunk from then on.
    EXPECT_TRUE(dumb->Saw(WM_NCCREATE));
    EXPECT_TRUE(dumb->Saw(WM_CREATE));
    EXPECT_NE(GetWindowLongPtrW(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&DumbWindowCreationProc));
    EXPECT_EQ(SendMessageW(window, MsgAnswer, 7, 0), 1007);
    // What the object leaves goes to DefWindowProc.
    EXPECT_EQ(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0), 0);

    dumb->Seen.clear();
    dumb->DestroyHandle();
    EXPECT_EQ(dumb->Handle(), nullptr);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(dumb->Saw(WM_DESTROY));
    EXPECT_TRUE(dumb->Saw(WM_NCDESTROY));
    Free(dumb);
}

TEST_F(DumbWindow, AWindowDestroyedFromOutsideIsForgottenAndMadeAgain)
{
    TDumbWindow* dumb = New<TDumbWindow>();
    dumb->HandleNeeded();
    HWND first = dumb->Handle();
    DestroyWindow(first);
    EXPECT_EQ(dumb->Handle(), nullptr);
    dumb->SetBounds({1, 2, 3, 4});
    ASSERT_NE(dumb->Handle(), nullptr);
    EXPECT_TRUE(IsWindow(dumb->Handle()));
    EXPECT_EQ(WindowRect(dumb->Handle()), (TRect{1, 2, 3, 4}));
    Free(dumb);
    // Nothing to destroy: freeing an object without a window.
    Free(New<TDumbWindow>());
}

TEST_F(DumbWindow, TwoObjectsHaveTheirOwnWindows)
{
    auto* a = New<TRecordingWindow>();
    auto* b = New<TRecordingWindow>();
    a->HandleNeeded();
    b->HandleNeeded();
    ASSERT_NE(a->Handle(), b->Handle());
    a->Seen.clear();
    b->Seen.clear();
    SendMessageW(b->Handle(), MsgAnswer, 1, 0);
    EXPECT_FALSE(a->Saw(MsgAnswer));
    EXPECT_TRUE(b->Saw(MsgAnswer));
    EXPECT_EQ(ThreadDumbWindows(), 2);
    Free(a);
    Free(b);
}

TEST_F(DumbWindow, AHandlerExceptionStaysInsideTheWindowProcedure)
{
    auto* dumb = New<TRecordingWindow>();
    dumb->HandleNeeded();
    // The silent exception is not shown; the answer is the result so far.
    EXPECT_EQ(SendMessageW(dumb->Handle(), MsgRaise, 0, 0), 55);
    EXPECT_NE(dumb->Handle(), nullptr);
    dumb->RaiseAtDestroy = true;
    dumb->DestroyHandle();
    EXPECT_EQ(dumb->Handle(), nullptr);
    Free(dumb);
}

TEST_F(DumbWindow, ARefusedWindowFailsTheCheckAndLeavesNoWindow)
{
    auto* dumb = New<TRecordingWindow>();
    dumb->RefuseCreation = true;
    EXPECT_EQ(AbortText([&] { dumb->HandleNeeded(); }).rfind(Failure, 0), 0u);
    EXPECT_EQ(dumb->Handle(), nullptr);
    EXPECT_TRUE(dumb->Saw(WM_NCCREATE));
    // It may try again.
    dumb->RefuseCreation = false;
    dumb->SetBounds({0, 0, 16, 16});
    EXPECT_NE(dumb->Handle(), nullptr);
    Free(dumb);
}

TEST_F(DumbWindow, AClassThatCannotBeRegisteredFailsTheCheck)
{
    // Someone else holds the class name.
    WNDCLASSW foreign = {};
    foreign.lpfnWndProc = DefWindowProcW;
    foreign.hInstance = GetModuleHandleW(nullptr);
    foreign.lpszClassName = L"TDumbWindow";
    ASSERT_NE(RegisterClassW(&foreign), 0);
    TDumbWindow* dumb = New<TDumbWindow>();
    EXPECT_EQ(AbortText([&] { dumb->HandleNeeded(); }).rfind(Failure, 0), 0u);
    EXPECT_EQ(dumb->Handle(), nullptr);
    Free(dumb);
    EXPECT_TRUE(UnregisterClassW(L"TDumbWindow", GetModuleHandleW(nullptr)));
}

TEST_F(DumbWindow, AForeignWindowOfTheClassIsServedByDefWindowProc)
{
    TDumbWindow* dumb = New<TDumbWindow>();
    dumb->HandleNeeded();
    // Made without an object being made: the class procedure stays its
    // procedure and answers like DefWindowProc.
    HWND stray = CreateWindowExW(0, L"TDumbWindow", L"stray", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(stray, nullptr);
    EXPECT_EQ(GetWindowLongPtrW(stray, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&DumbWindowCreationProc));
    EXPECT_EQ(SendMessageW(stray, WM_GETTEXTLENGTH, 0, 0), 5);
    DestroyWindow(stray);
    // The class is not taken back while a window of it exists.
    EXPECT_FALSE(UnregisterDumbWindowClass());
    Free(dumb);
}

}  // namespace
